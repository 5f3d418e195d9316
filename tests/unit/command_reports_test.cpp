// The commands' facts and reports as the page and a server see them: the JSON
// a renderer makes of an operation's report is the --json of the command, and
// the facts table says what every command does.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_reports.hpp"
#include "commands/vexo_tool.hpp"
#include "operations/record_range.hpp"
#include "pictures/portrait_image.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::generatedRecords;
using testing::randomRecord;
using testing::runToolWith;
using testing::TempFolder;

// An archive with a history of two change sets, a modded copy, a patch
// between them and a picture: what every case below reads.
struct Workshop {
    // The copy to base.dat comes before the imports, so it keeps the archive as generated while
    // kaodata.dat takes both changes. The patch is made last, since it holds what the imports
    // changed. The checks are EXPECT, not ASSERT: an ASSERT returns from its function, which a
    // constructor cannot do.
    Workshop() {
        testing::writeArchive(folder, generatedRecords());
        std::filesystem::copy_file(path("kaodata.dat"), path("base.dat"));
        writeIndexedPng(path("face-7.png"), portraitImage(randomRecord(7)));
        writeIndexedPng(path("face-8.png"), portraitImage(randomRecord(8)));
        EXPECT_EQ(runToolWith({"import", path("kaodata.dat"), "7", path("face-7.png")}).status, 0);
        EXPECT_EQ(runToolWith({"import", path("kaodata.dat"), path("face-8.png")}).status, 0);
        EXPECT_EQ(runToolWith({"patch", "create", path("base.dat"), path("kaodata.dat"), path("m.vxp")}).status, 0);
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    TempFolder folder;
};

// Runs the command line first, then does the same work through the operation and its renderer, and
// compares the two texts whole. Any difference in a key, a space or a line end fails the case.
TEST(CommandReports, EachJsonRendererGivesTheCommandsJsonOfTheSameWork) {
    const Workshop w;
    const OperationContext context;
    // The work is kept as a function, so it runs when the loop reaches its case and not while the
    // table is built. The lambdas hold w and context by reference; both are declared before the
    // table and outlive it.
    struct Case {
        std::vector<std::string> line;
        std::function<std::string()> rendered;
    };
    // The import and apply lines carry --dry-run, because each case does its work twice on the
    // same files and a real write would change what the second run reads.
    const std::vector<Case> cases = {
        {{"import", w.path("base.dat"), "7-9", w.path("face-7.png"), "--dry-run", "--json"},
         [&] {
             // The range 7-9 on the command line stands for records 7, 8 and 9, both ends
             // included.
             return importJson(
                 importPicture({w.path("base.dat"), {7, 8, 9}, w.path("face-7.png"), {}, true, true, {}, 1}, context));
         }},
        {{"import", w.path("base.dat"), w.path("face-7.png"), w.path("face-8.png"), "--dry-run", "--json"},
         [&] {
             return importJson(importBatch(
                 {w.path("base.dat"), {w.path("face-7.png"), w.path("face-8.png")}, {}, true, {}, 1}, context));
         }},
        {{"diff", w.path("base.dat"), w.path("kaodata.dat"), "--json"},
         [&] {
             // The command line names no records; the operation must be given the range "all" to
             // match it.
             return diffJson(
                 diffArchives({w.path("base.dat"), w.path("kaodata.dat"), *parseRecordRange("all"), {}, 1}, context));
         }},
        {{"history", w.path("kaodata.dat"), "--json"},
         [&] {
             return historyJson(readHistory({w.path("kaodata.dat"), std::nullopt, 0}, context));
         }},
        {{"patch", "show", w.path("m.vxp"), w.path("base.dat"), "--json"},
         [&] {
             return patchShowJson(showPatch({w.path("m.vxp"), w.path("base.dat"), {}, 1}, context));
         }},
        {{"patch", "apply", w.path("base.dat"), w.path("m.vxp"), "--dry-run", "--json"},
         [&] {
             return patchApplyJson(applyPatch({w.path("base.dat"), w.path("m.vxp"), true, false, false}, context));
         }},
    };
    for (const Case& c : cases) {
        const auto run = runToolWith(c.line);
        // Status 1 passes as well as 0, since the comparison is about the output. Any other status
        // ends the test here and prints the error text.
        ASSERT_TRUE(run.status == 0 || run.status == 1) << c.line[0] << ": " << run.err;
        EXPECT_EQ(c.rendered(), run.out) << c.line[0];
        // Two empty texts would compare equal above, so the output must also hold an object.
        EXPECT_NE(run.out.find('{'), std::string::npos) << c.line[0];
    }
}

// The listing's entry of one command: its facts and options, as text.
std::string entryOf(const std::string& listing, const std::string& command) {
    // The closing quote is part of the search, so a name that merely begins another command's name
    // does not match it.
    const std::string start = "{\"command\": \"" + command + "\"";
    const std::size_t at = listing.find(start);
    if (at == std::string::npos) return {};
    // The entry runs up to the first "]}" after its start. Without one, the length is still past
    // the end and substr gives the rest of the listing.
    return listing.substr(at, listing.find("]}", at) - at);
}

// Checks the table against the listing in both directions: the loop finds each row's command in
// the listing, and the count afterwards catches a command listed without a row.
TEST(CommandFacts, EveryCommandHasItsFactsAndOnlyThoseThatLockTakeNoWait) {
    const std::string listing = commandsJson();
    std::set<std::string> named;
    for (const CommandFacts& facts : kCommandFacts) {
        const std::string name(facts.name);
        EXPECT_TRUE(named.insert(name).second) << name << " twice";
        const std::string entry = entryOf(listing, name);
        ASSERT_FALSE(entry.empty()) << name << " is no command:\n" << listing;
        // Comparing two truth values catches both mistakes: a locking command without the option,
        // and the option on a command that takes no lock.
        EXPECT_EQ(entry.find("\"--no-wait\"") != std::string::npos, facts.takesLock) << entry;
        EXPECT_EQ(entry.find("\"writes_archive\": true") != std::string::npos, facts.writesArchive) << entry;
        // Whatever writes an archive does so under its lock.
        if (facts.writesArchive) {
            EXPECT_TRUE(facts.takesLock) << name;
        }
    }
    std::size_t listed = 0;
    for (std::size_t at = listing.find("{\"command\""); at != std::string::npos;
         at = listing.find("{\"command\"", at + 1)) {
        ++listed;
    }
    // The set holds each name once, so equal counts mean that no listed command lacks its facts.
    EXPECT_EQ(listed, named.size()) << listing;
    EXPECT_NE(entryOf(listing, "import").find("\"--background\""), std::string::npos);
}

}  // namespace
}  // namespace vexo
