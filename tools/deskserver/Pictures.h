#pragma once

#include <cstdint>
#include <vector>

namespace deskserver {

// A small RGB image the demo data draw themselves: reader photos and the school logo.
struct Picture {
    Picture(int width, int height);

    struct Colour {
        std::uint8_t red, green, blue;
    };
    void set(int x, int y, Colour colour);

    int width;
    int height;
    std::vector<std::uint8_t> rgb; // rows top to bottom, three bytes a pixel
};

// The picture as a PNG file (8-bit RGB, zlib-compressed).
std::vector<std::uint8_t> encodePng(const Picture &picture);

// A head-and-shoulders portrait whose colours follow `seed`.
Picture drawPortrait(std::uint32_t seed);

// The school's logo: an open book in a blue disc.
Picture drawLogo();

} // namespace deskserver
