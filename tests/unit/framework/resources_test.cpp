// The compiled resources against the window's tables: what the resource
// compiler made of tkr.rc, read back from this program's own resources.
#include "script_dlg.h"

#include "framework/dlg_template.h"

#include <gtest/gtest.h>

namespace {

constexpr WORD kJapanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);

std::optional<DialogTemplateInfo> JapaneseTemplate(UINT id)
{
    HRSRC res = ::FindResourceExW(nullptr, MAKEINTRESOURCEW(5), MAKEINTRESOURCEW(id), kJapanese);
    if (!res)
        return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, res)));
    return ParseDialogTemplate(p, ::SizeofResource(nullptr, res));
}

struct Item {
    int id;
    uint16_t cls;
    const char16_t* text;
    int x, y, cx, cy;
    uint32_t style;
};
constexpr uint16_t kButton = 0x80, kEdit = 0x81, kStatic = 0x82;

void ExpectItems(const DialogTemplateInfo& t, const std::vector<Item>& want)
{
    ASSERT_EQ(t.items.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i + 1));
        const DialogItemInfo& got = t.items[i];
        EXPECT_EQ(got.id & 0xFFFF, static_cast<uint32_t>(want[i].id) & 0xFFFF);
        EXPECT_EQ(got.classOrdinal, want[i].cls);
        if (want[i].text) {
            EXPECT_TRUE(got.title == want[i].text);
        }
        EXPECT_EQ(got.x, want[i].x);
        EXPECT_EQ(got.y, want[i].y);
        EXPECT_EQ(got.cx, want[i].cx);
        EXPECT_EQ(got.cy, want[i].cy);
        EXPECT_EQ(got.style, want[i].style) << std::hex << got.style;
        EXPECT_EQ(got.exStyle, 0u);
    }
}

const char16_t kFace[] = u"ＭＳ Ｐゴシック";

TEST(Resources, MainDialogTemplate)
{
    const auto t = JapaneseTemplate(IDD_SIGNAL_DIALOG);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->extended);
    EXPECT_EQ(t->style, 0x90CA00C0u);
    EXPECT_EQ(t->exStyle, 0x00040000u);
    EXPECT_TRUE(t->caption == u"TKR");
    EXPECT_EQ(t->pointSize, 9);
    EXPECT_EQ(t->weight, 0);
    EXPECT_EQ(t->italic, 0);
    EXPECT_EQ(t->charset, 1);
    EXPECT_TRUE(t->faceName == kFace);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 157);
    EXPECT_EQ(t->cy, 171);
    ExpectItems(*t, {
                        {IDC_CLOCK, kStatic, u"", 7, 7, 143, 14, 0x50021201},
                        {-1, kButton, u"音声：", 7, 25, 143, 41, 0x50020007},
                        {IDC_CHK_MINUTE, kButton, u"正秒予告[59s](&P)", 17, 37, 67, 10, 0x50030003},
                        {IDC_CHK_SECOND, kButton, u"秒信号(&S)", 100, 37, 45, 10, 0x50030003},
                        {IDC_CHK_1KHZ, kButton, u"1kHz変調[*0-*4m](&K)", 17, 50, 79, 10, 0x50030003},
                        {IDC_CHK_DUT1, kButton, u"DUT1(&M)", 100, 50, 42, 10, 0x50030003},
                        {-1, kStatic, u"ｷｰ入力ﾛｸﾞ：", 7, 74, 36, 8, 0x50020000},
                        {IDC_KEYLOG, kEdit, u"", 7, 84, 143, 58, 0x50A308C4},
                        {IDC_COPY, kButton, u"ｺﾋﾟｰ(&C)", 7, 150, 40, 14, 0x50030000},
                        {IDC_SAVE, kButton, u"保存(&F)...", 51, 150, 40, 14, 0x50030000},
                        {IDCANCEL, kButton, u"閉じる(&X)", 100, 150, 50, 14, 0x50030000},
                    });
}

TEST(Resources, AboutDialogTemplate)
{
    const auto t = JapaneseTemplate(IDD_ABOUTBOX);
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->extended);
    EXPECT_EQ(t->style, 0x80C800C0u);
    EXPECT_EQ(t->exStyle, 0u);
    EXPECT_TRUE(t->caption == u"ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_EQ(t->pointSize, 9);
    EXPECT_TRUE(t->faceName == kFace);
    EXPECT_EQ(t->x, 0);
    EXPECT_EQ(t->y, 0);
    EXPECT_EQ(t->cx, 185);
    EXPECT_EQ(t->cy, 55);
    ExpectItems(*t, {
                        {-1, kStatic, nullptr, 11, 17, 20, 20, 0x50000003},
                        {-1, kStatic, u"TKR Ver.1.0a", 40, 10, 48, 8, 0x50020080},
                        {-1, kStatic, nullptr, 40, 25, 119, 8, 0x50020000},
                        {IDOK, kButton, u"OK", 143, 7, 35, 14, 0x50030001},
                    });
    ASSERT_EQ(t->items.size(), 4u);
    EXPECT_TRUE(t->items[0].titleIsOrdinal);
    EXPECT_EQ(t->items[0].titleOrdinal, IDR_MAINFRAME);
    EXPECT_FALSE(t->items[2].title.empty());
}

TEST(Resources, AboutStringIconAndManifest)
{
    const wchar_t* text = nullptr;
    const int n =
        ::LoadStringW(::GetModuleHandleW(nullptr), IDS_ABOUTBOX, reinterpret_cast<LPWSTR>(&text), 0);
    EXPECT_EQ(std::wstring(text, static_cast<size_t>(n)), L"TKRのﾊﾞｰｼﾞｮﾝ情報(&A)...");

    // The icon group: a 32x32 and a 16x16 image, 16 colours at 4 bits each.
    HRSRC group =
        ::FindResourceExW(nullptr, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(IDR_MAINFRAME), kJapanese);
    ASSERT_NE(group, nullptr);
    const auto* dir = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, group)));
    ASSERT_EQ(dir[4] | (dir[5] << 8), 2);
    for (int i = 0; i < 2; ++i) {
        const uint8_t* e = dir + 6 + 14 * i;  // GRPICONDIRENTRY
        EXPECT_EQ(e[0], i == 0 ? 32 : 16);
        EXPECT_EQ(e[1], i == 0 ? 32 : 16);
        EXPECT_EQ(e[2], 16);               // colours
        EXPECT_EQ(e[6] | (e[7] << 8), 4);  // bits per pixel
        // Colour image plus a 1-bit mask.
        const int side = e[0];
        const int expectedBytes = 40 + 64 + side * side / 2 + side * ((side + 31) / 32 * 4);
        EXPECT_EQ(e[8] | (e[9] << 8), expectedBytes);
    }
    HICON big = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(big, nullptr);
    if (big)
        ::DestroyIcon(big);

    HRSRC manifest = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string xml(static_cast<const char*>(::LockResource(::LoadResource(nullptr, manifest))),
                          ::SizeofResource(nullptr, manifest));
    EXPECT_NE(xml.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(xml.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(xml.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

// The rights notice must fit its 119 x 8 control in the font actually used.
TEST(Resources, AboutNoticeFitsOnOneLine)
{
    ScriptDlg dlg(IDD_ABOUTBOX);
    SIZE extent = {};
    RECT client = {};
    std::wstring notice;
    dlg.onShown = [&](ScriptDlg& d) {
        HWND label = ::GetWindow(::GetDlgItem(d.m_hWnd, IDOK), GW_HWNDPREV);  // control 3
        wchar_t text[128] = {};
        ::GetWindowTextW(label, text, 128);
        notice = text;
        ::GetClientRect(label, &client);
        HDC hdc = ::GetDC(label);
        HGDIOBJ old = ::SelectObject(hdc, reinterpret_cast<HFONT>(::SendMessageW(label, WM_GETFONT, 0, 0)));
        ::GetTextExtentPoint32W(hdc, text, static_cast<int>(wcslen(text)), &extent);
        ::SelectObject(hdc, old);
        ::ReleaseDC(label, hdc);
        d.EndDialog(IDOK);
    };
    dlg.DoModal();
    EXPECT_FALSE(notice.empty());
    EXPECT_LE(extent.cx, client.right);
    EXPECT_LE(extent.cy, client.bottom);
}

}  // namespace
