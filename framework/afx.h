#pragma once
// Strings and files of our small window framework. The names and effects are
// those of the classic Windows class library the program was designed on;
// only what TKR uses is here.
#include <windows.h>

#include <string>

// An ANSI byte string: the bytes are kept exactly as given (no code-page
// conversion), so a log of raw key bytes survives every copy.
class CString {
public:
    CString() = default;
    CString(const char* psz) : m_s(psz ? psz : "") {}
    CString(const char* p, int nLength) : m_s(p, p && nLength > 0 ? static_cast<size_t>(nLength) : 0) {}
    CString(const std::string& s) : m_s(s) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const char* GetString() const { return m_s.c_str(); }
    operator const char*() const { return m_s.c_str(); }
    char GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    char operator[](int i) const { return GetAt(i); }
    const std::string& str() const { return m_s; }

    CString& operator+=(const CString& s)
    {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(const char* psz)
    {
        if (psz)
            m_s += psz;
        return *this;
    }
    CString& operator+=(char ch)
    {
        m_s += ch;
        return *this;
    }

    // printf-style formatting; replaces the content.
    void Format(const char* pszFormat, ...);

    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const char* a, const CString& b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend CString operator+(const CString& a, char b)
    {
        CString r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

private:
    std::string m_s;
};

// The same for UTF-16 text: window texts, paths and resources.
class CStringW {
public:
    CStringW() = default;
    CStringW(const wchar_t* psz) : m_s(psz ? psz : L"") {}
    CStringW(const wchar_t* p, int nLength) : m_s(p, p && nLength > 0 ? static_cast<size_t>(nLength) : 0) {}
    CStringW(const std::wstring& s) : m_s(s) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const wchar_t* GetString() const { return m_s.c_str(); }
    operator const wchar_t*() const { return m_s.c_str(); }
    wchar_t GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    wchar_t operator[](int i) const { return GetAt(i); }
    const std::wstring& str() const { return m_s; }

    CStringW& operator+=(const CStringW& s)
    {
        m_s += s.m_s;
        return *this;
    }
    CStringW& operator+=(const wchar_t* psz)
    {
        if (psz)
            m_s += psz;
        return *this;
    }
    CStringW& operator+=(wchar_t ch)
    {
        m_s += ch;
        return *this;
    }

    // printf-style; %ls for a wide string argument, %hs for a narrow one.
    void Format(const wchar_t* pszFormat, ...);

    friend CStringW operator+(const CStringW& a, const CStringW& b) { return CStringW(a.m_s + b.m_s); }
    friend CStringW operator+(const CStringW& a, const wchar_t* b)
    {
        CStringW r(a);
        r += b;
        return r;
    }
    friend CStringW operator+(const wchar_t* a, const CStringW& b)
    {
        CStringW r(a);
        r += b;
        return r;
    }
    friend CStringW operator+(const CStringW& a, wchar_t b)
    {
        CStringW r(a);
        r += b;
        return r;
    }
    friend bool operator==(const CStringW& a, const CStringW& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CStringW& a, const wchar_t* b) { return a.m_s == (b ? b : L""); }
    friend bool operator!=(const CStringW& a, const CStringW& b) { return !(a == b); }
    friend bool operator!=(const CStringW& a, const wchar_t* b) { return !(a == b); }

private:
    std::wstring m_s;
};

// Thrown as a pointer (throw new CFileException(...)), as the class library
// does; whoever catches it calls Delete().
class CException {
public:
    virtual ~CException() = default;
    void Delete() { delete this; }
    // The failure as the user is told it; the catcher decides how to show it.
    virtual CStringW GetErrorMessage() const = 0;
};

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    explicit CFileException(int cause = none, LONG lOsError = -1, const wchar_t* pszFileName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(pszFileName)
    {}

    // Every cause gets the disk-full text: a write can only fail by not
    // reaching the medium, whatever the system's reason.
    CStringW GetErrorMessage() const override;
    // Maps a Win32 error code to one of the causes above.
    static int OsErrorToCause(LONG lOsError);

    int m_cause;
    LONG m_lOsError;
    CStringW m_strFileName;
};

class CFile {
public:
    enum OpenFlags {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000
    };
};

// A file written through a buffer; in text mode every LF goes out as CR LF.
// Writing and closing report failures by throwing CFileException* (cause
// diskFull); the destructor closes an open file silently, so a file whose
// write failed is closed exactly once and that second failure is not shown.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Opens (and with modeCreate creates or empties) the file. On failure
    // returns FALSE and, when given, fills *pError; nothing is thrown.
    BOOL Open(const wchar_t* pszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
    // Writes the text up to its zero byte.
    void WriteString(const char* psz);
    // Writes nCount bytes, zero bytes included; in text mode each LF still
    // goes out as CR LF.
    void Write(const void* pBuf, UINT nCount);
    // Writes out the buffer and closes; does nothing on a file that is not open.
    void Close();

    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    // The full path the file was opened with, as a failure report names it.
    const CStringW& GetFilePath() const { return m_strFileName; }
    // Whether the open file is a file on a disk (not a device or a pipe).
    bool IsOnDisk() const { return IsOpen() && ::GetFileType(m_hFile) == FILE_TYPE_DISK; }
    // Closes without writing out what is buffered and without reporting
    // anything; for a file about to be thrown away.
    void Abort();

private:
    void Put(char c);
    bool FlushBuffer();  // false when the system refused the bytes
    void ThrowWriteFailure(DWORD err);
    void CloseSilently();

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    bool m_bText = false;
    std::string m_buffer;
    CStringW m_strFileName;
};

// The test seam for the framework's own message boxes (the file failure
// report, msgbox.cpp): the function that shows them. nullptr restores
// MessageBoxW.
using AfxMessageBoxFn = int (*)(HWND hOwner, const wchar_t* pszText, const wchar_t* pszCaption, UINT nType);
AfxMessageBoxFn AfxSetMessageBoxFn(AfxMessageBoxFn pfn);

// A message box captioned with the application's name, owned by the window
// the user is working in.
int AfxMessageBox(const wchar_t* pszText, UINT nType = MB_OK);

// The application's name: the executable's file name without its extension.
const wchar_t* AfxGetAppName();
