/*
 * Keeps a table of open files by number and serves text files and byte-addressed archives from it,
 * turning operating-system errors into FatalError. A text file lives in memory: opening for
 * reading loads it whole and readItem moves a position through it, while written text gathers in a
 * buffer that reaches the disk only in closeFile. An archive keeps a descriptor instead, and its
 * reads and writes go straight to the file at 1-based positions. Reads and writes check the mode a
 * number was opened in, and a number must be closed before it can be opened again.
 */
#include "shell/file_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "shell/fatal_error.hpp"

namespace vexo {

namespace {

// Set at opening; it limits which operations a number accepts and decides what closeFile has to
// do.
enum class Mode { reading, writing, archive };

// The fixed message for an operating-system error.
const char* messageFor(int error, const std::filesystem::path& path) {
    switch (error) {
        // ENOENT covers both a missing file and a missing folder, so the parent decides: "a/b.dat"
        // gives path not found if a is missing, otherwise file not found. An empty parent is the
        // current folder.
        case ENOENT: {
            std::error_code ignored;
            const auto parent = path.parent_path();
            return parent.empty() || std::filesystem::is_directory(parent, ignored) ? fatal::kFileNotFound
                                                                                   : fatal::kPathNotFound;
        }
        case ENOTDIR:
            return fatal::kPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return fatal::kPermissionDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return fatal::kDiskFull;
        // Errors not listed, such as EIO, share this message; only the strerror text in the detail
        // tells them apart.
        default:
            return fatal::kIllegalFunctionCall;
    }
}

// Takes the error as a value, so a caller that has to close or unlink first can save errno before
// those calls overwrite it.
[[noreturn]] void fail(int error, const char* operation, const std::filesystem::path& path) {
    throw FatalError(messageFor(error, path), std::string(operation) + " " + path.filename().string() + ": " +
                                                  std::strerror(error));
}

void writeAll(int fd, const char* data, std::size_t size, const char* operation, const std::filesystem::path& path) {
    while (size > 0) {
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the loop
        // continues with the remaining 5904. An interrupted call is simply repeated.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno, operation, path);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// mkstemp creates its file for the owner alone, so the final mode is worked out here: the existing
// target's permission bits, or for a new file 0666 less the umask, such as 0644 with a umask of
// 022.
mode_t newFileMode(const std::filesystem::path& path) {
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    // umask has no read-only form, so it is set to 0 to learn the old value and then put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Writes the whole text next to the target, flushes it and renames it over the
// target, so the old file stays whole until the new one is complete.
void replaceAtomically(const std::filesystem::path& path, const std::string& text) {
    const char* operation = "writing";
    std::string hiddenName = ".";
    hiddenName.append(path.filename().string()).append(".XXXXXX");
    // The temporary file must be in the target's own folder, because rename cannot cross file
    // systems.
    std::string pattern = (path.parent_path() / hiddenName).string();
    // mkstemp writes the chosen name over the X characters, so it needs a writable copy ending in
    // a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) fail(errno, operation, path);
    const std::filesystem::path temporary(name.data());
    try {
        if (::fchmod(fd, newFileMode(path)) != 0) fail(errno, operation, path);
        writeAll(fd, text.data(), text.size(), operation, path);
        // Must come before the rename; otherwise a crash could leave the target's name on
        // incomplete contents.
        if (::fsync(fd) != 0) fail(errno, operation, path);
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            fail(error, operation, path);
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error, operation, path);
    }
    const std::string folder = path.parent_path().empty() ? "." : path.parent_path().string();
    // Flushing the folder makes the rename itself last through a crash. The new file is already in
    // place by now, so a failure here is not reported.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

std::string readWhole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno, "opening", path);
    struct stat info {};
    // Opening a folder read-only succeeds, so folders are turned away here, as EISDIR.
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : errno;
        ::close(fd);
        fail(error, "opening", path);
    }
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    for (;;) {
        // The reported size is only a first guess, and only a read of 0 ends the loop. A 100-byte
        // file is read in full, the buffer grows to 4196 to look for more, and the text is cut
        // back to 100.
        if (done == text.size()) text.resize(text.size() + 4096);
        const ssize_t got = ::read(fd, text.data() + done, text.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(error, "reading", path);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text.resize(done);
    return text;
}

}  // namespace

// One table entry, whose mode decides which fields matter. It does not close fd itself; closeFile
// or the FileServices destructor does.
struct FileServices::OpenFile {
    Mode mode;
    std::filesystem::path path;
    std::string text;         // whole contents when reading, pending contents when writing
    std::size_t position = 0; // next character to read
    int fd = -1;              // the archive
    bool dirty = false;       // the archive has unflushed writes
};

FileServices::FileServices(std::filesystem::path workingDirectory) : workingDirectory_(std::move(workingDirectory)) {}

FileServices::~FileServices() {
    // Pending text files are discarded: their old contents stay whole.
    for (auto& [number, open] : files_) {
        if (open.fd >= 0) {
            // Failures are not reported here; a caller that must know whether the data reached the
            // disk has to use closeFile.
            if (open.dirty) ::fsync(open.fd);
            ::close(open.fd);
        }
    }
}

// An absolute name replaces the working directory instead of being appended to it.
std::filesystem::path FileServices::resolve(std::string_view name) const { return workingDirectory_ / name; }

// Called before the disk is touched, so a refused number neither opens nor creates a file.
void FileServices::claim(int number, const char* operation, std::string_view name) {
    if (files_.contains(number)) {
        throw FatalError(fatal::kIllegalFunctionCall,
                         std::string(operation) + " " + std::string(name) + ": file number " + std::to_string(number) +
                             " is already open");
    }
}

// The reference points into the table and is valid only until closeFile erases the entry.
FileServices::OpenFile& FileServices::file(int number, const char* operation) {
    auto found = files_.find(number);
    if (found == files_.end()) {
        throw FatalError(fatal::kIllegalFunctionCall,
                         std::string(operation) + ": file number " + std::to_string(number) + " is not open");
    }
    return found->second;
}

namespace {
void checkMode(bool rightMode, const std::filesystem::path& path, const char* operation) {
    if (!rightMode) {
        throw FatalError(fatal::kIllegalFunctionCall, std::string(operation) + " " + path.filename().string() +
                                                          ": not open for that");
    }
}
}  // namespace

// Without the mode check, readItem on a number open for writing would return its own pending text.
FileServices::OpenFile& FileServices::textReader(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::reading, open.path, operation);
    return open;
}
FileServices::OpenFile& FileServices::textWriter(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::writing, open.path, operation);
    return open;
}
FileServices::OpenFile& FileServices::archive(int number, const char* operation) {
    OpenFile& open = file(number, operation);
    checkMode(open.mode == Mode::archive, open.path, operation);
    return open;
}

void FileServices::openForReading(std::string_view name, int number) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    // Loaded before the entry is made, so a failed open leaves the number free. Later changes to
    // the file on disk are not seen.
    OpenFile open{Mode::reading, path, readWhole(path)};
    files_.emplace(number, std::move(open));
}

void FileServices::openForWriting(std::string_view name, int number) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    // Fail now, as creating the file would, if its folder is missing or not writable.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    if (::access(folder.c_str(), W_OK) != 0) fail(errno, "opening", path);
    // The rename at closing needs write permission only on the folder, so a read-only target has
    // to be refused explicitly.
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) fail(errno, "opening", path);
    // Nothing is created yet: the target keeps its old contents until closeFile.
    files_.emplace(number, OpenFile{Mode::writing, path, {}});
}

void FileServices::closeFile(int number) {
    auto found = files_.find(number);
    // Closing a number that is not open does nothing.
    if (found == files_.end()) return;
    OpenFile open = std::move(found->second);
    // The entry goes before the steps that may throw, so the number is free again even if they
    // fail; the pending text is then lost.
    files_.erase(found);
    switch (open.mode) {
        case Mode::reading:
            break;
        case Mode::writing:
            replaceAtomically(open.path, open.text);
            break;
        case Mode::archive: {
            // Both calls run before either result is reported, so a failed flush still closes the
            // descriptor, and its error takes precedence.
            const int syncResult = open.dirty ? ::fsync(open.fd) : 0;
            const int syncError = errno;
            const int closeResult = ::close(open.fd);
            const int closeError = errno;
            if (syncResult != 0) fail(syncError, "writing", open.path);
            if (closeResult != 0) fail(closeError, "closing", open.path);
            break;
        }
    }
}

std::string FileServices::readItem(int number) {
    OpenFile& open = textReader(number, "reading");
    const std::string& text = open.text;
    std::size_t& at = open.position;
    while (at < text.size() && text[at] == ' ') ++at;
    // Trailing spaces count as the end, so this can throw even though atEndOfFile has just
    // returned false.
    if (at >= text.size()) throw FatalError(fatal::kInputPastEnd, "reading " + open.path.filename().string());

    const auto isLineEnd = [](char c) { return c == '\r' || c == '\n'; };
    // Passes a line end: CR LF, a lone CR or a lone LF.
    const auto passLineEnd = [&] {
        if (at < text.size() && text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;
    };

    std::string item;
    // Commas and line ends inside quotes belong to the item, and anything between the closing
    // quote and the next separator is dropped: "1,2"x,3 gives 1,2 and then 3. Without a closing
    // quote the item runs to the end of the text.
    if (text[at] == '"') {
        const std::size_t start = ++at;
        const std::size_t close = text.find('"', start);
        const std::size_t end = close == std::string::npos ? text.size() : close;
        item = text.substr(start, end - start);
        at = close == std::string::npos ? text.size() : close + 1;
        while (at < text.size() && text[at] != ',' && !isLineEnd(text[at])) ++at;
    } else {
        const std::size_t start = at;
        while (at < text.size() && text[at] != ',' && !isLineEnd(text[at])) ++at;
        // Leading spaces were skipped, but spaces before the separator stay in the item.
        item = text.substr(start, at - start);
    }
    // Takes a single separator, so a,,b gives an empty item between a and b, and a blank line
    // gives one too.
    if (at < text.size() && text[at] == ',') {
        ++at;
    } else {
        passLineEnd();
    }
    return item;
}

bool FileServices::atEndOfFile(int number) {
    OpenFile& open = textReader(number, "reading");
    return open.position >= open.text.size();
}

void FileServices::writeText(int number, std::string_view text) { textWriter(number, "writing").text.append(text); }

// readItem ends a quoted item at the next quote, so the text must contain none if it is to be read
// back whole.
void FileServices::writeQuotedLine(int number, std::string_view text) {
    std::string& out = textWriter(number, "writing").text;
    out += '"';
    out.append(text);
    out += "\"\r\n";
}

void FileServices::openArchive(std::string_view name, int number, Access access) {
    claim(number, "opening", name);
    const auto path = resolve(name);
    // Only readWrite creates a missing archive; with read access it is an error. Existing contents
    // are kept, as nothing truncates them.
    const int flags = access == Access::readWrite ? O_RDWR | O_CREAT : O_RDONLY;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) fail(errno, "opening", path);
    OpenFile open{Mode::archive, path, {}};
    open.fd = fd;
    files_.emplace(number, std::move(open));
}

namespace {
// Positions start at 1 while file offsets start at 0. Record number 0 of a PortraitArchive becomes
// position -1919 and is stopped here.
void checkPosition(std::int64_t position, const std::filesystem::path& path) {
    if (position < 1) {
        throw FatalError(fatal::kBadRecordNumber,
                         "position " + std::to_string(position) + " of " + path.filename().string());
    }
}
}  // namespace

void FileServices::readBytesAt(int number, std::int64_t position, std::span<std::uint8_t> bytes) {
    OpenFile& open = archive(number, "reading");
    checkPosition(position, open.path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::pread(open.fd, bytes.data() + done, bytes.size() - done,
                                    static_cast<off_t>(position - 1 + static_cast<std::int64_t>(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno, "reading", open.path);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // The part past the end of the file becomes 0: a 1920-byte read with 1000 bytes left fills the
    // last 920.
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.end(), std::uint8_t{0});
}

// Writing beyond the end lengthens the file, and any gap reads as 0.
void FileServices::writeBytesAt(int number, std::int64_t position, std::span<const std::uint8_t> bytes) {
    OpenFile& open = archive(number, "writing");
    checkPosition(position, open.path);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(open.fd, bytes.data() + done, bytes.size() - done,
                                     static_cast<off_t>(position - 1 + static_cast<std::int64_t>(done)));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno, "writing", open.path);
        }
        // No progress would repeat the loop forever, so it is reported as a full disk.
        if (put == 0) fail(ENOSPC, "writing", open.path);
        done += static_cast<std::size_t>(put);
    }
    // Tells closeFile and the destructor that an fsync is due.
    open.dirty = true;
}

// Shares the rules of readBytesAt: past the end gives 0, and a position below 1 throws.
std::uint8_t FileServices::readByteAt(int number, std::int64_t position) {
    std::uint8_t value = 0;
    readBytesAt(number, position, std::span<std::uint8_t>(&value, 1));
    return value;
}

void FileServices::writeByteAt(int number, std::int64_t position, std::uint8_t value) {
    writeBytesAt(number, position, std::span<const std::uint8_t>(&value, 1));
}

// Asked of the open descriptor on each call, so it includes writes that are not yet flushed.
std::int64_t FileServices::archiveLength(int number) {
    OpenFile& open = archive(number, "reading");
    struct stat info {};
    if (::fstat(open.fd, &info) != 0) fail(errno, "reading", open.path);
    return static_cast<std::int64_t>(info.st_size);
}

}  // namespace vexo
