#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platforms/browser/studio_paint.hpp"
#include "shell/screen/platform.hpp"
#include "shell/screen/screen_services.hpp"

namespace vexo {

// What the page's panels call into, through the functions of studio.cpp
// (exported to JavaScript, each given the studio it works on): vexo-tool's
// own commands on the page's files, the facts the page needs (what a file
// is, what undo and redo would take back, which commands write), the
// preview of a picture's conversion, the check of an archive before it is
// opened. Writes are refused unless the editor stands at its menu (or has
// ended): it then holds no file open and reads the archive afresh at its
// next command.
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
};

}  // namespace vexo
