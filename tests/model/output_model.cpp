// The marker output's render loop and play clock, the program's own code,
// driven in simulated time against simulated devices (sim_device.h). Each
// scenario of the table (scenarios.cpp) prints one line and is held to its
// bound; the exit code says whether every one kept it. --short runs the
// hour-long ones for ten minutes, for the test run; --only NAME runs one;
// --errors prints every edge's error, --clock the mapping's error 20 times a
// second.
#include "model_run.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    bool shortRun = false;
    const char* only = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short"))
            shortRun = true;
        else if (!std::strcmp(argv[i], "--clock"))
            model::g_traceClock = true;
        else if (!std::strcmp(argv[i], "--errors"))
            model::g_printErrors = true;
        else if (!std::strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
    }
    int failed = 0;
    for (const model::Scenario& s : model::Scenarios()) {
        if (only && s.name != only)
            continue;
        const model::Result r = model::Run(s, shortRun);
        std::printf("scenario %s: error median %.3f ms, max %.3f ms, silent %d s, reopens %d, memory %zu KB%s\n",
                    s.name.c_str(), r.medianMs, r.maxMs, r.silent, r.reopens, r.memoryKb,
                    r.failures.empty() ? "" : "  MISSED");
        for (const std::string& f : r.failures)
            std::printf("    %s\n", f.c_str());
        failed += !r.failures.empty();
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
