/*
 * Draws small pictures in memory and packs them as PNG files. Both drawing functions visit every
 * pixel, pick a colour by testing the position against ellipses and simple bounds, and store it
 * through Picture::set. encodePng then puts a filter byte before each row, compresses the rows
 * with zlib and wraps the result in checksummed chunks. Nothing is random: the same seed gives the
 * same portrait.
 */
#include "Pictures.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

namespace deskserver {
namespace {

// PNG stores its integers with the most significant byte first, so a width of 60 is written as 0,
// 0, 0, 60 whatever the machine's byte order.
void appendBigEndian(std::vector<std::uint8_t> &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(value >> shift));
}

void appendChunk(std::vector<std::uint8_t> &out, const char *type, const std::vector<std::uint8_t> &data) {
    appendBigEndian(out, std::uint32_t(data.size()));
    // Taken after the length is written, because the checksum covers the type and the data but not
    // the length.
    const std::size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeStart, uInt(out.size() - typeStart));
    appendBigEndian(out, std::uint32_t(crc));
}

// Points exactly on the edge count as inside. Both radii must be non-zero.
bool inEllipse(int x, int y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

// Every channel starts at 255, so pixels that are never set stay white; drawLogo relies on this
// for its corners.
Picture::Picture(int width, int height) : width(width), height(height), rgb(std::size_t(width) * height * 3, 255) {}

void Picture::set(int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    // Rows lie one after another without padding: in a picture 60 wide, x = 2, y = 1 starts at
    // byte (60 + 2) * 3 = 186.
    std::uint8_t *pixel = &rgb[(std::size_t(y) * width + x) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

std::vector<std::uint8_t> encodePng(const Picture &picture) {
    // Every row starts with filter type 0 (none).
    const std::size_t rowBytes = std::size_t(picture.width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((rowBytes + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        const auto row = picture.rgb.begin() + std::ptrdiff_t(y * rowBytes);
        raw.insert(raw.end(), row, row + std::ptrdiff_t(rowBytes));
    }
    // compressBound gives the worst-case size for the buffer. compress2 then overwrites packedSize
    // with the length really used, and the resize below cuts off the unused tail, which must not
    // enter the chunk.
    uLongf packedSize = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw std::runtime_error("PNG compression failed");
    packed.resize(packedSize);

    std::vector<std::uint8_t> header;
    appendBigEndian(header, std::uint32_t(picture.width));
    appendBigEndian(header, std::uint32_t(picture.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8 bits, RGB, deflate, no filter choice, no interlace

    // The signature has to come first, then IHDR, the pixel data and an empty IEND, so the order
    // of these calls matters.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

Picture drawPortrait(std::uint32_t seed) {
    static const Picture::Colour backgrounds[] = {{214, 230, 245}, {226, 240, 217}, {250, 235, 215},
                                                  {236, 226, 245}, {245, 224, 224}, {222, 222, 222}};
    static const Picture::Colour shirts[] = {{40, 80, 150}, {170, 50, 50}, {50, 120, 70}, {90, 90, 90}, {200, 140, 40}};
    static const Picture::Colour hairs[] = {{30, 25, 20}, {60, 40, 30}, {20, 20, 25}};
    static const Picture::Colour skins[] = {{241, 204, 170}, {224, 182, 145}, {250, 216, 190}};
    // The multiplication wraps at 32 bits and spreads nearby seeds apart; each salt then shifts by
    // another five bits, so the four choices use different parts of the product. Seed 1 gives
    // 2654435761, and modulo 6 that is background 1; shifted by five it is 82951117, and modulo 5
    // that is shirt 2.
    const auto pick = [seed](const auto &colours, std::uint32_t salt) {
        return colours[((seed * 2654435761u) >> (salt * 5)) % std::size(colours)];
    };
    const Picture::Colour background = pick(backgrounds, 0);
    const Picture::Colour shirt = pick(shirts, 1);
    const Picture::Colour hair = pick(hairs, 2);
    const Picture::Colour skin = pick(skins, 3);

    Picture picture(60, 80);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The first matching shape wins. The shirt's ellipse spans y 60 to 108, so the lower
            // edge of the picture cuts it into shoulders. The face must be tested before the
            // slightly larger hair ellipse, which then shows only as a rim around it; the other
            // way round, hair would cover the face from y 26 to 33.
            Picture::Colour colour = background;
            if (inEllipse(x, y, 30, 84, 27, 24))
                colour = shirt;
            else if (inEllipse(x, y, 30, 33, 15, 17))
                colour = y < 26 ? hair : skin;
            else if (inEllipse(x, y, 30, 30, 16, 18) && y < 34)
                colour = hair;
            picture.set(x, y, colour);
        }
    }
    return picture;
}

Picture drawLogo() {
    const Picture::Colour blue{31, 78, 155};
    const Picture::Colour white{255, 255, 255};
    const Picture::Colour gold{240, 190, 50};
    Picture picture(96, 96);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The centre 47.5 lies midway between pixels 0 and 95, which keeps the disc symmetric;
            // it covers columns 3 to 92.
            if (!inEllipse(x, y, 47.5, 47.5, 45, 45))
                continue;
            Picture::Colour colour = blue;
            // Two pages that rise towards the outer edges, a gap for the spine.
            const int fromSpine = std::abs(2 * x - 95) / 2;
            // y grows downwards, so a smaller top is higher: 35.5 beside the spine and 29.25 at
            // the outer edge. fromSpine is computed from doubled coordinates to stay whole around
            // 47.5. Columns 46 to 49 give 0 or 1 and remain blue, and the pages fill columns 20 to
            // 45 and 50 to 75.
            const double top = 36 - fromSpine * 0.25;
            if (fromSpine >= 2 && fromSpine <= 27 && y >= top && y <= top + 28)
                colour = white;
            // This disc ends at y 27, above the highest page edge, so it never covers the pages.
            if (inEllipse(x, y, 47.5, 22, 5, 5))
                colour = gold;
            picture.set(x, y, colour);
        }
    }
    return picture;
}

} // namespace deskserver
