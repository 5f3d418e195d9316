/*
 * Carries out the export, import, contact-sheet and compare commands on portrait archives. Exports
 * of several records settle every target name before anything is written. Imports decode all their
 * pictures first and then hand the records over together, through applyIncomingRecords or, for a
 * plain one-picture import, writeArchiveRecords. The name "-" stands for a standard stream, and a
 * picture sent to standard output goes there without any report text. Wrong usage and failures
 * leave as exceptions, while the comparison gives its answer as a return value.
 */
#include "tools/vexo_tool/batch_commands.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include "tools/vexo_tool/contact_sheet.hpp"
#include "tools/vexo_tool/output_file.hpp"
#include "tools/vexo_tool/png_file.hpp"
#include "tools/vexo_tool/portrait_image.hpp"
#include "tools/vexo_tool/record_range.hpp"
#include "tools/vexo_tool/tool_archive.hpp"
#include "tools/vexo_tool/tool_commands.hpp"
#include "tools/vexo_tool/tool_error.hpp"

namespace vexo {
namespace {

constexpr const char* kStandardStream = "-";
// A minimum, not a fixed width: record 7 is saved in a folder as 007.png.
constexpr int kFolderNameDigits = 3;
// Beyond any record number; keeps a long run of digits from overflowing.
constexpr long long kNumberCap = 1000000000;

// Looks at the name itself without following a link, so a symbolic link whose target is gone still
// counts as taken.
bool nameTaken(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(file, error));
}

// Ignores case, so A.PNG passes; a name shorter than four characters leaves an empty tail and
// fails.
bool endsWithPng(const std::string& name) {
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

// Pads with zeros and never cuts: 7 at width 3 gives 007, 1234 at width 3 stays 1234. The max
// keeps a negative difference from turning into a huge unsigned length.
std::string padded(int number, int width) {
    std::string text = std::to_string(number);
    return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), '0') + text;
}

RgbImage readPicture(const std::string& name, const ToolIo& io, PictureSize size) {
    if (name == kStandardStream) return decodePng(readPngStream(io.in, "standard input"), "standard input", size);
    return readPng(name, size);
}

ColourMatch matchOf(bool nearest) { return nearest ? ColourMatch::Nearest : ColourMatch::Exact; }

// A picture file, or standard input, as a portrait: as it is when no
// conversion is asked for, else fitted and mapped into the eight colours.
// What could not be used of the file (a damaged profile) is warned of.
PortraitRecord pictureRecord(const std::string& name, const ToolIo& io, const ConversionOptions& conversion) {
    std::vector<std::string> warnings;
    const bool standardInput = name == kStandardStream;
    const std::filesystem::path shown =
        standardInput ? std::filesystem::path("standard input") : std::filesystem::path(name);
    const RgbImage picture = standardInput
                                 ? convertPictureBytes(readPngStream(io.in, shown), shown, conversion, warnings)
                                 : convertPicture(name, conversion, warnings);
    // Printed before the picture is turned into a record, so the warnings are seen even if that
    // step throws.
    for (const std::string& warning : warnings) io.err << shown.string() << ": warning: " << warning << '\n';
    return recordFromImage(picture, ColourMatch::Exact, shown);
}

void exportOne(const ExportCommand& command, const ToolIo& io) {
    const std::optional<std::vector<int>> numbers = parseRecordRange(command.records);
    // Text that does not parse as a range passes this test and is left to the calls below to
    // report.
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
    // Only the picture's bytes are written, without a closing message, since text in the same
    // stream would end up in the PNG.
    io.out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// The pictures of a batch import, numbered by their names, all checked
// before any is read.
std::map<int, std::string> numberedFiles(const std::vector<std::string>& files) {
    // The map serves two ends: it finds two files that claim one record, and it hands the pictures
    // on in ascending record order whatever order they were given in.
    std::map<int, std::string> byRecord;
    for (const std::string& file : files) {
        if (file == kStandardStream) {
            throw UsageError("standard input (-) is read only in the one-record form: import ARCHIVE N -");
        }
        const std::optional<long long> number = recordNumberInName(file);
        if (!number) throw ToolError(file, "no record number in its name (the last run of digits, as in 012.png)");
        // This range check must precede the narrowing to int in the emplace below.
        if (*number < 1 || *number > kRecordCount) {
            // A number that reached the cap is no longer the one in the name, hence "beyond":
            // 99999999999.png is reported as beyond 1000000000.
            throw ToolError(file, "names record " + (*number >= kNumberCap ? std::string("beyond ") : std::string()) +
                                      std::to_string(*number) + "; records are 1 to " + std::to_string(kRecordCount));
        }
        // emplace keeps the first entry and returns it, so the message can name both files: 12.png
        // and 012.png both claim record 12.
        const auto [at, inserted] = byRecord.emplace(static_cast<int>(*number), file);
        if (!inserted) {
            throw ToolError(
                file, "is for record " + std::to_string(*number) + ", as is " + at->second + "; one picture a record");
        }
    }
    return byRecord;
}

// Puts one picture into one record or into every record of a range. The picture is decoded and
// converted once, before any of the three outcomes (preview, report or plain write) is chosen.
void importOne(const ImportCommand& command, const ToolIo& io) {
    const std::string& records = command.arguments[0];
    const std::string& picture = command.arguments[1];
    const std::optional<std::vector<int>> numbers = parseRecordRange(records);
    // *numbers is dereferenced further down, so text that is not a range has to end here with an
    // exception.
    if (!numbers) requireRecordNumber(command.archive, records);  // throws its message
    const PortraitRecord record = pictureRecord(picture, io, command.conversion);
    // Tested first, so a preview returns before the dry-run and JSON flags are looked at and
    // before any call that takes records for the archive.
    if (!command.preview.empty()) {
        // Must come before the write, or a preview path naming the archive would replace the
        // archive with a picture.
        requireNotTheArchive(command.preview, command.archive);
        const IndexedImage image = portraitImage(record, command.previewScale);
        writeIndexedPng(command.preview, image);
        io.out << picture << " -> preview " << command.preview.string() << " (" << describe(image.size)
               << "), archive untouched\n";
        return;
    }
    if (command.dryRun || command.json) {
        std::vector<IncomingRecord> incoming;
        for (const int number : *numbers) incoming.push_back({number, picture, record});
        applyIncomingRecords(command.archive, incoming, {command.dryRun, command.json, HistorySource::toolImport, {}},
                             io);
        return;
    }
    // All records of the range go into a single write call rather than one call for each.
    std::vector<RecordChange> changes;
    for (const int number : *numbers) changes.push_back({number, record});
    writeArchiveRecords(command.archive, changes, HistorySource::toolImport);
    io.out << picture << " -> record" << (numbers->size() > 1 ? "s " : " ") << describeRecords(*numbers) << " of "
           << command.archive.string() << "\n";
}

}  // namespace

// Reads the last run of digits in the name without its extension: set2_012.png gives 12, and
// 7.v2.png gives 2 because its stem is 7.v2. No digits gives nullopt; a name such as 000.png gives
// 0, which numberedFiles then rejects.
std::optional<long long> recordNumberInName(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    const std::size_t last = stem.find_last_of("0123456789");
    if (last == std::string::npos) return std::nullopt;
    // Walks back from the last digit to the start of its run.
    std::size_t first = last;
    while (first > 0 && stem[first - 1] >= '0' && stem[first - 1] <= '9') --first;
    long long value = 0;
    // Capping at every step keeps value at 1000000000 or less, so the next value * 10 + 9 always
    // fits a long long.
    for (std::size_t at = first; at <= last; ++at) value = std::min(kNumberCap, value * 10 + (stem[at] - '0'));
    return value;
}

// Builds the output path for one record: a zero-padded name in a folder, or the template with its
// braces filled in. For record 7, "p{n}.png" gives p7.png and "p{n:03}.png" gives p007.png. Any
// other brace, a lone closing one included, is a usage error.
std::filesystem::path exportTarget(const std::string& destination, bool folder, int recordNumber) {
    if (folder) return std::filesystem::path(destination) / (padded(recordNumber, kFolderNameDigits) + ".png");
    std::string name;
    for (std::size_t at = 0; at < destination.size();) {
        const std::size_t brace = destination.find_first_of("{}", at);
        // Copies the plain text before the brace. When there is none, the length is far past the
        // end and substr cuts it to what remains, after which the loop ends.
        name += destination.substr(at, brace - at);
        if (brace == std::string::npos) break;
        const std::string rest = destination.substr(brace);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (rest.rfind("{n}", 0) == 0) {
            name += std::to_string(recordNumber);
            at = brace + 3;
        } else if (rest.size() >= 6 && rest.rfind("{n:0", 0) == 0 && rest[4] >= '1' && rest[4] <= '9' &&
                   rest[5] == '}') {
            // The test above admits only 1 to 9 here, so subtracting '0' gives the width directly.
            name += padded(recordNumber, rest[4] - '0');
            // Six is the length of the whole placeholder, as in {n:03}.
            at = brace + 6;
        } else {
            throw UsageError("name template \"" + destination +
                             "\": only {n} and {n:0W} (W a digit, as in {n:03}) may stand in braces");
        }
    }
    return name;
}

// The order is deliberate: names are checked, then the archive is read, then the folder is made,
// then pictures are written. A refusal at an early step therefore leaves nothing behind from a
// later one.
void exportCommand(const ExportCommand& command, const ToolIo& io) {
    // One brace is enough to make the destination a template, so a mistyped placeholder is
    // reported by exportTarget instead of becoming part of a file name.
    const bool isTemplate = command.destination.find_first_of("{}") != std::string::npos;
    std::error_code error;
    // A trailing slash means a folder even when it does not exist yet; without the slash the
    // folder must already be there, otherwise the destination is taken as a single file.
    const bool isFolder = !isTemplate && command.destination != kStandardStream &&
                          ((!command.destination.empty() && command.destination.back() == '/') ||
                           std::filesystem::is_directory(command.destination, error));
    if (!isTemplate && !isFolder) {
        exportOne(command, io);
        return;
    }
    const std::vector<int> numbers = requireRecordRange(command.records);
    std::vector<std::filesystem::path> targets;
    std::vector<std::filesystem::path> taken;
    for (const int number : numbers) {
        // A template holds at least one brace and exportTarget accepts only the number forms, so
        // every name made here carries its record number.
        targets.push_back(exportTarget(command.destination, isFolder, number));
        requireNotTheArchive(targets.back(), command.archive);
        // Collected rather than thrown at once, so the message can give the count: with three
        // names taken it shows the first and "as do 2 more".
        if (!command.force && nameTaken(targets.back())) taken.push_back(targets.back());
    }
    if (!taken.empty()) {
        throw ToolError(taken.front(),
                        "already exists" +
                            (taken.size() > 1 ? " (as do " + std::to_string(taken.size() - 1) + " more of the pictures)"
                                              : std::string()) +
                            "; nothing written (--force replaces them)");
    }
    // Reads up to the last number asked for. The indexing below relies on numbers being in
    // ascending order, so that back() is the largest.
    const std::vector<PortraitRecord> records = readArchiveRecords(command.archive, numbers.back());
    // Done only after the archive has been read, so an unreadable archive does not leave an empty
    // new folder.
    if (isFolder && !std::filesystem::is_directory(command.destination, error)) {
        std::filesystem::create_directories(command.destination, error);
        if (error) throw ToolError(command.destination, "cannot create the folder (" + error.message() + ")");
    }
    // Without --force the refusal to replace is carried into the write itself, for a file that
    // appears after the check above.
    const auto publish = command.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew;
    Progress progress(io, "export", numbers.size());
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        // Pictures are encoded and written one at a time; an exception ends the loop and keeps
        // those already written.
        writeOutputFile(targets[index], encodeIndexedPng(portraitImage(records[numbers[index] - 1], command.scale)),
                        publish);
        progress.step();
    }
    io.out << numbers.size() << (numbers.size() == 1 ? " record" : " records") << " of " << command.archive.string()
           << " -> " << command.destination << " ("
           << describe({kPortraitColumns * command.scale, kPortraitRows * command.scale}) << " each)\n";
}

// Chooses between the one-record form (N IN.png) and the batch form, where every argument is a
// picture numbered by its name.
void importCommand(const ImportCommand& command, const ToolIo& io) {
    const std::vector<std::string>& arguments = command.arguments;
    // With two arguments, a first one that parses as a range settles it, even if a file has that
    // name. A first one that is neither a range, an existing name nor a .png name also goes to
    // importOne, so that a mistyped number is reported as a bad number, not as a missing picture.
    if (arguments.size() == 2 &&
        (parseRecordRange(arguments[0]) || (!nameTaken(arguments[0]) && !endsWithPng(arguments[0])))) {
        importOne(command, io);
        return;
    }
    // A lone number is a forgotten picture, unless a file of that name exists; then it is treated
    // as a batch of one.
    if (arguments.size() == 1 && parseRecordRange(arguments[0]) && !nameTaken(arguments[0])) {
        throw UsageError("import ARCHIVE N IN.png: the picture IN.png is missing");
    }
    const std::map<int, std::string> files = numberedFiles(arguments);
    std::vector<IncomingRecord> incoming;
    Progress progress(io, "import", files.size());
    // Each picture is decoded before applyIncomingRecords is called, so one unreadable file stops
    // the batch with the archive unwritten.
    for (const auto& [number, file] : files) {
        incoming.push_back({number, file, pictureRecord(file, io, command.conversion)});
        progress.step();
    }
    applyIncomingRecords(command.archive, incoming,
                         {command.dryRun, command.json, HistorySource::batchImport, command.preview}, io);
}

// Takes portraits back out of a contact sheet, reading each cell at the position contactSheet drew
// it to.
void sheetImportCommand(const SheetImportCommand& command, const ToolIo& io) {
    const std::vector<int> numbers = requireRecordRange(command.only);
    const std::string sheetName = command.sheet == kStandardStream ? "standard input" : command.sheet.string();
    // The picture must have the exact sheet size, because the cell positions are computed from the
    // fixed grid and not searched for.
    const RgbImage sheet = readPicture(command.sheet.string(), io, ContactSheet::kSize);
    std::vector<IncomingRecord> incoming;
    for (const int number : numbers) {
        const ContactSheet::Point origin = ContactSheet::portraitOrigin(number);
        // The second field tells reports where the record came from; for record 1, whose origin is
        // the margin, it ends in "cell at (4, 4)".
        incoming.push_back({number,
                            sheetName + " cell at (" + std::to_string(origin.x) + ", " + std::to_string(origin.y) + ")",
                            sheetCellRecord(sheet, number, matchOf(command.nearest), sheetName)});
    }
    applyIncomingRecords(command.archive, incoming,
                         {command.dryRun, command.json, HistorySource::sheetImport, command.preview}, io);
}

void sheetCommand(const SheetCommand& command, const ToolIo& io) {
    if (command.picture != kStandardStream) {
        writeSheet(command.archive, command.picture, io.out);
        return;
    }
    const std::vector<std::uint8_t> png = encodeIndexedPng(contactSheet(readArchiveRecords(command.archive)));
    io.out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Returns 0 when the chosen records are equal and 1 when they differ; trouble is thrown instead.
// All checks on the picture's name come before either archive is read.
int diffCommand(const DiffCommand& command, const ToolIo& io) {
    const std::vector<int> numbers = requireRecordRange(command.records);
    if (command.png == kStandardStream) throw UsageError("--png needs a file name: the report goes to standard output");
    if (!command.png.empty()) {
        // The picture must replace neither input, so both are checked, and --force does not lift
        // this.
        requireNotTheArchive(command.png, command.a);
        requireNotTheArchive(command.png, command.b);
        if (!command.force && nameTaken(command.png)) {
            throw ToolError(command.png, "already exists; nothing compared (--force replaces it)");
        }
    }
    const ArchiveContents a = readArchiveContents(command.a);
    const ArchiveContents b = readArchiveContents(command.b);
    const std::size_t common = std::min(a.records.size(), b.records.size());
    std::vector<DiffRow> rows;
    std::vector<int> pixels, onlyInA, onlyInB;
    std::size_t compared = 0;
    for (const int number : numbers) {
        const auto index = static_cast<std::size_t>(number - 1);
        // With 10 records in a and 8 in b, record 8 is compared, record 9 is only in a, and record
        // 11 is in neither and enters no list.
        if (index < common) {
            ++compared;
            const int changed = changedPixels(a.records[index], b.records[index]);
            if (changed == 0) continue;
            rows.push_back({number, a.records[index], b.records[index]});
            // pixels and rows grow together, so pixels[i] is the count for rows[i]; the reports
            // below index both alike.
            pixels.push_back(changed);
        } else if (index < a.records.size()) {
            onlyInA.push_back(number);
        } else if (index < b.records.size()) {
            onlyInB.push_back(number);
        }
    }
    const bool lengthsDiffer = a.length != b.length;
    // A difference in length counts only when every record was asked for. With a smaller range the
    // text report still mentions it, but the result depends on the chosen records alone.
    const bool whole = numbers.size() == static_cast<std::size_t>(kRecordCount);
    const bool different = !rows.empty() || !onlyInA.empty() || !onlyInB.empty() || (whole && lengthsDiffer);
    // Records missing from one side, or lengths alone, can make the archives different with no row
    // to draw; then no picture is written.
    const bool drawn = !command.png.empty() && !rows.empty();
    if (drawn) {
        writeOutputFile(command.png, encodeIndexedPng(diffPicture(rows)),
                        command.force ? AtomicFile::Publish::replace : AtomicFile::Publish::createNew);
    }

    if (command.json) {
        const auto list = [&](const std::vector<int>& values) {
            std::string text = "[";
            for (std::size_t at = 0; at < values.size(); ++at) text += (at ? ", " : "") + std::to_string(values[at]);
            return text + "]";
        };
        io.out << "{\"a\": " << jsonString(command.a.string()) << ", \"b\": " << jsonString(command.b.string())
               << ", \"a_bytes\": " << a.length << ", \"b_bytes\": " << b.length << ", \"compared\": " << compared
               << ", \"differ\": [";
        for (std::size_t at = 0; at < rows.size(); ++at) {
            io.out << (at ? ", " : "") << "{\"record\": " << rows[at].recordNumber << ", \"pixels\": " << pixels[at]
                   << "}";
        }
        io.out << "], \"only_in_a\": " << list(onlyInA) << ", \"only_in_b\": " << list(onlyInB)
               << ", \"equal\": " << (different ? "false" : "true")
               << ", \"png\": " << (drawn ? jsonString(command.png) : "null") << "}\n";
        // The status is the same in both report forms, so a script can rely on it with or without
        // JSON.
        return different ? 1 : 0;
    }
    for (std::size_t at = 0; at < rows.size(); ++at) {
        io.out << "record " << rows[at].recordNumber << ": " << pixels[at] << (pixels[at] == 1 ? " pixel" : " pixels")
               << " differ\n";
    }
    if (lengthsDiffer) {
        io.out << "lengths differ: " << command.a.string() << " is " << a.length << " bytes (" << a.records.size()
               << " records), " << command.b.string() << " " << b.length << " bytes (" << b.records.size()
               << " records); compared over the " << common << " both hold\n";
    }
    if (!onlyInA.empty()) io.out << "only in " << command.a.string() << ": " << describeRecords(onlyInA) << "\n";
    if (!onlyInB.empty()) io.out << "only in " << command.b.string() << ": " << describeRecords(onlyInB) << "\n";
    io.out << rows.size() << " of " << compared << " records compared differ";
    if (drawn) io.out << "; drawn in " << command.png;
    // Says so when a picture was asked for but no compared record differed.
    if (!command.png.empty() && rows.empty()) io.out << "; " << command.png << " not written";
    io.out << "\n";
    return different ? 1 : 0;
}

}  // namespace vexo
