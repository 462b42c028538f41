// The marker output's render loop and play clock, the program's own code,
// driven in simulated time against simulated devices (sim_device.h). Each
// scenario of the table (scenarios.cpp) prints one line and is held to its
// bound; the exit code says whether every one kept it.
//
//   --short         the hour-long scenarios for ten minutes (the test run)
//   --only A,B*     only the scenarios named, or beginning with what a
//                   trailing * leaves (a list: comma-separated)
//   --errors        every edge's error; --clock the mapping's error 20 times a second
//   --random N      instead of the table, N randomized cases (random_run.h),
//   --seed S        the first of them S (1),
//   --seconds A:B   each A to B s long (60:300)
//
// An unknown flag, or an --only that names no scenario, is refused (exit 2):
// a test that ran nothing must not pass.
#include "model_run.h"
#include "random_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Split(const std::string& list)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        const size_t comma = list.find(',', from);
        out.push_back(list.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

bool Matches(const std::string& name, const std::string& pattern)
{
    if (!pattern.empty() && pattern.back() == '*')
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    return name == pattern;
}

int Usage(const char* why, const char* what)
{
    std::fprintf(stderr, "tkr_output_model: %s%s\n", why, what);
    std::fprintf(stderr,
                 "usage: tkr_output_model [--short] [--only NAME[,NAME|PREFIX*...]] [--errors] [--clock]\n"
                 "       tkr_output_model --random N [--seed S] [--seconds A:B] [--errors] [--clock]\n");
    return 2;
}

// A whole positive number, all of the text.
bool Number(const char* text, long long& out)
{
    char* end = nullptr;
    out = std::strtoll(text, &end, 10);
    return end != text && *end == 0 && out > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    bool shortRun = false;
    std::vector<std::string> only;
    model::RandomOptions random;
    random.count = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--short")) {
            shortRun = true;
        } else if (!std::strcmp(argv[i], "--clock")) {
            model::g_traceClock = true;
        } else if (!std::strcmp(argv[i], "--errors")) {
            model::g_printErrors = true;
        } else if (!std::strcmp(argv[i], "--only")) {
            if (i + 1 >= argc)
                return Usage("--only wants a name", "");
            for (const std::string& p : Split(argv[++i])) {
                if (p.empty())
                    return Usage("an empty name in --only ", argv[i]);
                only.push_back(p);
            }
        } else if (!std::strcmp(argv[i], "--random") || !std::strcmp(argv[i], "--seed")) {
            long long n = 0;
            if (i + 1 >= argc || !Number(argv[i + 1], n))
                return Usage("wants a positive number: ", argv[i]);
            if (argv[i][2] == 'r')
                random.count = int(std::min(n, 1'000'000'000LL));
            else
                random.firstSeed = uint64_t(n);
            ++i;
        } else if (!std::strcmp(argv[i], "--seconds")) {
            long long a = 0, b = 0;
            const char* colon = i + 1 < argc ? std::strchr(argv[i + 1], ':') : nullptr;
            const std::string first = colon ? std::string(static_cast<const char*>(argv[i + 1]), colon) : "";
            if (!colon || !Number(first.c_str(), a) || !Number(colon + 1, b) || a > b || b > 100'000)
                return Usage("--seconds wants A:B, 0 < A <= B <= 100000", "");
            random.minSeconds = int(a);
            random.maxSeconds = int(b);
            ++i;
        } else {
            return Usage("unknown flag ", argv[i]);
        }
    }
    if (random.count > 0) {
        if (!only.empty() || shortRun)
            return Usage("--random runs no table: drop ", only.empty() ? "--short" : "--only");
        return model::RandomRuns(random) ? 1 : 0;
    }
    if (random.firstSeed != 1 || random.minSeconds != 60 || random.maxSeconds != 300)
        return Usage("--seed and --seconds go with --random", "");
    std::vector<model::Scenario> chosen;
    const std::vector<model::Scenario> all = model::Scenarios();
    for (const std::string& p : only) {
        bool any = false;
        for (const model::Scenario& s : all)
            any = any || Matches(s.name, p);
        if (!any)
            return Usage("no scenario matches ", p.c_str());
    }
    for (const model::Scenario& s : all) {
        bool wanted = only.empty();
        for (const std::string& p : only)
            wanted = wanted || Matches(s.name, p);
        if (wanted)
            chosen.push_back(s);
    }
    int failed = 0;
    for (const model::Scenario& s : chosen) {
        const model::Result r = model::Run(s, shortRun);
        std::printf(
            "scenario %s: error median %.3f ms, max %.3f ms, silent %d s, reopens %d, memory %zu KB%s\n",
            s.name.c_str(), r.medianMs, r.maxMs, r.silent, r.reopens, r.memoryKb,
            r.failures.empty() ? "" : "  MISSED");
        for (const std::string& f : r.failures)
            std::printf("    %s\n", f.c_str());
        failed += !r.failures.empty();
        std::fflush(stdout);
    }
    return failed ? 1 : 0;
}
