/*
 * Shared pieces of the command line: registering what a command runs, the archive option, parsing
 * record numbers, and checks on picture paths. Parsing only selects the function to run and fills
 * in the paths; these are held by address or reference, so they must stay alive and in place until
 * used.
 */
#include "tool/commands/command.hpp"

#include <charconv>
#include <system_error>

#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"
#include "tool/archive/tool_error.hpp"

namespace vexo {

void CommandLine::runs(CLI::App& command, std::function<int(const ToolIo&)> run) {
    // Stores the function instead of calling it, so nothing runs while arguments are still being
    // parsed.
    command.callback([this, run = std::move(run)] { run_ = run; });
}

void CommandLine::usedInPlace(const CLI::App& command, const std::filesystem::path& archive) {
    inPlace_.emplace_back(&command, &archive);
}

std::vector<std::filesystem::path> CommandLine::archivesInPlace() const {
    std::vector<std::filesystem::path> archives;
    for (const auto& [command, archive] : inPlace_) {
        // Only commands that were given count, so this is meaningful after parsing.
        if (command->parsed()) archives.push_back(*archive);
    }
    return archives;
}

void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

std::string paletteOrder() {
    std::string names;
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

std::optional<int> parseRecordNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // The first character must be a digit because from_chars would accept a minus sign.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // "12x" fails because parsing stops before the end, an overflowing number through `error`, and
    // "0" by the range; "007" is accepted as 7.
    if (error != std::errc() || stop != end || value < 1 || value > kRecordCount) return std::nullopt;
    return value;
}

int requireRecordNumber(const std::filesystem::path& archive, const std::string& text) {
    const std::optional<int> recordNumber = parseRecordNumber(text);
    if (!recordNumber) {
        throw UsageError(archive.string() + ": no record \"" + text +
                         "\": a record number is a whole number from 1 to " + std::to_string(kRecordCount));
    }
    return *recordNumber;
}

void requireNotTheArchive(const std::filesystem::path& picture, const std::filesystem::path& archive) {
    std::error_code error;
    // Compares the files themselves, so another spelling or a link to the archive is caught. A
    // picture that does not exist yet only sets `error` and passes.
    if (std::filesystem::equivalent(picture, archive, error)) {
        throw ToolError(picture, "is the archive itself; the picture needs a name of its own");
    }
}

bool nameTaken(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is missing still counts as
    // taken.
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

std::string describe(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

}  // namespace vexo
