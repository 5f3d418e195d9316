// import: pictures into records, one picture into one record (or a range),
// or a batch of pictures numbered by their names; with --fit or --dither,
// any picture converted first.
#include "commands/import.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "operations/import_operations.hpp"
#include "operations/record_range.hpp"

namespace vexo {
namespace {

// Writes pictures into an archive's records, in a one-picture form or as a batch. addImport binds
// the options to one kept ImportCommand, and the callbacks set up by addConversion check and merge
// the conversion options during parsing. When the command runs, importCommand looks at the
// remaining arguments and hands them to importOne or importBatch. Both forms print through the
// same reports, except that a single picture written without a comparison has its own short text.
bool endsWithPng(const std::string& name) {
    std::string tail = name.size() >= 4 ? name.substr(name.size() - 4) : "";
    // tolower is undefined for a negative char, hence the unsigned parameter. "A.PNG" matches, and
    // a name shorter than four characters gives an empty tail that does not.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

}  // namespace

// The one-picture form, written without comparing first: which records, and
// whether the history found them changed.
std::string importOneText(const ImportReport& report) {
    // With a preview the archive is not written, so this text returns before any record is
    // mentioned.
    if (!report.preview.empty()) {
        return report.picture + " -> preview " + report.preview.string() + " (" + describe(report.previewSize) +
               "), archive untouched\n";
    }
    // Chooses the plural for the record list and, further down, for the unchanged message, so that
    // both agree.
    const bool many = report.records.size() > 1;
    return report.picture + " -> record" + (many ? "s " : " ") + describeRecords(report.records) + " of " +
           report.archive.string() +
           (report.entries.unchanged ? (many ? ": unchanged, they hold this picture already; nothing written"
                                             : ": unchanged, it holds this picture already; nothing written")
                                     : "") +
           "\n";
}

// "preview" is always present and null without one, whereas "face" appears only when the report
// has a face.
std::string importOneJson(const ImportReport& report) {
    return "{\"archive\": " + jsonString(report.archive.string()) + ", \"picture\": " + jsonString(report.picture) +
           ", \"records\": " + jsonNumbers(report.records) + ", \"written\": " + std::to_string(report.written) +
           ", \"unchanged\": " + (report.entries.unchanged ? "true" : "false") +
           ", \"preview\": " + (report.preview.empty() ? "null" : jsonString(report.preview.string())) +
           (report.face ? ", \"face\": " + faceJson(*report.face) : std::string()) + "}\n";
}

namespace {

void importOne(const ImportCommand& command, const ToolIo& io) {
    const std::string& records = command.arguments[0];
    const std::optional<std::vector<int>> numbers = parseRecordRange(records);
    // The dereference of `numbers` below relies on this call throwing for every text that
    // parseRecordRange refuses.
    if (!numbers) requireRecordNumber(command.archive, records);  // throws its message
    const ImportReport report = importPicture({command.archive, *numbers, command.arguments[1], command.conversion,
                                               command.dryRun, command.json, command.preview, command.previewScale},
                                              contextOf(io));
    // This branch does not look at command.json. importPicture is given the flag, and has to
    // report `compared` for the JSON form to be printed.
    if (!report.compared) {
        io.out << importOneText(report);
    } else {
        io.out << (command.json ? importJson(report) : importText(report));
    }
}

}  // namespace

void importCommand(const ImportCommand& command, const ToolIo& io) {
    if (!command.preview.empty()) requirePngName("import", command.preview, false);
    const std::vector<std::string>& arguments = command.arguments;
    // A range as first argument wins even if a file has that name. "12x a.png" also goes to
    // importOne when no 12x exists, and so ends in the message about record numbers instead of a
    // missing file. "a.png b.png" is a batch.
    if (arguments.size() == 2 &&
        (parseRecordRange(arguments[0]) || (!nameTaken(arguments[0]) && !endsWithPng(arguments[0])))) {
        importOne(command, io);
        return;
    }
    // A lone "12" is taken for a forgotten picture, unless a file of that name exists: then it is
    // a batch of one.
    if (arguments.size() == 1 && parseRecordRange(arguments[0]) && !nameTaken(arguments[0])) {
        throw UsageError("import ARCHIVE N IN.png: the picture IN.png is missing");
    }
    const ImportReport report = importBatch(
        {command.archive, arguments, command.conversion, command.dryRun, command.preview, command.previewScale},
        contextOf(io));
    io.out << (command.json ? importJson(report) : importText(report));
}

// Conversion of any picture: fit, crop, dither, background and preview.
namespace {

void addConversion(CLI::App& command, ImportCommand& request) {
    command
        .add_option_function<std::string>(
            "--fit",
            [&request](const std::string& value) {
                // parseFit's result replaces the whole fit, so a crop box already stored there is
                // saved first and put back afterwards.
                const std::optional<PictureBox> box =
                    request.conversion.fit ? request.conversion.fit->box : std::nullopt;
                request.conversion.fit = parseFit(value);
                if (!request.conversion.fit) {
                    throw CLI::ValidationError("--fit", fitRule());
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
                if (!box) throw CLI::ValidationError("--crop", kCropRule);
                // --crop alone starts from the default fit; after --fit it only adds the box.
                if (!request.conversion.fit) request.conversion.fit = FitOptions{};
                // This check depends on --fit having been handled already. CLI11 runs these
                // callbacks in the order the options were added, not as typed, so --fit has to
                // stay above --crop: the other way round, --fit face would keep the box and both
                // would apply.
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
                if (!face) throw CLI::ValidationError("--face", kCropRule);
                auto& fit = request.conversion.fit;
                // Three cases: a fit with a box is refused, a fit that does not look for a face is
                // refused, and no fit at all becomes --fit face. The box test comes first because
                // --crop alone also creates a fit and deserves the message about --crop.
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
                // The IsMember check below runs before this callback, so the fallback to None is
                // not reached by a mistyped value.
                request.conversion.tone = parseTone(value).value_or(ToneMethod::None);
                // Even --tone none creates a fit, so giving the option at all turns the scaling
                // on.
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
                // Sets the colour only: unlike --crop, --face and --tone, this option does not
                // create a fit.
                request.conversion.background = *colour;
            },
            "The colour under transparent pixels when a picture is converted (default Black)")
        ->type_name("COLOUR");
    // The pointer is kept so that --nearest can exclude this option.
    auto* dither =
        command
            .add_option_function<std::string>(
                "--dither", [&request](const std::string& value) { request.conversion.dither = parseDither(value); },
                "Map every colour into the eight: none (nearest by CIELAB distance), fs (Floyd-Steinberg, the "
                "default with --fit), ordered (8 x 8 Bayer pattern), blue (the same blends through a 64 x 64 "
                "blue-noise pattern)")
            ->type_name("none|fs|ordered|blue")
            ->check(CLI::IsMember({"none", "fs", "ordered", "blue"}));
    // Writes the same field as --dither, so the two exclude each other; otherwise the callback
    // that ran last would silently decide.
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
    // The scale needs --preview, so giving it alone is refused while parsing.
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
    // The option callbacks and the run callback capture this request by reference, so it is kept
    // by the command line and not on this function's stack.
    auto& request = line.keep<ImportCommand>();
    addArchive(*command, request.archive);
    addNoWait(*command, line);
    line.usedInPlace(*command, request.archive);
    // At least one argument is required here; how many there are and what the first looks like is
    // judged in importCommand.
    command->add_option("FILE", request.arguments, "N IN.png, or the pictures of a batch")->required();
    command->add_flag("--dry-run", request.dryRun, "Report what would change and write nothing");
    command->add_flag("--json", request.json, "The report as one JSON object");
    addConversion(*command, request);
    line.runs(*command, [&request](const ToolIo& io) {
        // A refused import leaves as an exception, so the success code below is returned only
        // after the report was written.
        importCommand(request, io);
        return kExitSuccess;
    });
}

}  // namespace vexo
