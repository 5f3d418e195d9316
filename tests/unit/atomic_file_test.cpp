#include "shell/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "shell/sys_calls.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::TempFolder;
using Step = FileWriteError::Step;
namespace fs = std::filesystem;

std::set<std::string> namesIn(const TempFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    return names;
}

void writeWhole(const fs::path& target, const std::string& text, AtomicFile::Publish publish = AtomicFile::Publish::replace) {
    AtomicFile file(target, publish);
    file.write(text);
    file.commit();
}

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

// Makes every unnamed-file request fail as on a file system without them, so
// the named temporary file is used; optionally fails the nth other call too.
class WithoutUnnamedFiles : public sys::FaultHook {
public:
    explicit WithoutUnnamedFiles(int failNth = 0, int error = 0)
        : failNth_(failNth), error_(error), previous_(sys::installFaultHook(this)) {}
    ~WithoutUnnamedFiles() override { sys::installFaultHook(previous_); }

    int errorFor(sys::Call call) override {
        if (call == sys::Call::openUnnamed) return EOPNOTSUPP;
        return ++calls_ == failNth_ ? error_ : 0;
    }
    bool fired() const { return calls_ >= failNth_; }

private:
    int failNth_;
    int error_;
    int calls_ = 0;
    sys::FaultHook* previous_;
};

TEST(AtomicFile, ReplacesWholeKeepingTheModeAndLeavesNothingElse) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        folder.write("sip.dat", std::string(5000, 'x'));
        fs::permissions(folder / "sip.dat", fs::perms(0640));
        {
            std::optional<WithoutUnnamedFiles> named;
            if (!unnamed) named.emplace();
            AtomicFile file(folder / "sip.dat");
            file.write("NEW");
            EXPECT_EQ(folder.read("sip.dat"), std::string(5000, 'x')) << "the old file stays until the commit";
            EXPECT_EQ(namesIn(folder).size(), unnamed ? 1u : 2u) << "an unnamed file has no name yet";
            file.commit();
            writeWhole(folder / "new.dat", "fresh");
        }
        EXPECT_EQ(folder.read("sip.dat"), "NEW");
        EXPECT_EQ(permissionsOf(folder / "sip.dat"), fs::perms(0640));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(permissionsOf(folder / "new.dat"), fs::perms(0666 & ~mask));
        EXPECT_EQ(namesIn(folder), (std::set<std::string>{"new.dat", "sip.dat"})) << unnamed;
    }
}

TEST(AtomicFile, WithoutACommitTheOldFileStaysAndNothingIsLeft) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        folder.write("bin.dat", "OLD");
        {
            std::optional<WithoutUnnamedFiles> named;
            if (!unnamed) named.emplace();
            AtomicFile file(folder / "bin.dat");
            file.write("NEW");
        }
        EXPECT_EQ(folder.read("bin.dat"), "OLD");
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"});
    }
}

TEST(AtomicFile, AKilledWriterLeavesNoTemporaryFile) {
    TempFolder folder;
    folder.write("out.png", "OLD");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFile file(folder / "out.png");
        file.write(std::string(1 << 20, 'n'));
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.png"});
    EXPECT_EQ(folder.read("out.png"), "OLD");
}

TEST(AtomicFile, SymbolicLinksAreFollowedAndKept) {
    TempFolder folder;
    fs::create_directories(folder / "links");
    fs::create_directories(folder / "data");
    folder.write("data/real.png", "OLD");
    // out.png -> links/hop -> ../data/real.png, each relative to its own link's folder.
    fs::create_symlink("links/hop", folder / "out.png");
    fs::create_symlink("../data/real.png", folder / "links" / "hop");
    fs::create_symlink("data/later.png", folder / "dangling.png");
    fs::create_symlink("loop2", folder / "loop1");
    fs::create_symlink("loop1", folder / "loop2");

    writeWhole(folder / "out.png", "NEW");
    writeWhole(folder / "dangling.png", "MADE");

    EXPECT_TRUE(fs::is_symlink(folder / "out.png"));
    EXPECT_TRUE(fs::is_symlink(folder / "links" / "hop"));
    EXPECT_EQ(folder.read("data/real.png"), "NEW");
    EXPECT_TRUE(fs::is_symlink(folder / "dangling.png"));
    EXPECT_EQ(folder.read("data/later.png"), "MADE");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"data", "dangling.png", "links", "loop1", "loop2", "out.png"}));
    try {
        writeWhole(folder / "loop1", "x");
        ADD_FAILURE() << "a link loop was written";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.error, ELOOP);
    }
}

TEST(AtomicFile, FifosAndDevicesAreWrittenThroughNeverRenamedOver) {
    TempFolder folder;
    const fs::path fifo = folder / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    writeWhole(fifo, "THROUGH THE PIPE");
    reader.join();
    EXPECT_EQ(received, "THROUGH THE PIPE");
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_symlink("/dev/null", folder / "null.png");
    writeWhole(folder / "null.png", "gone");
    EXPECT_TRUE(fs::is_symlink(folder / "null.png"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"null.png", "pipe.png"}));
}

// Fails every call of one kind with one error.
class FailEvery : public sys::FaultHook {
public:
    FailEvery(sys::Call call, int error) : call_(call), error_(error), previous_(sys::installFaultHook(this)) {}
    ~FailEvery() override { sys::installFaultHook(previous_); }
    int errorFor(sys::Call call) override { return call == call_ ? error_ : 0; }

private:
    sys::Call call_;
    int error_;
    sys::FaultHook* previous_;
};

TEST(AtomicFile, CreateNewWithoutNoReplaceRenamesFallsBackOnAHardLink) {
    TempFolder folder;
    folder.write("taken.dat", "keep");
    FailEvery noReplace(sys::Call::renameat, EINVAL);
    writeWhole(folder / "kaodata.dat", "demo", AtomicFile::Publish::createNew);
    EXPECT_THROW(writeWhole(folder / "taken.dat", "demo", AtomicFile::Publish::createNew), FileWriteError);
    EXPECT_EQ(folder.read("kaodata.dat"), "demo");
    EXPECT_EQ(folder.read("taken.dat"), "keep");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"kaodata.dat", "taken.dat"}));
}

TEST(AtomicFile, CreateNewRefusesANameTakenMeanwhileAndLeavesIt) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        {
            std::optional<WithoutUnnamedFiles> named;
            if (!unnamed) named.emplace();
            AtomicFile file(folder / "kaodata.dat", AtomicFile::Publish::createNew);
            file.write(std::string(10, '\1'));
            folder.write("kaodata.dat", "someone else's");
            try {
                file.commit();
                ADD_FAILURE() << "an existing file was replaced";
            } catch (const FileWriteError& error) {
                EXPECT_EQ(error.step, Step::publish);
                EXPECT_EQ(error.error, EEXIST);
            }
        }
        EXPECT_EQ(folder.read("kaodata.dat"), "someone else's");
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"kaodata.dat"}) << unnamed;
        writeWhole(folder / "fresh.dat", "new", AtomicFile::Publish::createNew);
        EXPECT_EQ(folder.read("fresh.dat"), "new");
    }
}

// Fails each system call of one replacement in turn: every failure is
// reported, the target is then old or new but whole, and nothing else is left.
TEST(AtomicFile, AFailureAtAnyCallLeavesTheTargetWholeAndNoTemporary) {
    for (const bool unnamed : {true, false}) {
        std::set<Step> failedSteps;
        for (int nth = 1;; ++nth) {
            TempFolder folder;
            folder.write("sip.dat", "OLD");
            bool fired = false;
            try {
                if (unnamed) {
                    sys::FailNthCall fault(nth, ENOSPC);
                    writeWhole(folder / "sip.dat", "NEW");
                    fired = fault.fired();
                } else {
                    WithoutUnnamedFiles fault(nth, ENOSPC);
                    writeWhole(folder / "sip.dat", "NEW");
                    fired = fault.fired();
                }
                // A failing close of the folder after the commit cannot be reported.
                EXPECT_EQ(folder.read("sip.dat"), "NEW");
            } catch (const FileWriteError& error) {
                fired = true;
                EXPECT_EQ(error.error, ENOSPC);
                failedSteps.insert(error.step);
                const std::string left = folder.read("sip.dat");
                EXPECT_EQ(left, error.step == Step::flushFolder ? "NEW" : "OLD") << "call " << nth;
            }
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"}) << "call " << nth << " unnamed " << unnamed;
            if (!fired) break;
        }
        EXPECT_EQ(failedSteps, (std::set<Step>{Step::create, Step::setMode, Step::write, Step::flush, Step::publish,
                                               Step::flushFolder}))
            << unnamed;
    }
}

}  // namespace
}  // namespace vexo
