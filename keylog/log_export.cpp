#include "keylog/log_export.h"

#include <cstring>

namespace tkr::keylog {

std::string ReduceCrLf(std::string_view log)
{
    std::string out;
    out.reserve(log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n')
            continue;  // the LF that follows stands for the pair
        out += log[i];
    }
    return out;
}

std::string ExpandLfToCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool CopyLogToClipboard(std::string_view log, ClipboardPort& port)
{
    ClipboardPort::Block block = port.Alloc(log.size() + 1);
    if (!block)
        return false;
    char* p = port.Lock(block);
    if (!p) {
        port.Free(block);
        return false;
    }
    if (!log.empty())
        std::memcpy(p, log.data(), log.size());
    p[log.size()] = '\0';
    port.Unlock(block);

    if (!port.Open()) {
        port.Free(block);
        return false;
    }
    if (!port.Empty()) {
        port.Close();
        port.Free(block);
        return false;
    }
    if (!port.SetText(block)) {
        port.Close();
        port.Free(block);
        return false;
    }
    port.Close();
    return true;
}

}  // namespace tkr::keylog
