// The studio's requests (studio_api/): each operation called with JSON gives
// the report its command gives (its --json byte for byte, its text as
// printed) and does to the files what the command does; a bad request is
// refused as vexo-tool refuses bad arguments, with nothing read or written;
// a write is refused while writes are not allowed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/grammar.hpp"
#include "operations/import_operations.hpp"
#include "pictures/contact_sheet.hpp"
#include "pictures/face_detect.hpp"
#include "pictures/portrait_image.hpp"
#include "studio_api/studio_api.hpp"
#include "tests/support/archive_fixture.hpp"
#include "tests/support/temp_folder.hpp"
#include "tests/support/tool_fixture.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::generatedRecords;
using testing::randomRecord;
using testing::recordOf;
using testing::TempFolder;

// The current folder, put back at the end of the scope.
class InFolder {
public:
    // The folder is remembered before it is changed; the member initialiser runs ahead of the
    // body. The current folder belongs to the whole process, so no other thread may depend on it
    // while one of these lives.
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() { fs::current_path(before_); }
    // A copy would put the folder back a second time, at the end of some other scope.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

// The files of every case: the archive (record 12 already imported, so
// there is a history), the archive as it was opened, two numbered
// pictures, a photo, a contact sheet with record 3 changed, and a patch of
// record 20.
void writeFixture(const TempFolder& folder) {
    // The same records are the base of the archive, the sheet and the modded archive, so each of
    // those differs from opened.dat only where this function changes it.
    const std::vector<PortraitRecord> records = generatedRecords();
    testing::writeArchive(folder, records);
    // Taken before anything is imported: this is the state that diff, restore and patch create go
    // back to.
    fs::copy_file(folder / "kaodata.dat", folder / "opened.dat");
    writeIndexedPng(folder / "face-012.png", portraitImage(randomRecord(12)));
    writeIndexedPng(folder / "face-013.png", portraitImage(randomRecord(13)));
    fs::copy_file(fs::path(VEXO_TEST_DATA) / "gradient.jpg", folder / "gradient.jpg");
    std::vector<PortraitRecord> sheet = records;
    // Lists count from 0 and records from 1, so element 2 is record 3. The rest of the sheet
    // matches the archive, which leaves a sheet import one portrait to bring in.
    sheet[2] = randomRecord(3);
    writeIndexedPng(folder / "sheet.png", contactSheet(sheet));
    std::vector<PortraitRecord> modded = records;
    modded[19] = randomRecord(20);
    // writeArchive puts its result under the name kaodata.dat, so the modded archive briefly takes
    // the real one's place. It is then renamed away and the real archive is copied back from
    // opened.dat. The three steps have to stay in this order.
    testing::writeArchive(folder, modded);
    fs::rename(folder / "kaodata.dat", folder / "modded.dat");
    fs::copy_file(folder / "opened.dat", folder / "kaodata.dat");
    {
        // The commands run inside the folder with bare file names, as they do in the tests, so
        // that the names they record and print are the same as those used by the requests.
        const InFolder here(folder.path());
        ASSERT_EQ(testing::runToolWith({"patch", "create", "opened.dat", "modded.dat", "mod.vxp"}).status, 0);
        // Leaves exactly one history entry, number 1 with the source import. The cases for undo,
        // restore and state count on that number.
        ASSERT_EQ(testing::runToolWith({"import", "kaodata.dat", "12", "face-012.png"}).status, 0);
    }
}

// The fixture is copied, not written a second time, so that the history comes along with its
// recorded times. Two fixtures written one after the other could differ there, and the output of
// history could then not be compared.
void copyFolder(const TempFolder& from, const TempFolder& to) {
    for (const auto& entry : fs::directory_iterator(from.path())) {
        fs::copy(entry.path(), to / entry.path().filename().string(), fs::copy_options::overwrite_existing);
    }
}

// The call's context: the archive and its files named as the command line
// names them, in `folder`.
ApiContext contextIn(const TempFolder& folder) {
    // The names stay relative and folder says where they are to be found. Messages then read
    // "kaodata.dat: ..." exactly as the command prints them, and not with a temporary path in
    // front.
    ApiContext context;
    context.archive = "kaodata.dat";
    context.opened = "opened.dat";
    context.folder = folder.path();
    return context;
}

Json call(const std::string& operation, const std::string& request, const ApiContext& context) {
    const std::string answer = callOperation(operation, request, context);
    // With exceptions turned off, a text that is no JSON yields a discarded value. That is not an
    // object either, so the expectation below fails and shows the raw answer instead of the test
    // ending in an exception.
    Json parsed = Json::parse(answer, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << operation << " answered no JSON object: " << answer;
    return parsed;
}

// Every file of the folder but the history, whose entries carry the time
// they were written.
std::map<std::string, std::string> filesOf(const TempFolder& folder) {
    // Maps each file's name to its contents, so comparing two maps finds a file that is absent or
    // extra as well as one whose bytes differ. Erasing the history is harmless where there is
    // none.
    std::map<std::string, std::string> files = testing::snapshot(folder);
    files.erase("kaodata.dat.history");
    return files;
}

std::string withoutNewline(std::string text) {
    // Takes off one newline at most. The command ends its JSON with one, while the same JSON
    // stands inside the answer without it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// One row pairs a request with the command line that should do the same work. The two flags decide
// which of the command's runs the row is compared with; with json left false only the text run
// takes place.
struct Case {
    const char* operation;
    const char* request;
    std::vector<std::string> words;  // the command line of the same work
    bool json;                       // the command has --json: the report is its output
    bool text = true;                // the answer's text is the command's output without --json
};

// Without this GoogleTest would print a row as raw bytes; a failing case now shows its operation
// and request.
void PrintTo(const Case& row, std::ostream* out) { *out << row.operation << " " << row.request; }

class StudioApiCases : public ::testing::TestWithParam<Case> {};

// The same work three times, on three copies of the fixture: by the
// request, by the command with --json, and by the command as text.
TEST_P(StudioApiCases, AnswerAsTheCommandAndDoWhatItDoes) {
    const Case& row = GetParam();
    // One folder for each way of doing the work. Each run may change its archive, so none of them
    // may see what another has done.
    TempFolder api, json, text;
    // The copies are made before the request is sent, so that all three start from the same
    // fixture, its history included.
    writeFixture(api);
    copyFolder(api, json);
    copyFolder(api, text);
    // The raw text is kept beside the parsed one, because the comparison with --json is made on
    // bytes. Writing the parsed value out again could change the spacing or the order of the
    // fields and hide a difference.
    const std::string raw = callOperation(row.operation, row.request, contextIn(api));
    const Json answer = Json::parse(raw);
    ASSERT_TRUE(answer.contains("report")) << raw;
    EXPECT_FALSE(answer.contains("error")) << answer.dump();
    // What the command said beside its success, each line as the answer's
    // warnings say it.
    const auto warningsOf = [](const std::string& err) {
        // Each line of the error output becomes one element. The prefix "vexo-tool: " is 11
        // characters long, so "vexo-tool: warning: x" becomes "warning: x"; a line without the
        // prefix is kept whole. No output gives an empty list, which is what a request without
        // warnings must answer.
        Json lines = Json::array();
        std::istringstream said(err);
        for (std::string line; std::getline(said, line);) {
            lines.push_back(line.starts_with("vexo-tool: ") ? line.substr(11) : line);
        }
        return lines;
    };
    if (row.json) {
        std::vector<std::string> words = row.words;
        words.push_back("--json");
        // The command is run from inside its own copy of the fixture, and the folder is put back
        // when this block ends, before the text run enters its own.
        const InFolder here(json.path());
        const testing::ToolRun run = testing::runToolWith(words);
        // Byte for byte: the answer opens with the command's --json.
        EXPECT_EQ(raw.substr(0, raw.find(", \"text\": ")), "{\"report\": " + withoutNewline(run.out)) << run.err;
        EXPECT_EQ(answer["warnings"], warningsOf(run.err));
        // The answers agreeing is not enough: the archive and any PNG or patch written must also
        // be the same in both folders.
        EXPECT_EQ(filesOf(api), filesOf(json));
    }
    if (row.text) {
        const InFolder here(text.path());
        const testing::ToolRun run = testing::runToolWith(row.words);
        EXPECT_EQ(answer["text"].get<std::string>(), run.out) << run.err;
        EXPECT_EQ(answer["warnings"], warningsOf(run.err));
        EXPECT_EQ(filesOf(api), filesOf(text));
        // filesOf leaves the history out because of its times, so this at least makes sure that
        // both ways have written one, or neither has.
        EXPECT_EQ(fs::exists(api / "kaodata.dat.history"), fs::exists(text / "kaodata.dat.history"));
    }
}

// The first flag after the words tells whether the command has --json for this work; the second,
// where given, turns the text comparison off. The import with only_changed is compared with --json
// alone. Some rows are there for the form of the request: an empty text counts as {}, a record or
// entry may be a number or text, and null or false means the same as leaving the field out.
INSTANTIATE_TEST_SUITE_P(
    EveryOperation, StudioApiCases,
    ::testing::Values(
        Case{"import",
             R"({"records": 5, "picture": "face-013.png"})",
             {"import", "kaodata.dat", "5", "face-013.png"},
             false},
        Case{"import",
             R"({"records": "5", "picture": "face-013.png", "only_changed": true})",
             {"import", "kaodata.dat", "5", "face-013.png"},
             true,
             false},
        Case{"import",
             R"({"records": "7-8", "picture": "gradient.jpg", "fit": "pad=cyan", "dither": "ordered"})",
             {"import", "kaodata.dat", "7-8", "gradient.jpg", "--fit", "pad=cyan", "--dither", "ordered"},
             false},
        Case{"import",
             R"({"records": 9, "picture": "gradient.jpg", "crop": "5,0,30,40", "nearest": true,
                 "background": "white", "preview": "p.png", "scale": 3})",
             {"import", "kaodata.dat", "9", "gradient.jpg", "--crop", "5,0,30,40", "--nearest", "--background", "white",
              "--preview", "p.png", "--scale", "3"},
             false},
        // No face in the gradient: the centre crop, with the command's warning.
        Case{"import",
             R"({"records": 10, "picture": "gradient.jpg", "fit": "face", "tone": "face", "dither": "blue",
                 "preview": "f.png"})",
             {"import", "kaodata.dat", "10", "gradient.jpg", "--fit", "face", "--tone", "face", "--dither", "blue",
              "--preview", "f.png"},
             false},
        Case{"import",
             R"({"records": 10, "picture": "gradient.jpg", "face": "5,5,20,20"})",
             {"import", "kaodata.dat", "10", "gradient.jpg", "--face", "5,5,20,20"},
             false},
        Case{"import",
             R"({"pictures": ["face-012.png", "face-013.png"], "dry_run": true})",
             {"import", "kaodata.dat", "face-012.png", "face-013.png", "--dry-run"},
             true},
        Case{"import",
             R"({"pictures": ["face-013.png"], "nearest": false, "dither": "none", "preview": null})",
             {"import", "kaodata.dat", "face-013.png", "--dither", "none"},
             true},
        Case{"sheet-import",
             R"({"sheet": "sheet.png", "only": "1-20"})",
             {"sheet-import", "kaodata.dat", "sheet.png", "--only", "1-20"},
             true},
        Case{"sheet-import",
             R"({"sheet": "sheet.png", "dry_run": true, "preview": "after.png"})",
             {"sheet-import", "kaodata.dat", "sheet.png", "--dry-run", "--preview", "after.png"},
             true},
        Case{"export",
             R"({"records": 3, "out": "three.png", "scale": 2})",
             {"export", "kaodata.dat", "3", "three.png", "--scale", "2"},
             false},
        Case{"export",
             R"({"records": "1-3", "out": "face-{n:03}.png"})",
             {"export", "kaodata.dat", "1-3", "face-{n:03}.png"},
             false},
        Case{"export",
             R"({"records": "4,6", "out": "faces", "folder": true})",
             {"export", "kaodata.dat", "4,6", "faces/"},
             false},
        Case{"sheet", R"({"out": "all.png"})", {"sheet", "kaodata.dat", "all.png"}, false},
        Case{"diff", "{}", {"diff", "opened.dat", "kaodata.dat"}, true},
        Case{"diff",
             R"({"base": "modded.dat", "records": "10-25", "png": "d.png", "scale": 2})",
             {"diff", "modded.dat", "kaodata.dat", "10-25", "--png", "d.png", "--scale", "2"},
             true},
        Case{"demo", R"({"out": "new.dat"})", {"demo", "new.dat"}, false},
        Case{"history", "", {"history", "kaodata.dat"}, true},
        Case{"history", R"({"records": 12, "since": 0})", {"history", "kaodata.dat", "12", "--since", "0"}, true},
        Case{"undo", "{}", {"undo", "kaodata.dat"}, false},
        Case{"undo", R"({"to": "0"})", {"undo", "kaodata.dat", "--to", "0"}, false},
        Case{"restore", R"({"records": 12, "original": true})", {"restore", "kaodata.dat", "12", "--original"}, false},
        Case{"restore",
             R"({"records": "12-13", "before": 1})",
             {"restore", "kaodata.dat", "12-13", "--before", "1"},
             false},
        Case{"check", "{}", {"check", "kaodata.dat"}, false},
        Case{"patch create",
             R"({"out": "p.vxp", "title": "T", "author": "A", "description": "D"})",
             {"patch", "create", "opened.dat", "kaodata.dat", "p.vxp", "--title", "T", "--author", "A", "--description",
              "D"},
             false},
        Case{"patch create",
             R"({"out": "s.bps", "since": 0, "format": "bps"})",
             {"patch", "create", "kaodata.dat", "--since", "0", "s.bps", "--format", "bps"},
             false},
        Case{"patch apply",
             R"({"patch": "mod.vxp", "dry_run": true, "force": false, "skip_conflicts": false})",
             {"patch", "apply", "kaodata.dat", "mod.vxp", "--dry-run"},
             true},
        Case{"patch apply", R"({"patch": "mod.vxp"})", {"patch", "apply", "kaodata.dat", "mod.vxp"}, true},
        Case{"patch show",
             R"({"patch": "mod.vxp", "archive": true, "png": "show.png"})",
             {"patch", "show", "mod.vxp", "kaodata.dat", "--png", "show.png"},
             true},
        Case{"patch show", R"({"patch": "mod.vxp"})", {"patch", "show", "mod.vxp"}, true}));

// A redo needs an undo before it: the fixture's import undone first.
TEST(StudioApi, RedoAnswersAsTheCommand) {
    TempFolder api, text;
    writeFixture(api);
    // The undo comes before the copy, so both folders carry the same undone change and the same
    // history when the redo is run in each.
    ASSERT_TRUE(call("undo", "{}", contextIn(api)).contains("report"));
    copyFolder(api, text);
    const Json answer = call("redo", "{}", contextIn(api));
    const InFolder here(text.path());
    const testing::ToolRun run = testing::runToolWith({"redo", "kaodata.dat"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(answer["text"].get<std::string>(), run.out);
    // Redo takes back the undo entry and does not repeat the import; hence the source it reports
    // is undo.
    EXPECT_EQ(answer["report"]["taken"][0]["source"], "undo");
    EXPECT_EQ(filesOf(api), filesOf(text));
}

// The face the import's conversion used comes back in the report, as
// import --json gives it: a preview's (the one-picture form) and a
// comparison's, guessed where the gradient has none, given by hand.
TEST(StudioApi, ImportReportsTheFaceUsed) {
    // Three imports of one picture into one record: a guessed face, a face given by hand, and a
    // fit that uses no face. The folder is shared, as only the report is looked at.
    TempFolder api;
    writeFixture(api);
    const Json guessed = call(
        "import", R"({"records": 10, "picture": "gradient.jpg", "fit": "face", "preview": "f.png"})", contextIn(api));
    ASSERT_TRUE(guessed.contains("report")) << guessed.dump();
    // A reference into guessed, which stays alive to the end of the test; it is read again below
    // for the picture's width.
    const Json& face = guessed["report"]["face"];
    EXPECT_EQ(face["source"], "guessed");
    // The expected box is worked out from the picture size in the report itself, so the test does
    // not depend on how large the gradient is. It checks that the report's box is the very guess
    // the library makes for that size.
    const PictureBox guess = centreFaceGuess({face["picture_width"].get<int>(), face["picture_height"].get<int>()});
    EXPECT_EQ(PictureBox({face["x"], face["y"], face["width"], face["height"]}), guess) << face.dump();
    // This form writes the record, with no preview; only_changed asks for the report that import
    // --json gives, which carries the face as well.
    const Json given =
        call("import", R"({"records": 10, "picture": "gradient.jpg", "face": "5,5,20,20", "only_changed": true})",
             contextIn(api));
    const Json& byHand = given["report"]["face"];
    EXPECT_EQ(byHand["source"], "given") << given.dump();
    EXPECT_EQ(PictureBox({byHand["x"], byHand["y"], byHand["width"], byHand["height"]}), (PictureBox{5, 5, 20, 20}));
    EXPECT_EQ(byHand["picture_width"], face["picture_width"]);
    const Json none = call("import", R"({"records": 10, "picture": "gradient.jpg", "fit": "crop", "preview": "c.png"})",
                           contextIn(api));
    // Without a face in use the field is left out altogether, not set to null.
    EXPECT_FALSE(none["report"].contains("face")) << none.dump();
}

// Request and expected error of one refusal. Messages too long to repeat, or with a changing part,
// give only their start.
struct BadRequest {
    const char* operation;
    const char* request;
    std::string error;  // the whole line, or (ending in "...") how it starts
};

void PrintTo(const BadRequest& row, std::ostream* out) { *out << row.operation << " " << row.request; }

class StudioApiBadRequests : public ::testing::TestWithParam<BadRequest> {};

// Refused with one line naming what is wrong, as a usage error, with
// nothing written: not the archive, not its history, no file of the folder.
TEST_P(StudioApiBadRequests, RefuseWithOneLineAndTouchNothing) {
    const BadRequest& row = GetParam();
    TempFolder folder;
    writeFixture(folder);
    // Unlike filesOf, this snapshot keeps the history. A refused request writes no entry, so even
    // its bytes have to stay as they were.
    const auto before = testing::snapshot(folder);
    const fs::path here = fs::current_path();
    const Json answer = call(row.operation, row.request, contextIn(folder));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string error = answer["error"];
    // The three dots are cut off the expected text and the error is cut to the same length. For
    // "import: bad JSON: ..." the first 18 characters are compared and the parser's own words
    // after them are left open. An error shorter than that does not match.
    if (row.error.ends_with("...")) {
        EXPECT_EQ(error.substr(0, row.error.size() - 3), row.error.substr(0, row.error.size() - 3));
    } else {
        EXPECT_EQ(error, row.error);
    }
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // Tells the caller that the request was wrong in itself. A well-formed request that fails
    // carries false here, as the tests further down show.
    EXPECT_EQ(answer["usage"], true);
    EXPECT_FALSE(answer.contains("report"));
    EXPECT_EQ(testing::snapshot(folder), before);
    // The operation works in the context's folder, so a refusal on the way must also put the
    // process's current folder back.
    EXPECT_EQ(fs::current_path(), here);
}

// The end of the message for the record numbers 400, 0 and -3 and for the range 9-3 in a place
// that takes a single record.
const std::string kRecordRule = "a record number is a whole number from 1 to 307";

// Messages about a field start with the operation's name; those about a record or entry number
// start with the archive's, as the command gives them. Where the library has the wording itself
// (fitRule(), kCropRule, paletteOrder()), the table uses it, so a new fit or colour needs no
// change here. The scale is tried just outside its range of 1 to 64, with 0 and 65. Several rows
// join two fields that are each valid alone, to show that the combination is what is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, StudioApiBadRequests,
    ::testing::Values(
        BadRequest{"paint", "{}", "no operation \"paint\""},
        BadRequest{"import", R"({"records": 5, "picture")", "import: bad JSON: ..."},
        BadRequest{"import", "[5, \"face-012.png\"]", "import: bad JSON: the request is one JSON object, {...}"},
        BadRequest{"check", R"({"archive": "other.dat"})", "check: no field \"archive\""},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "colour": "red"})",
                   "import: no field \"colour\""},
        BadRequest{"import", "{}", "import: picture (with records) or pictures is missing"},
        BadRequest{"import", R"({"records": 5})", "import: records needs picture"},
        BadRequest{"import", R"({"picture": "face-012.png"})", "import: records is missing"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "pictures": ["face-013.png"]})",
                   "import: picture excludes pictures"},
        BadRequest{"import", R"({"records": 400, "picture": "face-012.png"})",
                   "kaodata.dat: no record \"400\": " + kRecordRule},
        BadRequest{"import", R"({"records": 0, "picture": "face-012.png"})",
                   "kaodata.dat: no record \"0\": " + kRecordRule},
        BadRequest{"import", R"({"records": -3, "picture": "face-012.png"})",
                   "kaodata.dat: no record \"-3\": " + kRecordRule},
        BadRequest{"import", R"({"records": "9-3", "picture": "face-012.png"})",
                   "kaodata.dat: no record \"9-3\": " + kRecordRule},
        BadRequest{"import", R"({"records": 2.5, "picture": "face-012.png"})",
                   "import: records is a record number or a range list: 12, 40-45, 1,5,9-12 or all"},
        BadRequest{"import", R"({"records": [5], "picture": "face-012.png"})",
                   "import: records is a record number or a range list: 12, 40-45, 1,5,9-12 or all"},
        BadRequest{"import", R"({"records": 5, "picture": 12})", "import: picture is text"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "dry_run": "yes"})",
                   "import: dry_run is true or false"},
        BadRequest{"import", R"({"records": 5, "picture": "../face-012.png"})",
                   "import: picture \"../face-012.png\" is no file's own name: a file of the folder, named "
                   "without a folder"},
        BadRequest{"import", R"({"records": 5, "picture": "-"})", "import: picture \"-\" is no file's own name..."},
        BadRequest{"import", R"({"pictures": []})", "import: pictures is a list of file names, at least one"},
        BadRequest{"import", R"({"pictures": "face-012.png"})",
                   "import: pictures is a list of file names, at least one"},
        BadRequest{"import", R"({"pictures": ["face-012.png", "/tmp/face-013.png"]})",
                   "import: pictures holds \"/tmp/face-013.png\", no file's own name..."},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "fit": "stretch"})",
                   "import: fit " + fitRule()},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "crop": "1,2,0,4"})",
                   std::string("import: crop ") + kCropRule},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "dither": "random"})",
                   "import: dither is none, fs, ordered or blue"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "tone": "warm"})",
                   "import: tone is none or face"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "fit": "face", "crop": "1,2,3,4"})",
                   "import: crop cannot go with fit face: both choose the part of the picture"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "fit": "crop", "face": "1,2,3,4"})",
                   "import: face goes with fit face (or alone), not another fit"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "crop": "1,2,3,4", "face": "1,2,3,4"})",
                   "import: face excludes crop"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "face": "1,2"})",
                   std::string("import: face ") + kCropRule},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "dither": "fs", "nearest": true})",
                   "import: nearest excludes dither"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "background": "grey"})",
                   "import: background is one of " + paletteOrder()},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "scale": 2})", "import: scale needs preview"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "preview": "p.png", "scale": 65})",
                   "import: scale is a whole number from 1 to 64"},
        BadRequest{"import", R"({"records": 5, "picture": "face-012.png", "preview": "p.jpg"})",
                   "p.jpg: import writes PNG pictures (a name ending in .png)"},
        BadRequest{"sheet-import", R"({"only": "1-5"})", "sheet-import: sheet is missing"},
        BadRequest{"sheet-import", R"({"sheet": "sheet.png", "only": "0-5"})",
                   "no record range \"0-5\": a range list is like 12, 40-45, 1,5,9-12 or all, of record numbers "
                   "from 1 to 307"},
        BadRequest{"export", R"({"records": 3})", "export: out is missing"},
        BadRequest{"export", R"({"records": "1-3", "out": "one.png"})",
                   "a range of 3 records (1-3) goes to a folder or a name template with {n}, not to the one file "
                   "one.png (a new folder's name ends in /)"},
        BadRequest{"export", R"({"records": 3, "out": "three.bmp"})",
                   "three.bmp: export writes PNG pictures (a name ending in .png)"},
        BadRequest{"export", R"({"records": 3, "out": "three.png", "scale": 0})",
                   "export: scale is a whole number from 1 to 64"},
        BadRequest{"sheet", "{}", "sheet: out is missing"},
        BadRequest{"diff", R"({"scale": 2})", "diff: scale needs png"},
        BadRequest{"diff", R"({"base": "a/opened.dat"})", "diff: base \"a/opened.dat\" is no file's own name..."},
        BadRequest{"history", R"({"since": -1})",
                   "kaodata.dat: no entry \"-1\" for since: an entry number is a whole number from 0 to ..."},
        BadRequest{"history", R"({"since": 1.5})", "history: since is an entry number"},
        BadRequest{"undo", R"({"to": "last"})", "kaodata.dat: no entry \"last\" for to: ..."},
        BadRequest{"redo", R"({"to": 1})", "redo: no field \"to\""},
        BadRequest{"restore", R"({"records": 12})", "restore: before (an entry) or original is missing"},
        BadRequest{"restore", R"({"records": 12, "before": 1, "original": true})", "restore: before excludes original"},
        BadRequest{"restore", R"({"records": 12, "before": 0})",
                   "kaodata.dat: no entry \"0\" for before: an entry number is a whole number from 1 to ..."},
        BadRequest{"restore", R"({"records": "12x", "original": true})",
                   "no record range \"12x\": a range list is like ..."},
        BadRequest{"patch create", R"({"out": "p.vxp", "format": "ips"})", "patch create: format is vxp or bps"},
        BadRequest{"patch create", R"({"out": "p.vxp", "since": 0, "base": "opened.dat"})",
                   "patch create: since excludes base"},
        BadRequest{"patch apply", R"({"patch": "mod.vxp", "force": true, "skip_conflicts": true})",
                   "patch apply: force excludes skip_conflicts"},
        BadRequest{"patch apply", R"({"dry_run": true})", "patch apply: patch is missing"},
        BadRequest{"patch show", R"({"patch": "mod.vxp", "png": "show.png"})",
                   "patch show: png needs archive: a patch carries only the new portraits and the CRC-32s of those "
                   "they replace"}));

// A failed operation (not the request's form) is an error, not a usage error.
TEST(StudioApi, AFailedOperationIsAnErrorOfItsOwn) {
    TempFolder folder;
    writeFixture(folder);
    const auto before = testing::snapshot(folder);
    // The name is a proper one but no such file is in the folder, so the request passes its checks
    // and the work itself fails. The error then starts with the file and not with the operation.
    const Json missing = call("import", R"({"records": 5, "picture": "missing.png"})", contextIn(folder));
    EXPECT_EQ(missing["usage"], false);
    EXPECT_EQ(missing["error"].get<std::string>().rfind("missing.png: ", 0), 0u) << missing.dump();
    // The newest entry of the fixture is an import, so there is no undo for redo to take back.
    const Json redo = call("redo", "{}", contextIn(folder));
    EXPECT_EQ(redo["usage"], false);
    ASSERT_TRUE(redo.contains("error")) << redo.dump();
    EXPECT_EQ(testing::snapshot(folder), before);

    // Only the folder differs from a working context. The check is harmless, so the error can come
    // only from entering a folder that does not exist.
    ApiContext nowhere = contextIn(folder);
    nowhere.folder = folder / "gone";
    const Json lost = call("check", "{}", nowhere);
    EXPECT_EQ(lost["usage"], false);
    EXPECT_NE(lost["error"].get<std::string>().find("gone: cannot be entered"), std::string::npos) << lost.dump();
}

// A patch refused for its conflicts comes with its report (each record's
// outcome) and the one line that refuses it; nothing is written.
TEST(StudioApi, APatchRefusedForItsConflictsComesWithItsReport) {
    TempFolder folder;
    writeFixture(folder);
    // Record 20 is the one record in mod.vxp. Giving it another portrait means the patch no longer
    // finds the bytes it expects to replace, which makes the one conflict.
    ASSERT_TRUE(call("import", R"({"records": 20, "picture": "face-013.png"})", contextIn(folder)).contains("report"));
    // Read after the import, as this is the state the refused patch has to leave in place.
    const std::string before = folder.read("kaodata.dat");
    const Json answer = call("patch apply", R"({"patch": "mod.vxp"})", contextIn(folder));
    ASSERT_TRUE(answer.contains("report")) << answer.dump();
    EXPECT_EQ(answer["report"]["conflicts"], 1);
    // The patch holds a single record, so the first outcome in the list is that of record 20.
    EXPECT_EQ(answer["report"]["records"][0]["outcome"], "conflict");
    EXPECT_EQ(answer["report"]["applied"], false);
    EXPECT_EQ(answer["usage"], false);
    EXPECT_EQ(answer["error"].get<std::string>().rfind("mod.vxp: 1 conflict with kaodata.dat", 0), 0u) << answer.dump();
    EXPECT_EQ(folder.read("kaodata.dat"), before);
    // The same patch with force writes over the conflicting portrait. The record then equals
    // randomRecord(20), the portrait the modded archive was given.
    const Json skipped = call("patch apply", R"({"patch": "mod.vxp", "force": true})", contextIn(folder));
    EXPECT_FALSE(skipped.contains("error")) << skipped.dump();
    EXPECT_EQ(recordOf(folder.read("kaodata.dat"), 20), randomRecord(20));
}

// While writes are not allowed (the page's editor inside a command), every
// operation that would write the archive is refused with the caller's
// reason and writes nothing; its dry run and preview, and every other
// operation, still answer.
TEST(StudioApi, AWriteIsRefusedWhileWritesAreNotAllowed) {
    TempFolder folder;
    writeFixture(folder);
    ApiContext context = contextIn(folder);
    // The caller sets both the ban and its reason; the reason must come back word for word.
    context.writesAllowed = false;
    context.refusal = "the editor is in View";
    const std::string archive = folder.read("kaodata.dat");
    const std::string history = folder.read("kaodata.dat.history");
    // Redo is in the list although the fixture has nothing to redo, and it still gets the caller's
    // reason. The ban is therefore looked at before the operation finds out whether it could work
    // at all.
    const std::pair<const char*, const char*> refused[] = {
        {"import", R"({"records": 5, "picture": "face-013.png"})"},
        {"import", R"({"pictures": ["face-013.png"]})"},
        {"sheet-import", R"({"sheet": "sheet.png"})"},
        {"undo", "{}"},
        {"redo", "{}"},
        {"restore", R"({"records": 12, "original": true})"},
        {"patch apply", R"({"patch": "mod.vxp"})"},
    };
    for (const auto& [operation, request] : refused) {
        const Json answer = call(operation, request, context);
        // The whole answer is compared, so a refusal carries this one field and no error, report
        // or warnings. A caller can tell it from a failure by that.
        EXPECT_EQ(answer, Json({{"refused", "the editor is in View"}})) << operation << " " << request;
    }
    // Writing files is not what is banned: a preview and an export still make their PNGs in the
    // folder. What counts is whether the archive would be written, so the same import passes or
    // not depending on dry_run and preview.
    const std::pair<const char*, const char*> answered[] = {
        {"import", R"({"records": 5, "picture": "face-013.png", "dry_run": true})"},
        {"import", R"({"records": 5, "picture": "face-013.png", "preview": "p.png"})"},
        {"import", R"({"pictures": ["face-013.png"], "preview": "s.png"})"},
        {"sheet-import", R"({"sheet": "sheet.png", "dry_run": true})"},
        {"patch apply", R"({"patch": "mod.vxp", "dry_run": true})"},
        {"export", R"({"records": 3, "out": "three.png"})"},
        {"history", "{}"},
        {"state", "{}"},
        {"check", "{}"},
    };
    for (const auto& [operation, request] : answered) {
        const Json answer = call(operation, request, context);
        EXPECT_TRUE(answer.contains("report")) << operation << " " << request << ": " << answer.dump();
    }
    // Compared once after both loops, with the archive and the history as they were before the
    // first request.
    EXPECT_EQ(folder.read("kaodata.dat"), archive);
    EXPECT_EQ(folder.read("kaodata.dat.history"), history);
}

// What the next undo and redo would take back, as the history says.
TEST(StudioApi, StateTellsWhatUndoAndRedoWouldTakeBack) {
    TempFolder folder;
    writeFixture(folder);
    const Json before = call("state", "{}", contextIn(folder));
    // first and last bound the entries one undo would take back. The fixture holds a single entry,
    // so both are 1; a batch would span more.
    EXPECT_EQ(before["report"]["undo"], Json({{"first", 1}, {"last", 1}, {"source", "import"}}));
    EXPECT_EQ(before["report"]["redo"], nullptr);
    // The undo does not remove entry 1 but adds entry 2 to the history. Redo then points at entry
    // 2, the undo itself, as the check below shows.
    call("undo", "{}", contextIn(folder));
    const Json after = call("state", "{}", contextIn(folder));
    EXPECT_EQ(after["report"]["redo"], Json({{"first", 2}, {"last", 2}, {"source", "undo"}}));
}

// An archive of another length is used as far as it reaches, with the
// command's warning; a picture's trouble comes as its warning too.
TEST(StudioApi, WarningsComeAsTheCommandGivesThem) {
    TempFolder folder;
    writeFixture(folder);
    // Leaves 20 whole records: 20 * 1920 = 38400 bytes, the size the warning names. The full
    // archive has 307 * 1920 = 589440.
    fs::resize_file(folder / "kaodata.dat", 20 * kRecordBytes);
    // Record 3 lies inside the shortened archive, so the export succeeds and the odd length is
    // only a warning.
    const Json answer = call("export", R"({"records": 3, "out": "three.png"})", contextIn(folder));
    ASSERT_TRUE(answer.contains("report")) << answer.dump();
    EXPECT_EQ(answer["warnings"], Json::array({"warning: kaodata.dat is 38400 bytes, not 589440 (307 records of "
                                               "1920); used as far as it reaches"}));
}

// The facts of every operation: each command of the table, then state.
// Every command but studio (which serves the page these operations are for).
TEST(StudioApi, EveryCommandIsAnOperationWithItsFacts) {
    const Json operations = Json::parse(operationsJson());
    std::vector<CommandFacts> commands;
    // Keeps the order of the table, since the operations are compared with it position by
    // position.
    for (const CommandFacts& facts : kCommandFacts) {
        if (facts.name != "studio") commands.push_back(facts);
    }
    // One more than the commands, for state, which has no command of its own. This is asserted
    // because the loop below indexes operations by the positions of commands.
    ASSERT_EQ(operations.size(), commands.size() + 1);
    for (std::size_t at = 0; at < commands.size(); ++at) {
        const CommandFacts& facts = commands[at];
        EXPECT_EQ(operations[at]["name"], std::string(facts.name));
        // Both facts come from the command table, so a command whose facts change there must show
        // the same change in the list given out for the page.
        EXPECT_EQ(operations[at]["writes_archive"], facts.writesArchive) << facts.name;
        EXPECT_EQ(operations[at]["takes_lock"], facts.takesLock) << facts.name;
    }
    // state stands last, after the commands, and must be listed as not writing the archive.
    EXPECT_EQ(operations.back()["name"], "state");
    EXPECT_EQ(operations.back()["writes_archive"], false);
}

}  // namespace
}  // namespace vexo
