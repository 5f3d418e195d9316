/*
 * Exercises reading items, replacing working files, byte access to the archive and the fatal
 * messages that failures turn into. Items are read both straight from strings and through numbered
 * files, so parsing can be checked apart from opening and buffering. Writes to a working file show
 * up under its name only at closeFile, and flushWorkingFiles later makes them durable, while the
 * archive is changed byte by byte and flushed as it closes. Most cases use a TempFolder of their
 * own; hooks on the system calls inject errors or count flushes, and last only as long as the
 * object that installs them.
 */
#include "shell/files/file_services.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "shell/files/fatal_error.hpp"
#include "shell/files/sys_calls.hpp"
#include "shell/files/text_items.hpp"
#include "tests/support/fault_hooks.hpp"
#include "tests/support/string_source.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/workspace.hpp"

namespace vexo {
namespace {

using testing::FailNthCall;
using testing::fatalMessageOf;
using testing::StringSource;
using testing::TempFolder;

// The end is asked for before each read because readItem past the end is fatal, not an empty
// result.
std::vector<std::string> readAllItems(FileServices& files, int number) {
    std::vector<std::string> items;
    while (!files.atEndOfFile(number)) items.push_back(files.readItem(number));
    return items;
}

// Needs the status check as well as atEnd: with only spaces left the source is not at its end, yet
// the next read finds no item. An empty text gives an empty list.
std::vector<std::string> itemsOf(const std::string& text) {
    StringSource source(text);
    std::vector<std::string> items;
    while (!atEnd(source)) {
        ItemRead item = readItem(source);
        if (item.status != ItemRead::Status::item) break;
        items.push_back(std::move(item.text));
    }
    return items;
}

TEST(FileServicesReadItem, QuotedUnquotedCommasAndLineEnds) {
    struct Case {
        const char* contents;
        std::vector<std::string> items;
    };
    // Quotes keep commas, and anything between the closing quote and the next separator is
    // dropped. Unquoted items lose their leading spaces but keep trailing ones: "   x y ," gives
    // "x y ". CR LF counts as one line end, so it yields no empty item between rows, whereas a
    // quoted empty string is an item.
    const Case cases[] = {
        {"\"0101\"\r\n\"11\"\r\n", {"0101", "11"}},
        {"ABC", {"ABC"}},
        {"ABC\r\n", {"ABC"}},
        {"a,b\r\nc", {"a", "b", "c"}},
        {"   x y ,  \"q,r\"  ,z", {"x y ", "q,r", "z"}},
        {"\"quoted\" trailing junk\r\nnext", {"quoted", "next"}},
        {"\"unterminated", {"unterminated"}},
        {"lf only\nsecond\n", {"lf only", "second"}},
        {"cr only\rsecond\r", {"cr only", "second"}},
        {"\"\"\r\n", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(itemsOf(c.contents), c.items) << c.contents;
}

TEST(FileServicesReadItem, OnlySpacesLeftIsPastTheEndAndAnOverlongItemIsRefused) {
    // After "x" and its comma three spaces remain, so atEnd is still false; the next read skips
    // them, finds nothing and reports pastEnd.
    StringSource spaces("x,   ");
    EXPECT_EQ(readItem(spaces).text, "x");
    EXPECT_FALSE(atEnd(spaces));
    EXPECT_EQ(readItem(spaces).status, ItemRead::Status::pastEnd);
    // With a limit of 10, eleven characters are too many wherever they stand: in a bare item,
    // inside quotes, as junk after a closing quote, or as leading spaces. Skipped characters need
    // a bound too, or a long run of them would be read without end.
    for (const std::string& text : {std::string(11, 'a'), "\"" + std::string(11, 'a') + "\"",
                                    "\"a\"" + std::string(11, 'j'), std::string(11, ' ') + "a"}) {
        StringSource source(text);
        EXPECT_EQ(readItem(source, 10).status, ItemRead::Status::tooLong) << text;
    }
    // Exactly 10 characters still pass; the comma that ends the item does not count towards the
    // limit.
    StringSource longest(std::string(10, 'a') + ",b");
    EXPECT_EQ(readItem(longest, 10).text, std::string(10, 'a'));
}

// The files as the editor reads them: through a buffer, so items straddle
// its refills; a file with no end (or no end of item) fails at once.
TEST(FileServicesReadItem, FilesAreReadAsAStreamWithBoundedItems) {
    TempFolder folder;
    std::string rows;
    std::vector<std::string> expected;
    // Row 0 takes 29 bytes: 25 digits, two quotes and CR LF. The row number in front makes the
    // items differ, so one lost, repeated or cut at a refill shows in the comparison.
    for (int row = 0; static_cast<std::size_t>(rows.size()) < 3 * FileSource::kBufferBytes; ++row) {
        expected.push_back(std::to_string(row) + std::string(24, '1'));
        rows += "\"" + expected.back() + "\"\r\n";
    }
    folder.write("bin.dat", rows);
    // One character over the limit with no separator; through a file number this gives the same
    // fatal message as reading past the end.
    folder.write("huge.dat", std::string(kLongestItem + 1, '0'));
    // This device never reports an end, so only the limit on an item's length can stop the read.
    std::filesystem::create_symlink("/dev/zero", folder / "zero.dat");
    FileServices files(folder.path());
    files.openForReading("bin.dat", 1);
    EXPECT_EQ(readAllItems(files, 1), expected);
    files.openForReading("huge.dat", 2);
    EXPECT_EQ(fatalMessageOf([&] { files.readItem(2); }), "Input past end of file");
    files.openForReading("zero.dat", 3);
    EXPECT_EQ(fatalMessageOf([&] { files.readItem(3); }), "Input past end of file");
}

TEST(FileServicesReadItem, PastTheEndIsFatal) {
    TempFolder folder;
    folder.write("one.txt", "\"only\"\r\n");
    folder.write("empty.txt", "");
    FileServices files(folder.path());
    files.openForReading("one.txt", 1);
    EXPECT_EQ(files.readItem(1), "only");
    EXPECT_TRUE(files.atEndOfFile(1));
    try {
        files.readItem(1);
        FAIL() << "expected a fatal error";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.message(), "Input past end of file");
    }
    files.openForReading("empty.txt", 2);
    // An empty file is at its end as soon as it is opened, before any read.
    EXPECT_TRUE(files.atEndOfFile(2));
    EXPECT_THROW(files.readItem(2), FatalError);
}

TEST(FileServicesWriteFiles, TextAndQuotedLinesReplaceTheFileAtClose) {
    TempFolder folder;
    // Much longer than the new contents, so writing over it in place would leave a tail of x
    // behind.
    folder.write("out.dat", std::string(5000, 'x'));
    FileServices files(folder.path());
    files.openForWriting("out.dat", 3);
    // writeText adds no separator, so the two pieces join as ABCD; only writeQuotedLine adds
    // quotes and CR LF.
    files.writeText(3, "AB");
    files.writeText(3, "CD");
    files.writeQuotedLine(3, "0101");
    // The old file stays whole until the new one is complete.
    EXPECT_EQ(folder.read("out.dat"), std::string(5000, 'x'));
    files.closeFile(3);
    EXPECT_EQ(folder.read("out.dat"), "ABCD\"0101\"\r\n");
    // Once flushed, nothing but the file itself is left in the folder.
    files.flushWorkingFiles();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(FileServicesWriteFiles, ALinkedWorkingFileIsReplacedWhereItPointsAndStaysALink) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "keep");
    folder.write("keep/sip.dat", "OLD");
    // The link's target is relative to the folder holding the link. Renaming a new file over the
    // link itself would turn it into a plain file and leave keep/sip.dat with the old contents.
    std::filesystem::create_symlink("keep/sip.dat", folder / "sip.dat");
    FileServices files(folder.path());
    files.openForWriting("sip.dat", 1);
    files.writeText(1, "NEW");
    files.closeFile(1);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "sip.dat"));
    EXPECT_EQ(folder.read("keep/sip.dat"), "NEW");
}

// ENOSPC at each system call of one write: "Disk full", the old file whole
// (or, once renamed into place, the new one) and no temporary file left.
TEST(FileServicesWriteFiles, ADiskFullAtAnyCallKeepsAWholeFileAndLeavesNoTemporary) {
    // Round n fails the n-th call, in a fresh folder. The loop has no fixed bound: it ends with
    // the first round whose fault never fires, when n exceeds the number of calls made, so calls
    // added later are covered too.
    for (int nth = 1;; ++nth) {
        TempFolder folder;
        folder.write("sip.dat", "OLD");
        FileServices files(folder.path());
        // Installed after the old file is written and the services are built, so counting starts
        // with openForWriting.
        FailNthCall fault(nth, ENOSPC);
        const std::string message = fatalMessageOf([&] {
            files.openForWriting("sip.dat", 1);
            files.writeText(1, "NEW");
            files.closeFile(1);
            files.flushWorkingFiles();
        });
        const std::string left = folder.read("sip.dat");
        if (message.empty()) {
            EXPECT_EQ(left, "NEW");
        } else {
            EXPECT_EQ(message, "Disk full") << "call " << nth;
            EXPECT_TRUE(left == "OLD" || left == "NEW") << left;
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1) << "call " << nth;
        if (!fault.fired()) break;
    }
}

// Counts the flushes, failing them with `error` when it is not 0.
class FlushCounter : public sys::FaultHook {
public:
    // Installing returns the hook that was there before, which the destructor puts back. Counters
    // can therefore nest, the inner one taking every call meanwhile, but they must end in reverse
    // order.
    explicit FlushCounter(int error = 0) : error_(error), previous_(sys::installFaultHook(this)) {}
    ~FlushCounter() override { sys::installFaultHook(previous_); }
    // A copy's destructor would also put the previous hook back, switching off the original while
    // it is still in use.
    FlushCounter(const FlushCounter&) = delete;
    FlushCounter& operator=(const FlushCounter&) = delete;
    // Returning 0 lets the call go ahead. A flush is counted before its error is returned, so
    // failed attempts count too.
    int errorFor(sys::Call call) override {
        if (call != sys::Call::fsync) return 0;
        ++flushes;
        return error_;
    }
    int flushes = 0;

private:
    int error_;
    sys::FaultHook* previous_;
};

// A working file is in place at close and flushed, with its folder, only when
// asked; the archive is flushed at its close. A failed flush is reported once
// and the next file is flushed at the next call.
TEST(FileServicesWriteFiles, WorkingFilesAreFlushedWhenAskedTheArchiveAtClose) {
    TempFolder folder;
    folder.write("sip.dat", "OLD");
    FileServices files(folder.path());
    FlushCounter counter;
    for (const char* name : {"sip.dat", "bin.dat"}) {
        files.openForWriting(name, 1);
        files.writeText(1, "NEW");
        files.closeFile(1);
    }
    EXPECT_EQ(counter.flushes, 0);
    EXPECT_EQ(folder.read("sip.dat"), "NEW");
    EXPECT_EQ(folder.read("bin.dat"), "NEW");
    files.flushWorkingFiles();
    EXPECT_EQ(counter.flushes, 4);  // each file and its folder
    // Nothing is pending after a successful flush, so asking again adds no calls.
    files.flushWorkingFiles();
    EXPECT_EQ(counter.flushes, 4);

    files.openArchive("kaodata.dat", 2);
    files.writeByteAt(2, 1, 7);
    files.closeFile(2);
    // The archive adds one flush to the four before it, without flushWorkingFiles being called.
    EXPECT_EQ(counter.flushes, 5);

    for (const char* name : {"sip.dat", "bin.dat"}) {
        files.openForWriting(name, 1);
        files.writeText(1, "NEWER");
        files.closeFile(1);
    }
    {
        // Takes over from the outer counter inside this block, so the failed attempt is counted
        // here and the outer count stays at 5. The one attempt shows that flushing stops at the
        // first failure.
        FlushCounter failing(EIO);
        EXPECT_EQ(fatalMessageOf([&] { files.flushWorkingFiles(); }), "Illegal function call");
        EXPECT_EQ(failing.flushes, 1);
    }
    files.flushWorkingFiles();
    EXPECT_EQ(counter.flushes, 5 + 2);  // bin.dat and the folder; the failed one is not retried
    // The failed flush does not undo the replacement, which was already made at close.
    EXPECT_EQ(folder.read("sip.dat"), "NEWER");
    EXPECT_EQ(folder.read("bin.dat"), "NEWER");
}

TEST(FileServicesWriteFiles, AnUnclosedWriteLeavesTheOldFile) {
    TempFolder folder;
    folder.write("sip.dat", "OLD");
    {
        // Leaves scope with the write still open. Destruction must drop the unfinished contents,
        // since only closeFile may replace the old file.
        FileServices files(folder.path());
        files.openForWriting("sip.dat", 1);
        files.writeText(1, "NEW");
    }
    EXPECT_EQ(folder.read("sip.dat"), "OLD");
}

TEST(FileServicesFileNumbers, ClosingAnUnopenedNumberIsANoOp) {
    TempFolder folder;
    FileServices files(folder.path());
    // Closing is forgiving, but reading from a number that was never opened is fatal.
    EXPECT_NO_THROW(files.closeFile(7));
    EXPECT_THROW(files.readItem(7), FatalError);
}

TEST(FileServicesArchive, ByteAccessFromPositionOne) {
    TempFolder folder;
    FileServices files(folder.path());
    files.openArchive("kaodata.dat", 1);
    EXPECT_TRUE(folder.exists("kaodata.dat"));  // created when missing
    EXPECT_EQ(files.readByteAt(1, 1), 0);       // past the end reads 0
    // Writing position 3 of an empty file makes it three bytes long, with positions 1 and 2
    // reading as 0.
    files.writeByteAt(1, 3, 0xAB);              // a write past the end extends the file
    EXPECT_EQ(files.archiveLength(1), 3);
    EXPECT_EQ(files.readByteAt(1, 3), 0xAB);
    std::array<std::uint8_t, 4> run{};
    // Four bytes from position 2 cover positions 2 to 5; the last two lie past the end and come
    // back as 0, without an error.
    files.readBytesAt(1, 2, run);
    EXPECT_EQ(run, (std::array<std::uint8_t, 4>{0, 0xAB, 0, 0}));
    // Overwrites positions 1 and 2 only; the third byte must survive, as the archive is edited in
    // place and not replaced.
    const std::array<std::uint8_t, 2> bytes{1, 2};
    files.writeBytesAt(1, 1, bytes);
    files.closeFile(1);
    EXPECT_EQ(folder.read("kaodata.dat"), std::string("\x01\x02\xAB", 3));
}

TEST(FileServicesArchive, ReadOnlyAccessNeitherCreatesNorWrites) {
    TempFolder folder;
    FileServices files(folder.path());
    EXPECT_EQ(fatalMessageOf([&] { files.openArchive("kaodata.dat", 1, FileServices::Access::readOnly); }),
              "File not found");
    EXPECT_FALSE(folder.exists("kaodata.dat"));
    folder.write("kaodata.dat", "AB");
    files.openArchive("kaodata.dat", 1, FileServices::Access::readOnly);
    EXPECT_EQ(files.readByteAt(1, 2), 'B');
    EXPECT_NE(fatalMessageOf([&] { files.writeByteAt(1, 1, 'x'); }), "");
    files.closeFile(1);
    EXPECT_EQ(folder.read("kaodata.dat"), "AB");
}

// An archive that may not be written (a read-only file or disc): a reader
// that would create a missing one still reads an existing one, and writing it
// stays refused; read-write access is refused, saying it was for writing.
TEST(FileServicesArchive, AnArchiveThatMayNotBeWrittenIsReadOnly) {
    for (const int error : {EACCES, EPERM, EROFS}) {
        SCOPED_TRACE(error);
        TempFolder folder;
        folder.write("kaodata.dat", "AB");
        FileServices files(folder.path());
        {
            // Refuses only the first call, so the second attempt, for reading alone, can succeed.
            // The block removes the fault before the reads below.
            FailNthCall refused(1, error);
            files.openArchive("kaodata.dat", 1, FileServices::Access::readWriteOrReadOnly);
            EXPECT_TRUE(refused.fired());
        }
        EXPECT_EQ(files.readByteAt(1, 2), 'B');
        EXPECT_EQ(fatalMessageOf([&] { files.writeByteAt(1, 1, 'x'); }), "Permission denied");
        EXPECT_EQ(fatalMessageOf([&] { files.setFileLength(1, 0); }), "Permission denied");
        files.closeFile(1);
        EXPECT_EQ(folder.read("kaodata.dat"), "AB");

        FailNthCall refused(1, error);
        try {
            files.openArchive("kaodata.dat", 1);
            ADD_FAILURE() << "opened for writing";
        } catch (const FatalError& failure) {
            EXPECT_EQ(failure.message(), "Permission denied");
            // The place names the file, the purpose and the system's own reason, while the message
            // stays the general one.
            EXPECT_EQ(failure.place(), "opening kaodata.dat for writing: " + std::string(std::strerror(error)));
        }
        EXPECT_EQ(folder.read("kaodata.dat"), "AB");
    }
    // A missing archive that cannot be created is refused for that; any other
    // failure is not taken for a read-only file.
    TempFolder folder;
    FileServices files(folder.path());
    struct Case {
        int error;
        const char* message;
    };
    // With EACCES, trying again for reading would find no file, yet the message must be that of
    // the first refusal, not "File not found". EMFILE says nothing about permissions, so it gets
    // its own message.
    for (const Case c : {Case{EACCES, "Permission denied"}, Case{EMFILE, "Illegal function call"}}) {
        FailNthCall refused(1, c.error);
        EXPECT_EQ(
            fatalMessageOf([&] { files.openArchive("kaodata.dat", 1, FileServices::Access::readWriteOrReadOnly); }),
            c.message);
        EXPECT_FALSE(folder.exists("kaodata.dat"));
    }
}

TEST(FileServicesFailures, RealFailingOperationsGiveTheirMessages) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "adir");
    FileServices files(folder.path());
    // Rooted at /dev so that "full" names the Linux device whose writes fail with ENOSPC.
    FileServices devices("/dev");
    EXPECT_EQ(fatalMessageOf([&] { files.openForReading("missing.dat", 1); }), "File not found");
    // The system reports ENOENT both for a missing file and for a missing folder, so the two
    // messages need a look at the folder itself.
    EXPECT_EQ(fatalMessageOf([&] { files.openForReading("nofolder/sip.dat", 1); }), "Path not found");
    EXPECT_EQ(fatalMessageOf([&] { files.openArchive("nofolder/kaodata.dat", 1); }), "Path not found");
    // Linux lets a directory be opened for reading, so a successful open alone is not enough to
    // accept the name.
    EXPECT_EQ(fatalMessageOf([&] { files.openForReading("adir", 1); }), "Permission denied");
    EXPECT_EQ(fatalMessageOf([&] { files.openArchive("adir", 1); }), "Permission denied");
    EXPECT_EQ(fatalMessageOf([&] {
                  devices.openArchive("full", 1);
                  const std::array<std::uint8_t, 1> byte{1};
                  devices.writeBytesAt(1, 1, byte);
                  devices.closeFile(1);
              }),
              "Disk full");
    EXPECT_EQ(fatalMessageOf([&] {
                  files.openArchive("kaodata.dat", 2);
                  // Positions start at 1, so 0 is refused. The error skips any close, leaving
                  // number 2 open for the next check.
                  files.readByteAt(2, 0);
              }),
              "Bad record number");
    // Number 2 is still in use, and opening on a used number is refused, not taken as a silent
    // close.
    EXPECT_EQ(fatalMessageOf([&] { files.openArchive("kaodata.dat", 2); }), "Illegal function call");
}

TEST(FileServicesFailures, PermissionDeniedForAReadOnlyTarget) {
    // Root passes the permission bits, so the refusal below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempFolder folder;
    folder.write("sip.dat", "x");
    ::chmod((folder / "sip.dat").c_str(), 0444);
    FileServices files(folder.path());
    // Replacing a file by renaming needs write permission on the folder only, so the target's own
    // permission has to be checked, and already when it is opened.
    EXPECT_EQ(fatalMessageOf([&] { files.openForWriting("sip.dat", 1); }), "Permission denied");
}

}  // namespace
}  // namespace vexo
