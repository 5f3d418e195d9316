// export: records as 64 x 80 indexed PNGs, one to a file or standard output,
// or a batch into a folder or a name template.
#include "commands/export.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/record_range.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

constexpr int kFolderNameDigits = 3;

std::string padded(int number, int width) {
    std::string text = std::to_string(number);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

// A name ending in a separator is a folder, new or not: a slash everywhere,
// and a backslash too where that is the system's own separator (Windows).
bool endsInSeparator(const std::string& name) {
    return !name.empty() &&
           (name.back() == '/' || name.back() == static_cast<char>(std::filesystem::path::preferred_separator));
}

void exportOne(const ExportCommand& command, const ToolIo& io) {
    const std::optional<std::vector<int>> numbers = parseRecordRange(command.records);
    if (numbers && numbers->size() == 1) requirePngName("export", command.destination, true);
    if (numbers && numbers->size() > 1) {
        throw UsageError("a range of " + std::to_string(numbers->size()) + " records (" + command.records +
                         ") goes to a folder or a name template with {n}, not to the one file " + command.destination +
                         " (a new folder's name ends in /)");
    }
    if (command.destination != kStandardStream) {
        exportPortrait({command.archive, command.records, command.destination, command.scale}, io.out);
        return;
    }
    const int recordNumber = requireRecordNumber(command.archive, command.records);
    const std::vector<std::uint8_t> png =
        encodeIndexedPng(portraitImage(readArchiveRecord(command.archive, recordNumber), command.scale));
    io.out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace

void exportPortrait(const ExportRequest& request, std::ostream& out) {
    const int recordNumber = requireRecordNumber(request.archive, request.recordNumber);
    requireNotTheArchive(request.picture, request.archive);
    const IndexedImage image = portraitImage(readArchiveRecord(request.archive, recordNumber), request.scale);
    writeIndexedPng(request.picture, image);
    out << "Record " << recordNumber << " of " << request.archive.string() << " -> " << request.picture.string() << " ("
        << describe(image.size) << ")\n";
}

std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber) {
    if (folder) return std::filesystem::path(destination) / (padded(recordNumber, kFolderNameDigits) + ".png");
    std::string name;
    for (std::size_t at = 0; at < destination.size();) {
        const std::size_t brace = destination.find_first_of("{}", at);
        name += destination.substr(at, brace - at);
        if (brace == std::string::npos) break;
        const std::string rest = destination.substr(brace);
        if (rest.rfind("{n}", 0) == 0) {
            name += std::to_string(recordNumber);
            at = brace + 3;
        } else if (rest.size() >= 6 && rest.rfind("{n:0", 0) == 0 && rest[4] >= '1' && rest[4] <= '9' &&
                   rest[5] == '}') {
            name += padded(recordNumber, rest[4] - '0');
            at = brace + 6;
        } else {
            throw UsageError("name template \"" + destination +
                             "\": only {n} and {n:0W} (W a digit, as in {n:03}) may stand in braces");
        }
    }
    return name;
}

// Every name of a batch export checked before any is written: two names that
// reach one file collide; a name taken by anything but a regular file (a
// folder, a device, a FIFO) refuses, as does a taken one without --force; the
// folder each goes into must exist (the destination folder of the folder form
// is created later).
void requireWritableTargets(const std::vector<std::filesystem::path>& targets, bool createdFolder, bool force) {
    std::map<std::filesystem::path, std::size_t> reached;
    std::vector<std::filesystem::path> taken;
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const std::filesystem::path& target = targets[index];
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        const auto [at, fresh] = reached.emplace(error ? target.lexically_normal() : resolved, index);
        if (!fresh) {
            throw ToolError(target, "is the same file as " + targets[at->second].string() +
                                        "; two records would go into one picture; nothing written");
        }
        const auto status = std::filesystem::status(target, error);
        if (!error && status.type() == std::filesystem::file_type::directory) {
            throw ToolError(target, "is a folder; nothing written");
        }
        if (!error && status.type() != std::filesystem::file_type::regular) {
            throw ToolError(target, "is not a regular file; nothing written");
        }
        if (nameTaken(target)) {
            taken.push_back(target);
            continue;
        }
        const std::filesystem::path parent = target.has_parent_path() ? target.parent_path() : ".";
        if (!createdFolder && !std::filesystem::is_directory(parent, error)) {
            throw ToolError(target,
                            "cannot be written: its folder " + parent.string() + " does not exist; nothing written");
        }
    }
    if (!force && !taken.empty()) {
        throw ToolError(taken.front(),
                        "already exists" +
                            (taken.size() > 1 ? " (as do " + std::to_string(taken.size() - 1) + " more of the pictures)"
                                              : std::string()) +
                            "; nothing written (--force replaces them)");
    }
}

void exportCommand(const ExportCommand& command, const ToolIo& io) {
    const bool isTemplate = command.destination.find_first_of("{}") != std::string::npos;
    std::error_code error;
    const bool isFolder =
        !isTemplate && command.destination != kStandardStream &&
        (endsInSeparator(command.destination) || std::filesystem::is_directory(command.destination, error));
    if (!isTemplate && !isFolder) {
        exportOne(command, io);
        return;
    }
    const std::vector<int> numbers = requireRecordRange(command.records);
    if (isTemplate) requirePngName("export", command.destination, false);
    std::vector<std::filesystem::path> targets;
    for (const int number : numbers) {
        targets.push_back(exportTarget(command.destination, isFolder, number));
        requireNotTheArchive(targets.back(), command.archive);
    }
    requireWritableTargets(targets, isFolder, command.force);
    const std::vector<PortraitRecord> records = readArchiveRecords(command.archive, numbers.back());
    if (isFolder && !std::filesystem::is_directory(command.destination, error)) {
        std::filesystem::create_directories(command.destination, error);
        if (error) throw ToolError(command.destination, "cannot create the folder (" + error.message() + ")");
    }
    const auto publish = command.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew;
    Progress progress(io, "export", numbers.size());
    OutputBatch batch;
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        batch.write(targets[index], encodeIndexedPng(portraitImage(records[numbers[index] - 1], command.scale)),
                    publish);
        progress.step();
    }
    batch.finish();
    io.out << numbers.size() << (numbers.size() == 1 ? " record" : " records") << " of " << command.archive.string()
           << " -> " << command.destination << " ("
           << describe({kPortraitColumns * command.scale, kPortraitRows * command.scale}) << " each)\n";
}

void addExport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "export", "Write records as 64 x 80 indexed PNGs in the eight colours (palette order " + paletteOrder() + ")");
    command->footer(
        "export ARCHIVE N OUT.png writes record N to OUT.png, replacing it; OUT.png - writes the PNG to standard "
        "output.\nexport ARCHIVE RANGE DEST writes every record of the range: DEST is a folder (an existing one, or a "
        "name ending in /: files 001.png to 307.png) or a name template with {n} or {n:03} (face-{n:03}.png). A "
        "batch never replaces an existing file without --force; it checks every name before it writes any.");
    auto& request = line.keep<ExportCommand>();
    addArchive(*command, request.archive);
    line.usedInPlace(*command, request.archive);
    command->add_option("N", request.records, kRangeHelp)->required();
    command->add_option("OUT.png", request.destination, "The picture, - for standard output, or a folder or template")
        ->required();
    addScale(*command, request.scale);
    command->add_flag("--force", request.force, "A batch replaces existing pictures");
    line.runs(*command, [&request](const ToolIo& io) {
        exportCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
