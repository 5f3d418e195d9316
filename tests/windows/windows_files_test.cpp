// The file layer on Windows (run under Wine by tests/windows/run.sh): what
// the port must handle that POSIX systems do not show.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "shell/files/atomic_file.hpp"
#include "shell/files/fatal_error.hpp"
#include "shell/files/file_services.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::FailNthCall;
using testing::fatalMessageOf;
using testing::TempFolder;
namespace fs = std::filesystem;

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string contentsOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const fs::path& target, const std::string& text,
                AtomicFile::Publish publish = AtomicFile::Publish::replace) {
    AtomicFile file(target, publish);
    file.write(text);
    file.commit();
}

TEST(WindowsFiles, BytesAreWrittenAndReadAsTheyAre) {
    TempFolder folder;
    const std::string bytes = "\n\n\r\n\x1a\n";  // line ends and the old end-of-file mark
    writeWhole(folder / "bin.dat", bytes);
    EXPECT_EQ(fs::file_size(folder / "bin.dat"), bytes.size());
    EXPECT_EQ(contentsOf(folder / "bin.dat"), bytes);

    FileServices files(folder.path());
    files.openArchive("kaodata.dat", 1);
    const std::vector<std::uint8_t> record{0x0A, 0x0D, 0x1A, 0x0A};
    files.writeBytesAt(1, 3, record);
    std::vector<std::uint8_t> back(4);
    files.readBytesAt(1, 3, back);
    EXPECT_EQ(back, record);
    EXPECT_EQ(files.archiveLength(1), 6);
    files.closeFile(1);
    EXPECT_EQ(contentsOf(folder / "kaodata.dat"), std::string("\0\0\n\r\x1a\n", 6));
}

// Windows replaces no file that is open anywhere: the replacement fails as
// refused, the old file stays whole, nothing is left; once closed, it works.
TEST(WindowsFiles, AFileOpenElsewhereIsNotReplacedAndStaysWhole) {
    TempFolder folder;
    folder.write("sip.dat", "OLD");
    {
        FileServices files(folder.path());
        files.openForReading("sip.dat", 1);
        try {
            writeWhole(folder / "sip.dat", "NEW");
            FAIL() << "a file open elsewhere was replaced";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.step, FileWriteError::Step::publish);
            EXPECT_EQ(error.error, EACCES);
        }
        EXPECT_EQ(folder.read("sip.dat"), "OLD");
        EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"sip.dat"}));
    }
    writeWhole(folder / "sip.dat", "NEW");
    EXPECT_EQ(folder.read("sip.dat"), "NEW");
}

// A working file written again before the first write was flushed: the
// first is closed already, so the second replaces it.
TEST(WindowsFiles, WorkingFilesAreInPlaceAtOnceAndWrittenAgainBeforeTheirFlush) {
    TempFolder folder;
    FileServices files(folder.path());
    for (const std::string text : {"0A0B", "0C0D"}) {
        files.openForWriting("sip.dat", 1);
        files.writeText(1, text);
        files.closeFile(1);
        EXPECT_EQ(folder.read("sip.dat"), text);
    }
    files.flushWorkingFiles();
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"sip.dat"}));
}

TEST(WindowsFiles, NamesOutsideTheAnsiCodePage) {
    TempFolder folder;
    const fs::path inside = folder.path() / fs::path(u8"フォルダ");
    fs::create_directory(inside);
    // A narrow UTF-8 name, as every name of the programs is.
    const std::string name = (inside / "顔-12.png").string();
    writeWhole(name, "PNG");
    EXPECT_TRUE(fs::exists(inside / fs::path(u8"顔-12.png")));
    EXPECT_EQ(::GetFileAttributesW(L"\u9854-12.png"), INVALID_FILE_ATTRIBUTES) << "not in the working folder";
    EXPECT_NE(::GetFileAttributesW((inside.wstring() + L"\\\u9854-12.png").c_str()), INVALID_FILE_ATTRIBUTES);

    FileServices files(inside.string());
    files.openForReading("顔-12.png", 1);
    EXPECT_EQ(files.readItem(1), "PNG");
}

TEST(WindowsFiles, ANewFileNeverReplacesOne) {
    TempFolder folder;
    folder.write("kaodata.dat", "THEIRS");
    try {
        writeWhole(folder / "kaodata.dat", "OURS", AtomicFile::Publish::createNew);
        FAIL() << "an existing name was replaced";
    } catch (const FileWriteError& error) {
        EXPECT_EQ(error.step, FileWriteError::Step::publish);
        EXPECT_EQ(error.error, EEXIST);
    }
    EXPECT_EQ(folder.read("kaodata.dat"), "THEIRS");
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"kaodata.dat"}));
}

// A batch's files are in place once each commit returns (the rename is
// written through), and its folders have nothing left to flush.
TEST(WindowsFiles, ABatchIsInPlaceFileByFile) {
    TempFolder folder;
    folder.write("2.png", "OLD");
    FolderFlushes folders;
    for (const auto& [name, publish] :
         {std::pair{"1.png", AtomicFile::Publish::createNew}, std::pair{"2.png", AtomicFile::Publish::replace}}) {
        AtomicFile file(folder / name, publish);
        file.write(std::string(name));
        file.commit(folders);
        EXPECT_EQ(folder.read(name), name);
    }
    folders.flush();
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"1.png", "2.png"}));
}

// Every call of a replacement failing in turn: the failure is reported, the
// file is the old one whole until the rename and the new one whole after it,
// and nothing is left beside it.
TEST(WindowsFiles, AnyFailedCallIsReportedAndLeavesOneWholeFileOnly) {
    TempFolder folder;
    for (int nth = 1;; ++nth) {
        folder.write("bin.dat", "OLD");
        FailNthCall failing(nth, EIO);
        bool reported = false;
        try {
            writeWhole(folder / "bin.dat", "NEW");
        } catch (const FileWriteError& error) {
            reported = true;
            EXPECT_EQ(error.error, EIO);
        }
        if (!failing.fired()) {
            EXPECT_FALSE(reported);
            EXPECT_GT(nth, 3) << "a replacement makes a few calls";
            break;
        }
        EXPECT_TRUE(reported) << "call " << nth;
        // The one close comes after the rename.
        const std::string expected = failing.failedCall() == sys::Call::close ? "NEW" : "OLD";
        EXPECT_EQ(folder.read("bin.dat"), expected) << "call " << nth;
        EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"bin.dat"})) << "call " << nth;
    }
    EXPECT_EQ(folder.read("bin.dat"), "NEW");
}

TEST(WindowsFiles, LeftoversOfEndedWritersGoThoseOfLiveOnesStay) {
    TempFolder folder;
    folder.write("kaodata.dat", "OLD");
    // A process id that no process has (ids are multiples of four), and this one's.
    const std::string ended = ".kaodata.dat.4294967290.abcdef";
    const std::string live = ".kaodata.dat." + std::to_string(::GetCurrentProcessId()) + ".abcdef";
    folder.write(ended, "x");
    folder.write(live, "x");
    writeWhole(folder / "kaodata.dat", "NEW");
    EXPECT_EQ(namesIn(folder.path()), (std::set<std::string>{"kaodata.dat", live}));
}

TEST(WindowsFiles, AReadOnlyFileIsRefused) {
    TempFolder folder;
    folder.write("sip.dat", "x");
    ASSERT_NE(::SetFileAttributesW((folder / "sip.dat").c_str(), FILE_ATTRIBUTE_READONLY), 0);
    FileServices files(folder.path());
    EXPECT_EQ(fatalMessageOf([&] { files.openForWriting("sip.dat", 1); }), "Permission denied");
    ::SetFileAttributesW((folder / "sip.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(folder.read("sip.dat"), "x");
}

TEST(WindowsFiles, ErrorsOfTheSystemGiveTheFixedMessages) {
    TempFolder folder;
    FileServices files(folder.path());
    EXPECT_EQ(fatalMessageOf([&] { files.openForReading("missing.dat", 1); }), "File not found");
    EXPECT_EQ(fatalMessageOf([&] { files.openForReading("no-folder/sip.dat", 1); }), "Path not found");
    fs::create_directory(folder / "a-folder");
    EXPECT_EQ(fatalMessageOf([&] { files.openForWriting("a-folder", 1); }), "Permission denied");
}

// The lock is one byte far past the end: a second holder is refused, while
// every record stays readable and writable by others (Windows' locks are
// mandatory; Wine does not enforce that, so this shows the refusal only).
TEST(WindowsFiles, TheArchiveLockRefusesASecondHolderNotTheRecords) {
    TempFolder folder;
    folder.write("kaodata.dat", std::string(1920, 'r'));
    FileServices holder(folder.path());
    holder.openArchive("kaodata.dat", 1);
    holder.lockArchive(1, FileServices::Lock::exclusive);

    const int other = sys::open((folder / "kaodata.dat").c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(sys::flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(sys::flock(other, LOCK_SH | LOCK_NB), -1);
    char byte = 0;
    EXPECT_EQ(sys::pread(other, &byte, 1, 1919), 1);
    EXPECT_EQ(byte, 'r');
    EXPECT_EQ(sys::pwrite(other, "w", 1, 0), 1);

    holder.closeFile(1);
    EXPECT_EQ(sys::flock(other, LOCK_EX | LOCK_NB), 0) << "closing lets go of the lock";
    EXPECT_EQ(sys::flock(other, LOCK_SH | LOCK_NB), 0) << "a lock taken again is converted";
    sys::close(other);
}

TEST(WindowsFiles, SharedLocksShareAndTheArchiveGrowsAndShrinks) {
    TempFolder folder;
    FileServices first(folder.path());
    FileServices second(folder.path());
    first.openArchive("kaodata.dat", 1);
    second.openArchive("kaodata.dat", 1);
    first.lockArchive(1, FileServices::Lock::shared);
    second.lockArchive(1, FileServices::Lock::shared);
    first.writeByteAt(1, 5000, 7);
    EXPECT_EQ(second.archiveLength(1), 5000);
    EXPECT_EQ(second.readByteAt(1, 5000), 7);
    EXPECT_EQ(second.readByteAt(1, 6000), 0) << "past the end reads as 0";
    first.setFileLength(1, 100);
    EXPECT_EQ(second.archiveLength(1), 100);
}

// Two names of one file are one file (the volume's serial number and the
// file's index, where Windows' own stat says 0 for every file); two files are
// two, and a history that is the archive under another name is refused.
TEST(WindowsFiles, TwoNamesOfOneFileAreTheSameFile) {
    TempFolder folder;
    folder.write("kaodata.dat", std::string(1920, 'a'));
    folder.write("other.dat", std::string(1920, 'a'));
    fs::create_hard_link(folder / "kaodata.dat", folder / "kaodata.dat.history");
    sys::FileIdentity archive;
    sys::FileIdentity history;
    sys::FileIdentity other;
    ASSERT_EQ(sys::identityOf(folder / "kaodata.dat", archive), 0);
    ASSERT_EQ(sys::identityOf(folder / "kaodata.dat.history", history), 0);
    ASSERT_EQ(sys::identityOf(folder / "other.dat", other), 0);
    EXPECT_EQ(archive, history);
    EXPECT_NE(archive, other);
    EXPECT_TRUE(archive.regular);
    EXPECT_NE(archive.inode, 0u);

    FileServices files(folder.path());
    files.openArchive("kaodata.dat", 1);
    const FileServices::Identity open = files.identityOf(1);
    EXPECT_EQ(open.device, archive.device);
    EXPECT_EQ(open.inode, archive.inode);
    sys::FileIdentity missing;
    EXPECT_EQ(sys::identityOf(folder / "missing.dat", missing), ENOENT);
}

}  // namespace
}  // namespace vexo
