#pragma once
// Reading a dialog template in memory (DLGTEMPLATE or DLGTEMPLATEEX) and
// making a copy with another font face. Plain C++ over bytes, no <windows.h>,
// so it is tested on every platform. Texts are UTF-16 (char16_t).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DialogItemInfo {
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t id = 0;            // 16 bits in a plain template, sign-extended there
    std::u16string className;   // empty when given by ordinal
    uint16_t classOrdinal = 0;  // 0x0080 button, 0x0081 edit, 0x0082 static, ...
    std::u16string title;       // empty when given by ordinal
    uint16_t titleOrdinal = 0;  // a resource id (the icon of a static icon)
    bool titleIsOrdinal = false;
};

struct DialogTemplateInfo {
    bool extended = false;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    bool hasFont = false;
    uint16_t pointSize = 0;
    uint16_t weight = 0;  // extended templates only
    uint8_t italic = 0;   // extended templates only
    uint8_t charset = 0;  // extended templates only
    std::u16string faceName;
    size_t faceOffset = 0;   // byte offset of the face name
    size_t itemsOffset = 0;  // byte offset of the first item (DWORD-aligned)
    std::vector<DialogItemInfo> items;
};

// nullopt when the bytes are not a complete template.
std::optional<DialogTemplateInfo> ParseDialogTemplate(const uint8_t* data, size_t size);

// A copy of the template with the font face replaced and everything else
// (sizes in dialog units, items, their alignment) unchanged. Empty when the
// bytes are no template or the template names no font.
std::vector<uint8_t> ReplaceDialogFontFace(const uint8_t* data, size_t size, const std::u16string& faceName);
