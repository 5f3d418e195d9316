// Where the editor finds its archive at the start: what the command line
// names, the current folder, the folder used last, and where a demo goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "start/archive_start.hpp"
#include "tests/support/temp_folder.hpp"

namespace fs = std::filesystem;
using vexo::start::Environment;

namespace {

// Only the home folder is made here. The state and data folders exist as paths alone, so a test
// that stores something under them also checks that missing parents are created.
struct StartFolders {
    vexo::testing::TempFolder root;
    Environment environment;
    StartFolders() {
        environment.home = root / "home";
        environment.stateHome = root / "state";
        environment.dataHome = root / "data";
        fs::create_directories(environment.home);
    }
    // May be called twice for one name, as the "upper" case does, because create_directories
    // accepts a folder that is already there. The archive is 1920 * 307 = 589440 zero bytes, the
    // size the demo test expects as well.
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
    struct Case {
        fs::path given;
        fs::path folder;  // empty: refused
        std::string refusal;
    };
    // Building this table also makes the "empty" folder, so it exists before the first path is
    // looked up. A refused row has an empty folder and the full message; an accepted row has the
    // folder and an empty message.
    const Case cases[] = {
        {game, game, ""},
        {game / "kaodata.dat", game, ""},
        {game / "KaoData.DAT", game, ""},  // compared without case
        // An archive not there yet still names its folder, which then asks.
        {folders.folder("empty", false) / "kaodata.dat", folders.root / "empty", ""},
        {game / "notes.txt", "", (game / "notes.txt").string() + ": neither a folder nor a kaodata.dat"},
        {folders.root / "missing", "", (folders.root / "missing").string() + ": no such folder"},
        {folders.root / "missing" / "kaodata.dat", "", (folders.root / "missing").string() + ": no such folder"},
        // A file that differs only in case, with no kaodata.dat beside it, is not opened as one.
        {folders.folder("upper", false) / "KAODATA.DAT", "",
         (folders.root / "upper" / "KAODATA.DAT").string() +
             ": the archive is read as kaodata.dat, in small letters: rename the file to that"},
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

TEST(LastFolder, AStateFolderThatCannotBeMadeIsAFailureNamingIt) {
    StartFolders folders;
    // A regular file now has the name of the state folder, so no folder can be created below it. A
    // std::filesystem::filesystem_error would satisfy the check too, since it derives from
    // std::runtime_error.
    folders.root.write("state", "a file where the folder would be");
    EXPECT_THROW(vexo::start::rememberFolder(folders.environment, folders.folder("game", true)), std::runtime_error);
}

TEST(DemoArchive, GoesIntoTheFolderOrForTheHomeFolderIntoTheDataFolder) {
    StartFolders folders;
    const auto game = folders.folder("game", false);
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, game), game);
    const auto demo = folders.environment.dataHome / "vexo" / "demo";
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.environment.home), demo);
    // The same home folder spelled with a trailing "." must be recognised, so comparing the two
    // paths as plain text would not do.
    EXPECT_EQ(vexo::start::demoFolderFor(folders.environment, folders.environment.home / "."), demo);

    // None of the folders on this path below the root exist yet; making the archive has to create
    // them.
    vexo::start::makeDemoArchive(demo);
    EXPECT_TRUE(vexo::start::holdsArchive(demo));
    EXPECT_EQ(fs::file_size(demo / "kaodata.dat"), 307u * 1920u);
    // Never over an existing archive.
    EXPECT_ANY_THROW(vexo::start::makeDemoArchive(demo));
}

TEST(HoldsArchive, OnlyARegularFileOrALinkToOne) {
    StartFolders folders;
    const auto folder = folders.folder("game", false);
    EXPECT_FALSE(vexo::start::holdsArchive(folder));
    // The right name on a folder is not enough. The folder is removed again below, since the link
    // needs the name to be free.
    fs::create_directory(folder / "kaodata.dat");
    EXPECT_FALSE(vexo::start::holdsArchive(folder));
    fs::remove(folder / "kaodata.dat");
    // One byte is enough here: the check looks at the kind of file, not at its size or content.
    folders.root.write("real.dat", "x");
    fs::create_symlink(folders.root / "real.dat", folder / "kaodata.dat");
    EXPECT_TRUE(vexo::start::holdsArchive(folder));
}

}  // namespace
