// The folder of AtomicFile on Windows (sys_folder.cpp is the POSIX one).
// Windows has no descriptors of folders: a name in the folder is its whole
// path, given to the calls relative to the working directory (AT_FDCWD), and
// opening the folder opens nothing. A rename is written through (see
// sys::renameat), so the folder has nothing to flush of its own.
#include "shell/files/sys_folder.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "shell/files/sys_calls.hpp"

namespace vexo::sys {
namespace {

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path fromUtf8(std::string_view text) { return std::u8string(text.begin(), text.end()); }

std::string pathIn(const std::filesystem::path& folder, const std::string& name) {
    return utf8(folder / fromUtf8(name));
}

}  // namespace

Folder::~Folder() = default;

int Folder::open(const std::filesystem::path& path) {
    path_ = path;
    return 0;
}

int Folder::openat(const std::string& name, int flags, mode_t mode) const {
    return sys::openat(AT_FDCWD, pathIn(path_, name).c_str(), flags, mode);
}

int Folder::linkat(const std::string& from, const std::string& to) const {
    return sys::linkat(AT_FDCWD, pathIn(path_, from).c_str(), AT_FDCWD, pathIn(path_, to).c_str(), 0);
}

int Folder::renameat(const std::string& from, const std::string& to, unsigned flags) const {
    return sys::renameat(AT_FDCWD, pathIn(path_, from).c_str(), AT_FDCWD, pathIn(path_, to).c_str(), flags);
}

int Folder::unlinkat(const std::string& name) const { return sys::unlinkat(AT_FDCWD, pathIn(path_, name).c_str()); }

int Folder::exchange(const std::string&, const std::string&) const {
    errno = ENOSYS;
    return -1;
}

int Folder::openUnnamed(int, mode_t) const {
    errno = EOPNOTSUPP;
    return -1;
}

int Folder::linkUnnamed(int, const std::string&) const {
    errno = EOPNOTSUPP;
    return -1;
}

// Windows keeps no mode bits beyond read-only: the kind and the permissions
// std::filesystem tells.
int Folder::modeOf(const std::string& name, bool, mode_t& mode) const {
    std::error_code error;
    const auto status = std::filesystem::status(path_ / fromUtf8(name), error);
    if (!std::filesystem::exists(status)) {
        errno = ENOENT;
        return -1;
    }
    mode = static_cast<mode_t>(static_cast<unsigned>(status.permissions()) & 0777u);
    if (std::filesystem::is_directory(status)) mode |= S_IFDIR;
    if (std::filesystem::is_regular_file(status)) mode |= S_IFREG;
    return 0;
}

void Folder::forEachName(const std::function<void(std::string_view)>& visit) const {
    std::error_code error;
    for (std::filesystem::directory_iterator entries(path_, error), end; !error && entries != end;
         entries.increment(error)) {
        visit(utf8(entries->path().filename()));
    }
}

// Its absolute path: Windows' own stat tells no folder from another.
std::optional<std::string> Folder::key() const {
    std::error_code error;
    return utf8(std::filesystem::absolute(path_, error));
}

int Folder::flush() const { return 0; }

int Folder::release() { return -1; }

}  // namespace vexo::sys
