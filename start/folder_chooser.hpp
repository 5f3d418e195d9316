#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vexo::start {

// The desktop's own folder chooser: the XDG desktop portal where one runs on
// the session bus, else zenity or kdialog where installed (found in PATH).
// Choosing waits, sleeping, until the user has answered.
class FolderChooser {
public:
    enum class Kind { none, portal, zenity, kdialog };

    // The first of them that is available now.
    static FolderChooser find();
    explicit FolderChooser(Kind kind) : kind_(kind) {}

    Kind kind() const { return kind_; }
    bool available() const { return kind_ != Kind::none; }
    // The folder chosen, starting in `start`; nothing when the user cancelled
    // or the chooser failed. A file chosen stands for its folder.
    std::optional<std::filesystem::path> choose(const std::string& title, const std::filesystem::path& start) const;

private:
    Kind kind_;
};

}  // namespace vexo::start
