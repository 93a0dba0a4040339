#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace deskserver {

// The regular file that `relativePath` (already URL-decoded) names inside the static folder
// `root` (a canonical path), or nothing: for "." and ".." segments, absolute paths, backslashes,
// NUL bytes, and any path that resolves outside the folder, through symbolic links included.
std::optional<std::filesystem::path> resolveStaticFile(const std::filesystem::path &root,
                                                       const std::string &relativePath);

// The content type for a file name, by its extension.
std::string contentTypeFor(const std::filesystem::path &file);

} // namespace deskserver
