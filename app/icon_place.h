#pragma once
// Where the icon goes in a minimised window's client area: centred, the odd
// pixel to the right and below, signed so an empty client area gives a
// negative origin (division rounds toward zero, as C++ does).
struct IconOrigin {
    int x;
    int y;
};

constexpr IconOrigin PlaceIcon(int clientWidth, int clientHeight, int iconWidth, int iconHeight)
{
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}
