// Dialog templates loaded from the resources, their font face checked
// against the installed fonts and the system's font substitutes, and swapped
// for an installed Japanese Gothic face when missing. Only the face name
// changes: size, weight and layout stay. With no candidate installed, or a
// template it cannot read, the template is used as it is.
#include "framework/font_fallback.h"
#include "framework/dlg_template.h"

#include <cwchar>
#include <string>

namespace {

int CALLBACK OnFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM lParam)
{
    *reinterpret_cast<bool*>(lParam) = true;
    return 0;  // one is enough
}

bool IsInstalled(const wchar_t* face)
{
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    if (std::wcslen(face) >= LF_FACESIZE)
        return false;
    std::wcsncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC hdc = ::GetDC(nullptr);
    ::EnumFontFamiliesExW(hdc, &lf, &OnFontFound, reinterpret_cast<LPARAM>(&found), 0);
    ::ReleaseDC(nullptr, hdc);
    return found;
}

bool IsSubstituted(const wchar_t* face)
{
    HKEY key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes", 0,
                        KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    wchar_t target[LF_FACESIZE] = {};
    DWORD type = 0, size = sizeof target - sizeof(wchar_t);
    const bool mapped = ::RegQueryValueExW(key, face, nullptr, &type, reinterpret_cast<BYTE*>(target),
                                           &size) == ERROR_SUCCESS &&
                        type == REG_SZ && target[0] && IsInstalled(target);
    ::RegCloseKey(key);
    return mapped;
}

}  // namespace

bool AfxIsFontFaceAvailable(const wchar_t* pszFace)
{
    return IsInstalled(pszFace) || IsSubstituted(pszFace);
}

const wchar_t* AfxFallbackGothicFace()
{
    static const wchar_t* const kCandidates[] = {
        L"MS PGothic",    // the same face under its English name
        L"MS UI Gothic",  // its sibling with the same design
        L"IPAPGothic",    // metric-compatible free face (Debian: fonts-ipafont-gothic)
        L"Meiryo UI",    L"Yu Gothic UI", L"Noto Sans CJK JP", L"IPAexGothic", L"VL PGothic", L"TakaoPGothic",
    };
    for (const wchar_t* face : kCandidates)
        if (IsInstalled(face))
            return face;
    return nullptr;
}

std::vector<uint8_t> AfxLoadDialogTemplate(HINSTANCE hInst, UINT nID)
{
    HRSRC hRes = ::FindResourceW(hInst, MAKEINTRESOURCEW(nID), MAKEINTRESOURCEW(5) /* RT_DIALOG */);
    HGLOBAL hData = hRes ? ::LoadResource(hInst, hRes) : nullptr;
    const void* p = hData ? ::LockResource(hData) : nullptr;
    if (!p)
        return {};
    const auto* bytes = static_cast<const uint8_t*>(p);
    std::vector<uint8_t> copy(bytes, bytes + ::SizeofResource(hInst, hRes));

    const std::optional<DialogTemplateInfo> info = ParseDialogTemplate(copy.data(), copy.size());
    if (!info || !info->hasFont)
        return copy;
    const std::wstring face(info->faceName.begin(), info->faceName.end());
    if (AfxIsFontFaceAvailable(face.c_str()))
        return copy;
    const wchar_t* fallback = AfxFallbackGothicFace();
    if (!fallback)
        return copy;
    const std::u16string to(fallback, fallback + std::wcslen(fallback));
    std::vector<uint8_t> patched = ReplaceDialogFontFace(copy.data(), copy.size(), to);
    return patched.empty() ? copy : patched;
}
