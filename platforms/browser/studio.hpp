#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platforms/browser/studio_paint.hpp"
#include "shell/screen/platform.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

// What the page's panels call into, through the functions of studio.cpp
// (exported to JavaScript, each given the studio it works on): the
// operations of vexo-tool's commands on the page's files, by name with a
// JSON request (studio_api/studio_api.hpp), the facts the page needs (what a
// file is, which operations write), the preview of a picture's conversion,
// the check of an archive before it is opened. Writes are refused unless the
// editor stands at its menu (or has ended): it then holds no file open and
// reads the archive afresh at its next command.
//
// The page makes one for the editor (platforms/browser/main.cpp), and its
// preview worker one of its own, attached to no editor, for the pictures.
class Studio {
public:
    void attach(ScreenServices& services, Platform& platform);
    // The editor has ended: its services are gone, the panels go on.
    void ended();

    // "menu", "view", "edit", "copy" or "ended".
    const char* place() const;
    bool atMenu() const;
    // Why a write is refused where the editor stands.
    std::string refusal() const;
    // The title names the archive as the user knows it.
    void setArchiveName(const std::string& name);

    // The archive the panels work on, and the archive as it was opened
    // (what the changes since then are told against).
    void setArchive(std::filesystem::path archive, std::filesystem::path opened);
    // The operation `name` with its request, its file names in `folder`:
    // callOperation's answer, refused as a write while the editor is not at
    // its menu.
    std::string call(std::string_view name, std::string_view request, const std::string& folder) const;

    // Each call's answer lives until the next call (JavaScript copies it at once).
    const char* answer(std::string text);
    const char* failure(const std::string& message);

    // The picture being previewed: its bytes, read once; each option change
    // converts them as import does (the decoders stream into the fit,
    // shrinking a large JPEG as they decode, so the whole picture is never
    // held), into `preview`.
    struct KeptPicture {
        std::filesystem::path name;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<KeptPicture> picture;
    std::vector<std::uint8_t> preview;

    // The paint panel's paintings (studio_paint.cpp).
    StudioPaint paint;

private:
    ScreenServices* services_ = nullptr;
    Platform* platform_ = nullptr;
    bool ended_ = false;
    std::string answer_;
    std::filesystem::path archive_;
    std::filesystem::path opened_;
};

}  // namespace vexo
