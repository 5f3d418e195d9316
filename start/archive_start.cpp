#include "start/archive_start.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "demo/demo_archive.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/atomic_file.hpp"
#include "shell/files/sys_calls.hpp"

namespace vexo::start {

namespace {

// Compares as unsigned char because std::tolower is undefined for negative values, which bytes of
// a non-ASCII name can be.
bool sameWithoutCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// An absolute path without "." or "..", links resolved where they exist.
std::filesystem::path absoluteFolder(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    // The fallback tidies the path as text only, without looking up links.
    if (error) return std::filesystem::absolute(folder).lexically_normal();
    return resolved;
}

// The most the last-folder file holds: a folder's name and its line end. A
// longer name is not remembered, and a longer file is not one this wrote.
constexpr std::size_t kLongestLastFolderText = 8192;

}  // namespace

bool holdsArchive(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error code, a missing or unreadable folder gives false instead of an exception.
    return std::filesystem::is_regular_file(folder / kArchiveName, error);
}

std::optional<std::filesystem::path> archiveOfOtherCase(const std::filesystem::path& folder) {
    if (holdsArchive(folder)) return std::nullopt;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        std::error_code ignored;
        if (sameWithoutCase(path.filename().string(), kArchiveName) &&
            std::filesystem::is_regular_file(path, ignored)) {
            return path;
        }
    }
    return std::nullopt;
}

std::string renameAdvice(const std::filesystem::path& file) {
    return file.string() + ": the archive is read as " + std::string(kArchiveName) +
           ", in small letters: rename the file to that";
}

GivenPath folderOfPath(const std::filesystem::path& given) {
    std::error_code error;
    const auto status = std::filesystem::status(given, error);
    if (std::filesystem::is_directory(status)) {
        // Asked about instead, the folder would be offered a demo beside the user's archive.
        if (const auto other = archiveOfOtherCase(given)) return {{}, renameAdvice(*other)};
        return {given, ""};
    }
    if (sameWithoutCase(given.filename().string(), kArchiveName)) {
        auto folder = given.parent_path();
        if (folder.empty()) folder = ".";
        if (!std::filesystem::is_directory(folder, error)) return {{}, folder.string() + ": no such folder"};
        // The archive is opened by its own name: a KAODATA.DAT alone would be
        // taken for a folder without one, and a demo offered beside it.
        if (given.filename().string() != kArchiveName && std::filesystem::exists(status) && !holdsArchive(folder)) {
            return {{}, renameAdvice(given)};
        }
        if (const auto other = archiveOfOtherCase(folder)) return {{}, renameAdvice(*other)};
        return {folder, ""};
    }
    if (std::filesystem::exists(status)) {
        return {{}, given.string() + ": neither a folder nor a " + std::string(kArchiveName)};
    }
    return {{}, given.string() + ": no such folder"};
}

std::filesystem::path lastFolderFile(const Environment& environment) {
    return environment.stateHome / "vexo" / "last-folder";
}

std::optional<std::filesystem::path> rememberedFolder(const Environment& environment) {
    const auto file = lastFolderFile(environment);
    std::string text;
    bool fits = false;
    {
        // Opened without waiting, as a FIFO put there would hold the start
        // until something wrote to it, and read only when a regular file,
        // and then only as far as a folder's name can go, however large.
        // Closed before the file may be removed: Windows removes no open file.
        // Read by descriptor: a C++ stream would set up the C++ locale,
        // memory the editor otherwise spares.
        const int fd = sys::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        sys::FileIdentity identity;
        if (sys::identityOf(fd, identity) == 0 && identity.regular) {
            char buffer[kLongestLastFolderText + 1];
            std::size_t held = 0;
            ssize_t got = 0;
            while (held < sizeof buffer && (got = sys::readSome(fd, buffer + held, sizeof buffer - held)) > 0) {
                held += static_cast<std::size_t>(got);
            }
            if (got < 0) {
                sys::close(fd);
                return std::nullopt;
            }
            fits = held <= kLongestLastFolderText;
            text.assign(buffer, held);
        }
        sys::close(fd);
    }
    if (fits && !text.empty() && text.back() == '\n') text.pop_back();
    if (fits && !text.empty() && std::filesystem::path(text).is_absolute() && text.find('\n') == std::string::npos &&
        holdsArchive(text)) {
        return std::filesystem::path(text);
    }
    // Anything else (another kind of file, one too long, a name that is no
    // absolute folder or whose archive went) is forgotten.
    std::error_code error;
    std::filesystem::remove(file, error);
    return std::nullopt;
}

void rememberFolder(const Environment& environment, const std::filesystem::path& folder) {
    const auto file = lastFolderFile(environment);
    const auto text = absoluteFolder(folder).string();
    // A name with a line break, or too long, could not be read back.
    if (text.find('\n') != std::string::npos || text.size() + 1 > kLongestLastFolderText) return;
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error(file.parent_path().string() + ": " + error.message());
    // Anything there but a regular file (or a link to one) goes: a FIFO would
    // be written through, and wait for a reader.
    sys::FileKind kind{};
    const int found = sys::kindOf(file, true, kind);
    if ((found == 0 && kind != sys::FileKind::regular) || found == ELOOP) {
        std::filesystem::remove(file, error);
        if (error) throw std::runtime_error(file.string() + ": " + error.message());
    }
    try {
        AtomicFile out(file);
        out.write(text + '\n');
        out.commit();
    } catch (const FileWriteError& failure) {
        throw std::runtime_error(file.string() + ": " + std::generic_category().message(failure.error));
    }
}

Decision decide(const Environment& environment, const std::filesystem::path& currentFolder,
                const std::optional<std::filesystem::path>& given, bool noAsk) {
    // The order matters: rememberedFolder can delete its file, so it is reached only without a
    // given folder, without noAsk, and when the current folder holds no archive. A given folder is
    // kept even without an archive; the user is then asked about that folder rather than sent to
    // another.
    if (given) return {*given, !noAsk && !holdsArchive(*given)};
    if (noAsk || holdsArchive(currentFolder)) return {currentFolder, false};
    if (auto last = rememberedFolder(environment)) return {*last, false};
    return {currentFolder, true};
}

std::filesystem::path demoFolderFor(const Environment& environment, const std::filesystem::path& folder) {
    for (const auto& apart : {environment.home, environment.programFolder}) {
        std::error_code error;
        if (!apart.empty() && std::filesystem::equivalent(folder, apart, error)) return environment.demoFolder;
    }
    return folder;
}

void makeDemoArchive(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw std::runtime_error(folder.string() + ": " + error.message());
    writeDemoArchive(folder / kArchiveName);
}

}  // namespace vexo::start
