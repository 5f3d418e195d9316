// The one place that turns the served page's calls into vexo-tool's work:
// each operation, its fields, and the operation of operations/ that does it.
#include "served/served_calls.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <utility>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/command.hpp"
#include "commands/command_reports.hpp"
#include "commands/history_report.hpp"
#include "operations/export_operations.hpp"
#include "operations/history_operations.hpp"
#include "operations/import_operations.hpp"
#include "operations/operation_inputs.hpp"
#include "operations/patch_operations.hpp"
#include "operations/record_range.hpp"
#include "pictures/picture_conversion.hpp"
#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_record.hpp"

namespace vexo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A read waits this long for a lock another program holds, then gives up
// (the page looks again later); a write waits as long as it takes.
constexpr std::chrono::milliseconds kReadLockWait{3000};
// Quiet at first: a lock held for a moment (another writer's flush) is not
// worth a word to the page.
constexpr std::chrono::milliseconds kQuietLockWait{200};
// A look that finds another call running waits this long for it.
constexpr std::chrono::milliseconds kBusyWait{3000};
// The largest history sent whole to download.
constexpr std::uintmax_t kLargestHistory = std::uintmax_t{1} << 30;
constexpr std::uintmax_t kLargestArchive = std::uintmax_t{kRecordCount} * kRecordBytes;

// A call refused before any work: its status and one line.
class CallRefused : public std::runtime_error {
public:
    CallRefused(int status, const std::string& why) : std::runtime_error(why), status(status) {}
    int status;
};

// JSON out: text that is not UTF-8 (a browser's name for a file) is replaced, never refused.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

StudioReply jsonReply(const Json& body, int status = 200) { return {status, "application/json", dumped(body), {}}; }

StudioReply bytesReply(std::string bytes, const std::string& type, const std::string& name) {
    return {200, type, std::move(bytes), name};
}

StudioReply bytesReply(const std::vector<std::uint8_t>& bytes, const std::string& type, const std::string& name) {
    return bytesReply(std::string(bytes.begin(), bytes.end()), type, name);
}

// A command's report: its JSON (as --json prints it) and its text (as the
// command prints it without), with the warnings told on the way.
Json reportOf(const std::string& json, const std::string& text, const std::vector<FileWarning>& warnings = {}) {
    Json reply{{"report", Json::parse(json)}, {"text", text}, {"warnings", Json::array()}};
    for (const FileWarning& warning : warnings)
        reply["warnings"].push_back(warning.file + ": warning: " + warning.text);
    return reply;
}

// The fields of a call's JSON body; any field the operation does not take
// is refused, as vexo-tool refuses an unknown option.
class Fields {
public:
    Fields(const std::string& operation, const std::string& body) : operation_(operation) {
        if (body.empty()) {
            object_ = Json::object();
            return;
        }
        try {
            object_ = Json::parse(body);
        } catch (const Json::parse_error& error) {
            std::string what = error.what();
            const std::size_t cut = what.find("] ");
            throw CallRefused(400, "bad JSON: " + (cut == std::string::npos ? what : what.substr(cut + 2)));
        }
        if (!object_.is_object()) throw CallRefused(400, "bad JSON: " + operation + " takes one JSON object");
    }

    void allow(std::initializer_list<const char*> names) const {
        const std::set<std::string> allowed(names.begin(), names.end());
        for (const auto& [key, value] : object_.items()) {
            if (!allowed.contains(key)) throw CallRefused(400, operation_ + ": no field \"" + key + "\"");
        }
    }

    // Text, or a whole number given as one (a record, an entry).
    std::optional<std::string> text(const char* name) const {
        const auto at = object_.find(name);
        if (at == object_.end() || at->is_null()) return std::nullopt;
        if (at->is_number_unsigned()) return std::to_string(at->get<std::uint64_t>());
        if (!at->is_string()) throw CallRefused(400, operation_ + ": " + name + " is text");
        return at->get<std::string>();
    }
    bool flag(const char* name) const {
        const auto at = object_.find(name);
        if (at == object_.end() || at->is_null()) return false;
        if (!at->is_boolean()) throw CallRefused(400, operation_ + ": " + name + " is true or false");
        return at->get<bool>();
    }
    std::optional<long long> number(const char* name, long long least, long long most) const {
        const auto at = object_.find(name);
        if (at == object_.end() || at->is_null()) return std::nullopt;
        if (!at->is_number_integer() || at->get<long long>() < least || at->get<long long>() > most) {
            throw CallRefused(400, operation_ + ": " + name + " is a whole number from " + std::to_string(least) +
                                       " to " + std::to_string(most));
        }
        return at->get<long long>();
    }

private:
    std::string operation_;
    Json object_;
};

// import's conversion options, checked as its command line checks them.
ConversionOptions conversionOf(const Fields& fields) {
    ConversionOptions conversion;
    if (const auto fit = fields.text("fit")) {
        conversion.fit = parseFit(*fit);
        if (!conversion.fit) {
            throw UsageError("fit is crop, crop=centre|top|bottom|left|right, face or pad=COLOUR, COLOUR one of " +
                             paletteOrder());
        }
    }
    if (const auto crop = fields.text("crop")) {
        const std::optional<PictureBox> box = parseBox(*crop);
        if (!box) throw UsageError("crop is X,Y,W,H in pixels of the picture, W and H at least 1");
        if (!conversion.fit) conversion.fit = FitOptions{};
        if (conversion.fit->findFace)
            throw UsageError("crop cannot go with fit face: both choose the part of the picture");
        conversion.fit->box = box;
    }
    if (const auto face = fields.text("face")) {
        const std::optional<PictureBox> box = parseBox(*face);
        if (!box) throw UsageError("face is X,Y,W,H in pixels of the picture, W and H at least 1");
        if (conversion.fit && conversion.fit->box) {
            throw UsageError("face cannot go with crop: both choose the part of the picture");
        }
        if (conversion.fit && !conversion.fit->findFace) {
            throw UsageError("face goes with fit face (or alone), not another fit");
        }
        if (!conversion.fit) conversion.fit = parseFit("face");
        conversion.fit->face = box;
    }
    if (const auto tone = fields.text("tone")) {
        if (*tone != "none" && *tone != "face") throw UsageError("tone is none or face");
        conversion.tone = *tone == "face" ? ToneMethod::Face : ToneMethod::None;
        if (!conversion.fit) conversion.fit = FitOptions{};
    }
    if (const auto dither = fields.text("dither")) {
        static const std::map<std::string, DitherMethod> kMethods{{"none", DitherMethod::None},
                                                                  {"fs", DitherMethod::FloydSteinberg},
                                                                  {"ordered", DitherMethod::Ordered},
                                                                  {"blue", DitherMethod::BlueNoise}};
        const auto method = kMethods.find(*dither);
        if (method == kMethods.end()) throw UsageError("dither is none, fs, ordered or blue");
        conversion.dither = method->second;
    }
    if (const auto background = fields.text("background")) {
        const std::optional<Rgb> colour = parsePortraitColour(*background);
        if (!colour) throw UsageError("background is one of " + paletteOrder());
        conversion.background = *colour;
    }
    return conversion;
}

int scaleOf(const Fields& fields) { return static_cast<int>(fields.number("scale", 1, kLargestScale).value_or(1)); }

std::string randomHex(int bytes) {
    std::random_device device;
    std::string text;
    constexpr const char* kDigits = "0123456789abcdef";
    for (int at = 0; at < bytes; ++at) {
        const unsigned value = device() & 0xFFu;
        text += kDigits[value >> 4];
        text += kDigits[value & 0xFu];
    }
    return text;
}

// A folder of the studio's own for the files a call sends and what an
// operation writes only as a file (a patch made, the archive as found), made
// for this user alone and removed at the end.
fs::path makeScratchFolder() {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path folder = fs::temp_directory_path() / ("vexo-studio-" + randomHex(8));
        std::error_code error;
        if (fs::create_directory(folder, error)) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
            return folder;
        }
    }
    throw ToolError(fs::temp_directory_path(), "no folder of the studio's own could be made there");
}

// The working folder while a call's operation runs: the folder of its
// files, so that they are named by their own names. Calls run one at a
// time, and nothing else of the studio names a file but by its whole path.
class InFolder {
public:
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
    ~InFolder() {
        std::error_code error;
        fs::current_path(before_, error);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    fs::path before_;
};

Json changeSetJson(const ChangeSetInfo* set) {
    if (set == nullptr) return nullptr;
    return {{"first", set->first}, {"last", set->last}, {"source", sourceName(set->kind)}};
}

const StudioFile& oneFile(const std::string& operation, const std::vector<StudioFile>& files, const char* field) {
    if (files.size() != 1 || files.front().field != field) {
        throw CallRefused(400, operation + " takes one file, its " + field);
    }
    return files.front();
}

void noFiles(const std::string& operation, const std::vector<StudioFile>& files) {
    if (!files.empty()) throw CallRefused(400, operation + " takes no file");
}

std::string recordFileName(int number) {
    std::string digits = std::to_string(number);
    return "record-" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits + ".png";
}

}  // namespace

bool plainFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name == kStandardStream) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

struct ServedCalls::State {
    fs::path archive;
    fs::path scratch;
    fs::path files;   // a call's files, while it runs
    fs::path opened;  // the archive as found at the start
    std::vector<PortraitRecord> openedRecords;
    std::timed_mutex work;

    // What the call under way waits for, and what it waited for.
    mutable std::mutex said;
    std::string waiting;
    std::string waited;

    struct Call {
        const Fields& fields;
        const std::vector<StudioFile>& files;
        OperationContext context;
    };
    using Run = std::function<StudioReply(Call&)>;
    struct Operation {
        bool writes = false;
        bool atOnce = false;  // looks at no file's contents: answered beside a call under way
        Run run;
    };
    std::map<std::string, Operation> operations;

    // How the call waits for the archive's lock: told to "status" after a
    // quiet moment; a read gives up after kReadLockWait.
    OperationContext contextFor(bool reading) {
        OperationContext context;
        context.lock.waiting = [this](const std::string& message) {
            const std::lock_guard guard(said);
            waiting = message;
            waited = message;
        };
        context.lock.quiet = kQuietLockWait;
        if (reading) context.lock.limit = kReadLockWait;
        return context;
    }

    // What the operations say, without the studio's own folder.
    std::string shown(std::string text) const {
        for (const std::string& folder : {files.string() + "/", files.string() + "\\", scratch.string() + "/",
                                          scratch.string() + "\\", scratch.string()}) {
            for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
                text.erase(at, folder.size());
            }
        }
        return text;
    }

    // The call's files, each under its own name in `files` (emptied first):
    // passing copies, not flushed.
    void keep(const std::vector<StudioFile>& sent) const {
        std::error_code error;
        fs::remove_all(files, error);
        fs::create_directory(files, error);
        if (error) throw ToolError(files, "cannot be made (the studio's own folder): " + error.message());
        for (const StudioFile& file : sent) {
            const fs::path path = files / file.name;
            if (fs::exists(path, error)) throw CallRefused(400, "two files named " + file.name);
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.bytes.data()),
                      static_cast<std::streamsize>(file.bytes.size()));
            out.close();
            if (!out) throw ToolError(path, "cannot be written (the studio's own folder)");
        }
    }

    void add(const std::string& name, bool writes, Run run) { operations[name] = {writes, false, std::move(run)}; }
    void addServerCalls();
    void addOperations();
};

// What only the server has: the folder's archive as a file (its state, its
// bytes, its history's bytes), what changed since the start, and the page's
// own editor's writes.
void ServedCalls::State::addServerCalls() {
    add("hello", false, [this](Call& call) {
        call.fields.allow({});
        noFiles("hello", call.files);
        std::error_code error;
        const fs::path history = historyNameOf(archive.string());
        const bool hasHistory = fs::exists(history, error);
        std::error_code unread;
        const auto length = fs::file_size(archive, unread);
        // What changes with every write, whoever makes it: the page looks
        // again when it does.
        const auto written = fs::last_write_time(archive, error).time_since_epoch().count();
        const auto historyBytes = hasHistory ? fs::file_size(history, error) : 0;
        const auto historyWritten = hasHistory ? fs::last_write_time(history, error).time_since_epoch().count() : 0;
        return jsonReply({{"folder", archive.parent_path().string()},
                          {"archive", archive.filename().string()},
                          {"records", unread ? 0 : std::min<std::uintmax_t>(length, kLargestArchive) / kRecordBytes},
                          {"history", hasHistory},
                          {"stamp", std::to_string(written) + "/" + std::to_string(length) + "/" +
                                        std::to_string(historyWritten) + "/" + std::to_string(historyBytes)}});
    });
    // The page's look every few seconds never waits for a write under way.
    operations["hello"].atOnce = true;
    // The archive's bytes and its history's, read together under the lock.
    const auto download = [this](Call& call, bool wantHistory) {
        call.fields.allow({});
        noFiles(wantHistory ? "history-file" : "archive", call.files);
        const fs::path history = historyNameOf(archive.string());
        std::vector<std::uint8_t> bytes;
        readArchiveHistory(call.context.lock, archive, [&](const ArchiveState&, const HistoryView&) {
            bytes = wantHistory ? readInputFile(history, kLargestHistory, "larger than a history is sent whole")
                                : readInputFile(archive, kLargestArchive, "longer than a portrait archive");
        });
        return bytesReply(bytes, "application/octet-stream", (wantHistory ? history : archive).filename().string());
    };
    add("archive", false, [download](Call& call) { return download(call, false); });
    add("history-file", false, [download](Call& call) { return download(call, true); });
    // The records that differ from the archive as found at the start, as
    // diff --json lists them; and what the next undo and redo take back.
    add("changed", false, [this](Call& call) {
        call.fields.allow({});
        noFiles("changed", call.files);
        Json reply{{"compared", 0}, {"differ", Json::array()}, {"undo", nullptr}, {"redo", nullptr}};
        readArchiveHistory(call.context.lock, archive, [&](const ArchiveState& now, const HistoryView& view) {
            const std::size_t common = std::min(now.records.size(), openedRecords.size());
            reply["compared"] = common;
            for (std::size_t at = 0; at < common; ++at) {
                const int pixels = changedPixels(openedRecords[at], now.records[at]);
                if (pixels != 0) reply["differ"].push_back({{"record", at + 1}, {"pixels", pixels}});
            }
            reply["undo"] = changeSetJson(view.index.toUndo());
            reply["redo"] = changeSetJson(view.index.toRedo());
        });
        return jsonReply(reply);
    });
    // A record the page's own editor saved (or copied), or its paint panel
    // painted, into its copy of the archive, written here as it was there.
    add("write-record", true, [this](Call& call) {
        call.fields.allow({"record", "source", "name"});
        const StudioFile& file = oneFile("write-record", call.files, "record");
        const int number = requireRecordNumber(archive, call.fields.text("record").value_or(""));
        const std::string source = call.fields.text("source").value_or("editor save");
        static const std::map<std::string, HistorySource> kSources{{"editor save", HistorySource::editorSave},
                                                                   {"copy", HistorySource::editorCopy},
                                                                   {"paint", HistorySource::paint}};
        const auto kind = kSources.find(source);
        if (kind == kSources.end()) throw UsageError("source is \"editor save\", \"copy\" or \"paint\"");
        if (file.bytes.size() != static_cast<std::size_t>(kRecordBytes)) {
            throw CallRefused(400, "a record is " + std::to_string(kRecordBytes) + " bytes, not " +
                                       std::to_string(file.bytes.size()));
        }
        PortraitRecord record;
        std::copy(file.bytes.begin(), file.bytes.end(), record.bytes.begin());
        const std::string name = call.fields.text("name").value_or("");
        const WrittenChangeSet written =
            writeArchiveChangeSet(call.context.lock, archive, ChangeSet{kind->second, {{number, record, 0, name}}});
        return jsonReply({{"record", number}, {"written", !written.unchanged}});
    });
}

// The operations of vexo-tool's commands, each with its fields as the
// command's arguments and options, and its report as the command gives it.
void ServedCalls::State::addOperations() {
    add("history", false, [this](Call& call) {
        call.fields.allow({"records", "since"});
        noFiles("history", call.files);
        HistoryOptions options{archive, std::nullopt, 0};
        if (const auto records = call.fields.text("records")) {
            const std::vector<int> numbers = requireRecordRange(*records);
            options.records.emplace(numbers.begin(), numbers.end());
        }
        if (const auto since = call.fields.text("since"))
            options.since = requireEntryNumber(archive, "since", *since, 0);
        const HistoryReport report = readHistory(options, call.context);
        return jsonReply(reportOf(historyJson(report), historyText(report)));
    });
    add("sheet", false, [this](Call& call) {
        call.fields.allow({"scale"});
        noFiles("sheet", call.files);
        const ExportReport report = writeContactSheet({archive, kStandardStream, scaleOf(call.fields)}, call.context);
        return bytesReply(report.png, "image/png", "sheet.png");
    });
    add("export", false, [this](Call& call) {
        call.fields.allow({"record", "scale"});
        noFiles("export", call.files);
        const int number = requireRecordNumber(archive, call.fields.text("record").value_or(""));
        const ExportReport report =
            exportPicture({archive, number, kStandardStream, scaleOf(call.fields)}, call.context);
        return bytesReply(report.png, "image/png", recordFileName(number));
    });
    // import: one picture into a record (or a range), as import ARCHIVE N
    // IN.png; or pictures numbered by their names, as a batch.
    add("import", true, [this](Call& call) {
        call.fields.allow({"record", "fit", "crop", "face", "tone", "dither", "background", "dry_run"});
        const ConversionOptions conversion = conversionOf(call.fields);
        const bool dryRun = call.fields.flag("dry_run");
        if (call.files.empty()) throw CallRefused(400, "import takes its pictures as files");
        std::vector<std::string> names;
        for (const StudioFile& file : call.files) {
            if (file.field != "picture") throw CallRefused(400, "import takes pictures, not a " + file.field);
            names.push_back(file.name);
        }
        if (const auto records = call.fields.text("record")) {
            if (names.size() != 1) throw CallRefused(400, "import into a record takes one picture");
            const std::optional<std::vector<int>> numbers = parseRecordRange(*records);
            if (!numbers) requireRecordNumber(archive, *records);  // throws its message
            ImportPictureOptions options;
            options.archive = archive;
            options.records = *numbers;
            options.picture = names.front();
            options.conversion = conversion;
            options.dryRun = dryRun;
            const ImportReport report = importPicture(options, call.context);
            return jsonReply(reportOf(importJson(report), report.compared ? importText(report) : importOneText(report),
                                      report.warnings));
        }
        const ImportReport report = importBatch({archive, names, conversion, dryRun, {}, 1}, call.context);
        return jsonReply(reportOf(importJson(report), importText(report), report.warnings));
    });
    add("sheet-import", true, [this](Call& call) {
        call.fields.allow({"only", "nearest", "dry_run"});
        const StudioFile& sheet = oneFile("sheet-import", call.files, "sheet");
        const std::vector<int> numbers = requireRecordRange(call.fields.text("only").value_or("all"));
        const ImportReport report =
            importSheet({archive, sheet.name, numbers, call.fields.flag("nearest"), call.fields.flag("dry_run"), {}, 1},
                        call.context);
        return jsonReply(reportOf(importJson(report), importText(report), report.warnings));
    });
    add("undo", true, [this](Call& call) {
        call.fields.allow({"to"});
        noFiles("undo", call.files);
        std::optional<std::int64_t> to;
        if (const auto entry = call.fields.text("to")) to = requireEntryNumber(archive, "to", *entry, 0);
        const TakeBackReport report = undoChange({archive, to}, call.context);
        return jsonReply(reportOf(takeBackJson(report), takeBackText(report, false)));
    });
    add("redo", true, [this](Call& call) {
        call.fields.allow({});
        noFiles("redo", call.files);
        const TakeBackReport report = redoChange({archive}, call.context);
        return jsonReply(reportOf(takeBackJson(report), takeBackText(report, true)));
    });
    add("restore", true, [this](Call& call) {
        call.fields.allow({"record", "before", "original"});
        noFiles("restore", call.files);
        const std::string records = call.fields.text("record").value_or("");
        const std::optional<std::string> before = call.fields.text("before");
        const bool original = call.fields.flag("original");
        if (before.has_value() == original)
            throw UsageError("restore takes before (an entry) or original, one of them");
        // One number keeps the messages of one record, as the command does.
        const bool single = !records.empty() && records.find_first_not_of("0123456789") == std::string::npos;
        const std::vector<int> numbers =
            single ? std::vector<int>{requireRecordNumber(archive, records)} : requireRecordRange(records);
        const std::int64_t entry = original ? 0 : requireEntryNumber(archive, "before", *before, 1);
        const RestoreReport report = restoreRecords({archive, numbers, single, entry, original}, call.context);
        return jsonReply(reportOf(restoreJson(report), restoreText(report)));
    });
    // patch create: the records changed since history entry `since`, or
    // since the studio started; the patch comes back as a download.
    add("patch-create", false, [this](Call& call) {
        call.fields.allow({"since", "format", "title", "author", "description", "name"});
        noFiles("patch-create", call.files);
        const std::string format = call.fields.text("format").value_or("vxp");
        if (format != "vxp" && format != "bps") throw UsageError("format is vxp or bps");
        const std::string name = call.fields.text("name").value_or("changes." + format);
        if (!plainFileName(name)) throw CallRefused(400, "patch-create: name is a file's name, without a folder");
        PatchCreateOptions options;
        options.since = call.fields.number("since", 0, std::numeric_limits<std::int64_t>::max());
        options.base = options.since ? archive : opened;
        if (!options.since) options.modded = archive;
        options.out = files / name;
        options.bps = format == "bps";
        options.title = call.fields.text("title").value_or("");
        options.author = call.fields.text("author").value_or("");
        options.description = call.fields.text("description").value_or("");
        createPatch(options, call.context);
        return bytesReply(readInputFile(options.out, kLargestHistory, "too large"), "application/octet-stream", name);
    });
    add("patch-apply", true, [this](Call& call) {
        call.fields.allow({"dry_run", "skip_conflicts", "force"});
        const StudioFile& patch = oneFile("patch-apply", call.files, "patch");
        const PatchApplyOptions options{archive, patch.name, call.fields.flag("dry_run"),
                                        call.fields.flag("skip_conflicts"), call.fields.flag("force")};
        if (options.skipConflicts && options.force) throw UsageError("skip_conflicts and force exclude each other");
        const PatchApplyReport report = applyPatch(options, call.context);
        Json reply = reportOf(patchApplyJson(report), patchApplyText(report));
        // Refused for its conflicts: the report says which.
        if (!report.refusal.empty()) {
            reply["error"] = report.refusal;
            return jsonReply(reply, 409);
        }
        return jsonReply(reply);
    });
}

ServedCalls::ServedCalls(std::filesystem::path archive) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.archive = fs::absolute(archive);
    state.scratch = makeScratchFolder();
    state.files = state.scratch / "files";
    try {
        const ArchiveContents contents = readArchiveContents(state.archive);
        state.openedRecords = contents.records;
        state.opened = state.scratch / "opened.dat";
        writeNewArchive(state.opened, contents.records);
    } catch (...) {
        std::error_code error;
        fs::remove_all(state.scratch, error);
        throw;
    }
    state.addServerCalls();
    state.addOperations();
}

ServedCalls::~ServedCalls() {
    std::error_code error;
    fs::remove_all(state_->scratch, error);
}

StudioReply ServedCalls::handle(const StudioCall& call) {
    State& state = *state_;
    const auto waitingNow = [&state] {
        const std::lock_guard guard(state.said);
        return state.waiting;
    };
    if (call.operation == "status") {
        const std::string waiting = waitingNow();
        return jsonReply({{"waiting", waiting.empty() ? Json(nullptr) : Json(waiting)}});
    }
    const auto operation = state.operations.find(call.operation);
    if (operation == state.operations.end()) {
        return jsonReply({{"error", "no operation \"" + call.operation + "\""}}, 404);
    }
    const auto failed = [&state](int status, const std::string& why) {
        return jsonReply({{"error", state.shown(why)}}, status);
    };
    if (operation->second.atOnce) {
        try {
            const Fields fields(call.operation, call.json);
            State::Call running{fields, call.files, {}};
            return operation->second.run(running);
        } catch (const CallRefused& refused) {
            return failed(refused.status, refused.what());
        } catch (const std::exception& error) {
            return failed(422, error.what());
        }
    }
    // A write waits its turn as long as it takes, as it waits for the
    // archive's lock; a look gives up after kBusyWait.
    std::unique_lock lock(state.work, std::defer_lock);
    if (operation->second.writes) {
        lock.lock();
    } else if (!lock.try_lock_for(kBusyWait)) {
        const std::string waiting = waitingNow();
        return jsonReply({{"error", "busy: another call of the page runs" +
                                        (waiting.empty() ? "" : " (" + waiting + ")") + "; try again"}},
                         503);
    }
    {
        const std::lock_guard guard(state.said);
        state.waiting.clear();
        state.waited.clear();
    }
    StudioReply reply;
    try {
        for (const StudioFile& file : call.files) {
            if (!plainFileName(file.name)) {
                throw CallRefused(400, call.operation + ": \"" + file.name +
                                           "\" is no file's own name: files are sent as bytes, named without a folder");
            }
        }
        const Fields fields(call.operation, call.json);
        const bool reading = !operation->second.writes || fields.flag("dry_run");
        state.keep(call.files);
        State::Call running{fields, call.files, state.contextFor(reading)};
        const InFolder here(state.files);
        reply = operation->second.run(running);
    } catch (const CallRefused& refused) {
        reply = failed(refused.status, refused.what());
    } catch (const UsageError& error) {
        reply = failed(400, error.what());
    } catch (const LockGivenUp& error) {
        reply = failed(423, std::string(error.what()) + "; try again once it lets go");
    } catch (const std::exception& error) {
        reply = failed(422, error.what());
    }
    std::error_code error;
    fs::remove_all(state.files, error);
    std::string waited;
    {
        const std::lock_guard guard(state.said);
        waited = state.waited;
        state.waiting.clear();
    }
    if (!waited.empty() && reply.contentType == "application/json") {
        Json body = Json::parse(reply.body);
        body["waited"] = waited;
        reply.body = dumped(body);
    }
    return reply;
}

}  // namespace vexo
