#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

// A file that appears under its name only complete and flushed to disk, or
// not at all: the old file of that name stays whole until then, and nothing is
// left behind on any failure.
//
// The new contents go into an unnamed file in the target's folder (O_TMPFILE),
// so a crash or kill leaves nothing. When complete it is flushed and linked in
// under a fresh hidden name (".NAME.XXXXXX"), which is then renamed over the
// target, and the folder is flushed; only a crash between that link and the
// rename can leave the hidden name. Where the file system has no unnamed files
// the hidden name is created at the start instead; it is removed on failure.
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
class AtomicFile {
public:
    enum class Publish { replace, createNew };

    explicit AtomicFile(const std::filesystem::path& target, Publish publish = Publish::replace);
    // Without commit(): everything this made is removed; the target is untouched.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    // Flushes the file, puts it in place and flushes its folder.
    void commit();

private:
    class Descriptor {
    public:
        Descriptor() = default;
        ~Descriptor() { reset(); }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        void reset(int fd = -1);
        int get() const { return fd_; }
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
        void set(int folder, std::string name) {
            folder_ = folder;
            name_ = std::move(name);
        }
        const std::string& name() const { return name_; }
        bool empty() const { return name_.empty(); }
        void release() { name_.clear(); }
        void remove();

    private:
        int folder_ = -1;
        std::string name_;
    };

    void openWriteThrough(const std::filesystem::path& target);
    void openInFolder();
    void createNamedTemporary();
    void linkUnderTemporaryName();
    void publishTemporary();

    std::filesystem::path destination_;
    std::string name_;           // destination_'s file name in folder_
    Publish publish_;
    bool writeThrough_ = false;
    bool flushWrittenThrough_ = false;
    Descriptor folder_;
    Descriptor file_;
    OwnedName temporaryName_;  // declared after folder_, so removed while folder_ is open
};

// Writes the whole file through an AtomicFile.
void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicFile::Publish publish = AtomicFile::Publish::replace);

}  // namespace vexo
