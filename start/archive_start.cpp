/*
 * Settles which folder the editor works in and keeps the small file that remembers the last one. A
 * path from the command line goes through folderOfPath first, and decide() then weighs it against
 * the current and the remembered folder. rememberFolder writes one absolute path and a line feed,
 * which is the form rememberedFolder accepts when it reads the file back. Whether a folder counts
 * rests throughout on holdsArchive.
 */
#include "start/archive_start.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "portrait/records/portrait_archive.hpp"
#include "shell/files/atomic_file.hpp"
#include "shell/files/sys_calls.hpp"
#include "tool/demo/demo_archive.hpp"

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

}  // namespace

bool holdsArchive(const std::filesystem::path& folder) {
    std::error_code error;
    // With the error code, a missing or unreadable folder gives false instead of an exception.
    return std::filesystem::is_regular_file(folder / kArchiveName, error);
}

GivenPath folderOfPath(const std::filesystem::path& given) {
    std::error_code error;
    const auto status = std::filesystem::status(given, error);
    // Tested before the name, so a folder that is itself called kaodata.dat is still taken as a
    // folder.
    if (std::filesystem::is_directory(status)) return {given, ""};
    if (sameWithoutCase(given.filename().string(), kArchiveName)) {
        auto folder = given.parent_path();
        // A bare "kaodata.dat" has no parent path; it stands for the current folder.
        if (folder.empty()) folder = ".";
        if (!std::filesystem::is_directory(folder, error)) return {{}, folder.string() + ": no such folder"};
        // The archive is opened by its own name: a KAODATA.DAT alone would be
        // taken for a folder without one, and a demo offered beside it.
        if (given.filename().string() != kArchiveName && std::filesystem::exists(status) && !holdsArchive(folder)) {
            return {{},
                    given.string() + ": the archive is read as " + std::string(kArchiveName) +
                        ", in small letters: rename the file to that"};
        }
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
    {
        // Closed before the file may be removed: Windows removes no open file. Read by descriptor:
        // a C++ stream would set up the C++ locale, memory the editor otherwise spares.
        const int fd = sys::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = sys::readSome(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
        sys::close(fd);
        // A failed read leaves the file in place; only content that was read and found unusable
        // leads to the removal below.
        if (got < 0) return std::nullopt;
    }
    // Takes off the one line feed rememberFolder added. Any further one makes the text unusable,
    // as does a relative path.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && std::filesystem::path(text).is_absolute() && text.find('\n') == std::string::npos &&
        holdsArchive(text)) {
        return std::filesystem::path(text);
    }
    std::error_code error;
    std::filesystem::remove(file, error);
    return std::nullopt;
}

void rememberFolder(const Environment& environment, const std::filesystem::path& folder) {
    const auto file = lastFolderFile(environment);
    const auto text = absoluteFolder(folder).string();
    // A name with a line break could not be read back as one line.
    if (text.find('\n') != std::string::npos) return;
    std::error_code error;
    // Folders that already exist are no error here, so this can run on every call.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::runtime_error(file.parent_path().string() + ": " + error.message());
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
    std::error_code error;
    // Compares the folders themselves, not their spelling, so a link to the home folder counts as
    // home. When the comparison fails, as for a folder that does not exist yet, the result is
    // false and `folder` is used as it is.
    if (!environment.home.empty() && std::filesystem::equivalent(folder, environment.home, error)) {
        return environment.dataHome / "vexo" / "demo";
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
