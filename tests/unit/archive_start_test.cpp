// Where the editor finds its archive at the start: what the command line
// names, the current folder, the folder used last, and where a demo goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/files/sys_calls.hpp"
#include "start/archive_start.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;
using vexo::start::Environment;

namespace {

struct StartFolders {
    vexo::testing::TempFolder root;
    Environment environment;
    StartFolders() {
        environment.home = root / "home";
        environment.stateHome = root / "state";
        environment.demoFolder = root / "data" / "vexo" / "demo";
        environment.programFolder = root / "program";
        fs::create_directories(environment.programFolder);
        fs::create_directories(environment.home);
    }
    fs::path folder(const std::string& name, bool withArchive) const {
        const auto path = root / name;
        fs::create_directories(path);
        if (withArchive) root.write(name + "/kaodata.dat", std::string(1920 * 307, '\0'));
        return path;
    }
};

TEST(FolderOfPath, TakesAFolderOrTheArchiveInItAndRefusesAnythingElse) {
    StartFolders folders;
    const auto game = folders.folder("game", true);
    folders.root.write("game/notes.txt", "x");
    folders.folder("upper", false);
    folders.root.write("upper/KAODATA.DAT", std::string(1920 * 307, '\0'));
    const std::string upperRefusal = (folders.root / "upper" / "KAODATA.DAT").string() +
                                     ": the archive is read as kaodata.dat, in small letters: rename the file to that";
    struct Case {
        fs::path given;
        fs::path folder;  // empty: refused
        std::string refusal;
    };
    const Case cases[] = {
        {game, game, ""},
        {game / "kaodata.dat", game, ""},
        {game / "KaoData.DAT", game, ""},  // compared without case
        // An archive not there yet still names its folder, which then asks.
        {folders.folder("empty", false) / "kaodata.dat", folders.root / "empty", ""},
        {game / "notes.txt", "", (game / "notes.txt").string() + ": neither a folder nor a kaodata.dat"},
        {folders.root / "missing", "", (folders.root / "missing").string() + ": no such folder"},
        {folders.root / "missing" / "kaodata.dat", "", (folders.root / "missing").string() + ": no such folder"},
        // A file that differs only in case, with no kaodata.dat beside it, is not opened as one;
        // nor is its folder, named or through the archive's own name, asked about (and offered
        // a demo beside it): the same refusal says what to rename.
        {folders.root / "upper" / "KAODATA.DAT", "", upperRefusal},
        {folders.root / "upper", "", upperRefusal},
        {folders.root / "upper" / "kaodata.dat", "", upperRefusal},
        {folders.root / "upper" / "KaoData.dat", "", upperRefusal},
    };
    for (const auto& test : cases) {
        const auto given = vexo::start::folderOfPath(test.given);
        EXPECT_EQ(given.folder, test.folder) << test.given;
        EXPECT_EQ(given.refusal, test.refusal) << test.given;
    }
}

TEST(FolderOfPath, ABareArchiveNameIsTheCurrentFolder) {
    // The parent path of a bare file name is empty, which names no folder, so the result has to be
    // turned into ".".
    const auto given = vexo::start::folderOfPath("kaodata.dat");
    EXPECT_EQ(given.folder, fs::path("."));
    EXPECT_TRUE(given.refusal.empty());
}

TEST(StartDecision, LooksInTheNamedTheCurrentThenTheLastFolder) {
    StartFolders folders;
    const auto withArchive = folders.folder("with", true);
    const auto without = folders.folder("without", false);
    // The last folder holds an archive in every row, so a row that answers with another folder
    // shows that the other one took precedence.
    const auto last = folders.folder("last", true);
    struct Case {
        const char* what;
        bool remembered;
        fs::path current;
        std::optional<fs::path> given;
        bool noAsk;
        fs::path folder;
        bool ask;
    };
    const Case cases[] = {
        {"named with an archive", true, without, withArchive, false, withArchive, false},
        {"named without one asks there, not in the last", true, withArchive, without, false, without, true},
        {"named without one, --no-ask", true, withArchive, without, true, without, false},
        {"the current folder first", true, withArchive, std::nullopt, false, withArchive, false},
        {"then the last folder", true, without, std::nullopt, false, last, false},
        {"nothing remembered: ask here", false, without, std::nullopt, false, without, true},
        {"--no-ask stays here", true, without, std::nullopt, true, without, false},
    };
    for (const auto& test : cases) {
        // Without this reset the "nothing remembered" row would still find the folder stored by
        // the row before it and answer with that instead of asking.
        fs::remove_all(folders.environment.stateHome);
        if (test.remembered) vexo::start::rememberFolder(folders.environment, last);
        const auto decision = vexo::start::decide(folders.environment, test.current, test.given, test.noAsk);
        EXPECT_EQ(decision.folder, test.folder) << test.what;
        EXPECT_EQ(decision.ask, test.ask) << test.what;
    }
}

TEST(LastFolder, RememberedAbsoluteAndForgottenOnceItsArchiveIsGone) {
    StartFolders folders;
    const auto game = folders.folder("game", true);
    const auto file = vexo::start::lastFolderFile(folders.environment);
    EXPECT_EQ(file, folders.environment.stateHome / "vexo" / "last-folder");
    // Nothing has been stored and the state folder itself is missing: that reads as no folder, not
    // as an error.
    EXPECT_EQ(vexo::start::rememberedFolder(folders.environment), std::nullopt);

    // Relative and with "..": kept as the absolute folder.
    const auto cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is changed just for this call and put
    // back before the checks. From the root, "home/../game" leads to the game folder.
    fs::current_path(folders.root.path());
    vexo::start::rememberFolder(folders.environment, "home/../game");
    fs::current_path(cwd);
    // The expected path is canonical because the temporary root may itself lie behind a link. The
    // file holds that one path and a newline.
    EXPECT_EQ(folders.root.read("state/vexo/last-folder"), fs::weakly_canonical(game).string() + "\n");
    EXPECT_EQ(vexo::start::rememberedFolder(folders.environment), fs::weakly_canonical(game));

    // Reading has a side effect: once the archive is gone, the lookup answers nothing and also
    // deletes the file that named the folder.
    fs::remove(game / "kaodata.dat");
    EXPECT_EQ(vexo::start::rememberedFolder(folders.environment), std::nullopt);
    EXPECT_FALSE(fs::exists(file));

    // A file that names no absolute folder is forgotten too.
    fs::create_directories(file.parent_path());
    // The lookup above deleted the file, so it is written anew by hand, this time with a relative
    // path.
    folders.root.write("state/vexo/last-folder", "game\n");
    EXPECT_EQ(vexo::start::rememberedFolder(folders.environment), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
}

// Counts the reads of the file layer.
class ReadCount : public vexo::sys::FaultHook {
public:
    ReadCount() : previous_(vexo::sys::installFaultHook(this)) {}
    ~ReadCount() override { vexo::sys::installFaultHook(previous_); }
    ReadCount(const ReadCount&) = delete;
    ReadCount& operator=(const ReadCount&) = delete;
    int errorFor(vexo::sys::Call call) override {
        if (call == vexo::sys::Call::read) ++reads;
        return 0;
    }
    int reads = 0;

private:
    vexo::sys::FaultHook* previous_;
};

// A 1 GiB file (sparse: it costs no disk) that starts with a folder's name is
// not one the editor wrote: it is forgotten after a few KiB read, not read
// whole into memory before the window.
TEST(LastFolder, AHugeFileIsForgottenAfterAFewKiB) {
    StartFolders folders;
    const auto game = folders.folder("game", true);
    const auto file = vexo::start::lastFolderFile(folders.environment);
    fs::create_directories(file.parent_path());
    folders.root.write("state/vexo/last-folder", game.string() + "\n");
    fs::resize_file(file, std::uintmax_t{1} << 30);
    ReadCount count;
    EXPECT_EQ(vexo::start::rememberedFolder(folders.environment), std::nullopt);
    EXPECT_LE(count.reads, 3);
    EXPECT_FALSE(fs::exists(file));
}

// A name longer than the start reads back is not written, to be forgotten at
// the next start.
TEST(LastFolder, ANameTooLongToReadBackIsNotRemembered) {
    StartFolders folders;
    auto deep = folders.root.path();
    while (deep.string().size() < 9000) deep /= std::string(200, 'd');
    EXPECT_NO_THROW(vexo::start::rememberFolder(folders.environment, deep));
    EXPECT_FALSE(fs::exists(vexo::start::lastFolderFile(folders.environment)));
}

TEST(LastFolder, AStateFolderThatCannotBeMadeIsAFailureNamingIt) {
    StartFolders folders;
    // A regular file now has the name of the state folder, so no folder can be created below it. A
    // std::filesystem::filesystem_error would satisfy the check too, since it derives from
    // std::runtime_error.
    folders.root.write("state", "a file where the folder would be");
    EXPECT_THROW(vexo::start::rememberFolder(folders.environment, folders.folder("game", true)), std::runtime_error);
}

TEST(DemoArchive, GoesIntoTheFolderOrForTheHomeAndTheProgramsFolderIntoTheDemoFolder) {
    StartFolders folders;
    const auto game = folders.folder("game", false);
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, game), game);
    const auto demo = folders.environment.demoFolder;
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.environment.home), demo);
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.environment.home / "."), demo);
    // The program's own folder (installed where the user may not write), however spelt.
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.environment.programFolder), demo);
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.root / "home" / ".." / "program"), demo);
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.root.path()), folders.root.path());

    vexo::start::makeDemoArchive(demo);
    EXPECT_TRUE(vexo::start::holdsArchive(demo));
    EXPECT_EQ(fs::file_size(demo / "kaodata.dat"), 307u * 1920u);
    // Never over an existing archive.
    EXPECT_ANY_THROW(vexo::start::makeDemoArchive(demo));
}

TEST(StartEnvironment, KnowsTheFolderOfTheRunningProgram) {
    const auto program = Environment::fromProcess().programFolder;
    EXPECT_TRUE(fs::is_regular_file(program / "vexo_tests") || fs::is_regular_file(program / "vexo_tests.exe"))
        << program;
}

TEST(HoldsArchive, OnlyARegularFileOrALinkToOne) {
    StartFolders folders;
    const auto folder = folders.folder("game", false);
    EXPECT_FALSE(vexo::start::holdsArchive(folder));
    fs::create_directory(folder / "kaodata.dat");
    EXPECT_FALSE(vexo::start::holdsArchive(folder));
    fs::remove(folder / "kaodata.dat");
    folders.root.write("real.dat", "x");
    std::error_code error;
    fs::create_symlink(folders.root / "real.dat", folder / "kaodata.dat", error);
    if (error) GTEST_SKIP() << "no symbolic links here (Wine): " << error.message();
    EXPECT_TRUE(vexo::start::holdsArchive(folder));
}

}  // namespace
