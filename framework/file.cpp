// CStdioFile on the Win32 file functions (CreateFileW, WriteFile), with our
// own buffer, so that the text-mode expansion and every failure are under the
// framework's control. Writes only: no reading, seeking or locking. A failure
// becomes a CFileException carrying the path and the text for the user; what
// shows it is the caller's business (CWnd::WindowProc), nothing here opens a
// window.
#include "framework/afx.h"

#include <vector>

namespace {

constexpr size_t kBufferSize = 4096;

}  // namespace

CStringW CFileException::GetErrorMessage() const
{
    std::wstring text = L"%1 へのｱｸｾｽ中にﾃﾞｨｽｸがいっぱいになりました。";
    text.replace(text.find(L"%1"), 2, m_strFileName.str());
    return CStringW(text);
}

int CFileException::OsErrorToCause(LONG lOsError)
{
    switch (lOsError) {
    case NO_ERROR:
        return none;
    case ERROR_FILE_NOT_FOUND:
        return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return accessDenied;
    case ERROR_INVALID_HANDLE:
        return invalidFile;
    case ERROR_SHARING_VIOLATION:
        return sharingViolation;
    case ERROR_LOCK_VIOLATION:
        return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF:
        return endOfFile;
    default:
        return genericException;
    }
}

CStdioFile::~CStdioFile()
{
    CloseSilently();
}

BOOL CStdioFile::Open(const wchar_t* pszFileName, UINT nOpenFlags, CFileException* pError)
{
    CloseSilently();

    // The full path is what a failure report names.
    std::vector<wchar_t> full(MAX_PATH);
    DWORD n = ::GetFullPathNameW(pszFileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n >= full.size()) {
        full.resize(n + 1);
        n = ::GetFullPathNameW(pszFileName, static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    m_strFileName = (n > 0 && n < full.size()) ? CStringW(full.data()) : CStringW(pszFileName);

    DWORD access = GENERIC_READ;
    switch (nOpenFlags & 3) {
    case modeWrite:
        access = GENERIC_WRITE;
        break;
    case modeReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    DWORD share = 0;
    switch (nOpenFlags & 0x70) {
    case shareDenyWrite:
        share = FILE_SHARE_READ;
        break;
    case shareDenyRead:
        share = FILE_SHARE_WRITE;
        break;
    case 0:  // compatibility mode behaves as deny-none
    case shareDenyNone:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    }
    DWORD disposition = OPEN_EXISTING;
    if (nOpenFlags & modeCreate)
        disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

    m_hFile = ::CreateFileW(pszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (pError) {
            const DWORD err = ::GetLastError();
            pError->m_lOsError = static_cast<LONG>(err);
            pError->m_cause = CFileException::OsErrorToCause(static_cast<LONG>(err));
            pError->m_strFileName = m_strFileName;
        }
        return FALSE;
    }
    if ((nOpenFlags & modeNoTruncate) && (access & GENERIC_WRITE))
        ::SetFilePointer(m_hFile, 0, nullptr, FILE_END);
    m_bText = (nOpenFlags & typeBinary) == 0;
    m_buffer.clear();
    m_buffer.reserve(kBufferSize);
    return TRUE;
}

void CStdioFile::WriteString(const char* psz)
{
    if (!IsOpen())
        ThrowWriteFailure(ERROR_INVALID_HANDLE);
    for (const char* p = psz; *p; ++p)
        Put(*p);
}

void CStdioFile::Write(const void* pBuf, UINT nCount)
{
    if (!IsOpen())
        ThrowWriteFailure(ERROR_INVALID_HANDLE);
    const char* p = static_cast<const char*>(pBuf);
    for (UINT i = 0; i < nCount; ++i)
        Put(p[i]);
}

void CStdioFile::Put(char c)
{
    if (m_bText && c == '\n')
        m_buffer += '\r';
    m_buffer += c;
    if (m_buffer.size() >= kBufferSize && !FlushBuffer())
        ThrowWriteFailure(::GetLastError());
}

void CStdioFile::Close()
{
    if (!IsOpen())
        return;
    const bool flushed = FlushBuffer();
    const DWORD err = flushed ? NO_ERROR : ::GetLastError();
    const bool closed = ::CloseHandle(m_hFile) != FALSE;
    const DWORD closeErr = closed ? NO_ERROR : ::GetLastError();
    // Closed either way: the destructor must not close it a second time.
    m_hFile = INVALID_HANDLE_VALUE;
    m_buffer.clear();
    if (!flushed)
        ThrowWriteFailure(err);
    if (!closed)
        ThrowWriteFailure(closeErr);
}

bool CStdioFile::FlushBuffer()
{
    size_t done = 0;
    while (done < m_buffer.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(m_buffer.size() - done);
        if (!::WriteFile(m_hFile, m_buffer.data() + done, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        done += written;
    }
    m_buffer.clear();
    return true;
}

void CStdioFile::ThrowWriteFailure(DWORD err)
{
    // Bytes the system refused are dropped: a retry on close would only fail again.
    m_buffer.clear();
    throw new CFileException(CFileException::diskFull, static_cast<LONG>(err), m_strFileName);
}

void CStdioFile::Abort()
{
    m_buffer.clear();
    if (IsOpen())
        ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

void CStdioFile::CloseSilently()
{
    if (!IsOpen())
        return;
    FlushBuffer();
    ::CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_buffer.clear();
}
