// Reading dialog templates and swapping their font face, on bytes built here
// the way the resource compiler lays them out.
#include "framework/dlg_template.h"

#include <gtest/gtest.h>

namespace {

// Appends values low byte first, whatever the byte order of the machine, so the templates are the
// same everywhere.
struct Bytes {
    std::vector<uint8_t> b;
    void u8(uint8_t v) { b.push_back(v); }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v & 0xFF));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // Writes UTF-16 with a closing zero word, so an empty string still takes two bytes.
    void str(const std::u16string& s)
    {
        for (char16_t c : s)
            u16(c);
        u16(0);
    }
    // The word 0xFFFF marks that an ordinal follows where a string could have stood.
    void ord(uint16_t v)
    {
        u16(0xFFFF);
        u16(v);
    }
    // Pads relative to the start of the template and adds nothing when the position is already a
    // multiple of four.
    void align()
    {
        while (b.size() % 4)
            u8(0);
    }
};

const std::u16string kFace = u"\uFF2D\uFF33 \uFF30\u30B4\u30B7\u30C3\u30AF";  // ＭＳ Ｐゴシック

// Three items: a static with a string class and text, a button by ordinal
// with an odd-length title, and a static icon whose title is an ordinal.
std::vector<uint8_t> MakeTemplate(bool extended, bool withFont)
{
    Bytes t;
    // The 0x40 bit, DS_SETFONT, announces the font block. It must agree with withFont, because a
    // reader has no other sign that the block is there.
    const uint32_t style = 0x90CA0080u | (withFont ? 0x40u : 0u);
    if (extended) {
        // An extended template opens with version 1 and the 0xFFFF signature, and puts the
        // extended style before the style. The plain kind has no signature and the two styles in
        // the opposite order.
        t.u16(1);
        t.u16(0xFFFF);
        t.u32(0);
        t.u32(0x00040000);
        t.u32(style);
    } else {
        t.u32(style);
        t.u32(0);
    }
    t.u16(3);
    t.u16(0);
    t.u16(0);
    t.u16(157);
    t.u16(171);
    t.u16(0);  // no menu
    t.u16(0);  // standard class
    t.str(u"TKR");
    if (withFont) {
        t.u16(9);
        // Weight, italic flag and charset exist only in the extended font block; the plain one
        // goes from the point size straight to the face.
        if (extended) {
            t.u16(0);
            t.u8(0);
            t.u8(1);
        }
        t.str(kFace);
    }
    // The class and the title are passed as callables because either may be a string or an
    // ordinal, and each has to be written at its place in the middle of the item.
    auto item = [&](uint32_t st, int16_t x, uint32_t id, auto cls, auto title, uint16_t extra) {
        t.align();
        if (extended) {
            t.u32(0);
            t.u32(0);
            t.u32(st);
        } else {
            t.u32(st);
            t.u32(0);
        }
        // The cast keeps the bit pattern: -3 is stored as 0xFFFD and must be read back as a signed
        // value.
        t.u16(static_cast<uint16_t>(x));
        t.u16(7);
        t.u16(143);
        t.u16(14);
        // The id is 32 bits wide in the extended kind and 16 in the plain one, where 0xFFFFFFFF is
        // cut to 0xFFFF.
        if (extended)
            t.u32(id);
        else
            t.u16(static_cast<uint16_t>(id));
        cls();
        title();
        // The size of the creation data, then the bytes themselves. The second item carries two,
        // so a reader that does not skip them loses its place before the third.
        t.u16(extra);
        for (uint16_t i = 0; i < extra; ++i)
            t.u8(0xAB);
    };
    item(
        0x50021201, 7, 1001, [&] { t.str(u"Static"); }, [&] { t.str(u""); }, 0);
    item(
        0x50030003, -3, 1002, [&] { t.ord(0x0080); }, [&] { t.str(u"\u6B63\u79D2(&P)"); }, 2);
    item(
        0x50000003, 11, 0xFFFFFFFFu, [&] { t.ord(0x0082); }, [&] { t.ord(128); }, 0);
    return t.b;
}

void ExpectSameItems(const DialogTemplateInfo& a, const DialogTemplateInfo& b)
{
    // Stops this helper before the loop could index past the shorter list.
    ASSERT_EQ(a.items.size(), b.items.size());
    for (size_t i = 0; i < a.items.size(); ++i) {
        const DialogItemInfo& x = a.items[i];
        const DialogItemInfo& y = b.items[i];
        EXPECT_EQ(x.style, y.style) << i;
        EXPECT_EQ(x.id, y.id) << i;
        EXPECT_EQ(x.x, y.x) << i;
        EXPECT_EQ(x.cx, y.cx) << i;
        EXPECT_EQ(x.className, y.className) << i;
        EXPECT_EQ(x.classOrdinal, y.classOrdinal) << i;
        EXPECT_EQ(x.title, y.title) << i;
        EXPECT_EQ(x.titleIsOrdinal, y.titleIsOrdinal) << i;
        EXPECT_EQ(x.titleOrdinal, y.titleOrdinal) << i;
    }
}

class TemplateKinds : public ::testing::TestWithParam<bool> {};

TEST_P(TemplateKinds, ReadsHeaderFontAndItems)
{
    const std::vector<uint8_t> bytes = MakeTemplate(GetParam(), true);
    const auto t = ParseDialogTemplate(bytes.data(), bytes.size());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->extended, GetParam());
    // 0x90CA0080 with the font bit 0x40 added.
    EXPECT_EQ(t->style, 0x90CA00C0u);
    EXPECT_EQ(t->exStyle, GetParam() ? 0x00040000u : 0u);
    EXPECT_EQ(t->cx, 157);
    EXPECT_EQ(t->cy, 171);
    EXPECT_EQ(t->caption, u"TKR");
    EXPECT_TRUE(t->hasFont);
    EXPECT_EQ(t->pointSize, 9);
    // MakeTemplate writes charset 1 only in the extended kind; a plain template has no such field
    // and must report 0.
    EXPECT_EQ(t->charset, GetParam() ? 1 : 0);
    EXPECT_EQ(t->faceName, kFace);
    EXPECT_EQ(t->itemsOffset % 4, 0u);
    ASSERT_EQ(t->items.size(), 3u);
    EXPECT_EQ(t->items[0].className, u"Static");
    EXPECT_EQ(t->items[0].id, 1001u);
    EXPECT_EQ(t->items[1].classOrdinal, 0x0080);
    EXPECT_EQ(t->items[1].title, u"\u6B63\u79D2(&P)");
    EXPECT_EQ(t->items[1].x, -3);
    EXPECT_TRUE(t->items[2].titleIsOrdinal);
    EXPECT_EQ(t->items[2].titleOrdinal, 128);
    EXPECT_EQ(t->items[2].id, 0xFFFFFFFFu);  // -1 in either kind
}

// Faces of both parities: the items after the face move by 2 bytes or not,
// and must land on DWORD boundaries either way.
TEST_P(TemplateKinds, FontSwapKeepsEverythingElse)
{
    const std::vector<uint8_t> bytes = MakeTemplate(GetParam(), true);
    const auto before = ParseDialogTemplate(bytes.data(), bytes.size());
    ASSERT_TRUE(before);
    // In the plain kind the face starts at byte 32. The original takes 18 bytes, so the items move
    // from 50 to 52 by padding; "A" takes 4 and ends at 36, which needs none. The empty face still
    // has its terminator.
    for (const std::u16string face : {u"IPAPGothic", u"MS UI Gothic", u"A", u""}) {
        // Narrowing each character is enough for the message because these faces are all ASCII.
        SCOPED_TRACE(std::string(face.begin(), face.end()));
        const std::vector<uint8_t> out = ReplaceDialogFontFace(bytes.data(), bytes.size(), face);
        const auto after = ParseDialogTemplate(out.data(), out.size());
        ASSERT_TRUE(after);
        EXPECT_EQ(after->faceName, face);
        EXPECT_EQ(after->pointSize, before->pointSize);
        EXPECT_EQ(after->charset, before->charset);
        EXPECT_EQ(after->style, before->style);
        EXPECT_EQ(after->caption, before->caption);
        EXPECT_EQ(after->cx, before->cx);
        EXPECT_EQ(after->itemsOffset % 4, 0u);
        ExpectSameItems(*before, *after);
        // The item bytes are carried over unchanged.
        ASSERT_EQ(out.size() - after->itemsOffset, bytes.size() - before->itemsOffset);
        // The two offsets differ when the face lengths do, so each side is counted from its own.
        // The length check before this keeps std::equal from running past the original bytes.
        EXPECT_TRUE(std::equal(out.begin() + static_cast<long>(after->itemsOffset), out.end(),
                               bytes.begin() + static_cast<long>(before->itemsOffset)));
    }
}

TEST_P(TemplateKinds, EveryTruncationIsRejected)
{
    const std::vector<uint8_t> bytes = MakeTemplate(GetParam(), true);
    // The last item ends with its creation data size and has no padding after it, so even one
    // missing byte cuts into a required field.
    for (size_t n = 0; n < bytes.size(); ++n) {
        EXPECT_FALSE(ParseDialogTemplate(bytes.data(), n)) << n;
        EXPECT_TRUE(ReplaceDialogFontFace(bytes.data(), n, u"IPAPGothic").empty()) << n;
    }
}

TEST_P(TemplateKinds, NoFontNoSwap)
{
    const std::vector<uint8_t> bytes = MakeTemplate(GetParam(), false);
    const auto t = ParseDialogTemplate(bytes.data(), bytes.size());
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->hasFont);
    EXPECT_EQ(t->items.size(), 3u);
    // With no face to replace the result is empty, the same answer as for a broken template, and
    // not a copy of the input.
    EXPECT_TRUE(ReplaceDialogFontFace(bytes.data(), bytes.size(), u"IPAPGothic").empty());
}

INSTANTIATE_TEST_SUITE_P(PlainAndExtended, TemplateKinds, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Extended" : "Plain"; });

}  // namespace
