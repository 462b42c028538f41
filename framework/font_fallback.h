#pragma once
// Dialog templates from the resources, with the font face swapped for an
// installed Japanese Gothic face when the template's own is missing.
#include <windows.h>

#include <cstdint>
#include <vector>

// True when the system can give this face: installed, or mapped by the
// system's font substitutes (as "MS Shell Dlg" is).
bool AfxIsFontFaceAvailable(const wchar_t* pszFace);

// The nearest proportional Japanese Gothic face that is available, in order
// of likeness to "ＭＳ Ｐゴシック"; nullptr when none is.
const wchar_t* AfxFallbackGothicFace();

// A copy of dialog template nID of hInst (empty when there is none); when it
// names a font face that is not available and a fallback face is, the copy
// names the fallback instead, sizes and layout in dialog units unchanged.
std::vector<uint8_t> AfxLoadDialogTemplate(HINSTANCE hInst, UINT nID);
