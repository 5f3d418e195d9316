#include "shell/files/atomic_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "shell/files/atomic_file_names.hpp"
#include "shell/files/sys_calls.hpp"
#include "tests/support/temp_folder.hpp"

namespace vexo {
namespace {

using testing::TempFolder;
using Step = FileWriteError::Step;
namespace fs = std::filesystem;

// Hidden names are listed too, since directory_iterator leaves out only "." and "..". That is how
// the tests notice a temporary file left behind. Subfolders are named but not entered.
std::set<std::string> namesIn(const TempFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    return names;
}

// The file object is destroyed before this returns, also when a step throws, so callers can look
// for leftovers straight afterwards.
void writeWhole(const fs::path& target, const std::string& text,
                AtomicFile::Publish publish = AtomicFile::Publish::replace) {
    AtomicFile file(target, publish);
    file.write(text);
    file.commit();
}

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions(); }

// Makes every unnamed-file request fail as on a file system without them, so
// the named temporary file is used (unless `keepUnnamed`); optionally fails
// the nth other call too.
class WithoutUnnamedFiles : public sys::FaultHook {
public:
    // previous_ is the last member declared, so the counters already have their values when the
    // hook is installed.
    explicit WithoutUnnamedFiles(int failNth = 0, int error = 0, bool keepUnnamed = false)
        : failNth_(failNth), error_(error), keepUnnamed_(keepUnnamed), previous_(sys::installFaultHook(this)) {}
    ~WithoutUnnamedFiles() override { sys::installFaultHook(previous_); }

    int errorFor(sys::Call call) override {
        // Returns before counting, so a refused unnamed file does not use up a number: with
        // failNth 2 it is the second of the other calls that fails. With keepUnnamed the request
        // is counted like the rest.
        if (call == sys::Call::openUnnamed && !keepUnnamed_) return EOPNOTSUPP;
        // The count moves on past failNth, so exactly one call fails and the clean-up calls after
        // it go through. It starts at 1, so a failNth of 0 never matches.
        if (++calls_ != failNth_) return 0;
        failedCall_ = call;
        return error_;
    }
    // Tells something only for a failNth of 1 or more; with 0 it is true from the start.
    bool fired() const { return calls_ >= failNth_; }
    sys::Call failedCall() const { return failedCall_; }

private:
    int failNth_;
    int error_;
    bool keepUnnamed_;
    int calls_ = 0;
    // A mere starting value; it means nothing until the chosen call has failed.
    sys::Call failedCall_ = sys::Call::open;
    sys::FaultHook* previous_;
};

TEST(AtomicFile, ReplacesWholeKeepingTheModeAndLeavesNothingElse) {
    for (const bool unnamed : {true, false}) {
        TempFolder folder;
        // The old content is far longer than the new, so writing in place without truncation would
        // show as leftover bytes.
        folder.write("sip.dat", std::string(5000, 'x'));
        // 0640 differs from the mode a new file gets under the common mask 022, which is 0644, so
        // the check below can tell a kept mode from a default one.
        fs::permissions(folder / "sip.dat", fs::perms(0640));
        {
            // Declared before the file, so the hook outlives it and the calls made by the file's
            // destructor pass through it as well.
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
        // The mask can be read only by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the new file gets 0666 & ~022 = 0644.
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
            // Never committed: the end of this block runs the destructor, which has to discard the
            // temporary file in both forms.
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
    // SIGKILL cannot be caught, so the child runs no destructor and only the kernel can tidy up.
    // An unnamed file vanishes with its last descriptor. No hook is installed here, because a
    // named temporary file would outlive the kill.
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

// A process id that no process has: a child's, once it has ended and been reaped.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // Reaping matters: until waitpid returns, the ended child is a zombie whose id still counts as
    // existing. The number stays unused only until the system hands it out again.
    return child;
}

TEST(AtomicFile, RemovesTheHiddenNamesOfEndedWritersOfThatFileOnly) {
    const std::string dead = std::to_string(endedProcess());
    const std::string self = std::to_string(::getpid());
    const std::string parent = std::to_string(::getppid());
    // Each name misses the hidden pattern, belongs to another file or carries the id of a live
    // process. The twenty nines exceed even an unsigned 64-bit number, so parsing the id must cope
    // with overflow.
    const std::set<std::string> kept = {
        ".sip.dat." + self + ".abcdef",    // this process's own
        ".sip.dat." + parent + ".Zz0912",  // a live process's
        ".sip.dat.txt",
        ".sip.dat.abcdef",              // no process id
        ".sip.dat." + dead + ".abcde",  // not a hidden name of ours
        ".sip.dat." + dead + ".abcdef.x",
        ".sip.dat." + dead + ".abc-ef",
        ".sip.dat.0.abcdef",
        ".sip.dat.x" + dead + ".abcdef",
        ".sip.dat.99999999999999999999.abcdef",
        ".OTHER.1234.abcdef",
        ".other.dat." + dead + ".abcdef",  // another file's
        "sip.dat." + dead + ".abcdef",
    };
    for (const auto publish : {AtomicFile::Publish::replace, AtomicFile::Publish::createNew}) {
        for (const bool unnamed : {true, false}) {
            TempFolder folder;
            for (const std::string& name : kept) folder.write(name, "x");
            // Both names have the dead id and a suffix of six letters or digits, so one write must
            // remove the two of them.
            folder.write(".sip.dat." + dead + ".abcdef", "stale");
            folder.write(".sip.dat." + dead + ".Q9q9Q9", "stale");
            {
                std::optional<WithoutUnnamedFiles> named;
                if (!unnamed) named.emplace();
                writeWhole(folder / "sip.dat", "NEW", publish);
            }
            // The set is compared as a whole, so it catches a stale name that stayed, a kept name
            // that went and a temporary of this very write.
            std::set<std::string> expected = kept;
            expected.insert("sip.dat");
            EXPECT_EQ(namesIn(folder), expected) << unnamed;
            EXPECT_EQ(folder.read("sip.dat"), "NEW");
        }
    }
}

TEST(AtomicFile, ConcurrentWritersOfOneFileKeepEachOthersTemporaries) {
    TempFolder folder;
    folder.write("bin.dat", "OLD");
    // Named temporaries are needed here: unnamed ones would give the second writer nothing to
    // remove by mistake.
    WithoutUnnamedFiles named;
    AtomicFile first(folder / "bin.dat");
    first.write("FIRST");
    // Both hidden names carry this process's id. Creating the second file while the first is still
    // open must not clear the first one's temporary, or its commit would have nothing to rename.
    AtomicFile second(folder / "bin.dat");
    second.write("SECOND");
    first.commit();
    EXPECT_EQ(folder.read("bin.dat"), "FIRST");
    second.commit();
    EXPECT_EQ(folder.read("bin.dat"), "SECOND");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"});
}

// Kills the process on entry to its nth wrapped call; without unnamed files
// when `named`.
class KillAtNthCall : public sys::FaultHook {
public:
    // Puts no earlier hook back, as it is used only in a forked child that ends by the kill or by
    // _exit.
    KillAtNthCall(int nth, bool named) : nth_(nth), named_(named) { sys::installFaultHook(this); }
    int errorFor(sys::Call call) override {
        if (call == sys::Call::openUnnamed && named_) return EOPNOTSUPP;
        // The kill comes before the call is carried out, so nth = 3 means that two counted calls
        // were done and the third was not.
        if (++calls_ == nth_) ::kill(::getpid(), SIGKILL);
        return 0;
    }

private:
    int nth_;
    bool named_;
    int calls_ = 0;
};

// A kill -9 at each call of a write leaves the target old or new; an existing
// target's replacement can leave one hidden name, a new file's unnamed one
// nothing. The next write of the file removes what is left.
TEST(AtomicFile, AKillAtAnyCallLeavesTheTargetWholeAndTheNextWriteRemovesTheRest) {
    for (const bool exists : {true, false}) {
        for (const bool named : {false, true}) {
            int leftovers = 0;
            // There is no fixed upper bound. The loop ends with the first nth that is larger than
            // the number of calls in a write, when the child finishes unharmed.
            for (int nth = 1;; ++nth) {
                TempFolder folder;
                if (exists) folder.write("out.png", "OLD");
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                // The hook exists in the child alone, so the parent's own write below is
                // undisturbed. The child leaves through _exit, which skips destructors and exit
                // handlers, so its copies of the parent's objects are not torn down. Status 2
                // marks an exception.
                if (child == 0) {
                    KillAtNthCall kill(nth, named);
                    try {
                        writeWhole(folder / "out.png", "NEW");
                    } catch (...) {
                        ::_exit(2);
                    }
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
                ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "call " << nth;

                std::set<std::string> left = namesIn(folder);
                // What remains after this erase is leftovers only. The target may be missing just
                // when it did not exist before the write.
                const bool written = left.erase("out.png") == 1;
                if (written) {
                    const std::string content = folder.read("out.png");
                    EXPECT_TRUE(content == "NEW" || (exists && content == "OLD")) << content;
                } else {
                    EXPECT_FALSE(exists);
                }
                EXPECT_LE(left.size(), 1u) << "call " << nth;
                for (const std::string& name : left) {
                    // rfind with position 0 tests for a prefix: a leftover must carry the child's
                    // id, since that is what lets a later writer recognise it.
                    EXPECT_EQ(name.rfind(".out.png." + std::to_string(child) + ".", 0), 0u) << name;
                }
                leftovers += static_cast<int>(left.size());

                // The child has been reaped by now, so its id counts as ended and this write may
                // remove its hidden name.
                writeWhole(folder / "out.png", "NEXT");
                EXPECT_EQ(namesIn(folder), std::set<std::string>{"out.png"}) << "call " << nth;
                if (!killed) break;
            }
            // A hard link cannot replace an existing name, so an unnamed file must first be linked
            // under a hidden name and then renamed over the target. A kill between the two leaves
            // that name. A new file can be linked straight to its final name.
            if (exists || named) {
                EXPECT_GT(leftovers, 0) << "no kill came between the link and the rename";
            } else {
                EXPECT_EQ(leftovers, 0) << "a new file's unnamed temporary was left under a name";
            }
        }
    }
}

TEST(AtomicFile, SymbolicLinksAreFollowedAndKept) {
    TempFolder folder;
    fs::create_directories(folder / "links");
    fs::create_directories(folder / "data");
    folder.write("data/real.png", "OLD");
    // out.png -> links/hop -> ../data/real.png, each relative to its own link's folder.
    fs::create_symlink("links/hop", folder / "out.png");
    fs::create_symlink("../data/real.png", folder / "links" / "hop");
    // The end of this link does not exist yet; writing through it must create data/later.png and
    // keep the link.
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
        // The two links point at each other, so following them never ends at a file. The write
        // must report ELOOP rather than replace one of the links.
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
    // Opening a pipe for writing waits until someone opens it for reading, so the reader needs a
    // thread of its own, started first. It reads until the writer closes its end.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    });
    writeWhole(fifo, "THROUGH THE PIPE");
    // Joining also makes it valid to read the received text, which the other thread fills.
    reader.join();
    EXPECT_EQ(received, "THROUGH THE PIPE");
    EXPECT_TRUE(fs::is_fifo(fifo));

    fs::create_symlink("/dev/null", folder / "null.png");
    writeWhole(folder / "null.png", "gone");
    EXPECT_TRUE(fs::is_symlink(folder / "null.png"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"null.png", "pipe.png"}));
}

// Fails every call of the given kinds, each with its error.
class FailEvery : public sys::FaultHook {
public:
    explicit FailEvery(std::map<sys::Call, int> errors)
        : errors_(std::move(errors)), previous_(sys::installFaultHook(this)) {}
    // Takes the place of the earlier hook without asking it, and gives it back at the end.
    ~FailEvery() override { sys::installFaultHook(previous_); }
    int errorFor(sys::Call call) override {
        const auto found = errors_.find(call);
        return found == errors_.end() ? 0 : found->second;
    }

private:
    std::map<sys::Call, int> errors_;
    sys::FaultHook* previous_;
};

TEST(AtomicFile, CreateNewWithoutNoReplaceRenamesFallsBackOnAHardLink) {
    TempFolder folder;
    folder.write("taken.dat", "keep");
    // Only a named temporary file is renamed; an unnamed one is linked in under the new name.
    FailEvery noReplace({{sys::Call::openUnnamed, EOPNOTSUPP}, {sys::Call::renameat, EINVAL}});
    // EINVAL is what Linux answers for a rename flag that the file system does not support. A hard
    // link is a fit substitute, because it also fails when the new name exists, as the next write
    // shows.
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
            // The name is still free at this point and is taken only after the data is written. A
            // check made here would miss that, so the refusal has to come from the commit's own
            // system call.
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
                // With `unnamed` the request for an unnamed file is counted and can fail too.
                // ENOSPC does not say that such files are unsupported, so it must be reported and
                // not lead to the named form.
                WithoutUnnamedFiles fault(nth, ENOSPC, unnamed);
                // The inner try keeps the hook alive while its failed call is looked up. The
                // rethrow then destroys the hook, and the outer handler only notes that a fault
                // occurred.
                try {
                    writeWhole(folder / "sip.dat", "NEW");
                } catch (const FileWriteError& error) {
                    EXPECT_EQ(error.error, ENOSPC);
                    failedSteps.insert(error.step);
                    // The file is closed and its folder flushed only once it is in place.
                    const bool published = error.step == Step::flushFolder ||
                                           (error.step == Step::flush && fault.failedCall() == sys::Call::close);
                    // Step::flush covers two moments: a failed fsync comes before the file is in
                    // place and leaves "OLD", a failed close comes after and leaves "NEW". The
                    // step alone cannot tell them apart, so the failed call is asked as well.
                    EXPECT_EQ(folder.read("sip.dat"), published ? "NEW" : "OLD") << "call " << nth;
                    throw;
                }
                // Reaching this line with a fault fired means that its error went unreported. The
                // loop must then go on, as later calls have not been tried yet.
                fired = fault.fired();
                // A failing close of the folder after the commit cannot be reported.
                EXPECT_EQ(folder.read("sip.dat"), "NEW");
            } catch (const FileWriteError&) {
                fired = true;
            }
            EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"}) << "call " << nth << " unnamed " << unnamed;
            if (!fired) break;
        }
        // Comparing the full set proves that the loop reached every one of these steps, so it
        // cannot pass by ending early.
        EXPECT_EQ(failedSteps, (std::set<Step>{Step::create, Step::setMode, Step::write, Step::flush, Step::publish,
                                               Step::flushFolder}))
            << unnamed;
    }
}

// A file flushed later is swapped with the old one where the system can swap
// names: readers see the new file at once, the old one stays under the hidden
// name until flush() (or the destructor) removes it.
TEST(AtomicFile, AFileFlushedLaterKeepsTheOldOneHiddenUntilItsFlush) {
    for (const bool flushed : {true, false}) {
        TempFolder folder;
        folder.write("bin.dat", "OLD");
        {
            AtomicFile file(folder / "bin.dat", AtomicFile::Publish::replace, AtomicFile::Flush::later);
            file.write("NEW");
            file.commit();
            EXPECT_EQ(folder.read("bin.dat"), "NEW");
            std::set<std::string> names = namesIn(folder);
            names.erase("bin.dat");
            // An assertion that stops the test, because the lines below dereference the first
            // name.
            ASSERT_EQ(names.size(), 1u);
            // The hidden name of the old file carries this process's id, so other writers of the
            // file see a live owner and leave it alone.
            EXPECT_EQ(atomic_names::writerOf(*names.begin(), "bin.dat"), ::getpid()) << *names.begin();
            EXPECT_EQ(folder.read(*names.begin()), "OLD");
            // Without the flush the old file is still hidden when the block ends, and the
            // destructor has to remove it.
            if (flushed) {
                file.flush();
                EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"});
            }
        }
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"}) << flushed;
        EXPECT_EQ(folder.read("bin.dat"), "NEW");
    }
}

// As a rename would refuse to replace a folder, the swap gives it back.
TEST(AtomicFile, AFolderPutInTheFilesPlaceMeanwhileIsLeftWhereItIs) {
    TempFolder folder;
    folder.write("sip.dat", "OLD");
    {
        AtomicFile file(folder / "sip.dat", AtomicFile::Publish::replace, AtomicFile::Flush::later);
        file.write("NEW");
        // Swapping names works even between a file and a folder, unlike a plain rename. The commit
        // therefore has to look at what it received, swap it back and report EISDIR, the error a
        // rename would give.
        fs::remove(folder / "sip.dat");
        fs::create_directory(folder / "sip.dat");
        folder.write("sip.dat/inside", "kept");
        try {
            file.commit();
            ADD_FAILURE() << "a folder was replaced";
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.step, Step::publish);
            EXPECT_EQ(error.error, EISDIR);
        }
    }
    EXPECT_EQ(folder.read("sip.dat/inside"), "kept");
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"});
}

// Failing each call of a replacement flushed later in turn: the file is old or
// new and whole; a failure is reported unless it is the removal of the old
// file, which the destructor tries again; nothing else is left.
TEST(AtomicFile, AFailureAtAnyCallOfALaterFlushLeavesTheTargetWholeAndNothingElse) {
    std::set<Step> failedSteps;
    bool removalFailed = false;
    for (int nth = 1;; ++nth) {
        TempFolder folder;
        folder.write("sip.dat", "OLD");
        bool fired = false;
        try {
            WithoutUnnamedFiles fault(nth, EIO, true);
            try {
                AtomicFile file(folder / "sip.dat", AtomicFile::Publish::replace, AtomicFile::Flush::later);
                file.write("NEW");
                file.commit();
                EXPECT_EQ(folder.read("sip.dat"), "NEW") << "call " << nth;
                file.flush();
                // Read before the file's destructor runs, so calls made only there do not prolong
                // the loop.
                fired = fault.fired();
                // A failed removal of the old file raises no exception, so it is noted here and
                // required after the loop; otherwise the retry in the destructor might go
                // untested.
                if (fired && fault.failedCall() == sys::Call::unlinkat) removalFailed = true;
            } catch (const FileWriteError& error) {
                EXPECT_EQ(error.error, EIO);
                failedSteps.insert(error.step);
                // With a later flush, Step::flush always comes after the new file is in place, so
                // the step alone decides which content to expect here.
                const bool published = error.step == Step::flush || error.step == Step::flushFolder;
                EXPECT_EQ(folder.read("sip.dat"), published ? "NEW" : "OLD") << "call " << nth;
                throw;
            }
        } catch (const FileWriteError&) {
            fired = true;
        }
        EXPECT_EQ(namesIn(folder), std::set<std::string>{"sip.dat"}) << "call " << nth;
        if (!fired) break;
    }
    EXPECT_TRUE(removalFailed);
    EXPECT_EQ(failedSteps, (std::set<Step>{Step::create, Step::setMode, Step::write, Step::publish, Step::flush,
                                           Step::flushFolder}));
}

// Records each wrapped call, and fails the nth (0: none) with `error`; asks
// the hook installed before it first.
class CallLog : public sys::FaultHook {
public:
    explicit CallLog(int failNth = 0, int error = 0)
        : failNth_(failNth), error_(error), previous_(sys::installFaultHook(this)) {}
    ~CallLog() override { sys::installFaultHook(previous_); }
    int errorFor(sys::Call call) override {
        // Logged before anything is decided, so a refused request for an unnamed file has a number
        // too, unlike in WithoutUnnamedFiles. The call that this log fails itself is not passed on
        // to the earlier hook.
        calls.push_back(call);
        if (static_cast<int>(calls.size()) == failNth_) return error_;
        return previous_ != nullptr ? previous_->errorFor(call) : 0;
    }
    // `from` is an index into the log: given the size at some moment, it counts only the calls
    // made since.
    long count(sys::Call call, std::size_t from = 0) const {
        return std::count(calls.begin() + static_cast<long>(from), calls.end(), call);
    }
    bool fired() const { return static_cast<int>(calls.size()) >= failNth_; }

    std::vector<sys::Call> calls;

private:
    int failNth_;
    int error_;
    sys::FaultHook* previous_;
};

// The old file swapped out by a commit flushed later is removed only once the
// new file's data is on disk, and before the folder's flush, which then
// covers the removal: a power loss in between finds the old file still there.
TEST(AtomicFile, ALaterFlushRemovesTheOldFileOnlyOnceTheNewOneIsFlushed) {
    TempFolder folder;
    folder.write("bin.dat", "OLD");
    AtomicFile file(folder / "bin.dat", AtomicFile::Publish::replace, AtomicFile::Flush::later);
    file.write("NEW");
    file.commit();
    ASSERT_EQ(namesIn(folder).size(), 2u) << "no old file kept under a hidden name";
    CallLog log;
    file.flush();
    using sys::Call;
    EXPECT_EQ(log.calls, (std::vector<Call>{Call::fsync, Call::unlinkat, Call::close, Call::fsync}));
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"bin.dat"});
}

// Handing the batch to commit leaves the flush of the folder to it; the file itself is flushed and
// closed by the time this returns.
void writeInBatch(FolderFlushes& folders, const fs::path& target, const std::string& text,
                  AtomicFile::Publish publish = AtomicFile::Publish::createNew) {
    AtomicFile file(target, publish);
    file.write(text);
    file.commit(folders);
}

// The listing itself holds one descriptor open and counts it, so only the difference between two
// results means something.
long openDescriptors() { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); }

// A batch flushes each file before it is in place and each folder once: five
// files in two folders (one reached through a link from the other, so its
// file's folder is the link's end) take five file flushes and two folder
// flushes, none of them again on a second flush(), and leave no descriptor open.
TEST(AtomicFile, ABatchFlushesEachFileAndThenEachFolderOnce) {
    for (const bool named : {false, true}) {
        TempFolder folder;
        fs::create_directories(folder / "a");
        fs::create_directories(folder / "b");
        folder.write("a/real.png", "OLD");
        fs::create_symlink("../a/real.png", folder / "b/link.png");
        // Installed before the log, which passes calls on to it, and destroyed after it.
        std::optional<WithoutUnnamedFiles> withoutUnnamed;
        if (named) withoutUnnamed.emplace();
        const long descriptors = openDescriptors();
        CallLog log;
        {
            FolderFlushes folders;
            writeInBatch(folders, folder / "a/1.png", "one");
            writeInBatch(folders, folder / "b/2.png", "two");
            writeInBatch(folders, folder / "a/3.png", "three");
            writeInBatch(folders, folder / "b/link.png", "linked", AtomicFile::Publish::replace);
            writeInBatch(folders, folder / "b/5.png", "five");
            // Each file is in place and whole once its commit returns.
            EXPECT_EQ(folder.read("a/3.png"), "three");
            EXPECT_EQ(log.count(sys::Call::fsync), 5);
            // Marks the end of the commits: 5 file flushes before it, 2 folder flushes after it, 7
            // in all. The total must stay at 7 through the second flush() and the batch's
            // destructor.
            const std::size_t committed = log.calls.size();
            folders.flush();
            EXPECT_EQ(log.count(sys::Call::fsync, committed), 2);
            folders.flush();
            EXPECT_EQ(log.count(sys::Call::fsync), 7);
        }
        EXPECT_EQ(log.count(sys::Call::fsync), 7) << "flushed again when done";
        EXPECT_EQ(openDescriptors(), descriptors);
        EXPECT_EQ(folder.read("a/1.png"), "one");
        EXPECT_EQ(folder.read("b/2.png"), "two");
        EXPECT_EQ(folder.read("b/5.png"), "five");
        EXPECT_EQ(folder.read("a/real.png"), "linked");
        EXPECT_TRUE(fs::is_symlink(folder / "b/link.png"));
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder.path())) {
            names.insert(entry.path().lexically_relative(folder.path()).string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"a", "b", "a/1.png", "a/3.png", "a/real.png", "b/2.png", "b/link.png",
                                                "b/5.png"}));
    }
}

// Each call of a batch of two new files and a replacement failed in turn: the
// failure is reported (a folder's naming the first file put into it), each
// file is old or new and whole, nothing else is left, and a batch given up
// after its first file still flushes that file's folder.
TEST(AtomicFile, AFailureAtAnyCallOfABatchIsReportedAndLeavesEveryFileWhole) {
    std::set<Step> failedSteps;
    for (int nth = 1;; ++nth) {
        TempFolder folder;
        folder.write("3.png", "OLD");
        bool fired = false;
        // Declared outside the try so that the handler can read it. The batch lives inside, so its
        // destructor has already run, and its calls are logged, when the handler starts.
        std::optional<CallLog> log;
        bool firstInPlace = false;
        try {
            log.emplace(nth, EIO);
            FolderFlushes folders;
            writeInBatch(folders, folder / "1.png", "one");
            firstInPlace = true;
            writeInBatch(folders, folder / "2.png", "two");
            writeInBatch(folders, folder / "3.png", "three", AtomicFile::Publish::replace);
            try {
                folders.flush();
            } catch (const FolderFlushError& error) {
                // The three files share one folder, so there is a single folder flush, and its
                // error names the first of them. The rethrown error must also be a FileWriteError
                // for the outer handler to take it.
                EXPECT_EQ(error.file, folder / "1.png");
                throw;
            }
            fired = log->fired();
        } catch (const FileWriteError& error) {
            EXPECT_EQ(error.error, EIO);
            failedSteps.insert(error.step);
            fired = true;
            if (firstInPlace && error.step != Step::flushFolder) {
                // The chosen fault is already spent, so the batch's own flush on the way out goes
                // through. It is the last call but one in the log.
                EXPECT_EQ(log->calls.at(log->calls.size() - 2), sys::Call::fsync)
                    << "call " << nth << ": the folder was not flushed on the way out";
            }
        }
        std::set<std::string> names = namesIn(folder);
        EXPECT_TRUE(names.erase("3.png")) << "call " << nth;
        const std::string third = folder.read("3.png");
        EXPECT_TRUE(third == "OLD" || third == "three") << third;
        // Either new file may be missing, but one that is present must be complete. The first pair
        // is spelled out so that the list's type can be deduced from it.
        for (const auto& [name, text] : {std::pair<std::string, std::string>{"1.png", "one"}, {"2.png", "two"}}) {
            if (names.erase(name)) {
                EXPECT_EQ(folder.read(name), text) << "call " << nth;
            }
        }
        // The message is built only when the check fails, and then there is a first name to read.
        EXPECT_TRUE(names.empty()) << "call " << nth << ": " << *names.begin();
        if (!fired) {
            EXPECT_EQ(third, "three");
            break;
        }
    }
    // The replacement of 3.png is what brings Step::setMode into the set, since it has an old mode
    // to keep.
    EXPECT_EQ(failedSteps, (std::set<Step>{Step::create, Step::write, Step::flush, Step::publish, Step::setMode,
                                           Step::flushFolder}));
}

}  // namespace
}  // namespace vexo
