#include "FingerModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace fingermodel {
namespace {

// Reference layout: a 16-byte header, the 256 feature bytes a capture is compared with, then
// filler derived from the same finger so that the whole template depends on the name.
constexpr char Header[] = "SIMFINGER-REF-01";
constexpr std::size_t HeaderSize = sizeof(Header) - 1;
constexpr std::size_t FeatureOffset = HeaderSize;
static_assert(FeatureOffset + CaptureTemplateSize <= ReferenceTemplateSize, "features must fit");

// A capture byte matches its feature when it lies within this distance (on the circle of 256
// values). A random byte does so with probability 17/256, so another finger scores about 7.
constexpr int Tolerance = 8;
// Per capture byte: usually a small jitter, sometimes replaced by a random value (a smudge).
constexpr int JitterRange = 4;
constexpr std::uint32_t SmudgePerMille = 60;

std::uint64_t nameHash(const std::string &text) {
    std::uint64_t hash = 14695981039346656037ULL; // FNV-1a
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    return hash;
}

class Random : public SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
    std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
};

} // namespace

ReferenceTemplate referenceTemplate(const std::string &finger) {
    ReferenceTemplate reference{};
    std::memcpy(reference.data(), Header, HeaderSize);
    Random random(nameHash(finger));
    for (std::size_t i = FeatureOffset; i < reference.size(); ++i)
        reference[i] = random.byte();
    return reference;
}

CaptureTemplate captureTemplate(const std::string &finger, std::uint32_t seed) {
    const ReferenceTemplate reference = referenceTemplate(finger);
    Random noise(nameHash(finger) ^ (0xD1B54A32D192ED03ULL * (std::uint64_t(seed) + 1)));
    CaptureTemplate capture{};
    for (std::size_t i = 0; i < capture.size(); ++i) {
        if (noise.below(1000) < SmudgePerMille) {
            capture[i] = noise.byte();
        } else {
            const int jitter = int(noise.below(2 * JitterRange + 1)) - JitterRange;
            capture[i] = static_cast<std::uint8_t>(reference[FeatureOffset + i] + jitter);
        }
    }
    return capture;
}

int matchScore(const std::uint8_t *capture, const std::uint8_t *reference) {
    if (!capture || !reference || std::memcmp(reference, Header, HeaderSize) != 0)
        return 0;
    int close = 0;
    for (std::size_t i = 0; i < CaptureTemplateSize; ++i) {
        const int distance = std::abs(int(capture[i]) - int(reference[FeatureOffset + i]));
        if (std::min(distance, 256 - distance) <= Tolerance)
            ++close;
    }
    return (close * 100 + int(CaptureTemplateSize) / 2) / int(CaptureTemplateSize);
}

} // namespace fingermodel
