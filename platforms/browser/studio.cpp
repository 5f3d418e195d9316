#include "platforms/browser/studio.hpp"

#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands/batch_report.hpp"
#include "commands/command_reports.hpp"
#include "commands/grammar.hpp"
#include "patches/bps_patch.hpp"
#include "patches/ips_patch.hpp"
#include "patches/record_patch.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"
#include "studio_api/studio_api.hpp"

namespace vexo {

void Studio::attach(ScreenServices& services, Platform& platform) {
    services_ = &services;
    platform_ = &platform;
}

void Studio::ended() {
    ended_ = true;
    services_ = nullptr;
    platform_ = nullptr;
}

const char* Studio::place() const {
    if (ended_ || services_ == nullptr) return "ended";
    switch (services_->title().place()) {
        case WindowTitle::Place::menu:
            return "menu";
        case WindowTitle::Place::view:
            return "view";
        case WindowTitle::Place::edit:
            return "edit";
        case WindowTitle::Place::copy:
            return "copy";
    }
    return "menu";
}

bool Studio::atMenu() const {
    const std::string where = place();
    return where == "menu" || where == "ended";
}

std::string Studio::refusal() const {
    const std::string where = place();
    const std::string doing = where == "view" ? "in View" : where == "edit" ? "in Edit" : "in Copy";
    return "The editor is " + doing + ": nothing is written while it is inside a command or a prompt. " +
           "Finish it (back at the menu), then try again.";
}

void Studio::setArchiveName(const std::string& name) {
    if (services_ == nullptr) return;
    WindowTitle& title = services_->title();
    title.setFolder(name);
    platform_->setTitle(title.text(), title.unsavedEdit());
}

const char* Studio::answer(std::string text) {
    answer_ = std::move(text);
    return answer_.c_str();
}

void Studio::setArchive(std::filesystem::path archive, std::filesystem::path opened) {
    archive_ = std::move(archive);
    opened_ = std::move(opened);
}

std::string Studio::call(std::string_view name, std::string_view request, const std::string& folder) const {
    ApiContext context;
    context.archive = archive_;
    context.opened = opened_;
    context.folder = folder;
    context.writesAllowed = atMenu();
    if (!context.writesAllowed) context.refusal = refusal();
    // The page is the one writer of its files: nothing to wait for.
    context.lock.noWait = true;
    return callOperation(name, request, context);
}

const char* Studio::failure(const std::string& message) { return answer("{\"error\": " + jsonString(message) + "}"); }

namespace {

// The size a picture is shown at, read from its header: decoding stops there.
class SizeProbe : public PictureSink {
public:
    struct Seen {};
    PictureSize size;
    int shown(PictureSize shownSize) override {
        size = shownSize;
        throw Seen{};
    }
    void start(PictureSize, const PictureColour&, SampleLayout) override {}
    void pixels(int, int, int, std::span<const std::uint16_t>) override {}
};

}  // namespace

}  // namespace vexo

using vexo::jsonString;
using vexo::Studio;

extern "C" {

// A studio of its own, attached to no editor: the preview worker's.
EMSCRIPTEN_KEEPALIVE Studio* vexo_studio_new() { return new Studio; }

// Where the editor stands: "menu", "view", "edit", "copy" or "ended".
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_place(Studio* studio) { return studio->place(); }

// The operation `name` ("import", "patch apply", "state": studio_api's
// callOperation) with `request`, a JSON object of its options, whose file
// names are files of `folder`: the answer's JSON ({"report", "text",
// "warnings"}, {"error"} or, for a write while the editor is not at its menu,
// {"refused"}). Called directly from the page, never on the editor's paused
// stack: the page hides the storage's sync while it runs, so that no flush
// waits (the page stores the folder afterwards), and this code is built
// without Asyncify's instrumentation (web/build).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_call(Studio* studio, const char* name, const char* request,
                                                  const char* folder) {
    return studio->answer(studio->call(name, request, folder));
}

// A file about to be opened as the archive: {"records": N} with a "warning"
// when it holds fewer than the game's records, or {"error": why} for a file
// that is no archive (not a whole number of records, empty or too long).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_check_archive(Studio* studio, const char* path, const char* shownName) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    const std::string name = shownName;
    if (error) return studio->failure(name + ": cannot be read (" + error.message() + ")");
    constexpr std::uintmax_t kWhole = std::uintmax_t{vexo::kRecordCount} * vexo::kRecordBytes;
    const std::string shape = "a portrait archive is " + std::to_string(vexo::kRecordCount) + " records of " +
                              std::to_string(vexo::kRecordBytes) + " bytes (" + std::to_string(kWhole) + " bytes)";
    if (bytes == 0 || bytes > kWhole || bytes % vexo::kRecordBytes != 0) {
        return studio->failure(name + " is " + std::to_string(bytes) + " bytes, not a portrait archive: " + shape +
                               ". Nothing was opened.");
    }
    const std::uintmax_t records = bytes / vexo::kRecordBytes;
    std::string text = "{\"records\": " + std::to_string(records);
    if (records != static_cast<std::uintmax_t>(vexo::kRecordCount)) {
        text += ", \"warning\": " + jsonString(name + " holds " + std::to_string(records) + " of the " +
                                               std::to_string(vexo::kRecordCount) +
                                               " records; it is used as far as it reaches (" + shape + ")");
    }
    return studio->answer(text + "}");
}

// What a file given to the page is, told by its first bytes and its length:
// {"kind": "picture"} (a format import reads), "patch" (a record patch, BPS
// or IPS), "archive" (a whole number of records, at most the game's) or
// "other".
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_file_kind(Studio* studio, const char* path) {
    std::vector<std::uint8_t> head(16, 0);
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error) return studio->failure(std::string("cannot be read (") + error.message() + ")");
    {
        std::ifstream file(path, std::ios::binary);
        file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(file.gcount()));
    }
    const char* kind = "other";
    constexpr std::uintmax_t kWhole = std::uintmax_t{vexo::kRecordCount} * vexo::kRecordBytes;
    if (vexo::formatOf(head) != vexo::PictureFormat::Unknown) {
        kind = "picture";
    } else if (vexo::looksLikeRecordPatch(head) || vexo::looksLikeBps(head) || vexo::looksLikeIps(head)) {
        kind = "patch";
    } else if (bytes > 0 && bytes <= kWhole && bytes % vexo::kRecordBytes == 0) {
        kind = "archive";
    }
    return studio->answer(std::string("{\"kind\": \"") + kind + "\"}");
}

// The title names the archive as the user knows it, not the page's folder.
EMSCRIPTEN_KEEPALIVE void vexo_studio_set_archive_name(Studio* studio, const char* name) {
    studio->setArchiveName(name);
}

// The picture at `path` (any format import takes), read and kept for
// vexo_studio_preview: {"width", "height"} as it is shown, or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_load_picture(Studio* studio, const char* path) {
    studio->picture.reset();
    try {
        std::vector<std::uint8_t> bytes = vexo::readPictureFile(path);
        vexo::SizeProbe probe;
        std::vector<std::string> warnings;
        try {
            vexo::decodePicture(bytes, path, probe, warnings);
        } catch (const vexo::SizeProbe::Seen&) {
        }
        studio->picture = Studio::KeptPicture{path, std::move(bytes)};
        return studio->answer("{\"width\": " + std::to_string(probe.size.width) +
                              ", \"height\": " + std::to_string(probe.size.height) + "}");
    } catch (const std::exception& error) {
        return studio->failure(error.what());
    }
}

// The kept picture converted exactly as import converts it (fit as --fit
// takes it, dither none, fs, ordered or blue, background a portrait colour's
// name, tone none or face, face "" or X,Y,W,H as --face takes it, with fit
// face), as RGBA with every pixel a `scale` square: {"rgba": address,
// "width", "height", "warnings", "face"} ("face": the face the conversion
// used as import's --json gives it, or null), or {"error"}, the error import
// would give.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_preview(Studio* studio, const char* fit, const char* dither,
                                                     const char* background, const char* tone, const char* face,
                                                     int scale) {
    if (!studio->picture) return studio->failure("no picture to preview");
    vexo::ConversionOptions options;
    options.fit = vexo::parseFit(fit);
    if (!options.fit) return studio->failure(std::string("no fit \"") + fit + "\"");
    if (*face != 0) {
        options.fit->face = vexo::parseBox(face);
        if (!options.fit->face || !options.fit->findFace) {
            return studio->failure(std::string("no face \"") + face + "\" with fit \"" + fit + "\"");
        }
    }
    const std::optional<vexo::ToneMethod> toned = vexo::parseTone(tone);
    if (!toned) return studio->failure(std::string("no tone \"") + tone + "\"");
    options.tone = *toned;
    options.dither = vexo::parseDither(dither);
    if (!options.dither) return studio->failure(std::string("no dither \"") + dither + "\"");
    const std::optional<vexo::Rgb> under = vexo::parsePortraitColour(background);
    if (!under) return studio->failure(std::string("no colour \"") + background + "\"");
    options.background = *under;
    if (scale < 1 || scale > 16) return studio->failure("scale is 1 to 16");
    try {
        std::vector<std::string> warnings;
        std::optional<vexo::ConversionFace> used;
        const vexo::RgbImage portrait =
            vexo::convertPictureBytes(studio->picture->bytes, studio->picture->name, options, warnings, &used);
        const int width = portrait.size.width * scale, height = portrait.size.height * scale;
        std::vector<std::uint8_t>& rgba = studio->preview;
        rgba.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const vexo::Rgb colour = portrait.at(x / scale, y / scale);
                std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
            }
        }
        std::string said;
        for (const std::string& warning : warnings) said += (said.empty() ? "" : ", ") + jsonString(warning);
        return studio->answer("{\"rgba\": " + std::to_string(reinterpret_cast<std::uintptr_t>(rgba.data())) +
                              ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
                              ", \"warnings\": [" + said +
                              "], \"face\": " + (used ? vexo::faceJson(*used) : std::string("null")) + "}");
    } catch (const std::exception& error) {
        return studio->failure(error.what());
    }
}

// Where the contact sheet puts each record (for the gallery's hovering and
// clicks), the names of the eight portrait colours (for the pad colour), and
// the operations the page calls, each with its facts (operationsJson).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_facts(Studio* studio) {
    using Sheet = vexo::ContactSheet;
    const Sheet::Point first = Sheet::portraitOrigin(1);
    std::string colours;
    for (const auto& entry : vexo::kPixelCodes) colours += (colours.empty() ? "" : ", ") + jsonString(entry.name);
    return studio->answer(
        "{\"colours\": [" + colours + "], \"operations\": " + vexo::operationsJson() +
        ", \"width\": " + std::to_string(Sheet::kSize.width) + ", \"height\": " + std::to_string(Sheet::kSize.height) +
        ", \"columns\": " + std::to_string(Sheet::kGridColumns) + ", \"cell_width\": " +
        std::to_string(Sheet::kSheetCellWidth) + ", \"cell_height\": " + std::to_string(Sheet::kSheetCellHeight) +
        ", \"portrait_x\": " + std::to_string(first.x) + ", \"portrait_y\": " + std::to_string(first.y) +
        ", \"portrait_width\": " + std::to_string(vexo::kPortraitColumns) + ", \"portrait_height\": " +
        std::to_string(vexo::kPortraitRows) + ", \"records\": " + std::to_string(vexo::kRecordCount) + "}");
}

}  // extern "C"
