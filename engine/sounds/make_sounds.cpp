// Writes the five marker sounds into a folder (res/sounds/ in the source
// tree) from the engine's own tone code: tkr_make_sounds DIR
#include "engine/sounds/wave.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    for (const SoundRecipe& sound : kSoundSet) {
        const std::string path = std::string(argv[1]) + "/" + sound.fileName;
        const std::vector<uint8_t> image = BuildWaveImage(sound.id);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::perror(path.c_str());
            return 1;
        }
        const bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
        if (std::fclose(f) != 0 || !written) {
            std::fprintf(stderr, "%s: write failed\n", path.c_str());
            return 1;
        }
        std::printf("%s %zu bytes\n", path.c_str(), image.size());
    }
    return 0;
}
