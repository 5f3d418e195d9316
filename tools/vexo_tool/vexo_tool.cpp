#include "tools/vexo_tool/vexo_tool.hpp"

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "portrait/pixel_code.hpp"
#include "tools/vexo_tool/tool_commands.hpp"

namespace vexo {
namespace {

constexpr const char* kProgramName = "vexo-tool";

std::string paletteOrder() {
    std::string names;
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

// The parsed command line: what to run once parsing succeeded.
struct CommandLine {
    ExportRequest exportRequest;
    ImportRequest importRequest;
    std::filesystem::path archive;
    std::filesystem::path picture;
    std::function<void(std::ostream&)> command;
};

// Conversion of any picture: fit, dither and preview.
void addConversion(CLI::App& command, CommandLine& line) {
    ImportRequest& request = line.importRequest;
    command
        .add_option_function<std::string>(
            "--fit",
            [&request](const std::string& value) {
                request.conversion.fit = parseFit(value);
                if (!request.conversion.fit) {
                    throw CLI::ValidationError("--fit", "is crop or pad=COLOUR, COLOUR one of " + paletteOrder());
                }
            },
            "Scale a picture of any size to 64 x 80 keeping its aspect: crop (the centre, the default) or "
            "pad=COLOUR (the whole picture, the rest in COLOUR)")
        ->type_name("crop|pad=COLOUR")
        ->expected(0, 1);
    const std::map<std::string, DitherMethod> methods{
        {"none", DitherMethod::None}, {"fs", DitherMethod::FloydSteinberg}, {"ordered", DitherMethod::Ordered}};
    command
        .add_option_function<std::string>(
            "--dither",
            [&request, methods](const std::string& value) { request.conversion.dither = methods.at(value); },
            "Map every colour into the eight: none (nearest by CIELAB distance), fs (Floyd-Steinberg), ordered "
            "(8 x 8 Bayer pattern)")
        ->type_name("none|fs|ordered")
        ->check(CLI::IsMember({"none", "fs", "ordered"}));
    command.add_flag_callback(
        "--nearest", [&request] { request.conversion.dither = DitherMethod::None; }, "The same as --dither none");
    auto* preview =
        command.add_option("--preview", request.preview, "Write the converted portrait here instead of the archive")
            ->type_name("OUT.png");
    command.add_option("--scale", request.previewScale, "Every preview pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale))
        ->needs(preview);
}

void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

void addExport(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("export", "Write one record as a 64 x 80 indexed PNG in the eight colours (palette order " +
                                         paletteOrder() + ")");
    ExportRequest& request = line.exportRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    command->add_option("OUT.png", request.picture, "The picture to write (replaced if it exists)")->required();
    command->add_option("--scale", request.scale, "Every pixel as a K x K block")
        ->type_name("K")
        ->check(CLI::Range(1, kLargestScale));
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { exportPortrait(line.exportRequest, out); }; });
}

void addImport(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "import",
        "Write a 64 x 80 PNG (any colour type, alpha ignored) into one record of the archive. Every pixel must "
        "be one of the eight colours; nothing is written otherwise. With --fit and --dither, any PNG, JPEG, BMP "
        "or GIF picture is converted first");
    ImportRequest& request = line.importRequest;
    addArchive(*command, request.archive);
    command->add_option("N", request.recordNumber, "Record number, 1 to 307")->required();
    command->add_option("IN.png", request.picture, "The picture to read")->required();
    addConversion(*command, line);
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { importPortrait(line.importRequest, out); }; });
}

void addSheet(CLI::App& app, CommandLine& line) {
    auto* command =
        app.add_subcommand("sheet", "Write a contact sheet: all 307 portraits in a grid, each with its record number");
    addArchive(*command, line.archive);
    command->add_option("OUT.png", line.picture, "The picture to write (replaced if it exists)")->required();
    command->callback(
        [&line] { line.command = [&line](std::ostream& out) { writeSheet(line.archive, line.picture, out); }; });
}

void addDemo(CLI::App& app, CommandLine& line) {
    auto* command = app.add_subcommand(
        "demo", "Write a new archive of 307 portraits drawn by code, each showing its record number; never overwrites");
    command->add_option("ARCHIVE", line.archive, "The archive to create")->required();
    command->callback([&line] { line.command = [&line](std::ostream& out) { writeDemo(line.archive, out); }; });
}

}  // namespace

int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    CLI::App app{"Portraits of a portrait archive as PNG pictures: export, import, contact sheet, demo archive.",
                 kProgramName};
    app.require_subcommand(1);
    CommandLine line;
    addExport(app, line);
    addImport(app, line);
    addSheet(app, line);
    addDemo(app, line);
    int status = kExitSuccess;
    try {
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
        line.command(out);
    } catch (const CLI::ParseError& error) {
        status = app.exit(error, out, err) == 0 ? kExitSuccess : kExitUsage;
    } catch (const std::exception& error) {
        err << kProgramName << ": " << error.what() << "\n";
        return kExitFailure;
    }
    // A result that cannot be shown is no success.
    if (!out.flush() && status == kExitSuccess) {
        err << kProgramName << ": cannot write to standard output\n";
        return kExitFailure;
    }
    return status;
}

}  // namespace vexo
