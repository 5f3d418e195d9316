#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/files/sys_folder.hpp"

namespace vexo {

// A failed step of writing a file, with the errno of the call that failed.
// Callers turn it into their own messages.
class FileWriteError : public std::runtime_error {
public:
    // open: a FIFO, device or other file written through could not be opened.
    enum class Step { open, create, setMode, write, flush, publish, flushFolder };
    FileWriteError(Step step, int error);

    Step step;
    int error;
};

// A folder flush of FolderFlushes failed; `file` is the first file committed
// into that folder.
class FolderFlushError : public FileWriteError {
public:
    FolderFlushError(std::filesystem::path file, int error);

    std::filesystem::path file;
};

// The folders of files committed with AtomicFile::commit(FolderFlushes&), so
// that a batch of new files flushes each folder once, not once a file. Each
// folder is kept open until flush() flushes it. One destroyed with folders
// unflushed (a batch that failed) flushes them, ignoring failures, so the
// files it did put in place stay as surely as the others'.
class FolderFlushes {
public:
    FolderFlushes() = default;
    ~FolderFlushes();
    FolderFlushes(const FolderFlushes&) = delete;
    FolderFlushes& operator=(const FolderFlushes&) = delete;

    // Flushes every folder not flushed yet, each once. A failure throws
    // FolderFlushError for the first folder that failed, once every one was
    // tried.
    void flush();

private:
    friend class AtomicFile;
    struct Folder {
        int fd;
        std::uint64_t device;
        std::uint64_t inode;
        bool known;  // device and inode could be read
        std::filesystem::path file;
    };
    // Takes over `fd`, the folder `file` was put into; closes it at once
    // when that folder is here already. Nothing for -1: a folder whose
    // renames are on disk once made (Windows).
    void adopt(int fd, const std::filesystem::path& file);
    void flushAll(bool report);

    std::vector<Folder> folders_;
};

// The files whose folders an AtomicFile has rid of what killed writers of
// them left (see AtomicFile), kept by a writer of the same files again and
// again (FileServices, its working files), so that each folder is looked at
// once for each file, not at every write: only a writer that ended can leave
// a hidden name behind, and a live one removes its own on every path.
class SweptFiles {
public:
    // True the first time it is asked about `name` in the folder `folder`
    // (a sys::Folder::key()).
    bool firstLook(const std::string& folder, const std::string& name) { return looked_.emplace(folder, name).second; }

private:
    std::set<std::pair<std::string, std::string>> looked_;
};

// A file that appears under its name only complete and flushed to disk, or
// not at all: the old file of that name stays whole until then, and nothing is
// left behind on any failure that is reported.
//
// The new contents go into an unnamed file in the target's folder (O_TMPFILE),
// so a crash or kill while writing leaves nothing. When complete it is flushed
// and put in place:
// - a name that is free (always with Publish::createNew): the unnamed file is
//   linked in under that name itself, so no moment leaves anything else; if
//   the name was taken meanwhile, a replacement goes on as below;
// - an existing file: the unnamed file is linked in under a hidden name
//   ".NAME.PID.XXXXXX" (PID: this process) and at once renamed over the
//   target. A crash or kill between those two calls is the one moment that
//   leaves the hidden name, and it can leave nothing else.
// Then the folder is flushed. Where the file system has no unnamed files the
// hidden name is created at the start and renamed over the target at the end;
// it is removed on failure, but a crash or kill while writing leaves it.
//
// So that no leftover stays: every AtomicFile for NAME (other than one written
// through) first removes the hidden names of NAME whose process no longer
// exists (kill(PID, 0) fails with ESRCH), never those of a live process, so
// writers of one file never break each other; given a SweptFiles, only the
// first one for NAME does. A killed writer's leftover, if any, is removed by
// the next write of that file, unless its process id has by then been taken
// by a live process (it goes once that one ends). The process ids are those
// of this system's process-id namespace: writers in another namespace must
// not share the folder. Hidden names without a process id are left alone.
//
// The target's kind decides where the bytes go:
// - a regular file or no file: replaced as above, keeping the old file's
//   permissions (a new file gets 0666 less the umask, as any new file);
// - a symbolic link: followed through every link of a chain (relative ones
//   against their own link's folder); the file it ends at is replaced and the
//   links stay;
// - a FIFO, a device or another non-regular file: written through directly and
//   never renamed over.
// With Publish::createNew the target's name must be free until the end: an
// existing name, even one that appears while the file is written, fails the
// commit with EEXIST and is left as it is.
//
// Every failure throws FileWriteError.
//
// With Flush::later, commit() puts the file in place without flushing it or
// its folder (readers see the old file or the new one all the same) and
// keeps both open; flush() then flushes the file and its folder and closes
// them. Until then a power loss may lose the new file (it may be found old,
// empty or missing), a crash or kill of the program loses nothing. Where the
// system can swap two names in one step (Linux), an existing target is
// swapped with the hidden name instead of renamed over: readers see the same,
// and the old file stays under the hidden name until flush() has flushed the
// new one, and is removed then (a kill before then leaves it, for a later
// writer to remove).
//
// commit(FolderFlushes&) flushes the file and puts it in place as commit()
// does, but leaves its folder to the FolderFlushes, for the batch to flush
// once at its end. Until then a power loss may lose the new name (the old
// file or none is found), never the new file's contents under it.
//
// On Windows, which has no unnamed files, the new contents go into the hidden
// name from the start, and one rename puts it in place (MoveFileExW,
// replacing or, with Publish::createNew, not; written through, so the rename
// is on disk when it returns and the folder needs no flush of its own).
// Windows replaces no file that is open anywhere (access denied, even when
// every handle shares deleting): the failure is reported, the old file stays
// whole and the hidden name goes. So with Flush::later the new file is closed
// before it is put in place (the next write of the same name must be able to
// replace it), and flush() opens the file of that name again to flush it.
// What the systems do differently is behind sys_calls.hpp and sys_folder.hpp;
// this class is the same on both.
class AtomicFile {
public:
    enum class Publish { replace, createNew };
    enum class Flush { beforePublish, later };

    explicit AtomicFile(const std::filesystem::path& target, Publish publish = Publish::replace,
                        Flush flush = Flush::beforePublish, SweptFiles* swept = nullptr);
    // Without commit(): everything this made is removed; the target is untouched.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    // Starts writing what was written so far to disk, without waiting: the
    // flush of commit() then has less to wait for, and files that all start
    // theirs before the first is committed reach the disk together. Only a
    // hint: where the system has no such call, or it fails, nothing changes.
    void startFlush();
    // Flushes the file, puts it in place and flushes its folder (with
    // Flush::later: puts it in place only).
    void commit();
    // Flushes the file and puts it in place; its folder is flushed by `folders`.
    // A file written through needs no folder: as commit().
    void commit(FolderFlushes& folders);
    // After a commit with Flush::later: flushes the file and its folder.
    // Does nothing otherwise, or a second time.
    void flush();

private:
    class Descriptor {
    public:
        Descriptor() = default;
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        void reset(int fd = -1);
        int get() const { return fd_; }
        // Hands the descriptor over, no longer to be closed here.
        int release() {
            const int fd = fd_;
            fd_ = -1;
            return fd;
        }
        // Closes it, reporting the close's failure.
        int close();

    private:
        int fd_ = -1;
    };

    // A hidden name in a folder, removed again unless released; a member,
    // so a constructor that fails half-way removes it too.
    class OwnedName {
    public:
        OwnedName() = default;
        ~OwnedName() { remove(); }
        OwnedName(const OwnedName&) = delete;
        OwnedName& operator=(const OwnedName&) = delete;
        void set(const sys::Folder& folder, std::string name) {
            folder_ = &folder;
            name_ = std::move(name);
        }
        const std::string& name() const { return name_; }
        bool empty() const { return name_.empty(); }
        void release() { name_.clear(); }
        void remove();

    private:
        const sys::Folder* folder_ = nullptr;
        std::string name_;
    };

    void openWriteThrough(const std::filesystem::path& target);
    void openInFolder(SweptFiles* swept);
    void removeStaleTemporaries(SweptFiles* swept);
    // Makes the file under a hidden name, trying new ones while a name is
    // taken; `make` does it under the name given, or fails with errno.
    void makeUnderTemporaryName(FileWriteError::Step step, bool (AtomicFile::*make)(const std::string&));
    bool createAs(const std::string& name);
    bool linkUnnamedAs(const std::string& name);
    void putInPlace();
    void publishTemporary();
    bool exchangeWithTarget();
    void closeAndFlushFolder();

    std::filesystem::path destination_;
    std::string name_;  // destination_'s file name in folder_ (UTF-8 on Windows)
    Publish publish_;
    Flush flush_;
    bool flushPending_ = false;  // committed with Flush::later, not flushed yet
    bool writeThrough_ = false;
    bool flushWrittenThrough_ = false;
    bool targetExisted_ = false;  // when the file was opened
    sys::Folder folder_;
    Descriptor file_;
    // Declared after folder_, so removed while folder_ is open. After a swap
    // (exchangeWithTarget) it holds the old file, until flush().
    OwnedName temporaryName_;
};

// Writes the whole file through an AtomicFile.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicFile::Publish publish = AtomicFile::Publish::replace);

}  // namespace vexo
