#include "engine/output/audio_port.h"

namespace {

constexpr uint32_t kFrontLeft = 0x1;  // the SPEAKER_* bits of the format's mask
constexpr uint32_t kFrontRight = 0x2;
constexpr uint32_t kFrontCentre = 0x4;

}  // namespace

void MarkerChannels(int channels, uint32_t mask, uint8_t* out)
{
    if (channels <= 0)
        return;
    for (int c = 0; c < channels; ++c)
        out[c] = 0;
    if (mask == 0) {
        out[0] = 1;
        if (channels >= 2)
            out[1] = 1;
        return;
    }
    // Channels are laid out in the order of the mask's set bits, lowest first.
    const uint32_t want = (mask & (kFrontLeft | kFrontRight)) ? kFrontLeft | kFrontRight : kFrontCentre;
    bool any = false;
    int c = 0;
    for (uint32_t bit = 1; bit != 0 && c < channels; bit <<= 1) {
        if (!(mask & bit))
            continue;
        if (bit & want) {
            out[c] = 1;
            any = true;
        }
        ++c;
    }
    if (!any)
        out[0] = 1;  // a layout without front speakers: the first channel
}
