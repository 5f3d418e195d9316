#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "portrait/portrait_record.hpp"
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
    const std::string command = "cd '" + folder.path().string() + "' && '" + toolBinary().string() + "' " + arguments +
                                " >stdout.txt 2>stderr.txt";
    const int status = std::system(command.c_str());
    testing::ToolRun outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, folder.read("stdout.txt"), folder.read("stderr.txt")};
    std::filesystem::remove(folder / "stdout.txt");
    std::filesystem::remove(folder / "stderr.txt");
    return outcome;
}

TEST(VexoToolBinary, ExitStatusesAndFilesOfARealSession) {
    ASSERT_TRUE(std::filesystem::exists(toolBinary())) << toolBinary();
    TempFolder folder;
    struct Step {
        std::string arguments;
        int status;
        std::string outputHas;  // on stdout for status 0, else on stderr
    };
    const Step steps[] = {
        {"--help", 0, "Usage: vexo-tool"},
        {"import --help", 0, "--nearest"},
        {"", 2, "A subcommand is required"},
        {"export kaodata.dat 1", 2, "OUT.png is required"},
        {"export kaodata.dat 1 face.png", 1, "vexo-tool: kaodata.dat: File not found"},
        {"demo kaodata.dat", 0, "Demo archive of 307 portraits written to kaodata.dat"},
        {"demo kaodata.dat", 1, "vexo-tool: kaodata.dat: already exists"},
        {"export kaodata.dat 12 face.png --scale 2", 0, "(128 x 160)"},
        {"export kaodata.dat 12 face.png", 0, "Record 12 of kaodata.dat -> face.png (64 x 80)"},
        {"import kaodata.dat 13 face.png", 0, "face.png -> record 13 of kaodata.dat"},
        {"import kaodata.dat 9.5 face.png", 1, "no record \"9.5\""},
        {"sheet kaodata.dat sheet.png", 0, "(1440 x 1664)"},
    };
    for (const Step& step : steps) {
        const testing::ToolRun outcome = runBinary(folder, step.arguments);
        EXPECT_EQ(outcome.status, step.status) << step.arguments << "\n" << outcome.err;
        const std::string& shown = step.status == 0 ? outcome.out : outcome.err;
        EXPECT_NE(shown.find(step.outputHas), std::string::npos) << step.arguments << ": " << shown;
    }
    const std::string archive = folder.read("kaodata.dat");
    EXPECT_EQ(archive.size(), static_cast<std::size_t>(kRecordCount) * kRecordBytes);
    EXPECT_EQ(recordBytesOf(archive, 12), recordBytesOf(archive, 13)) << "record 12 copied into 13";
    EXPECT_NE(recordBytesOf(archive, 12), recordBytesOf(archive, 14));
    EXPECT_TRUE(folder.exists("sheet.png"));
}

}  // namespace
}  // namespace vexo
