#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vexo::sys {

// A folder that files are made, linked, renamed and removed in by their names
// in it, as AtomicFile does. On POSIX systems it holds an open descriptor of
// the folder, so that the names stay this folder's should it be renamed
// meanwhile (sys_folder.cpp); Windows opens no folders, and it holds the
// folder's path there (sys_folder_windows.cpp). Each call that changes
// something goes through the wrapper of its name in sys_calls.hpp, so a fault
// hook sees it as that call, and returns as it does: -1 with errno set on
// failure.
class Folder {
public:
    Folder() = default;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    int open(const std::filesystem::path& path);
    int openat(const std::string& name, int flags, mode_t mode) const;
    int linkat(const std::string& from, const std::string& to) const;
    int renameat(const std::string& from, const std::string& to, unsigned flags = 0) const;
    int unlinkat(const std::string& name) const;
    // Swaps the two names in one step; -1 with ENOSYS, and no call made,
    // where the system cannot (all but Linux).
    int exchange(const std::string& first, const std::string& second) const;
    // A new file without a name in this folder (O_TMPFILE), and it linked in
    // under `name`; -1 with EOPNOTSUPP, and no call made, where such a file
    // could not be linked in (no /proc; Windows).
    int openUnnamed(int flags, mode_t mode) const;
    int linkUnnamed(int fd, const std::string& name) const;
    // What `name` is, as stat's st_mode (links followed or not): 0, or -1
    // with errno set. A query: no wrapper.
    int modeOf(const std::string& name, bool followLinks, mode_t& mode) const;
    // Calls `visit` with every name in the folder; nothing where it cannot
    // be listed. A query: no wrapper.
    void forEachName(const std::function<void(std::string_view)>& visit) const;
    // What tells this folder from every other for the life of the process;
    // nothing where that cannot be told.
    std::optional<std::string> key() const;
    // Flushes the names made, renamed and removed in it to disk; where a
    // rename is on disk when it returns (Windows), there is nothing to do.
    int flush() const;
    // Hands over the descriptor to flush the folder later (FolderFlushes);
    // -1 where there is nothing to flush (Windows).
    int release();

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace vexo::sys
