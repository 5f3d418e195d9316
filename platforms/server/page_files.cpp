/*
 * Reads the regular files directly inside one folder into memory as the PageFiles is constructed,
 * so that later lookups need no disk access. Each file is stored under its bare name with a
 * content type chosen from its extension, and that type decides whether a gzip copy is tried.
 * Construction throws if the folder or a file cannot be read, or if index.html is absent. A file
 * changed on disk afterwards is not noticed by an existing object.
 */
#include "platforms/server/page_files.hpp"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace vexo {
namespace {

std::string typeOf(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> kTypes{{".html", "text/html; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".css", "text/css; charset=utf-8"},
                                                           {".wasm", "application/wasm"},
                                                           {".png", "image/png"},
                                                           {".webmanifest", "application/manifest+json"},
                                                           {".json", "application/json"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".svg", "image/svg+xml"},
                                                           {".ico", "image/x-icon"}};
    // Only the last extension counts, dot included and case as written: "app.js.map" looks up
    // ".map" and "A.PNG" looks up ".PNG", so both become application/octet-stream.
    const auto found = kTypes.find(file.extension().string());
    return found == kTypes.end() ? "application/octet-stream" : found->second;
}

// The HTTP library compresses text itself, as the browser takes it (gzip, or
// brotli where it has it); pictures are compressed already. The rest (the
// program's WebAssembly, the manifest) is compressed here, once.
bool worthCompressing(const std::string& type) { return !type.starts_with("text/") && type != "image/png"; }

}  // namespace

std::string gzipOf(const std::string& bytes) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: cannot start compressing");
    }
    // The bound depends on the settings given to deflateInit2, so it is asked for afterwards. Room
    // for the worst case lets the single Z_FINISH call below reach the end of the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is the length really written; the rest of the buffer is cut off.
    out.resize(stream.total_out);
    // Released before the result is tested, so the throw does not leak zlib's state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("zlib: cannot compress");
    return out;
}

PageFiles::PageFiles(const std::filesystem::path& folder) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file(error)) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        File file{typeOf(entry.path()), std::string(std::istreambuf_iterator<char>(in), {}), {}};
        // A failed open sets failbit without eofbit, and so ends here.
        if (!in.good() && !in.eof()) throw std::runtime_error(entry.path().string() + ": cannot be read");
        if (worthCompressing(file.type)) {
            std::string gzipped = gzipOf(file.bytes);
            // Small or dense files can grow: an empty one still gets a gzip header and trailer.
            // Then gzipped stays empty.
            if (gzipped.size() < file.bytes.size()) file.gzipped = std::move(gzipped);
        }
        files_.emplace(entry.path().filename().string(), std::move(file));
    }
    // A folder that cannot be opened yields an empty loop, and its error is reported here.
    if (error) throw std::runtime_error(folder.string() + ": " + error.message());
    if (!files_.contains("index.html")) {
        throw std::runtime_error(folder.string() + " holds no studio page (index.html)");
    }
}

// The pointer leads into files_, so it must not outlive this object. An unknown name gives
// nullptr.
const PageFiles::File* PageFiles::find(const std::string& name) const {
    const auto found = files_.find(name);
    return found == files_.end() ? nullptr : &found->second;
}

}  // namespace vexo
