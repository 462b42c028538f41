// The version resource of the built tkr.exe, read back the way Explorer's
// properties read it (the version API, the block named by the file's own
// translation table), against the version CMake passes in.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#define WIDEN2(s) L##s
#define WIDEN(s) WIDEN2(s)

std::wstring TkrExePath()
{
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.erase(path.find_last_of(L"\\/") + 1);
    for (wchar_t c : std::wstring(WIDEN(TKR_EXE_FROM_TEST)))
        path += (c == L'/') ? L'\\' : c;
    return path;
}

std::vector<BYTE> ReadVersionInfo(const std::wstring& path)
{
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return {};
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return {};
    return block;
}

class TkrVersion : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = TkrExePath();
        block_ = ReadVersionInfo(path_);
        ASSERT_FALSE(block_.empty()) << "no version resource in tkr.exe, error " << ::GetLastError();
    }

    // A string of the first language/code page pair the file lists.
    std::wstring String(const wchar_t* name)
    {
        struct Translation {
            WORD language, codePage;
        };
        Translation* t = nullptr;
        UINT len = 0;
        if (!::VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&t),
                              &len) ||
            len < sizeof *t)
            return L"<no translation table>";
        wchar_t key[80];
        swprintf(key, 80, L"\\StringFileInfo\\%04x%04x\\%ls", t->language, t->codePage, name);
        wchar_t* value = nullptr;
        if (!::VerQueryValueW(block_.data(), key, reinterpret_cast<void**>(&value), &len) || !value)
            return L"<missing>";
        return std::wstring(value, len ? len - 1 : 0);
    }

    std::wstring path_;
    std::vector<BYTE> block_;
};

TEST_F(TkrVersion, FixedInfoCarriesTheProjectVersion)
{
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(::VerQueryValueW(block_.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
    ASSERT_GE(len, sizeof *fixed);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD ms = MAKELONG(WANT_MINOR, WANT_MAJOR);
    const DWORD ls = MAKELONG(0, WANT_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, ms) << std::hex << fixed->dwFileVersionMS;
    EXPECT_EQ(fixed->dwFileVersionLS, ls) << std::hex << fixed->dwFileVersionLS;
    EXPECT_EQ(fixed->dwProductVersionMS, ms) << std::hex << fixed->dwProductVersionMS;
    EXPECT_EQ(fixed->dwProductVersionLS, ls) << std::hex << fixed->dwProductVersionLS;
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u)
        << "a release is no debug or pre-release build";
}

TEST_F(TkrVersion, StringsNameTheProduct)
{
    const struct {
        const wchar_t* name;
        const wchar_t* want;
    } cases[] = {
        {L"ProductName", L"TKR"},
        {L"FileDescription", L"TKR time signal and key logger"},
        {L"ProductVersion", WIDEN(WANT_VERSION)},
        {L"FileVersion", WIDEN(WANT_VERSION)},
        {L"OriginalFilename", L"tkr.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << std::string(c.name, c.name + wcslen(c.name)));
        const std::wstring got = String(c.name);
        EXPECT_TRUE(got == c.want) << "got " << std::string(got.begin(), got.end());
    }
}

}  // namespace
