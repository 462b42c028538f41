// The template reader and face swap of dlg_template.h: plain bytes in, a
// bounds check on every read, nothing of the platform.
#include "framework/dlg_template.h"

namespace {

constexpr uint32_t kDsSetFont = 0x40;  // also part of DS_SHELLFONT

// A bounds-checked little-endian reader; any overrun marks it failed.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool ok() const { return m_ok; }
    size_t pos() const { return m_pos; }
    void alignDword() { m_pos = (m_pos + 3) & ~size_t{3}; }
    void skip(size_t n)
    {
        if (need(n))
            m_pos += n;
    }

    uint8_t u8() { return need(1) ? m_data[m_pos++] : 0; }
    uint16_t u16()
    {
        if (!need(2))
            return 0;
        uint16_t v = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        m_pos += 2;
        return v;
    }
    uint32_t u32()
    {
        uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int16_t s16() { return static_cast<int16_t>(u16()); }

    std::u16string string()
    {
        std::u16string s;
        for (char16_t c = static_cast<char16_t>(u16()); m_ok && c; c = static_cast<char16_t>(u16()))
            s += c;
        return s;
    }
    // sz_Or_Ord: 0 = none, 0xFFFF + ordinal, or a string.
    void stringOrOrdinal(std::u16string& s, uint16_t& ordinal, bool* isOrdinal = nullptr)
    {
        if (!need(2))
            return;
        const uint16_t first = static_cast<uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
        if (first == 0xFFFF) {
            m_pos += 2;
            ordinal = u16();
            if (isOrdinal)
                *isOrdinal = true;
        } else {
            s = string();
        }
    }

private:
    bool need(size_t n)
    {
        if (m_ok && m_pos <= m_size && m_size - m_pos >= n)
            return true;
        m_ok = false;
        return false;
    }
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace

std::optional<DialogTemplateInfo> ParseDialogTemplate(const uint8_t* data, size_t size)
{
    if (!data)
        return std::nullopt;
    Reader r(data, size);
    DialogTemplateInfo t;
    uint16_t count = 0;
    t.extended = size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF;
    if (t.extended) {
        r.skip(4);  // dlgVer, signature
        r.skip(4);  // helpID
        t.exStyle = r.u32();
        t.style = r.u32();
    } else {
        t.style = r.u32();
        t.exStyle = r.u32();
    }
    count = r.u16();
    t.x = r.s16();
    t.y = r.s16();
    t.cx = r.s16();
    t.cy = r.s16();

    std::u16string menu, cls;
    uint16_t ord = 0;
    r.stringOrOrdinal(menu, ord);
    r.stringOrOrdinal(cls, ord);
    t.caption = r.string();
    if (t.style & kDsSetFont) {
        t.hasFont = true;
        t.pointSize = r.u16();
        if (t.extended) {
            t.weight = r.u16();
            t.italic = r.u8();
            t.charset = r.u8();
        }
        t.faceOffset = r.pos();
        t.faceName = r.string();
    }
    r.alignDword();
    t.itemsOffset = r.pos();

    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        r.alignDword();
        DialogItemInfo item;
        if (t.extended) {
            r.skip(4);  // helpID
            item.exStyle = r.u32();
            item.style = r.u32();
        } else {
            item.style = r.u32();
            item.exStyle = r.u32();
        }
        item.x = r.s16();
        item.y = r.s16();
        item.cx = r.s16();
        item.cy = r.s16();
        item.id = t.extended ? r.u32() : static_cast<uint32_t>(static_cast<int32_t>(r.s16()));
        r.stringOrOrdinal(item.className, item.classOrdinal);
        r.stringOrOrdinal(item.title, item.titleOrdinal, &item.titleIsOrdinal);
        r.skip(r.u16());  // creation data
        t.items.push_back(std::move(item));
    }
    if (!r.ok())
        return std::nullopt;
    return t;
}

std::vector<uint8_t> ReplaceDialogFontFace(const uint8_t* data, size_t size, const std::u16string& faceName)
{
    const std::optional<DialogTemplateInfo> t = ParseDialogTemplate(data, size);
    if (!t || !t->hasFont)
        return {};

    std::vector<uint8_t> out(data, data + t->faceOffset);
    for (char16_t c : faceName) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    // The items keep their offsets modulo 4, so they can be copied as they are.
    while (out.size() % 4)
        out.push_back(0);
    if (t->itemsOffset < size)
        out.insert(out.end(), data + t->itemsOffset, data + size);
    return out;
}
