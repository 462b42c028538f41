#include "keylog/log_export.h"

#include <cstring>

namespace tkr::keylog {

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
