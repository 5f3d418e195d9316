// import: pictures into records, one picture into one record (or a range),
// or a batch of pictures numbered by their names; with --fit or --dither,
// any picture converted first.
#include "commands/import.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/record_range.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

// Beyond any record number; keeps a long run of digits from overflowing.
constexpr long long kNumberCap = 1000000000;

bool endsWithPng(const std::string& name) {
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

// A picture file, or standard input, as a portrait: as it is when no
// conversion is asked for, else fitted and mapped into the eight colours.
// What could not be used of the file (a damaged profile) is warned of.
PortraitRecord pictureRecord(const std::string& name, const ToolIo& io, const ConversionOptions& conversion) {
    std::vector<std::string> warnings;
    const bool standardInput = name == kStandardStream;
    const std::filesystem::path shown = inputName(name);
    const RgbImage picture = standardInput
                                 ? convertPictureBytes(readPngStream(io.in, shown), shown, conversion, warnings)
                                 : convertPicture(name, conversion, warnings);
    for (const std::string& warning : warnings) io.err << shown.string() << ": warning: " << warning << '\n';
    return recordFromImage(picture, ColourMatch::Exact, shown);
}

// The pictures of a batch import, numbered by their names, all checked
// before any is read.
std::map<int, std::string> numberedFiles(const std::vector<std::string>& files) {
    std::map<int, std::string> byRecord;
    for (const std::string& file : files) {
        if (file == kStandardStream) {
            throw UsageError("standard input (-) is read only in the one-record form: import ARCHIVE N -");
        }
        const std::optional<long long> number = recordNumberInName(file);
        if (!number) throw ToolError(file, "no record number in its name (the last run of digits, as in 012.png)");
        if (*number < 1 || *number > kRecordCount) {
            throw ToolError(file, "names record " + (*number >= kNumberCap ? std::string("beyond ") : std::string()) +
                                      std::to_string(*number) + "; records are 1 to " + std::to_string(kRecordCount));
        }
        const auto [at, inserted] = byRecord.emplace(static_cast<int>(*number), file);
        if (!inserted) {
            throw ToolError(
                file, "is for record " + std::to_string(*number) + ", as is " + at->second + "; one picture a record");
        }
    }
    return byRecord;
}

void importOne(const ImportCommand& command, const ToolIo& io) {
    const std::string& records = command.arguments[0];
    const std::string& file = command.arguments[1];
    const std::optional<std::vector<int>> numbers = parseRecordRange(records);
    if (!numbers) requireRecordNumber(command.archive, records);  // throws its message
    const PortraitRecord record = pictureRecord(file, io, command.conversion);
    const std::string picture = inputName(file);
    if (!command.preview.empty()) {
        requireNotTheArchive(command.preview, command.archive);
        const IndexedImage image = portraitImage(record, command.previewScale);
        writeIndexedPng(command.preview, image);
        io.out << picture << " -> preview " << command.preview.string() << " (" << describe(image.size)
               << "), archive untouched\n";
        return;
    }
    if (command.dryRun || command.json) {
        std::vector<IncomingRecord> incoming;
        for (const int number : *numbers) incoming.push_back({number, picture, record, {}});
        applyIncomingRecords(command.archive, incoming, {command.dryRun, command.json, HistorySource::toolImport, {}},
                             io);
        return;
    }
    ChangeSet set{HistorySource::toolImport, {}};
    for (const int number : *numbers) set.records.push_back({number, record, 0, picture});
    const WrittenChangeSet written = writeArchiveChangeSet(command.archive, set);
    io.out << picture << " -> record" << (numbers->size() > 1 ? "s " : " ") << describeRecords(*numbers) << " of "
           << command.archive.string()
           << (written.unchanged ? (numbers->size() > 1 ? ": unchanged, they hold this picture already; nothing written"
                                                        : ": unchanged, it holds this picture already; nothing written")
                                 : "")
           << "\n";
}

}  // namespace

std::optional<long long> recordNumberInName(const std::filesystem::path& file) {
    const std::string stem = file.stem().string();
    const std::size_t last = stem.find_last_of("0123456789");
    if (last == std::string::npos) return std::nullopt;
    std::size_t first = last;
    while (first > 0 && stem[first - 1] >= '0' && stem[first - 1] <= '9') --first;
    long long value = 0;
    for (std::size_t at = first; at <= last; ++at) value = std::min(kNumberCap, value * 10 + (stem[at] - '0'));
    return value;
}

void importCommand(const ImportCommand& command, const ToolIo& io) {
    if (!command.preview.empty()) requirePngName("import", command.preview, false);
    const std::vector<std::string>& arguments = command.arguments;
    if (arguments.size() == 2 &&
        (parseRecordRange(arguments[0]) || (!nameTaken(arguments[0]) && !endsWithPng(arguments[0])))) {
        importOne(command, io);
        return;
    }
    if (arguments.size() == 1 && parseRecordRange(arguments[0]) && !nameTaken(arguments[0])) {
        throw UsageError("import ARCHIVE N IN.png: the picture IN.png is missing");
    }
    const std::map<int, std::string> files = numberedFiles(arguments);
    std::vector<IncomingRecord> incoming;
    Progress progress(io, "import", files.size());
    for (const auto& [number, file] : files) {
        incoming.push_back({number, file, pictureRecord(file, io, command.conversion), {}});
        progress.step();
    }
    applyIncomingRecords(
        command.archive, incoming,
        {command.dryRun, command.json, HistorySource::batchImport, command.preview, command.previewScale}, io);
}

// Conversion of any picture: fit, crop, dither, background and preview.
namespace {

void addConversion(CLI::App& command, ImportCommand& request) {
    command
        .add_option_function<std::string>(
            "--fit",
            [&request](const std::string& value) {
                const std::optional<PictureBox> box =
                    request.conversion.fit ? request.conversion.fit->box : std::nullopt;
                request.conversion.fit = parseFit(value);
                if (!request.conversion.fit) {
                    throw CLI::ValidationError("--fit",
                                               "is crop, crop=centre|top|bottom|left|right, face or pad=COLOUR, "
                                               "COLOUR one of " +
                                                   paletteOrder());
                }
                request.conversion.fit->box = box;
            },
            "Scale a picture of any size to 64 x 80 keeping its aspect: crop (the centre, the default), "
            "crop=top|bottom|left|right (the part at that edge), face (a head-and-shoulders crop around the "
            "largest frontal face found; none found: a warning and the centre) or pad=COLOUR (the whole picture, "
            "the rest in COLOUR). Without --dither, --fit uses fs")
        ->type_name("crop[=PLACE]|face|pad=COLOUR")
        ->expected(0, 1);
    command
        .add_option_function<std::string>(
            "--crop",
            [&request](const std::string& value) {
                const std::optional<PictureBox> box = parseBox(value);
                if (!box)
                    throw CLI::ValidationError("--crop", "is X,Y,W,H in pixels of the picture, W and H at least 1");
                if (!request.conversion.fit) request.conversion.fit = FitOptions{};
                if (request.conversion.fit->findFace) {
                    throw CLI::ValidationError("--crop",
                                               "cannot go with --fit face: both choose the part of the picture");
                }
                request.conversion.fit->box = box;
            },
            "Fit only this part of the picture: X,Y its top left corner, W x H its size, in the picture's pixels "
            "(as it is shown, after its orientation); implies --fit")
        ->type_name("X,Y,W,H");
    command
        .add_option_function<std::string>(
            "--face",
            [&request](const std::string& value) {
                const std::optional<PictureBox> face = parseBox(value);
                if (!face)
                    throw CLI::ValidationError("--face", "is X,Y,W,H in pixels of the picture, W and H at least 1");
                auto& fit = request.conversion.fit;
                if (fit && fit->box)
                    throw CLI::ValidationError("--face", "cannot go with --crop: both choose the part of the picture");
                if (fit && !fit->findFace)
                    throw CLI::ValidationError("--face", "goes with --fit face (or alone), not another --fit");
                if (!fit) fit = parseFit("face");
                fit->face = face;
            },
            "The face's box by hand, for --fit face (and --tone face): X,Y its top left corner, W x H its size, "
            "in the picture's pixels as shown; implies --fit face")
        ->type_name("X,Y,W,H");
    command
        .add_option_function<std::string>(
            "--tone",
            [&request](const std::string& value) {
                request.conversion.tone = value == "face" ? ToneMethod::Face : ToneMethod::None;
                if (!request.conversion.fit) request.conversion.fit = FitOptions{};
            },
            "Levels before the dither: none (as they are, the default) or face (the face's levels, found as for "
            "--fit face, stretched to black and white in linear light, 1 % clipped at each end); implies --fit")
        ->type_name("none|face")
        ->check(CLI::IsMember({"none", "face"}));
    command
        .add_option_function<std::string>(
            "--background",
            [&request](const std::string& value) {
                const std::optional<Rgb> colour = parsePortraitColour(value);
                if (!colour) throw CLI::ValidationError("--background", "is one of " + paletteOrder());
                request.conversion.background = *colour;
            },
            "The colour under transparent pixels when a picture is converted (default Black)")
        ->type_name("COLOUR");
    const std::map<std::string, DitherMethod> methods{{"none", DitherMethod::None},
                                                      {"fs", DitherMethod::FloydSteinberg},
                                                      {"ordered", DitherMethod::Ordered},
                                                      {"blue", DitherMethod::BlueNoise}};
    auto* dither =
        command
            .add_option_function<std::string>(
                "--dither",
                [&request, methods](const std::string& value) { request.conversion.dither = methods.at(value); },
                "Map every colour into the eight: none (nearest by CIELAB distance), fs (Floyd-Steinberg, the "
                "default with --fit), ordered (8 x 8 Bayer pattern), blue (the same blends through a 64 x 64 "
                "blue-noise pattern)")
            ->type_name("none|fs|ordered|blue")
            ->check(CLI::IsMember({"none", "fs", "ordered", "blue"}));
    command
        .add_flag_callback(
            "--nearest", [&request] { request.conversion.dither = DitherMethod::None; }, "The same as --dither none")
        ->excludes(dither);
    auto* preview =
        command
            .add_option("--preview", request.preview,
                        "Write the converted portrait here instead of the archive (a batch: the contact sheet the "
                        "archive would have)")
            ->type_name("OUT.png");
    addScale(command, request.previewScale, "Every pixel of the preview as a K x K block")->needs(preview);
}

}  // namespace

void addImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "import",
        "Write 64 x 80 pictures (or exports of K x 64 by K x 80, every K x K block one colour) into records of the "
        "archive, their stored colours as they are (alpha ignored). Every pixel must be one of the eight colours; "
        "nothing is written otherwise. With --fit or --dither, any PNG, JPEG, BMP, GIF or WebP picture is converted "
        "first, as a colour-managed viewer shows it (gamma, ICC profile, orientation, transparency over "
        "--background)");
    command->footer(
        "import ARCHIVE N IN.png writes the picture into record N (or every record of a range); IN.png - reads it "
        "from standard input. This one-record form is taken when exactly two arguments follow ARCHIVE and the first "
        "is a record number or range, or is no existing file and does not end in .png.\nimport ARCHIVE FILE... "
        "takes each record number from the last run of digits in the file's name without its extension (012.png, "
        "face-12.png). A name without a number, a number outside 1-307 or two files for one record refuse the whole "
        "batch. Every picture is read and checked first; then only the records whose picture differs are written, "
        "each reported with its count of changed pixels.");
    auto& request = line.keep<ImportCommand>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    command->add_option("FILE", request.arguments, "N IN.png, or the pictures of a batch")->required();
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    addConversion(*command, request);
    line.runs(*command, [&request](const ToolIo& io) {
        importCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
