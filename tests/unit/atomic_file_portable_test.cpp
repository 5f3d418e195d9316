// AtomicFile as every system runs it (also under Wine, tests/windows/): the
// hidden-name loop, the later flush and the look for leftovers, whose code
// both systems share. atomic_file_test.cpp tests what only POSIX systems have.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "shell/files/atomic_file.hpp"
#include "shell/files/file_services.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::FailNthCall;
using testing::TempFolder;
namespace fs = std::filesystem;

std::set<std::string> namesIn(const TempFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    return names;
}

// The first `taken` creations of a hidden name find it taken, as if another
// writer had made it; no unnamed file, where the system has them.
class TakenNames : public sys::FaultHook {
public:
    explicit TakenNames(int taken) : left_(taken), previous_(sys::installFaultHook(this)) {}
    ~TakenNames() override { sys::installFaultHook(previous_); }
    TakenNames(const TakenNames&) = delete;
    TakenNames& operator=(const TakenNames&) = delete;

    int errorFor(sys::Call call) override {
        if (call == sys::Call::openUnnamed) return EOPNOTSUPP;
        if (call != sys::Call::openat || left_ == 0) return 0;
        --left_;
        return EEXIST;
    }

private:
    int left_;
    sys::FaultHook* previous_;
};

TEST(AtomicFileOnEverySystem, TakenHiddenNamesArePassedOverUntilAHundredAreTaken) {
    for (const int taken : {1, 99, 100}) {
        TempFolder folder;
        folder.write("sip.dat", "OLD");
        try {
            TakenNames names(taken);
            AtomicFile file(folder / "sip.dat");
            file.write("NEW");
            file.commit();
            EXPECT_LT(taken, 100) << "a hundred names taken were passed over";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(taken, 100) << error.what();
            EXPECT_EQ(error.step, FileWriteError::Step::create);
            EXPECT_EQ(error.error, EEXIST);
        }
        EXPECT_EQ(folder.read("sip.dat"), taken < 100 ? "NEW" : "OLD") << taken;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"}) << taken;
    }
}

// Each call of a replacement flushed later (as the working files are) failed
// in turn: the failure is reported, unless it is only housekeeping left to
// the destructor; the file is old or new and whole, new once its commit
// returned, and nothing else is left.
TEST(AtomicFileOnEverySystem, AFailureAtAnyCallOfALaterFlushLeavesOneWholeFile) {
    for (int nth = 1;; ++nth) {
        TempFolder folder;
        folder.write("bin.dat", "OLD");
        bool fired = false;
        bool committed = false;
        bool reported = false;
        {
            FailNthCall failing(nth, EIO);
            try {
                AtomicFile file(folder / "bin.dat", AtomicFile::Publish::replace, AtomicFile::Flush::later);
                file.write("NEW");
                file.commit();
                committed = true;
                EXPECT_EQ(folder.read("bin.dat"), "NEW") << "call " << nth;
                file.flush();
            } catch (const FileWriteError& error) {
                reported = true;
                EXPECT_EQ(error.error, EIO) << "call " << nth;
            }
            fired = failing.fired();
            if (fired && !reported) {
                // The removal of the old file, tried again, or the folder's close.
                const sys::Call call = failing.failedCall();
                EXPECT_TRUE(call == sys::Call::unlinkat || call == sys::Call::close) << "call " << nth;
            }
        }
        const std::string content = folder.read("bin.dat");
        EXPECT_TRUE(content == "NEW" || (!committed && content == "OLD")) << "call " << nth << ": " << content;
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"}) << "call " << nth;
        if (!fired) {
            EXPECT_EQ(content, "NEW");
            EXPECT_GT(nth, 3) << "a replacement makes a few calls";
            break;
        }
    }
}

// The editor writes its working files again and again: the first write of
// each looks for what killed writers left beside it, later ones of the same
// FileServices do not, and a writer of its own looks again.
TEST(AtomicFileOnEverySystem, WorkingFilesLookForLeftoversOnceAFile) {
    TempFolder folder;
    // A process id no process has, here or on Windows (whose ids are multiples of four).
    const std::string leftover = ".sip.dat.2147483646.abcdef";
    const auto writeWorkingFile = [&](FileServices& files, const std::string& text) {
        files.openForWriting("sip.dat", 1);
        files.writeText(1, text);
        files.closeFile(1);
        files.flushWorkingFiles();
    };
    FileServices editor(folder.path());
    folder.write(leftover, "x");
    writeWorkingFile(editor, "0A");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"});
    folder.write(leftover, "x");
    writeWorkingFile(editor, "0B");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"sip.dat", leftover}));
    FileServices other(folder.path());
    writeWorkingFile(other, "0C");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"});
    EXPECT_EQ(folder.read("sip.dat"), "0C");
}

}  // namespace
}  // namespace vexo
