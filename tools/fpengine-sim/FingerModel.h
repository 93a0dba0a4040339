#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Simulated fingers. A finger is named by any text (the demo data use a person's code). Its stored
// reference template is a pure function of the name; a capture is the same features with a little
// noise, so a capture scores high against its own finger's reference and low against any other.
namespace fingermodel {

// splitmix64: small, fast and the same sequence on every platform, unlike the standard
// distributions. The demo data use it too, so fingers and people come out the same everywhere.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

constexpr std::size_t ReferenceTemplateSize = 512; // the engine's REFTPSIZE
constexpr std::size_t CaptureTemplateSize = 256;   // the engine's MATTPSIZE
constexpr int MatchThreshold = 80;                 // a score above this is a match

using ReferenceTemplate = std::array<std::uint8_t, ReferenceTemplateSize>;
using CaptureTemplate = std::array<std::uint8_t, CaptureTemplateSize>;

// The stored template of the finger called `finger`; the same name always gives the same bytes.
ReferenceTemplate referenceTemplate(const std::string &finger);

// One capture of the finger called `finger`. Different seeds give different noise.
CaptureTemplate captureTemplate(const std::string &finger, std::uint32_t seed);

// Similarity from 0 to 100 of a 256-byte capture and a 512-byte reference template. A reference
// that was not made by referenceTemplate() scores 0.
int matchScore(const std::uint8_t *capture, const std::uint8_t *reference);

} // namespace fingermodel
