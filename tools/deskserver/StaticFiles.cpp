/*
 * Turns a requested path into a file of the static folder, and a file name into a content type.
 * The text of the path is checked first; the path with its links resolved is then compared with
 * the root, because a link can lead elsewhere without any "..".
 */
#include "StaticFiles.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace deskserver {

std::optional<fs::path> resolveStaticFile(const fs::path &root, const std::string &relativePath) {
    if (relativePath.empty() || relativePath.front() == '/' ||
        relativePath.find_first_of(std::string("\\\0", 2)) != std::string::npos)
        return std::nullopt;
    std::size_t start = 0;
    // "a/b" gives "a" and "b"; start is then 4, past the size of 3, and the loop ends.
    while (start <= relativePath.size()) {
        std::size_t end = relativePath.find('/', start);
        if (end == std::string::npos)
            end = relativePath.size();
        const std::string segment = relativePath.substr(start, end - start);
        if (segment == "." || segment == "..")
            return std::nullopt;
        start = end + 1;
    }

    std::error_code error;
    // A missing file sets `error` here instead of throwing.
    const fs::path file = fs::canonical(root / fs::path(relativePath), error);
    if (error || !fs::is_regular_file(file, error))
        return std::nullopt;
    // The resolved file must still lie below the root, whatever links it went through.
    const auto [rootEnd, fileAt] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // Whole path elements are compared, so /srv/static2/x is not below /srv/static. The root
    // itself is refused too.
    if (rootEnd != root.end() || fileAt == file.end())
        return std::nullopt;
    return file;
}

std::string contentTypeFor(const fs::path &file) {
    std::string extension = file.extension().string();
    // std::tolower needs a value in the range of unsigned char, hence the lambda's parameter type.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".png")
        return "image/png";
    if (extension == ".jpg" || extension == ".jpeg")
        return "image/jpeg";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".bmp")
        return "image/bmp";
    if (extension == ".webp")
        return "image/webp";
    return "application/octet-stream";
}

} // namespace deskserver
