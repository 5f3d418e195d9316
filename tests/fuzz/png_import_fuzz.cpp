// vexo-tool import of arbitrary bytes as the picture, into record 3.
//
// The first byte chooses: bit 0 mends every chunk CRC first (so the fuzzer gets
// past them into libpng and zlib), bit 1 maps colours to the nearest code, bit
// 2 fits a picture of any size (PNG, JPEG, BMP or GIF) and dithers it. The
// rest is the file.
//
// Oracles: a refused picture is named on one line and leaves the archive as it was; an accepted one
// changes record 3 only, and that record exported and imported again comes
// back the same.
#include <zlib.h>

#include <sstream>
#include <string>

#include "archive_access/tool_error.hpp"
#include "commands/import.hpp"
#include "operations/export_operations.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

using namespace vexo;

constexpr int kTarget = 3;

std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Rewrites the CRC of every chunk that lies wholly inside the file.
void mendCrcs(std::string& png) {
    for (std::size_t at = 8; png.size() >= at + 12;) {
        const std::uint32_t length = bigEndian32(png, at);
        if (png.size() - at - 12 < length) return;
        const auto* body = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        const auto crc = static_cast<std::uint32_t>(crc32(0, body, length + 4));
        for (std::size_t i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<char>(crc >> (24 - 8 * i));
        at += 12 + std::size_t{length};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string png(fuzz::bytesOf(data + 1, size - 1));
    if (data[0] & 1) mendCrcs(png);
    const auto& folder = fuzz::folderWithArchive("picture.png", png);
    const std::filesystem::path archivePath = folder / std::string(kArchiveName);
    ImportCommand request;
    request.archive = archivePath;
    request.arguments = {std::to_string(kTarget), (folder / "picture.png").string()};
    if (data[0] & 2) request.conversion.dither = DitherMethod::None;
    if (data[0] & 4) request.conversion = {FitOptions{}, DitherMethod::FloydSteinberg};
    std::istringstream in;
    std::ostringstream out;
    const ToolIo io{in, out, out};
    bool imported = true;
    try {
        importCommand(request, io);
    } catch (const ToolError& error) {
        imported = false;
        fuzz::require(std::string_view(error.what()).find('\n') == std::string_view::npos, "a refusal is one line");
    }
    const std::string archive = fuzz::checkedArchive(folder.path(), kTarget, imported);
    if (!imported) return 0;

    exportPicture({archivePath, kTarget, folder / "again.png", 1}, {});
    ImportCommand again;
    again.archive = archivePath;
    again.arguments = {std::to_string(kTarget + 1), (folder / "again.png").string()};
    importCommand(again, io);
    const std::string after = fuzz::readFile(folder / std::string(kArchiveName));
    fuzz::require(fuzz::recordOf(after, kTarget + 1) == fuzz::recordOf(archive, kTarget),
                  "an imported record survives a round trip");
    return 0;
}
