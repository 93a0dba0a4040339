/*
 * Draws a simulated fingerprint as grey pixels, computed from a finger's name and a seed alone.
 * The hash of the name fixes the ridge pattern; that hash mixed with the seed fixes the position
 * and starts the noise. Pixels outside the finger's outline keep the white of blankImage().
 */
#include "FingerImage.h"

#include <algorithm>
#include <cmath>

namespace fpsim {
namespace {

// One splitmix64 step, which makes neighbouring inputs, such as two successive seeds, come out
// very different.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// FNV-1a with 64 bits.
std::uint64_t nameHash(const std::string &text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

// A fraction in [0, 1) from some bits of a hash.
double fraction(std::uint64_t hash, int shift) {
    // Sixteen bits are used, so shifts of 0, 16 and 32 give independent parts of one hash; 0x8000
    // becomes 0.5.
    return double((hash >> shift) & 0xFFFF) / 65536.0;
}

} // namespace

std::vector<std::uint8_t> blankImage() {
    return std::vector<std::uint8_t>(ImageSize, 255);
}

std::vector<std::uint8_t> fingerImage(const std::string &finger, std::uint32_t seed) {
    constexpr double Pi = 3.14159265358979323846;
    const std::uint64_t shape = mix(nameHash(finger));
    const std::uint64_t pose = mix(shape ^ (std::uint64_t(seed) + 1));

    // The ridge pattern (a whorl with a twist) belongs to the finger; its place on the sensor varies.
    const double period = 7.0 + 2.5 * fraction(shape, 0);
    const double twist = 0.8 + 1.6 * fraction(shape, 16);
    const double stretch = 0.75 + 0.3 * fraction(shape, 32);
    // The core moves by up to 6 pixels either way from its usual place.
    const double coreX = ImageWidth / 2.0 + 12.0 * (fraction(pose, 0) - 0.5);
    const double coreY = ImageHeight * 0.45 + 12.0 * (fraction(pose, 16) - 0.5);
    const double radiusX = 98.0, radiusY = 126.0;

    std::vector<std::uint8_t> image = blankImage();
    std::uint64_t noise = pose;
    for (int y = 0; y < ImageHeight; ++y) {
        for (int x = 0; x < ImageWidth; ++x) {
            const double dx = x - coreX, dy = (y - coreY) * stretch;
            // An ellipse around a point 10 pixels below the core: 0 at its centre, 1 on its rim.
            const double outline = std::pow((x - coreX) / radiusX, 2) + std::pow((y - coreY - 10) / radiusY, 2);
            if (outline >= 1.0)
                continue;
            const double radius = std::sqrt(dx * dx + dy * dy);
            const double angle = std::atan2(dy, dx);
            // The wave repeats every `period` pixels outwards, and the angle term bends the rings
            // into a spiral.
            const double ridge = std::sin(2 * Pi * radius / period + twist * angle);
            // Pressure fades towards the edge of the finger; a little sensor noise everywhere.
            const double pressure = std::min(1.0, (1.0 - outline) * 4.0);
            noise = mix(noise);
            const double grain = (double(noise & 0xFF) - 127.5) / 127.5 * 12.0;
            // At full pressure the grey runs from 45 on a ridge to 245 between ridges. Grain of up
            // to 12 can push it to 257, so it is clamped before the conversion to a byte.
            const double grey = 255.0 - pressure * (110.0 + 100.0 * ridge) + grain;
            image[std::size_t(y) * ImageWidth + std::size_t(x)] = std::uint8_t(std::clamp(grey, 0.0, 255.0));
        }
    }
    return image;
}

} // namespace fpsim
