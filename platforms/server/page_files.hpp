#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vexo {

// The page's files (a flat folder, as web/build leaves it), read once at the
// start and kept with their gzip form, so that each is sent in one answer,
// compressed, without reading the disk again.
class PageFiles {
public:
    struct File {
        std::string type;  // its Content-Type
        std::string bytes;
        std::string gzipped;  // empty for text (the HTTP library compresses it) or where it gains nothing
    };

    // Throws std::runtime_error naming the folder when it holds no index.html.
    explicit PageFiles(const std::filesystem::path& folder);

    // The file of that name (no folder in it), or nullptr.
    const File* find(const std::string& name) const;
    std::size_t count() const { return files_.size(); }

private:
    std::map<std::string, File> files_;
};

// `bytes` as a gzip stream (zlib's deflate at its best level).
std::string gzipOf(const std::string& bytes);

}  // namespace vexo
