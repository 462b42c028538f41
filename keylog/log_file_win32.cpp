// The saved key log file (see log_file_win32.h).
#include "keylog/log_file_win32.h"

#include <algorithm>
#include <climits>

namespace tkr::keylog {

void SaveLogFile(const wchar_t* path, std::string_view log)
{
    CStdioFile file;
    if (file.Open(path, kLogFileMode)) {
        for (std::size_t done = 0; done < log.size();) {
            const UINT chunk = static_cast<UINT>(std::min<std::size_t>(log.size() - done, UINT_MAX));
            file.Write(log.data() + done, chunk);
            done += chunk;
        }
    }
    file.Close();  // does nothing on a file that did not open
}

}  // namespace tkr::keylog
