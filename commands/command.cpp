/*
 * Keeps which command the parse chose and supplies the argument helpers, naming rules and help
 * text that the commands share. A command hands its action to runs, whose callback stores it in
 * run_ when CLI11 parses that command; run later calls it with the streams. Parsing therefore only
 * selects work and does not start it. Archive paths are noted by address while the commands are
 * being set up and read after the parse, so they must stay in storage such as keep gives.
 */
#include "commands/command.hpp"

#include <cctype>

#include "archive_access/tool_error.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {

void CommandLine::runs(CLI::App& command, std::function<int(const ToolIo&)> run) {
    // The callback holds this, so the CommandLine must neither move nor end before the parse.
    command.callback([this, run = std::move(run)] { run_ = run; });
}

void CommandLine::usedInPlace(const CLI::App& command, const std::filesystem::path& archive) {
    inPlace_.emplace_back(&command, &archive);
}

std::vector<std::filesystem::path> CommandLine::archivesInPlace() const {
    std::vector<std::filesystem::path> archives;
    for (const auto& [command, archive] : inPlace_) {
        // Each command that uses archives registers them, parsed or not; without this test the
        // paths of commands not typed would be listed too. A parsed diff gives two entries, A then
        // B.
        if (command->parsed()) archives.push_back(*archive);
    }
    return archives;
}

void addNoWait(CLI::App& command, CommandLine& line) {
    command.add_flag("--no-wait", line.noWait,
                     "Fail at once (status 1) when another program holds the archive's lock, instead of waiting");
}

void addArchive(CLI::App& command, std::filesystem::path& archive) {
    command.add_option("ARCHIVE", archive, "The portrait archive (kaodata.dat)")->required();
}

std::string paletteOrder() {
    std::string names;
    // The separator goes before each name but the first, when names is still empty.
    for (const auto& entry : kPixelCodes) names += (names.empty() ? "" : ", ") + std::string(entry.name);
    return names;
}

std::string fitRule() {
    return "is crop, crop=centre|top|bottom|left|right, face or pad=COLOUR, COLOUR one of " + paletteOrder();
}

// Case counts here, unlike in a picture's extension: "FS" gives nullopt.
std::optional<DitherMethod> parseDither(std::string_view name) {
    if (name == "none") return DitherMethod::None;
    if (name == "fs") return DitherMethod::FloydSteinberg;
    if (name == "ordered") return DitherMethod::Ordered;
    if (name == "blue") return DitherMethod::BlueNoise;
    return std::nullopt;
}

std::optional<ToneMethod> parseTone(std::string_view name) {
    if (name == "none") return ToneMethod::None;
    if (name == "face") return ToneMethod::Face;
    return std::nullopt;
}

std::string describe(PictureSize size) { return std::to_string(size.width) + " x " + std::to_string(size.height); }

const char* const kGrammarHelp =
    "The grammar of every command:\n\n"
    "vexo-tool COMMAND ARGUMENTS... [OPTIONS]; vexo-tool COMMAND --help tells the command's own.\n\n"
    "Records: a number from 1 to 307 or a range list (12, 40-45, 1,5,9-12, all); every command that takes a record "
    "takes a range.\n\n"
    "Pictures written: a name ending in .png (any case), or - for standard output where the command says so; "
    "--scale K (1 to 64) makes every pixel a K x K block, on every command that writes a picture. One named picture "
    "that exists is replaced, as cp does (the old one stays whole until the new one is complete); a batch never "
    "replaces an existing picture without --force; the archive itself is never written over.\n\n"
    "Options that conflict are refused, naming both.\n\n"
    "Exit status: 0 done; 1 failed (diff: the archives differ; check: a problem found); 2 wrong usage: an unknown "
    "command or option, a missing argument, a bad record number or range, a picture name not ending in .png, "
    "conflicting options (diff: any trouble, as cmp).";

CLI::Option* addScale(CLI::App& command, int& scale, const std::string& help) {
    // The range includes both ends, so 0 and 65 are refused during the parse. The option is
    // returned so that a caller can add conditions, as diff does with needs.
    return command.add_option("--scale", scale, help)->type_name("K")->check(CLI::Range(1, kLargestScale));
}

void requirePngName(std::string_view command, const std::filesystem::path& picture, bool standardOutput) {
    // "-" has no extension, so without this return it would end in the error below.
    if (standardOutput && picture == kStandardStream) return;
    std::string extension = picture.extension().string();
    // tolower is undefined for negative values, which bytes above 127 are where char is signed,
    // hence the cast. "FACE.PNG" passes; a file named just ".png" has an empty extension and is
    // refused.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".png") return;
    throw UsageError(picture.string() + ": " + std::string(command) + " writes PNG pictures (a name ending in .png" +
                     (standardOutput ? ", or - for standard output)" : ")"));
}

}  // namespace vexo
