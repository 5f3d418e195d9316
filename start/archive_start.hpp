#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Where the editor started from the desktop finds its archive, before any
// window: the folder named on the command line, the current folder, or the
// folder used last (remembered in the XDG state folder). Plain file-system
// work, no window: the window layer asks the user only when this finds none.
namespace vexo::start {

// The folders this needs, read once from the environment (tests make their
// own): on the free desktops by the XDG base-directory rules, on Windows
// (environment_windows.cpp) the user's own folders.
struct Environment {
    // $HOME; on Windows %USERPROFILE%.
    std::filesystem::path home;
    // $XDG_STATE_HOME, else $HOME/.local/state; on Windows %LOCALAPPDATA%.
    std::filesystem::path stateHome;
    // Where a demo goes that is not made in the folder itself:
    // $XDG_DATA_HOME/vexo/demo, else $HOME/.local/share/vexo/demo; on
    // Windows the user's Documents\Vexo Photo Editer\demo, where a user
    // looks for what they work on.
    std::filesystem::path demoFolder;
    // The folder of the running program (empty where unknown).
    std::filesystem::path programFolder;

    static Environment fromProcess();
};

// True when `folder` holds a regular file (or a link to one) named kaodata.dat.
bool holdsArchive(const std::filesystem::path& folder);

// A regular file in `folder` named kaodata.dat in other letters while the
// folder holds no kaodata.dat itself: the user's archive, misnamed (the
// archive is opened by its own name). Nothing when there is none.
std::optional<std::filesystem::path> archiveOfOtherCase(const std::filesystem::path& folder);
// "FILE: the archive is read as kaodata.dat, in small letters: rename the
// file to that".
std::string renameAdvice(const std::filesystem::path& file);

// What `vexo PATH` names: the folder to work in, or a one-line refusal.
// A folder is taken as it is; a file (existing or not) named kaodata.dat,
// compared without case, stands for its folder; anything else is refused,
// and so is a folder whose archive is named in other letters (renameAdvice).
struct GivenPath {
    std::filesystem::path folder;  // empty when refused
    std::string refusal;           // "PATH: no such folder", ...
};
GivenPath folderOfPath(const std::filesystem::path& given);

// The file that names the folder used last: STATE/vexo/last-folder.
std::filesystem::path lastFolderFile(const Environment& environment);
// The folder used last while it still holds an archive; one that no longer
// does is forgotten (its file removed), and so is a file that is not a
// regular one or longer than a folder's name. Never waits (a FIFO there is
// not opened for reading in earnest) and reads a few KiB at most. Nothing
// when none is remembered.
std::optional<std::filesystem::path> rememberedFolder(const Environment& environment);
// Remembers `folder` (made absolute), replacing the file atomically (what
// is there and not a regular file is removed first, never written through);
// creates the state folder as needed. Throws std::runtime_error naming the
// cause.
void rememberFolder(const Environment& environment, const std::filesystem::path& folder);

// Where the editor looks first, and whether the user must be asked there.
struct Decision {
    std::filesystem::path folder;
    bool ask = false;  // `folder` holds no archive and the user is to be asked
};
// `given`: the folder the command line named (already through folderOfPath).
// Without one: the current folder when it holds an archive, else the one used
// last while it holds one, else the current folder. With `noAsk` nothing is
// remembered or asked: the named folder or the current one, as it is.
Decision decide(const Environment& environment, const std::filesystem::path& currentFolder,
                const std::optional<std::filesystem::path>& given, bool noAsk);

// The folder a demo archive "here" goes into: `folder` itself, or the demo
// folder when `folder` is the home folder (whose top stays clean) or the
// program's own (installed where the user may not write, and replaced
// whole by the next version).
std::filesystem::path demoFolderFor(const Environment& environment, const std::filesystem::path& folder);
// Writes the demo archive into `folder` (created as needed), as
// `vexo-tool demo` does: complete or not at all, never over an existing file.
// Throws std::runtime_error naming the cause.
void makeDemoArchive(const std::filesystem::path& folder);

}  // namespace vexo::start
