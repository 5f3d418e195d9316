// Where the editor's start puts a demo on Windows (run under Wine): in the
// user's Documents, never in the program's own folder (where the installer's
// Start-menu entry starts it, and a user may not write).
#include <gtest/gtest.h>

#include <filesystem>

#include "start/archive_start.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WindowsStart, ADemoForTheProgramsFolderGoesIntoTheUsersDocuments) {
    const auto environment = vexo::start::Environment::fromProcess();
    ASSERT_FALSE(environment.programFolder.empty());
    const auto demo = vexo::start::demoFolderFor(environment, environment.programFolder);
    EXPECT_EQ(demo, environment.demoFolder);
    EXPECT_EQ(demo.filename(), "demo");
    EXPECT_EQ(demo.parent_path().filename(), "Vexo Photo Editer");
    // Documents is the user's: inside the profile, apart from the program.
    const auto inside = [](const fs::path& path, const fs::path& folder) {
        const auto relative = path.lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    EXPECT_TRUE(inside(demo, environment.home)) << demo << " is not in " << environment.home;
    EXPECT_FALSE(inside(demo, environment.programFolder)) << demo;
}

}  // namespace
