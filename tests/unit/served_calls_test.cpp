// vexo-tool studio below its HTTP server: the guard every request passes, and
// the dispatch of the page's calls onto the archive (the same records,
// history and refusals as vexo-tool's commands).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/studio.hpp"
#include "pictures/png_file.hpp"
#include "pictures/portrait_image.hpp"
#include "platforms/server/request_guard.hpp"
#include "served/served_calls.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

using testing::TempFolder;

// Each row goes through guard.check and its answer is reduced to one number: the refusal's status,
// or 0 when the optional comes back empty. A rule that is loosened or tightened therefore shows up
// as a row with another number, and the row's text names the case.
TEST(StudioGuard, OnlyThePagesOwnRequestsPass) {
    // Port and key are written out here because the rows and the address at the end spell them
    // literally. Change one of them and the Host, Origin and address strings have to change with
    // it.
    const RequestGuard guard(41234, "00112233445566778899aabbccddeeff");
    const std::string host = "127.0.0.1:41234";
    const std::string origin = "http://127.0.0.1:41234";
    const std::string token = guard.token();
    const std::string page = guard.pagePath();
    struct Case {
        const char* what;
        GuardedRequest request;
        int status;  // 0: passes
    };
    const std::vector<Case> cases{
        {"a page file", {"GET", page + "studio.js", host, std::nullopt, std::nullopt}, 0},
        {"the page itself", {"GET", page, host, std::nullopt, std::nullopt}, 0},
        {"HEAD of a page file", {"HEAD", page + "vexo.wasm", host, std::nullopt, std::nullopt}, 0},
        {"a call", {"POST", "/api/import", host, origin, token}, 0},
        {"a call with no Origin (not a browser)", {"POST", "/api/undo", host, std::nullopt, token}, 0},
        {"no Host", {"GET", page, std::nullopt, std::nullopt, std::nullopt}, 421},
        {"a rebound name", {"GET", page, "attacker.example:41234", std::nullopt, std::nullopt}, 421},
        {"localhost", {"POST", "/api/undo", "localhost:41234", origin, token}, 421},
        {"another port", {"POST", "/api/undo", "127.0.0.1:41235", origin, token}, 421},
        {"another site's page calling", {"POST", "/api/undo", host, "https://attacker.example", token}, 403},
        {"another local page calling", {"POST", "/api/undo", host, "http://127.0.0.1:8000", token}, 403},
        {"a call without the key", {"POST", "/api/undo", host, origin, std::nullopt}, 403},
        {"a call with another key", {"POST", "/api/undo", host, origin, "00112233445566778899aabbccddeefe"}, 403},
        {"a call read with GET", {"GET", "/api/history", host, origin, token}, 405},
        {"a call naming no operation", {"POST", "/api/../etc", host, origin, token}, 404},
        {"a file outside the page", {"GET", "/etc/passwd", host, std::nullopt, std::nullopt}, 404},
        {"a file under another key",
         {"GET", "/ffffffffffffffffffffffffffffffff/index.html", host, std::nullopt, std::nullopt},
         404},
        {"a write to a page file", {"PUT", page + "studio.js", host, origin, token}, 405},
    };
    // The reason is held to one line as well as the status, because a refusal is reported as a
    // single line. The what text goes with each expectation, as the loop does not stop at the
    // first row that fails.
    for (const Case& one : cases) {
        const auto refusal = guard.check(one.request);
        EXPECT_EQ(refusal ? refusal->status : 0, one.status) << one.what;
        if (refusal) {
            EXPECT_EQ(refusal->reason.find('\n'), std::string::npos) << one.what;
        }
    }
    EXPECT_EQ(guard.address(), "http://127.0.0.1:41234/00112233445566778899aabbccddeeff/");
}

// Two draws have to differ, so a constant or a generator restarted on each call would be noticed.
// The 32 lower-case hex digits are the same form as the key used in the guard's test above.
TEST(StudioGuard, TokensAreRandomHex) {
    const std::string first = randomToken();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, randomToken());
}

// A folder with an archive and the dispatch on it.
class ServedCallsTest : public ::testing::Test {
protected:
    // The archive has to be on disk before api_ is constructed on its path. What writeArchive
    // returns is kept as the untouched state, which the tests compare with archiveNow() and also
    // write into their copies.
    ServedCallsTest() : original_(testing::writeArchive(folder_, testing::generatedRecords(3))), api_(archive()) {}

    std::filesystem::path archive() const { return folder_ / "kaodata.dat"; }
    std::string archiveNow() const { return folder_.read("kaodata.dat"); }
    // No history file reads as an empty string, so a test can state that nothing was recorded by
    // comparing with "" and need not ask first whether the file exists.
    std::string historyNow() const {
        return folder_.exists("kaodata.dat.history") ? folder_.read("kaodata.dat.history") : std::string();
    }

    // Sends one operation through handle as the page's call would arrive: its name, its JSON text
    // and the files sent along. Operations that need no fields can leave out the JSON, which is
    // then an empty object.
    StudioReply call(const std::string& operation, const std::string& json = "{}", std::vector<StudioFile> files = {}) {
        return api_.handle({operation, json, std::move(files)});
    }
    // Parsing throws on a body that is not JSON, which fails the running test. The successful
    // answers of "archive" and "history-file" are the files' raw bytes and are compared as they
    // are, without this step.
    static nlohmann::json parsed(const StudioReply& reply) { return nlohmann::json::parse(reply.body); }

    // The PNG of record n of another archive, as a picture to import.
    static std::vector<std::uint8_t> pictureOf(int n) {
        // n counts from 1 as records do, so pictureOf(5) draws element 4; 0 is not a valid
        // argument. The records come from set 9 while the archive is built from set 3, which gives
        // the imports other portraits to write.
        return encodeIndexedPng(portraitImage(testing::generatedRecords(9)[static_cast<std::size_t>(n - 1)]));
    }

    // A file the answer carries, from its base64.
    static std::vector<std::uint8_t> madeFile(const StudioReply& reply, const std::string& name) {
        const auto files = parsed(reply)["files"];
        // The name is looked up before it is indexed, because files is const and indexing a const
        // JSON object by a key it does not hold is undefined.
        if (!files.contains(name)) {
            // A non-fatal failure with an empty result, since the ASSERT macros cannot be used in
            // a function that returns a value. The body is cut to 400 characters to keep base64
            // out of the log.
            ADD_FAILURE() << "no " << name << " in " << reply.body.substr(0, 400);
            return {};
        }
        const std::string text = files[name];
        // A character's place in this string is its 6-bit value: A is 0, / is 63.
        const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<std::uint8_t> bytes;
        std::uint32_t group = 0;
        int held = 0;
        // Four characters make 24 bits, which are split into three bytes. "TWFu" has the values
        // 19, 22, 5 and 46, giving 0x4D616E, the bytes of "Man". The padding sign ends the data,
        // and what is then still held is handled after the loop.
        for (const char c : text) {
            if (c == '=') break;
            group = (group << 6) | static_cast<std::uint32_t>(digits.find(c));
            if (++held == 4) {
                bytes.insert(bytes.end(), {static_cast<std::uint8_t>(group >> 16),
                                           static_cast<std::uint8_t>(group >> 8), static_cast<std::uint8_t>(group)});
                group = 0;
                held = 0;
            }
        }
        // Two characters left over hold 12 bits: one byte and four bits of filling, which are
        // shifted out. "TQ==" gives 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M.
        if (held == 2) bytes.push_back(static_cast<std::uint8_t>(group >> 4));
        // Three characters left over hold 18 bits: two bytes and two bits of filling. "TWE=" gives
        // 79236, whose shifts by 10 and by 2 leave the bytes 77 and 97, "Ma".
        if (held == 3)
            bytes.insert(bytes.end(), {static_cast<std::uint8_t>(group >> 10), static_cast<std::uint8_t>(group >> 2)});
        return bytes;
    }

    // The order of these three members matters, because members are initialised in the order they
    // are declared: the folder must exist before the archive is written into it, and the archive
    // before api_ is given its path. The folder is also destroyed last, after api_ has gone.
    TempFolder folder_;
    std::string original_;
    ServedCalls api_;
};

// The command line is the measure here: the same picture goes into the same record of a second
// archive by vexo-tool, and the two files must match byte for byte. Undo is then measured against
// original_, and redo against the command's result again.
TEST_F(ServedCallsTest, AnImportWritesWhatVexoToolImportWritesAndUndoTakesItBack) {
    const std::vector<std::uint8_t> picture = pictureOf(5);
    const StudioReply reply =
        call("import", R"({"records": 12, "picture": "face.png"})", {{"picture", "face.png", picture}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto answer = parsed(reply);
    EXPECT_EQ(answer["report"]["written"], 1);
    // rfind with position 0 finds a match only at the very start, so this asks whether the text
    // begins with the given words. The rest of the line names the archive and is left open.
    EXPECT_EQ(answer["text"].get<std::string>().rfind("face.png -> record 12 of ", 0), 0u) << answer["text"];
    EXPECT_TRUE(answer["warnings"].empty());
    EXPECT_TRUE(answer["files"].empty());  // the picture sent is no file it made

    // vexo-tool import of the same picture into a copy of the archive.
    TempFolder copy;
    // The copy starts from original_ and not from archiveNow(), which already holds the import by
    // this point.
    copy.write("kaodata.dat", original_);
    copy.write("face.png", std::string(picture.begin(), picture.end()));
    ASSERT_EQ(
        testing::runToolWith({"import", (copy / "kaodata.dat").string(), "12", (copy / "face.png").string()}).status,
        0);
    EXPECT_EQ(archiveNow(), copy.read("kaodata.dat"));

    const auto history = parsed(call("history"))["report"];
    // Asserted rather than expected, because the lines after it index entry 0 of a const list,
    // which must not be empty.
    ASSERT_EQ(history["entries"].size(), 1u);
    EXPECT_EQ(history["entries"][0]["source"], "import");
    EXPECT_EQ(history["entries"][0]["source_name"], "face.png");  // not the studio's own folder
    // What changed since the studio started, and what undo takes back.
    EXPECT_EQ(parsed(call("diff"))["report"]["differ"][0]["record"], 12);
    const auto state = parsed(call("state"))["report"];
    EXPECT_EQ(state["undo"]["source"], "import");
    // The newest change is the import, not an undo, so there is nothing for redo to take back yet.
    // After the undo below the same field names a source.
    EXPECT_TRUE(state["redo"].is_null());
    // The archive and its history as they lie in the folder.
    EXPECT_EQ(call("archive").body, archiveNow());
    EXPECT_EQ(call("history-file").body, historyNow());

    const StudioReply undo = call("undo");
    ASSERT_EQ(undo.status, 200) << undo.body;
    EXPECT_EQ(archiveNow(), original_);
    EXPECT_TRUE(parsed(call("diff"))["report"]["differ"].empty());
    EXPECT_EQ(parsed(call("state"))["report"]["redo"]["source"], "undo");  // redo takes back that undo
    ASSERT_EQ(call("redo").status, 200);
    EXPECT_EQ(archiveNow(), copy.read("kaodata.dat"));
}

// The records come from the digits in the names: 007.png goes to record 7 and face-9.png to record
// 9. Both entries carry the same change_set, which is what lets a single undo bring back the
// original archive.
TEST_F(ServedCallsTest, ABatchIsNumberedByItsNamesAndWrittenAsOneChangeSet) {
    const StudioReply reply = call("import", R"({"pictures": ["007.png", "face-9.png"]})",
                                   {{"picture", "007.png", pictureOf(1)}, {"picture", "face-9.png", pictureOf(2)}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(parsed(reply)["report"]["written"], 2);
    const auto entries = parsed(call("history"))["report"]["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["change_set"], entries[1]["change_set"]);
    // pictureOf(2) was drawn from element 1 of set 9, and record 9 must now hold exactly that
    // element's bytes. A portrait turned into a PNG and imported again thus comes back unchanged.
    EXPECT_EQ(testing::recordOf(archiveNow(), 9).bytes, testing::generatedRecords(9)[1].bytes);
    ASSERT_EQ(call("undo").status, 200);
    EXPECT_EQ(archiveNow(), original_);
}

// What an operation makes comes back in its answer, by the name asked for:
// a portrait, the contact sheet, a preview (which writes no record).
TEST_F(ServedCallsTest, TheFilesAnOperationMakesComeBackAndADryRunOrPreviewWritesNothing) {
    const StudioReply exported = call("export", R"({"records": 2, "out": "two.png", "scale": 2})");
    ASSERT_EQ(exported.status, 200) << exported.body;
    TempFolder copy;
    copy.write("kaodata.dat", original_);
    // The command writes the same export from an unchanged copy. The reply's file, once decoded,
    // must equal that PNG byte for byte, so the scale has to be applied in the same way too.
    ASSERT_EQ(testing::runToolWith(
                  {"export", (copy / "kaodata.dat").string(), "2", (copy / "two.png").string(), "--scale", "2"})
                  .status,
              0);
    const std::string expected = copy.read("two.png");
    EXPECT_EQ(madeFile(exported, "two.png"), std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_FALSE(madeFile(call("sheet", R"({"out": "sheet.png"})"), "sheet.png").empty());

    const StudioReply dry = call("import", R"({"records": 3, "picture": "face.png", "dry_run": true})",
                                 {{"picture", "face.png", pictureOf(3)}});
    ASSERT_EQ(dry.status, 200) << dry.body;
    // A dry run reports in two places: written stays 0, while changed still lists record 3, the
    // one a real import would alter.
    EXPECT_EQ(parsed(dry)["report"]["written"], 0);
    EXPECT_EQ(parsed(dry)["report"]["changed"][0]["record"], 3);
    // This request does not ask for a dry run. The preview alone keeps the archive and its history
    // untouched, which the two checks at the end cover for both imports.
    const StudioReply preview = call("import", R"({"records": 3, "picture": "face.png", "preview": "p.png"})",
                                     {{"picture", "face.png", pictureOf(3)}});
    ASSERT_EQ(preview.status, 200) << preview.body;
    EXPECT_FALSE(madeFile(preview, "p.png").empty());
    EXPECT_EQ(archiveNow(), original_);
    EXPECT_EQ(historyNow(), "");
}

TEST_F(ServedCallsTest, EveryBadCallIsRefusedInOneLineAndWritesNothing) {
    const std::vector<std::uint8_t> picture = pictureOf(1);
    const std::vector<StudioFile> one{{"picture", "a.png", picture}};
    struct Case {
        const char* what;
        StudioCall call;
        int status;
    };
    // The statuses split by cause: 400 when the request itself is malformed, 422 when it is well
    // formed but cannot be carried out, 404 when no operation has the name. Record 308 is one past
    // the last. The names 2.png and x2.png both number to record 2. The row with the source
    // "import" sends a record of the full 1920 bytes, so its size cannot be the cause of the
    // refusal.
    const std::vector<Case> cases{
        {"bad JSON", {"undo", R"({"to": )", {}}, 400},
        {"JSON that is no object", {"undo", "[1]", {}}, 400},
        {"a field no operation has", {"undo", R"({"archive": "/etc/passwd"})", {}}, 400},
        {"a field of the wrong kind", {"import", R"({"records": 2, "picture": "a.png", "dry_run": "yes"})", one}, 400},
        {"a record out of range", {"import", R"({"records": 308, "picture": "a.png"})", one}, 400},
        {"a bad range", {"import", R"({"records": "3-1", "picture": "a.png"})", one}, 400},
        {"a picture named with a folder",
         {"import", R"({"records": 2, "picture": "a.png"})", {{"picture", "../a.png", picture}}},
         400},
        {"a picture named with a drive",
         {"import", R"({"records": 2, "picture": "a.png"})", {{"picture", "C:a.png", picture}}},
         400},
        {"a picture named -", {"import", R"({"records": 2, "picture": "-"})", {{"picture", "-", picture}}}, 400},
        {"a request naming a path", {"import", R"({"records": 2, "picture": "/etc/passwd"})", {}}, 400},
        {"a picture not sent", {"import", R"({"records": 2, "picture": "b.png"})", one}, 422},
        {"two files of one name",
         {"import", R"({"pictures": ["2.png"]})", {{"picture", "2.png", picture}, {"picture", "2.png", picture}}},
         400},
        {"two pictures for one record",
         {"import",
          R"({"pictures": ["2.png", "x2.png"]})",
          {{"picture", "2.png", picture}, {"picture", "x2.png", picture}}},
         422},
        {"a picture with no number",
         {"import", R"({"pictures": ["face.png"]})", {{"picture", "face.png", picture}}},
         422},
        {"a picture that is no picture",
         {"import", R"({"records": 2, "picture": "a.png"})", {{"picture", "a.png", {1, 2, 3}}}},
         422},
        {"an unknown fit", {"import", R"({"records": 2, "picture": "a.png", "fit": "stretch"})", one}, 400},
        {"an export named with a folder", {"export", R"({"records": 2, "out": "../x.png"})", {}}, 400},
        {"a record of the wrong size", {"write-record", R"({"record": "2"})", {{"record", "r.dat", {1, 2}}}}, 400},
        {"a write-record source of its own",
         {"write-record",
          R"({"record": "2", "source": "import"})",
          {{"record", "r.dat", std::vector<std::uint8_t>(1920)}}},
         400},
        {"restore without what to restore to", {"restore", R"({"records": 2})", {}}, 400},
        {"an operation that does not exist", {"delete", "{}", {}}, 404},
        {"an operation by its command's words", {"patch apply", "{}", {}}, 404},
        {"a patch that is no patch",
         {"patch-apply", R"({"patch": "mod.vxp"})", {{"patch", "mod.vxp", {1, 2, 3}}}},
         422},
        {"redo with nothing undone", {"redo", "{}", {}}, 422},
    };
    // The rows share one api_ and one archive, so the state is compared after each row, not only
    // at the end: a row that wrote something is then named itself. Rows go to handle directly
    // because each already holds a complete call.
    for (const Case& one : cases) {
        const StudioReply reply = api_.handle(one.call);
        EXPECT_EQ(reply.status, one.status) << one.what << ": " << reply.body;
        const auto answer = parsed(reply);
        ASSERT_TRUE(answer.contains("error")) << one.what;
        EXPECT_EQ(answer["error"].get<std::string>().find('\n'), std::string::npos) << one.what;
        EXPECT_EQ(answer["error"].get<std::string>().find("vexo-studio-"), std::string::npos) << one.what;
        EXPECT_EQ(archiveNow(), original_) << one.what;
        EXPECT_EQ(historyNow(), "") << one.what;
    }
}

// What the page's editor and paint panel wrote into the page's copy: each
// its own kind of change, with the name the page gave it.
TEST_F(ServedCallsTest, ThePagesOwnWritesKeepTheirKindAndName) {
    const PortraitRecord saved = testing::generatedRecords(9)[0];
    const PortraitRecord painted = testing::generatedRecords(9)[1];
    // The record may be given as text, as here, or as a number, as in the paint call below. The
    // bytes sent are the record itself and no picture, so they must be found in the archive
    // unconverted.
    const StudioReply reply = call("write-record", R"({"record": "4", "source": "editor save"})",
                                   {{"record", "record.dat", {saved.bytes.begin(), saved.bytes.end()}}});
    ASSERT_EQ(reply.status, 200) << reply.body;
    // This operation answers with written as a true or false of its own at the top of the reply,
    // not as a count inside a report as import does.
    EXPECT_TRUE(parsed(reply)["written"]);
    const StudioReply paint =
        call("write-record", R"({"record": 7, "source": "paint", "name": "record 7, 12 strokes"})",
             {{"record", "record.dat", {painted.bytes.begin(), painted.bytes.end()}}});
    ASSERT_EQ(paint.status, 200) << paint.body;
    EXPECT_EQ(testing::recordOf(archiveNow(), 4).bytes, saved.bytes);
    EXPECT_EQ(testing::recordOf(archiveNow(), 7).bytes, painted.bytes);
    const auto entries = parsed(call("history"))["report"]["entries"];
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["source"], "editor save");
    EXPECT_EQ(entries[1]["source"], "paint");
    EXPECT_EQ(entries[1]["source_name"], "record 7, 12 strokes");
}

// The patch is taken as bytes from one reply and sent back with a later call, with an undo between
// them. That puts back the portraits the patch expects to replace, so it can apply without
// conflict.
TEST_F(ServedCallsTest, APatchOfTheChangesSinceTheStartAppliesAsOneUndo) {
    ASSERT_EQ(call("import", R"({"pictures": ["2.png", "5.png"]})",
                   {{"picture", "2.png", pictureOf(4)}, {"picture", "5.png", pictureOf(6)}})
                  .status,
              200);
    const std::string changed = archiveNow();
    // No base is named, so the patch is made against the archive as it was when the studio
    // started. That is why it holds records 2 and 5, the two imported just before.
    const StudioReply patch = call("patch-create", R"({"out": "changes.vxp", "title": "Two faces"})");
    ASSERT_EQ(patch.status, 200) << patch.body;
    EXPECT_EQ(parsed(patch)["report"]["records"], nlohmann::json::parse("[2, 5]"));
    const std::vector<std::uint8_t> bytes = madeFile(patch, "changes.vxp");
    ASSERT_EQ(call("undo").status, 200);
    ASSERT_EQ(archiveNow(), original_);

    const StudioReply dry =
        call("patch-apply", R"({"patch": "mod.vxp", "dry_run": true})", {{"patch", "mod.vxp", bytes}});
    ASSERT_EQ(dry.status, 200) << dry.body;
    // For a patch, changed is a count, unlike the list of records that import's dry run gives
    // under the same name.
    EXPECT_EQ(parsed(dry)["report"]["changed"], 2);
    EXPECT_EQ(archiveNow(), original_);
    const StudioReply applied = call("patch-apply", R"({"patch": "mod.vxp"})", {{"patch", "mod.vxp", bytes}});
    ASSERT_EQ(applied.status, 200) << applied.body;
    EXPECT_EQ(parsed(applied)["report"]["patch"], "mod.vxp");  // the studio's own folder is never shown
    EXPECT_EQ(archiveNow(), changed);

    // Against records that hold other bytes than it expects: refused, each
    // conflict in the report, nothing written.
    ASSERT_EQ(call("undo").status, 200);
    // The single undo before this took back both records of the patch. Record 5 is now given a
    // third portrait, neither the old nor the patched one, while record 2 still holds what the
    // patch expects. Hence exactly one conflict.
    const PortraitRecord other = testing::generatedRecords(9)[8];
    ASSERT_EQ(
        call("write-record", R"({"record": "5"})", {{"record", "record.dat", {other.bytes.begin(), other.bytes.end()}}})
            .status,
        200);
    const std::string before = archiveNow();
    const StudioReply refused = call("patch-apply", R"({"patch": "mod.vxp"})", {{"patch", "mod.vxp", bytes}});
    EXPECT_EQ(refused.status, 409) << refused.body;
    const auto conflict = parsed(refused);
    EXPECT_NE(conflict["error"].get<std::string>().find("1 conflict"), std::string::npos) << conflict["error"];
    EXPECT_EQ(conflict["report"]["conflicts"], 1);
    // Record 2 had no conflict and is still left alone: one conflicting record holds back the
    // whole patch.
    EXPECT_EQ(archiveNow(), before);
}

TEST_F(ServedCallsTest, AWriteWaitsForAnotherProgramsLockAndSaysSo) {
    EXPECT_TRUE(parsed(call("status"))["waiting"].is_null());
    // Gives the undo below something to take back; its end is checked against original_.
    ASSERT_EQ(call("import", R"({"records": 6, "picture": "a.png"})", {{"picture", "a.png", pictureOf(6)}}).status,
              200);
    // A flock belongs to the open file, not to the process, so a lock taken through this separate
    // descriptor stands in the studio's way just as another program's would.
    const int held = ::open(archive().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Undo runs on a thread of its own because it does not return while the lock is held; this
    // thread stays free to ask for the status and to release the lock.
    auto undo = std::async(std::launch::async, [this] { return call("undo"); });
    std::string waiting;
    // Looks up to 500 times, 20 ms apart, so about ten seconds at most, and stops as soon as the
    // status carries a text. A fixed sleep would be either too short on a busy machine or
    // needlessly long.
    for (int look = 0; look < 500 && waiting.empty(); ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto status = parsed(call("status"));
        if (status["waiting"].is_string()) waiting = status["waiting"];
    }
    EXPECT_NE(waiting.find("kaodata.dat: waiting for another program"), std::string::npos) << waiting;
    // A wait of zero only asks whether the undo has finished. It must not have, as the lock is
    // still held.
    EXPECT_EQ(undo.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The page's look answers at once; another call meanwhile says the
    // studio is busy, and why.
    const StudioReply hello = call("hello");
    ASSERT_EQ(hello.status, 200) << hello.body;
    EXPECT_EQ(parsed(hello)["archive"], "kaodata.dat");
    // archiveNow() can read the file in spite of the lock, because flock is advisory and stops
    // only those who ask for it.
    EXPECT_EQ(parsed(hello)["records"], archiveNow().size() / kRecordBytes);
    EXPECT_TRUE(parsed(hello)["history"]);
    const StudioReply busy = call("history");
    EXPECT_EQ(busy.status, 503);
    EXPECT_NE(parsed(busy)["error"].get<std::string>().find("waiting for another program"), std::string::npos);
    ::flock(held, LOCK_UN);
    ::close(held);
    // Must come after the unlock: get() blocks until the undo has finished, and the undo is
    // waiting for the lock this thread held.
    const StudioReply done = undo.get();
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_NE(parsed(done)["waited"].get<std::string>().find("waiting for another program"), std::string::npos);
    EXPECT_EQ(archiveNow(), original_);
}

TEST_F(ServedCallsTest, AReadGivesUpOnALockHeldTooLong) {
    const int held = ::open(archive().c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Both calls run on this thread with the lock held throughout, so they can only come back by
    // giving up. The replies are kept and looked at once the lock is released.
    const StudioReply reply = call("history");
    const StudioReply download = call("archive");
    ::flock(held, LOCK_UN);
    ::close(held);
    // The download is included because its successful answer is raw bytes, yet its refusal must be
    // JSON with an error like that of any other call.
    for (const StudioReply& refused : {reply, download}) {
        EXPECT_EQ(refused.status, 423) << refused.body;
        const std::string why = parsed(refused)["error"];
        EXPECT_NE(why.find("kaodata.dat: is locked by another program"), std::string::npos) << why;
        EXPECT_NE(why.find("gave up after 3 seconds"), std::string::npos) << why;
    }
    EXPECT_EQ(archiveNow(), original_);
}

TEST(StudioFileNames, OnlyAFilesOwnNamePasses) {
    // Spaces, brackets, letters beyond ASCII and a leading dot are all fine in a name.
    for (const char* name : {"face.png", "012.png", "Portrait (2).jpg", "フォルダ.png", ".hidden.png"}) {
        EXPECT_TRUE(plainFileName(name)) << name;
    }
    // The backslash and the drive colon are refused although Linux allows both in a file name, as
    // on Windows they would lead out of the folder. A lone - is refused too, and so is a line
    // break, which would split a one-line message.
    for (const char* name : {"", ".", "..", "-", "a/b.png", "..\\b.png", "C:b.png", "a\nb.png"}) {
        EXPECT_FALSE(plainFileName(name)) << name;
    }
    // One byte more than the 255 that Linux file systems commonly allow for a name.
    EXPECT_FALSE(plainFileName(std::string(256, 'a')));
}

}  // namespace
}  // namespace vexo
