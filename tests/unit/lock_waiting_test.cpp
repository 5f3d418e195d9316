// The wait for a lock another program holds: reported where the caller says,
// and only for as long as the caller says.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/vexo_tool.hpp"
#include "pictures/portrait_image.hpp"
#include "studio_api/studio_api.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::generatedRecords;
using testing::randomRecord;
using testing::recordOf;
using testing::TempFolder;

// An exclusive lock on a file as another program would hold it, until released.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& file) : fd_(::open(file.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << file;
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << file;
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// A write that waits for the lock after an earlier runTool in the same
// process, whose streams are gone by then: the wait is told where this write
// says, once, and nowhere else. (When runTool left its error stream in a
// global waiter, this wait wrote into the freed stream and crashed.)
TEST(LockWaiting, AWaitAfterRunToolIsToldOnlyWhereItsCallerSays) {
    TempFolder folder;
    testing::writeArchive(folder, generatedRecords());
    const auto archive = folder / "kaodata.dat";
    {
        auto out = std::make_unique<std::ostringstream>();
        auto err = std::make_unique<std::ostringstream>();
        ASSERT_EQ(runTool({"check", archive.string()}, *out, *err), 0) << err->str();
    }
    HeldLock lock(archive);
    std::vector<std::string> told;
    // Told at once (no quiet wait), the holder lets go: no sleep anywhere.
    const LockWaiting waiting{[&](const std::string& message) {
                                  told.push_back(message);
                                  lock.release();
                              },
                              false, std::chrono::milliseconds(0)};
    writeArchiveRecord(waiting, archive, 5, randomRecord(99));
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 5), randomRecord(99));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().rfind("kaodata.dat: waiting for another program", 0), 0u) << told.front();
}

// Without a place to tell it the wait is silent; with noWait it fails at
// once, naming the archive, and nothing is written.
TEST(LockWaiting, NoWaitFailsAtOnceAndWritesNothing) {
    TempFolder folder;
    const std::string before = testing::writeArchive(folder, generatedRecords());
    const auto archive = folder / "kaodata.dat";
    const HeldLock lock(archive);
    try {
        writeArchiveRecord(LockWaiting{{}, true}, archive, 5, randomRecord(99));
        FAIL() << "wrote while another program held the lock";
    } catch (const ToolError& error) {
        EXPECT_NE(std::string(error.what()).find("kaodata.dat: is locked by another program"), std::string::npos)
            << error.what();
        EXPECT_NE(std::string(error.what()).find("; not waiting (--no-wait)"), std::string::npos) << error.what();
    }
    EXPECT_EQ(folder.read("kaodata.dat"), before);
    EXPECT_FALSE(folder.exists("kaodata.dat.history"));
}

// A studio's call waits as its context says: the wait is told to the
// caller and said in the answer; with noWait the call fails at once as an
// operation's failure, and nothing is written.
TEST(LockWaiting, AStudioCallTellsItsWaitToItsCallerAndInItsAnswer) {
    TempFolder folder;
    const std::string before = testing::writeArchive(folder, generatedRecords());
    writeIndexedPng(folder / "face.png", portraitImage(randomRecord(4)));
    ApiContext context;
    context.archive = folder / "kaodata.dat";
    context.folder = folder.path();
    {
        HeldLock lock(context.archive);
        context.lock = LockWaiting{{}, true};
        const std::string refused = callOperation("import", R"({"records": 4, "picture": "face.png"})", context);
        EXPECT_NE(refused.find("is locked by another program"), std::string::npos) << refused;
        EXPECT_NE(refused.find("\"usage\": false"), std::string::npos) << refused;
        EXPECT_EQ(folder.read("kaodata.dat"), before);

        std::vector<std::string> told;
        context.lock = LockWaiting{[&](const std::string& message) {
                                       told.push_back(message);
                                       lock.release();
                                   },
                                   false, std::chrono::milliseconds(0)};
        const std::string answer = callOperation("import", R"({"records": 4, "picture": "face.png"})", context);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told.front().rfind("kaodata.dat: waiting for another program", 0), 0u) << told.front();
        EXPECT_NE(answer.find("\"waited\": \"" + told.front() + "\""), std::string::npos) << answer;
    }
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 4), randomRecord(4));
}

}  // namespace
}  // namespace vexo
