#pragma once

#include "server/QueryRequest.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace desk::fuzz {

// A broken promise of a decoder: abort, so libFuzzer keeps the input.
inline void expect(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "decoder property broken: %s\n", what);
        std::abort();
    }
}

// The depth of brackets outside strings, byte by byte: the plain form of the reply depth check.
inline int bracketDepth(const char *data, std::size_t size) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A reply body read as the connection reads it; nothing when the connection would refuse it
// (then the decoders never see it). Most mutated bodies are not JSON: unless `everyBody`, they are
// told apart without the exception, which keeps the fuzzer fast.
inline std::optional<Json> jsonReply(const std::uint8_t *data, std::size_t size, bool everyBody = false) {
    const char *body = reinterpret_cast<const char *>(data);
    if (!everyBody && !Json::accept(body, body + size))
        return std::nullopt;
    try {
        Json reply = parseReplyBody(body, size);
        expect(bracketDepth(body, size) <= MaxReplyDepth, "a reply within the depth limit");
        return reply;
    } catch (const Json::exception &) {
        expect(everyBody, "the JSON decoder refuses a body it accepts");
    } catch (const std::runtime_error &) {
        expect(bracketDepth(body, size) > MaxReplyDepth, "only a reply too deep is refused");
    }
    return std::nullopt;
}

// Operator input arrives as text; invalid UTF-8 becomes replacement characters as with any QString.
inline QString text(const std::uint8_t *data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

} // namespace desk::fuzz
