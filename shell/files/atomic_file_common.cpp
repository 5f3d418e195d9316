// What AtomicFile does alike on every system (atomic_file.cpp puts files in
// place on POSIX systems, atomic_file_windows.cpp on Windows).
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>

#include "shell/files/atomic_file.hpp"
#include "shell/files/atomic_file_names.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo {
namespace {

using Step = FileWriteError::Step;

// writerOf() accepts only suffixes of exactly this length, so names made with another length would
// no longer be recognised as leftovers.
constexpr int kTemporarySuffixLength = 6;

const char* describe(Step step) {
    switch (step) {
        case Step::open:
            return "opening";
        case Step::create:
            return "creating";
        case Step::setMode:
            return "setting the mode of";
        case Step::write:
            return "writing";
        case Step::flush:
            return "flushing";
        case Step::publish:
            return "putting in place";
        case Step::flushFolder:
            return "flushing the folder of";
    }
    return "writing";
}

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

namespace atomic_names {
namespace {

// The prefix of every hidden name for `name`: ".NAME.".
std::string hiddenPrefixFor(const std::string& name) { return "." + name + "."; }

}  // namespace

// The process id in the name lets writerOf() read it back: for "a.txt" and process 412 the result
// looks like ".a.txt.412.Qz81bK". A free name is likely but not certain, so a caller should create
// it exclusively and retry with the next attempt number.
std::string temporaryNameFor(const std::string& name, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds stay below 2^30, so the shifted seconds do not overlap them. The attempt number
    // changes the bits even when two calls read the same clock value.
    std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                         (static_cast<std::uint64_t>(::getpid()) << 40) ^ (static_cast<std::uint64_t>(attempt) << 20);
    // splitmix64 finaliser: spreads nearby inputs over all suffixes.
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    std::string result = hiddenPrefixFor(name) + std::to_string(::getpid()) + ".";
    // Takes base-62 digits off the mixed number; the "- 1" keeps the terminating zero of kLetters
    // out of the choice.
    for (int i = 0; i < kTemporarySuffixLength; ++i) {
        result += kLetters[bits % (sizeof(kLetters) - 1)];
        bits /= sizeof(kLetters) - 1;
    }
    return result;
}

// Undoes temporaryNameFor(): past the prefix, "412.Qz81bK" has its dot at 3 and six letters behind
// it, which gives 412. The Windows cleanup deletes files by this answer, so every other shape must
// give 0.
pid_t writerOf(std::string_view entry, const std::string& name) {
    const std::string prefix = hiddenPrefixFor(name);
    if (!entry.starts_with(prefix)) return 0;
    entry.remove_prefix(prefix.size());
    const std::size_t dot = entry.find('.');
    if (dot == std::string_view::npos || entry.size() - dot - 1 != kTemporarySuffixLength) return 0;
    if (entry.find_first_not_of(kLetters, dot + 1) != std::string_view::npos) return 0;
    // The first character that is no digit must be the dot itself, which rules out an empty id and
    // a sign as in "-5".
    if (dot == 0 || entry.find_first_not_of("0123456789") != dot) return 0;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(entry.data(), entry.data() + dot, pid);
    // An id too large for pid_t makes from_chars fail and gives 0.
    return error == std::errc() && end == entry.data() + dot ? pid : 0;
}

}  // namespace atomic_names

FileWriteError::FileWriteError(Step failedStep, int errorNumber)
    : std::runtime_error(std::string(describe(failedStep)) + ": " + std::strerror(errorNumber)),
      step(failedStep),
      error(errorNumber) {}

FolderFlushError::FolderFlushError(std::filesystem::path failedFile, int errorNumber)
    : FileWriteError(Step::flushFolder, errorNumber), file(std::move(failedFile)) {}

// A destructor must not throw, so failures go unreported here; flush() reports them.
FolderFlushes::~FolderFlushes() { flushAll(false); }

void FolderFlushes::flush() { flushAll(true); }

// Takes the list first, so a later call or the destructor closes nothing twice. Every folder is
// flushed and closed even after a failure, and the first failure is the one kept.
void FolderFlushes::flushAll(bool report) {
    std::vector<Folder> folders = std::move(folders_);
    folders_.clear();
    const Folder* failed = nullptr;
    int failure = 0;
    for (const Folder& folder : folders) {
        if (sys::fsync(folder.fd) != 0 && failed == nullptr) {
            failed = &folder;
            failure = errno;
        }
        // A folder has no writes of its own for a failed close to lose.
        sys::close(folder.fd);
    }
    if (report && failed != nullptr) throw FolderFlushError(failed->file, failure);
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    const int error = sys::writeFully(file_.get(), bytes.data(), bytes.size());
    if (error != 0) throw FileWriteError(Step::write, error);
}

void AtomicFile::write(std::string_view text) {
    write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void writeFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         AtomicFile::Publish publish) {
    AtomicFile file(target, publish);
    file.write(bytes);
    file.commit();
}

}  // namespace vexo
