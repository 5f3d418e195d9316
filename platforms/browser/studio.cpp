#include "platforms/browser/studio.hpp"

#include <emscripten.h>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "commands/batch_report.hpp"
#include "commands/vexo_tool.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/picture_input.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "portrait/records/pixel_code.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

ScreenServices* gServices = nullptr;
Platform* gPlatform = nullptr;
bool gEnded = false;

// Each call's answer lives until the next call (JavaScript copies it at once).
std::string gAnswer;
const char* answer(std::string text) {
    gAnswer = std::move(text);
    return gAnswer.c_str();
}
const char* failure(const std::string& message) { return answer("{\"error\": " + jsonString(message) + "}"); }

// The picture being previewed: its bytes, read once; each option change
// converts them as import does (the decoders stream into the fit, shrinking
// a large JPEG as they decode, so the whole picture is never held).
struct KeptPicture {
    std::filesystem::path name;
    std::vector<std::uint8_t> bytes;
};
std::optional<KeptPicture> gPicture;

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
std::vector<std::uint8_t> gPreview;

const char* placeName() {
    if (gEnded || gServices == nullptr) return "ended";
    switch (gServices->title().place()) {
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

bool atMenu() {
    const std::string place = placeName();
    return place == "menu" || place == "ended";
}

std::string refusal() {
    const std::string place = placeName();
    const std::string doing = place == "view" ? "in View" : place == "edit" ? "in Edit" : "in Copy";
    return "The editor is " + doing + ": nothing is written while it is inside a command or a prompt. " +
           "Finish it (back at the menu), then try again.";
}

std::vector<std::string> wordsOf(const char* words, int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
        list.emplace_back(words);
        words += list.back().size() + 1;
    }
    return list;
}

std::string runWords(const std::vector<std::string>& words, bool writes) {
    if (writes && !atMenu()) return "{\"refused\": " + jsonString(refusal()) + "}";
    std::ostringstream out, err;
    const int status = runTool(words, out, err);
    return "{\"status\": " + std::to_string(status) + ", \"out\": " + jsonString(out.str()) +
           ", \"err\": " + jsonString(err.str()) + "}";
}

}  // namespace

void studioAttach(ScreenServices& services, Platform& platform) {
    gServices = &services;
    gPlatform = &platform;
}

void studioEnded() { gEnded = true; }

bool studioMayWrite() { return atMenu(); }

std::string studioRefusal() { return refusal(); }

}  // namespace vexo

using vexo::answer;
using vexo::failure;
using vexo::jsonString;

extern "C" {

// Where the editor stands: "menu", "view", "edit", "copy" or "ended".
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_place() { return vexo::placeName(); }

// vexo-tool with `count` words (each ended by a 0 byte, one after the
// other), on the page's files: {"status", "out", "err"}. With `writes` set the
// command changes the archive and is refused, as {"refused": why}, unless the
// editor is at its menu or has ended. Called directly from the page, never
// on the editor's paused stack: the page hides the storage's sync while it
// runs, so that no flush waits (the page stores the folder afterwards), and
// the tool's code is built without Asyncify's instrumentation (web/build).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_run(const char* words, int count, int writes) {
    return answer(vexo::runWords(vexo::wordsOf(words, count), writes != 0));
}

// A file about to be opened as the archive: {"records": N} with a "warning"
// when it holds fewer than the game's records, or {"error": why} for a file
// that is no archive (not a whole number of records, empty or too long).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_check_archive(const char* path, const char* shownName) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    const std::string name = shownName;
    if (error) return failure(name + ": cannot be read (" + error.message() + ")");
    constexpr std::uintmax_t kWhole = std::uintmax_t{vexo::kRecordCount} * vexo::kRecordBytes;
    const std::string shape = "a portrait archive is " + std::to_string(vexo::kRecordCount) + " records of " +
                              std::to_string(vexo::kRecordBytes) + " bytes (" + std::to_string(kWhole) + " bytes)";
    if (bytes == 0 || bytes > kWhole || bytes % vexo::kRecordBytes != 0) {
        return failure(name + " is " + std::to_string(bytes) + " bytes, not a portrait archive: " + shape +
                       ". Nothing was opened.");
    }
    const std::uintmax_t records = bytes / vexo::kRecordBytes;
    std::string text = "{\"records\": " + std::to_string(records);
    if (records != static_cast<std::uintmax_t>(vexo::kRecordCount)) {
        text += ", \"warning\": " + jsonString(name + " holds " + std::to_string(records) + " of the " +
                                               std::to_string(vexo::kRecordCount) +
                                               " records; it is used as far as it reaches (" + shape + ")");
    }
    return answer(text + "}");
}

// The title names the archive as the user knows it, not the page's folder.
EMSCRIPTEN_KEEPALIVE void vexo_studio_set_archive_name(const char* name) {
    if (vexo::gServices == nullptr) return;
    vexo::WindowTitle& title = vexo::gServices->title();
    title.setFolder(name);
    vexo::gPlatform->setTitle(title.text(), title.unsavedEdit());
}

// The picture at `path` (any format import takes), read and kept for
// vexo_studio_preview: {"width", "height"} as it is shown, or {"error"}.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_load_picture(const char* path) {
    vexo::gPicture.reset();
    try {
        std::vector<std::uint8_t> bytes = vexo::readPictureFile(path);
        vexo::SizeProbe probe;
        std::vector<std::string> warnings;
        try {
            vexo::decodePicture(bytes, path, probe, warnings);
        } catch (const vexo::SizeProbe::Seen&) {
        }
        vexo::gPicture = vexo::KeptPicture{path, std::move(bytes)};
        return answer("{\"width\": " + std::to_string(probe.size.width) +
                      ", \"height\": " + std::to_string(probe.size.height) + "}");
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}

// The kept picture converted exactly as import converts it (fit as --fit
// takes it, dither none, fs or ordered, background a portrait colour's name),
// as RGBA with every pixel a `scale` square: {"rgba": address, "width",
// "height", "warnings"} or {"error"}, the error import would give.
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_preview(const char* fit, const char* dither, const char* background,
                                                     int scale) {
    if (!vexo::gPicture) return failure("no picture to preview");
    static const std::map<std::string, vexo::DitherMethod> kMethods{{"none", vexo::DitherMethod::None},
                                                                    {"fs", vexo::DitherMethod::FloydSteinberg},
                                                                    {"ordered", vexo::DitherMethod::Ordered}};
    vexo::ConversionOptions options;
    options.fit = vexo::parseFit(fit);
    if (!options.fit) return failure(std::string("no fit \"") + fit + "\"");
    const auto method = kMethods.find(dither);
    if (method == kMethods.end()) return failure(std::string("no dither \"") + dither + "\"");
    options.dither = method->second;
    const std::optional<vexo::Rgb> under = vexo::parsePortraitColour(background);
    if (!under) return failure(std::string("no colour \"") + background + "\"");
    options.background = *under;
    if (scale < 1 || scale > 16) return failure("scale is 1 to 16");
    try {
        std::vector<std::string> warnings;
        const vexo::RgbImage portrait =
            vexo::convertPictureBytes(vexo::gPicture->bytes, vexo::gPicture->name, options, warnings);
        const int width = portrait.size.width * scale, height = portrait.size.height * scale;
        vexo::gPreview.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const vexo::Rgb colour = portrait.at(x / scale, y / scale);
                std::uint8_t* pixel = &vexo::gPreview[(static_cast<std::size_t>(y) * width + x) * 4];
                pixel[0] = colour.red;
                pixel[1] = colour.green;
                pixel[2] = colour.blue;
            }
        }
        std::string said;
        for (const std::string& warning : warnings) said += (said.empty() ? "" : ", ") + jsonString(warning);
        return answer("{\"rgba\": " + std::to_string(reinterpret_cast<std::uintptr_t>(vexo::gPreview.data())) +
                      ", \"width\": " + std::to_string(width) + ", \"height\": " + std::to_string(height) +
                      ", \"warnings\": [" + said + "]}");
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}

// Where the contact sheet puts each record (for the gallery's hovering and
// clicks) and the names of the eight portrait colours (for the pad colour).
EMSCRIPTEN_KEEPALIVE const char* vexo_studio_facts() {
    using Sheet = vexo::ContactSheet;
    const Sheet::Point first = Sheet::portraitOrigin(1);
    std::string colours;
    for (const auto& entry : vexo::kPixelCodes) colours += (colours.empty() ? "" : ", ") + jsonString(entry.name);
    return answer("{\"colours\": [" + colours + "], \"width\": " + std::to_string(Sheet::kSize.width) +
                  ", \"height\": " + std::to_string(Sheet::kSize.height) + ", \"columns\": " +
                  std::to_string(Sheet::kGridColumns) + ", \"cell_width\": " + std::to_string(Sheet::kSheetCellWidth) +
                  ", \"cell_height\": " + std::to_string(Sheet::kSheetCellHeight) +
                  ", \"portrait_x\": " + std::to_string(first.x) + ", \"portrait_y\": " + std::to_string(first.y) +
                  ", \"portrait_width\": " + std::to_string(vexo::kPortraitColumns) + ", \"portrait_height\": " +
                  std::to_string(vexo::kPortraitRows) + ", \"records\": " + std::to_string(vexo::kRecordCount) + "}");
}

}  // extern "C"
