// The start's state file as a FIFO or a folder: neither read nor written
// through (a FIFO would hold the start until something opened its other end),
// but forgotten, and replaced by a regular file once a folder is remembered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "start/archive_start.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Runs `step`, which is not to wait on `fifo`. Should it still run after a
// generous deadline, the test fails and the FIFO's other end is opened and
// closed at once, which lets a blocked open go on (and a write then fail).
template <class Step>
void withoutWaitingOn(const fs::path& fifo, Step step) {
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        done.get();
        return;
    }
    ADD_FAILURE() << "waited on the FIFO " << fifo;
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    const int end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (end >= 0) ::close(end);
    done.wait();
    ::signal(SIGPIPE, previous);
}

TEST(LastFolder, AFifoOrAFolderIsForgottenAndReplacedWithoutWaiting) {
    vexo::testing::TempFolder root;
    vexo::start::Environment environment;
    environment.home = root / "home";
    environment.stateHome = root / "state";
    environment.demoFolder = root / "demo";
    fs::create_directories(root / "game");
    root.write("game/kaodata.dat", std::string(1920 * 307, '\0'));
    const auto game = fs::weakly_canonical(root / "game");
    const auto file = vexo::start::lastFolderFile(environment);
    fs::create_directories(file.parent_path());

    const auto makeFifo = [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); };
    const auto makeFolder = [&] { fs::create_directory(file); };
    for (const auto& make : {std::function<void()>(makeFifo), std::function<void()>(makeFolder)}) {
        make();
        std::optional<fs::path> remembered = fs::path("unset");
        withoutWaitingOn(file, [&] { remembered = vexo::start::rememberedFolder(environment); });
        EXPECT_EQ(remembered, std::nullopt);
        EXPECT_FALSE(fs::exists(fs::symlink_status(file)));

        // Where nothing asked first (the current folder held an archive).
        make();
        withoutWaitingOn(file, [&] { vexo::start::rememberFolder(environment, game); });
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(root.read("state/vexo/last-folder"), game.string() + "\n");
        fs::remove(file);
    }
}

}  // namespace
