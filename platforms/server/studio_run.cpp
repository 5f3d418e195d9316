#include "platforms/server/studio_run.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_error.hpp"
#include "platforms/server/page_files.hpp"
#include "platforms/server/page_server.hpp"
#include "platforms/server/studio_system.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/crc32.hpp"
#include "shell/files/file_services.hpp"
#include "start/archive_start.hpp"
#include "start/folder_chooser.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;

// The folder the studio works on: the one named, else the one the editor
// would open; where that has no archive, the desktop's folder chooser (when
// there is one) may give another. Remembered as the editor remembers it.
fs::path studioFolder(const StudioRequest& request, const start::Environment& environment, const ToolIo& io) {
    std::optional<fs::path> given;
    if (request.folder) {
        const start::GivenPath named = start::folderOfPath(*request.folder);
        if (!named.refusal.empty()) throw UsageError(named.refusal);
        given = named.folder;
    }
    std::error_code error;
    const fs::path current = fs::current_path(error);
    fs::path folder = start::decide(environment, current, given, false).folder;
    if (!start::holdsArchive(folder) && !given) {
        const auto chooser = start::FolderChooser::find();
        if (chooser.available()) {
            if (auto chosen = chooser.choose("Choose the folder of " + std::string(kArchiveName), folder)) {
                folder = *chosen;
            }
        }
    }
    if (!start::holdsArchive(folder)) {
        if (const auto misnamed = start::archiveOfOtherCase(folder))
            throw ToolError(folder, start::renameAdvice(*misnamed));
        throw ToolError(folder, "has no " + std::string(kArchiveName) +
                                    ": name the folder that holds the game's archive (vexo-tool demo FOLDER/" +
                                    std::string(kArchiveName) + " makes a demo archive to try)");
    }
    folder = fs::absolute(folder, error);
    try {
        start::rememberFolder(environment, folder);
    } catch (const std::exception& failure) {
        io.err << "vexo-tool: warning: cannot remember the folder: " << failure.what() << "\n";
    }
    return folder;
}

// The page: the folder named, else the one installed with the program (the
// zip's studio\ beside vexo-tool.exe, or share/vexo/studio beside bin/).
fs::path pageFolder(const StudioRequest& request, const start::Environment& environment) {
    if (!request.page.empty()) return request.page;
    const fs::path program = environment.programFolder;
    for (const fs::path& candidate : {program / "studio", program.parent_path() / "share" / "vexo" / "studio"}) {
        std::error_code error;
        if (fs::is_regular_file(candidate / "index.html", error)) return candidate;
    }
    throw ToolError(program.parent_path() / "share" / "vexo" / "studio",
                    "holds no studio page; this vexo-tool was installed without it (--page FOLDER names one)");
}

class HeldElsewhere : public std::exception {};

class RefuseToWait : public LockWaiter {
public:
    void waitForLock(LockAttempt&) override { throw HeldElsewhere{}; }
};

// One studio a folder: the one running holds a lock on a file of its own in
// the state folder (named by a CRC-32 of the folder's name) and has written
// its address beside it, for this user's eyes only.
class FolderClaim {
public:
    FolderClaim(const start::Environment& environment, const fs::path& folder) {
        const fs::path states = environment.stateHome / "vexo" / "studio";
        std::error_code error;
        fs::create_directories(states, error);
        fs::permissions(states, fs::perms::owner_all, fs::perm_options::replace, error);
        const std::string name = fs::weakly_canonical(folder, error).string();
        const std::uint32_t crc = crc32Of({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
        const std::string stem = std::string("studio-") + hex;
        address_ = states / (stem + ".address");
        files_ = std::make_unique<FileServices>(states);
        files_->setLockWaiter(&refuse_);
        files_->openArchive(stem + ".lock", kLockFile, FileServices::Access::readWrite);
        try {
            files_->lockArchive(kLockFile, FileServices::Lock::exclusive);
            claimed_ = true;
        } catch (const HeldElsewhere&) {
            files_.reset();
        }
    }

    bool claimed() const { return claimed_; }
    void publish(const std::string& address) const {
        writeOutputFile(address_, {reinterpret_cast<const std::uint8_t*>(address.data()), address.size()});
        std::error_code error;
        fs::permissions(address_, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    }
    std::string published() const {
        try {
            const std::vector<std::uint8_t> bytes = readInputFile(address_, 4096, "too long");
            return {bytes.begin(), bytes.end()};
        } catch (const std::exception&) {
            return {};
        }
    }
    ~FolderClaim() {
        if (claimed_) {
            std::error_code error;
            fs::remove(address_, error);
        }
    }

private:
    static constexpr int kLockFile = 1;
    RefuseToWait refuse_;
    std::unique_ptr<FileServices> files_;
    fs::path address_;
    bool claimed_ = false;
};

void open(const std::string& address, const StudioRequest& request, const ToolIo& io) {
    if (!request.openBrowser) return;
    std::string failure;
    if (!openInBrowser(address, failure)) {
        io.err << "vexo-tool: no browser opened (" << failure << "): open the address above in one\n";
    }
}

}  // namespace

int serveStudio(const StudioRequest& request, const ToolIo& io, const MakeStudioHandler& make) {
    // Before any thread: Ctrl+C is this thread's to take.
    StopRequest stop;
    const auto environment = start::Environment::fromProcess();
    const fs::path folder = studioFolder(request, environment, io);
    const fs::path archive = folder / kArchiveName;
    FolderClaim claim(environment, folder);
    if (!claim.claimed()) {
        const std::string address = claim.published();
        if (address.empty()) throw ToolError(folder, "a studio is starting on it; try again in a moment");
        io.out << "A studio already runs on " << archive.string() << ": " << address << "\n" << std::flush;
        open(address, request, io);
        return 0;
    }
    const PageFiles page(pageFolder(request, environment));
    std::unique_ptr<StudioHandler> handler = make(archive);
    PageServer server(page, *handler, request.port);
    const std::string address = server.guard().address();
    claim.publish(address);
    server.start();
    io.out << "Vexo studio on " << archive.string() << ": " << address << "\n"
           << "(only this address opens it; Ctrl+C ends the studio)\n"
           << std::flush;
    open(address, request, io);
    if (request.endWithPage > 0) {
        // A look now and then, asleep in between: no page for that long ends it.
        const int gone = request.endWithPage;
        while (!stop.waitFor(std::clamp(gone / 4, 1, 15))) {
            if (server.secondsSinceCall() >= gone) {
                io.out << "No page has called for "
                       << (gone % 60 == 0 ? std::to_string(gone / 60) + (gone == 60 ? " minute" : " minutes")
                                          : std::to_string(gone) + (gone == 1 ? " second" : " seconds"))
                       << ": ";
                break;
            }
        }
    } else {
        stop.wait();
    }
    server.stop();
    io.out << "Studio ended\n" << std::flush;
    return 0;
}

}  // namespace vexo
