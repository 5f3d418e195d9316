// The editor in a web page: the working folder in the browser's storage
// (IndexedDB), the menu cycle on the page's canvas.
#include <emscripten.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "menu/main_menu.hpp"
#include "platforms/browser/browser_platform.hpp"
#include "platforms/browser/studio.hpp"
#include "portrait/records/portrait_archive.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/screen/screen_services.hpp"

namespace {

constexpr const char* kWorkingFolder = "/work";
// The page's own files beside it (the archive as opened, what was stored when).
constexpr const char* kStudioFolder = "/studio";

// clang-format off
// Once this tab holds the archive (the page's Module.vexoClaim: one tab of the
// page at a time writes it), both folders are read from the browser's storage.
EM_ASYNC_JS(void, vexo_load_folder, (const char* folder, const char* studio), {
    const path = UTF8ToString(folder);
    for (const mounted of [path, UTF8ToString(studio)]) {
        FS.mkdir(mounted);
        FS.mount(IDBFS, {}, mounted);
    }
    if (Module["vexoClaim"]) await Module["vexoClaim"]();
    await new Promise(resolve => FS.syncfs(true, error => {
        if (error) {
            console.error("vexo: loading the working folder failed", error);
            Module["vexoLoadError"] = String(error);
        }
        resolve();
    }));
    Module["vexoFolderStamp"] = folderPath => {
        let newest = 0;
        const names = FS.readdir(folderPath);
        for (const name of names) {
            if (name === "." || name === "..") continue;
            const info = FS.stat(folderPath + "/" + name);
            newest = Math.max(newest, info.mtime.getTime(), info.ctime.getTime());
        }
        return newest + "/" + names.length;
    };
    Module["vexoStoredStamp"] = Module["vexoFolderStamp"](path);
    // The page's panels start once the program can answer them.
    if (Module["onVexoLoaded"]) setTimeout(Module["onVexoLoaded"], 0);
});

// The page's panels call the studio at this address.
EM_JS(void, vexo_studio_started, (void* studio), { Module["vexoStudio"] = studio; });

EM_JS(void, vexo_ended, (int status), {
    if (Module["onVexoEnded"]) Module["onVexoEnded"](status);
});
// clang-format on

}  // namespace

int main() {
    // It outlives the editor: the panels go on after Quit.
    auto* studio = new vexo::Studio;
    studio->setArchive(std::filesystem::path(kWorkingFolder) / vexo::kArchiveName,
                       std::filesystem::path(kStudioFolder) / "opened.dat");
    vexo_studio_started(studio);
    vexo_load_folder(kWorkingFolder, kStudioFolder);
    std::error_code ignored;
    std::filesystem::current_path(kWorkingFolder, ignored);
    vexo::BrowserPlatform platform(kWorkingFolder);
    vexo::ScreenServices services(platform, kWorkingFolder);
    studio->attach(services, platform);
    int status = 0;
    try {
        vexo::MainMenu(services).run();
    } catch (const vexo::FatalError& error) {
        std::cerr << "vexo: " << error.what() << '\n';
        services.reportFatal(error);
        status = 1;
    }
    platform.close();
    studio->ended();
    vexo_ended(status);
    return status;
}
