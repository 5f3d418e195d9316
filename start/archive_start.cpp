#include "start/archive_start.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "portrait/records/portrait_archive.hpp"
#include "shell/files/atomic_file.hpp"
#include "tool/demo/demo_archive.hpp"

namespace vexo::start {

namespace {

std::filesystem::path variableOr(const char* name, const std::filesystem::path& fallback) {
    const char* value = std::getenv(name);
    // The rules take only an absolute path; anything else is ignored.
    if (value != nullptr && *value == '/') return value;
    return fallback;
}

bool sameWithoutCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// An absolute path without "." or "..", links resolved where they exist.
std::filesystem::path absoluteFolder(const std::filesystem::path& folder) {
    std::error_code error;
    auto resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error) return std::filesystem::absolute(folder).lexically_normal();
    return resolved;
}

}  // namespace

Environment Environment::fromProcess() {
    Environment environment;
    const char* home = std::getenv("HOME");
    environment.home = home != nullptr ? home : "";
    environment.stateHome = variableOr("XDG_STATE_HOME", environment.home / ".local/state");
    environment.dataHome = variableOr("XDG_DATA_HOME", environment.home / ".local/share");
    return environment;
}

bool holdsArchive(const std::filesystem::path& folder) {
    std::error_code error;
    return std::filesystem::is_regular_file(folder / kArchiveName, error);
}

GivenPath folderOfPath(const std::filesystem::path& given) {
    std::error_code error;
    const auto status = std::filesystem::status(given, error);
    if (std::filesystem::is_directory(status)) return {given, ""};
    if (sameWithoutCase(given.filename().string(), kArchiveName)) {
        auto folder = given.parent_path();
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
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.front() == '/' && text.find('\n') == std::string::npos && holdsArchive(text)) {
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
    if (given) return {*given, !noAsk && !holdsArchive(*given)};
    if (noAsk || holdsArchive(currentFolder)) return {currentFolder, false};
    if (auto last = rememberedFolder(environment)) return {*last, false};
    return {currentFolder, true};
}

std::filesystem::path demoFolderFor(const Environment& environment, const std::filesystem::path& folder) {
    std::error_code error;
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
