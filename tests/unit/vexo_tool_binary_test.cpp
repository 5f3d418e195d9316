/*
 * Drives the built tool through a real shell and checks exit statuses, streams and the files left
 * behind. Each test makes its own temporary folder, creates an archive there with the demo command
 * and runs command lines one after another, so later lines depend on the files and records that
 * earlier ones wrote. One helper captures both output streams for a session of steps; the other
 * runs a free shell line, which does its own redirecting, and gives back just the status. The
 * closing checks compare archive records or whole files byte for byte.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "portrait/records/portrait_record.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::recordBytesOf;
using testing::TempFolder;
using testing::toolBinary;

// Runs the binary in `folder` with shell-quoted `arguments`.
testing::ToolRun runBinary(const TempFolder& folder, const std::string& arguments) {
    // The arguments are pasted in unquoted, so a step may hold shell syntax such as "- <
    // face.png". The cd lets steps use bare file names, which then appear unchanged in the tool's
    // messages.
    const std::string command = "cd '" + folder.path().string() + "' && '" + toolBinary().string() + "' " + arguments +
                                " >stdout.txt 2>stderr.txt";
    // std::system gives a wait status, not an exit code, so it has to be unpacked. A shell that
    // did not exit normally yields -1, which no step expects.
    const int status = std::system(command.c_str());
    testing::ToolRun outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.read("stdout.txt"),
                             folder.read("stderr.txt")};
    // The captures are read into the outcome first, then removed, so the folder holds just the
    // session's own files between steps.
    std::filesystem::remove(folder / "stdout.txt");
    std::filesystem::remove(folder / "stderr.txt");
    return outcome;
}

TEST(VexoToolBinary, ExitStatusesAndFilesOfARealSession) {
    // Without the binary each step would fail with the shell's own error, so the test stops here
    // and prints the path.
    ASSERT_TRUE(std::filesystem::exists(toolBinary())) << toolBinary();
    TempFolder folder;
    struct Step {
        std::string arguments;
        int status;
        std::string outputHas;  // on stdout for status 0, else on stderr
    };
    // The order matters. The archive is missing until the first demo, and the second demo must
    // refuse to overwrite it. The scaled face.png is replaced by the 64 x 80 one before it is
    // imported. The sheet is drawn before record 17 is overwritten, so the later sheet-import
    // brings back the old portrait of 17.
    const Step steps[] = {
        {"--help", 0, "Usage: vexo-tool"},
        {"import --help", 0, "--nearest"},
        {"", 2, "Usage: vexo-tool COMMAND"},
        {"export kaodata.dat 1", 2, "OUT.png is required"},
        {"export kaodata.dat 1 face.png", 1, "vexo-tool: kaodata.dat: File not found"},
        {"demo kaodata.dat", 0, "Demo archive of 307 portraits written to kaodata.dat"},
        {"demo kaodata.dat", 1, "vexo-tool: kaodata.dat: already exists"},
        {"export kaodata.dat 12 face.png --scale 2", 0, "(128 x 160)"},
        {"export kaodata.dat 12 face.png", 0, "Record 12 of kaodata.dat -> face.png (64 x 80)"},
        {"import kaodata.dat 13 face.png", 0, "face.png -> record 13 of kaodata.dat"},
        {"import kaodata.dat 9.5 face.png", 2, "no record \"9.5\""},
        {"sheet kaodata.dat sheet.png", 0, "(1440 x 1664)"},
        // Standard input is named so in the report and the history.
        {"import kaodata.dat 16 - < face.png", 0, "standard input -> record 16 of kaodata.dat\n"},
        {"import kaodata.dat 17 face.png", 0, "face.png -> record 17 of kaodata.dat"},
        {"sheet-import kaodata.dat - --only 17 < sheet.png", 0, "(standard input cell at (1156, 4))"},
        {"history kaodata.dat 16", 0, "from standard input "},
        {"history kaodata.dat 17 --json", 0, "\"source_name\": \"standard input cell 17\""},
    };
    for (const Step& step : steps) {
        const testing::ToolRun outcome = runBinary(folder, step.arguments);
        EXPECT_EQ(outcome.status, step.status) << step.arguments << "\n" << outcome.err;
        // The stream is chosen by the expected status, not the actual one, so a step that should
        // fail must explain itself on standard error.
        const std::string& shown = step.status == 0 ? outcome.out : outcome.err;
        EXPECT_NE(shown.find(step.outputHas), std::string::npos) << step.arguments << ": " << shown;
    }
    const std::string archive = folder.read("kaodata.dat");
    // Imports replace records in place, so the size is still that of the 307 records the demo
    // wrote.
    EXPECT_EQ(archive.size(), static_cast<std::size_t>(kRecordCount) * kRecordBytes);
    EXPECT_EQ(recordBytesOf(archive, 12), recordBytesOf(archive, 13)) << "record 12 copied into 13";
    // Guards the equalities around it: they would prove nothing if the demo's portraits were all
    // alike.
    EXPECT_NE(recordBytesOf(archive, 12), recordBytesOf(archive, 14));
    EXPECT_EQ(recordBytesOf(archive, 12), recordBytesOf(archive, 16)) << "record 12 from standard input into 16";
    EXPECT_NE(recordBytesOf(archive, 12), recordBytesOf(archive, 17)) << "record 17 back as the sheet shows it";
    EXPECT_TRUE(folder.exists("sheet.png"));
}

// Exit status of a shell command line run in `folder`, "$VEXO_TOOL" standing
// for the binary.
int shellStatus(const TempFolder& folder, const std::string& line) {
    // The braces make the whole line depend on the cd, even when it holds several commands. The
    // closing "; }" means a line must not itself end in ";" or "&".
    const std::string command =
        "cd '" + folder.path().string() + "' && VEXO_TOOL='" + toolBinary().string() + "' && { " + line + "; }";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A directory iterator has no fixed order, so the names go into a set that can be compared as a
// whole. Subfolders are named but not entered.
std::set<std::string> namesIn(const TempFolder& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(VexoToolBinary, OutputFailuresAreReportedAndOutputLinksFifosAndDevicesKept) {
    TempFolder folder;
    ASSERT_EQ(shellStatus(folder, "\"$VEXO_TOOL\" demo kaodata.dat >/dev/null"), 0);

    // A file-size limit: the sheet cannot be written, which is said, and nothing is left.
    EXPECT_EQ(shellStatus(folder, "(ulimit -f 1; exec \"$VEXO_TOOL\" sheet kaodata.dat sheet.png) 2>err.txt"), 1);
    // Passing the limit raises SIGXFSZ, which by default kills the process, so status 1 with this
    // message shows that the tool handled the failed write itself.
    EXPECT_NE(folder.read("err.txt").find("sheet.png: cannot write (File too large)"), std::string::npos)
        << folder.read("err.txt");
    // The shell's redirection made err.txt. Neither a partial sheet.png nor a temporary file may
    // remain beside it.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"err.txt", "kaodata.dat"}));

    // The success line cannot be written.
    EXPECT_EQ(shellStatus(folder, "\"$VEXO_TOOL\" export kaodata.dat 12 face.png >/dev/full 2>err.txt"), 1);
    EXPECT_NE(folder.read("err.txt").find("cannot write to standard output"), std::string::npos)
        << folder.read("err.txt");

    // Links are followed and stay; a FIFO and a device are written through.
    std::filesystem::create_directory(folder / "pictures");
    // The target does not exist yet and is relative to the link's own folder, so the export has to
    // create the file through a dangling link.
    std::filesystem::create_symlink("pictures/real.png", folder / "linked.png");
    std::filesystem::create_symlink("/dev/null", folder / "null.png");
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    EXPECT_EQ(shellStatus(folder, "\"$VEXO_TOOL\" export kaodata.dat 12 linked.png >/dev/null"), 0);
    EXPECT_EQ(shellStatus(folder, "\"$VEXO_TOOL\" export kaodata.dat 12 null.png >/dev/null"), 0);
    // Opening a FIFO waits for the other end, so the reader starts first, in the background, with
    // a time limit in case no writer comes. The tool's status is saved before wait, which would
    // overwrite it.
    EXPECT_EQ(
        shellStatus(folder,
                    "timeout 60 cat pipe.png >piped.png & \"$VEXO_TOOL\" export kaodata.dat 12 pipe.png >/dev/null; "
                    "status=$?; wait; exit $status"),
        0);
    // Renaming a finished temporary file over the given name would replace the link, FIFO or
    // device link by a plain file; these checks catch that.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "linked.png"));
    // A PNG begins with the byte 0x89 followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(folder.read("pictures/real.png").substr(1, 3), "PNG");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "null.png"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "pipe.png"));
    EXPECT_EQ(folder.read("piped.png"), folder.read("pictures/real.png"));
}

TEST(VexoToolBinary, StandardStreamsCarryOnePictureAndBatchesStayQuietOffATerminal) {
    TempFolder folder;
    ASSERT_EQ(shellStatus(folder, "\"$VEXO_TOOL\" demo kaodata.dat >/dev/null"), 0);
    struct Step {
        std::string line;
        int status;
    };
    // Both sheets are drawn after record 13 changes, so they can be compared. The copy equals the
    // archive until record 14 is imported into it, which turns diff's status from 0 to 1; a
    // missing archive gives 2. The first step creates err.txt and the two batches append to it, so
    // a message from one of the three survives to the last check.
    const Step steps[] = {
        {"\"$VEXO_TOOL\" export kaodata.dat 12 - >piped.png 2>err.txt", 0},
        {"\"$VEXO_TOOL\" export kaodata.dat 12 named.png >/dev/null", 0},
        {"\"$VEXO_TOOL\" import kaodata.dat 13 - <piped.png >/dev/null", 0},
        {"\"$VEXO_TOOL\" sheet kaodata.dat - >piped-sheet.png", 0},
        {"\"$VEXO_TOOL\" sheet kaodata.dat sheet.png >/dev/null", 0},
        {"cp kaodata.dat copy.dat && \"$VEXO_TOOL\" diff kaodata.dat copy.dat >/dev/null", 0},
        {"\"$VEXO_TOOL\" export kaodata.dat all faces/ >/dev/null 2>>err.txt", 0},
        {"\"$VEXO_TOOL\" import copy.dat 14 faces/001.png >/dev/null && \"$VEXO_TOOL\" diff kaodata.dat copy.dat "
         ">/dev/null",
         1},
        {"\"$VEXO_TOOL\" diff kaodata.dat nothing.dat 2>/dev/null", 2},
        {"\"$VEXO_TOOL\" import kaodata.dat faces/*.png >/dev/null 2>>err.txt", 0},
    };
    for (const Step& step : steps) EXPECT_EQ(shellStatus(folder, step.line), step.status) << step.line;
    EXPECT_EQ(folder.read("piped.png"), folder.read("named.png"));
    EXPECT_EQ(folder.read("piped-sheet.png"), folder.read("sheet.png"));
    const std::string archive = folder.read("kaodata.dat");
    // Still holds after the batch import, because the faces were exported once record 13 already
    // matched record 12.
    EXPECT_EQ(recordBytesOf(archive, 12), recordBytesOf(archive, 13));
    EXPECT_EQ(folder.read("err.txt"), "") << "no progress when standard error is a file";
}

}  // namespace
}  // namespace vexo
