#include "tool/commands/tool_commands.hpp"

#include <charconv>

#include "portrait/records/portrait_record.hpp"
#include "tool/pictures/contact_sheet.hpp"
#include "tool/demo/demo_archive.hpp"
#include "tool/pictures/png_file.hpp"
#include "tool/pictures/portrait_image.hpp"
#include "tool/archive/tool_archive.hpp"
#include "tool/archive/tool_error.hpp"

namespace vexo {

int requireRecordNumber(const std::filesystem::path& archive, const std::string& text) {
    const std::optional<int> recordNumber = parseRecordNumber(text);
    if (!recordNumber) {
        throw UsageError(archive.string() + ": no record \"" + text +
                         "\": a record number is a whole number from 1 to " + std::to_string(kRecordCount));
    }
    return *recordNumber;
}

// A picture written over the archive would destroy it.
void requireNotTheArchive(const std::filesystem::path& picture, const std::filesystem::path& archive) {
    std::error_code error;
    if (std::filesystem::equivalent(picture, archive, error)) {
        throw ToolError(picture, "is the archive itself; the picture needs a name of its own");
    }
}

std::string describe(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

std::optional<int> parseRecordNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > kRecordCount) return std::nullopt;
    return value;
}

void exportPortrait(const ExportRequest& request, std::ostream& out) {
    const int recordNumber = requireRecordNumber(request.archive, request.recordNumber);
    requireNotTheArchive(request.picture, request.archive);
    const IndexedImage image = portraitImage(readArchiveRecord(request.archive, recordNumber), request.scale);
    writeIndexedPng(request.picture, image);
    out << "Record " << recordNumber << " of " << request.archive.string() << " -> " << request.picture.string() << " ("
        << describe(image.size) << ")\n";
}

void writeSheet(const std::filesystem::path& archive, const std::filesystem::path& picture, std::ostream& out) {
    requireNotTheArchive(picture, archive);
    const IndexedImage sheet = contactSheet(readArchiveRecords(archive));
    writeIndexedPng(picture, sheet);
    out << kRecordCount << " portraits of " << archive.string() << " -> " << picture.string() << " ("
        << describe(sheet.size) << ")\n";
}

}  // namespace vexo
