#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The raw image of a simulated finger: 288 rows of 256 grey bytes, white paper around a finger
// whose ridges are dark.
namespace fpsim {

constexpr int ImageWidth = 256;
constexpr int ImageHeight = 288;
constexpr std::size_t ImageSize = std::size_t(ImageWidth) * ImageHeight; // the engine's IMGSIZE

// An empty sensor: every pixel white.
std::vector<std::uint8_t> blankImage();

// One capture of the finger called `finger`; the ridge pattern follows the name, `seed` shifts it
// a little as a finger never lies twice the same way.
std::vector<std::uint8_t> fingerImage(const std::string &finger, std::uint32_t seed);

} // namespace fpsim
