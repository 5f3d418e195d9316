// The one place that turns the page's calls into vexo-tool's work: each
// operation, its fields, and the command-layer function that does it.
#include "studio_api/studio_api.hpp"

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
#include <sstream>
#include <system_error>
#include <utility>

#include "archive_access/output_file.hpp"
#include "archive_access/tool_archive.hpp"
#include "archive_access/tool_error.hpp"
#include "commands/batch_report.hpp"
#include "commands/command.hpp"
#include "commands/export.hpp"
#include "commands/history_report.hpp"
#include "commands/import.hpp"
#include "commands/patch.hpp"
#include "commands/record_range.hpp"
#include "commands/sheet.hpp"
#include "commands/sheet_import.hpp"
#include "pictures/picture_conversion.hpp"
#include "pictures/portrait_image.hpp"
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
// A call that finds another one running waits this long for it.
constexpr std::chrono::milliseconds kBusyWait{3000};
// The largest history sent whole to download.
constexpr std::uintmax_t kLargestHistory = std::uintmax_t{1} << 30;
constexpr int kLargestPageScale = kLargestScale;

// A call refused before any work: its status and one line.
class CallRefused : public std::runtime_error {
public:
    CallRefused(int status, const std::string& why) : std::runtime_error(why), status(status) {}
    int status;
};

StudioReply jsonReply(std::string body, int status = 200) {
    if (!body.empty() && body.back() == '\n') body.pop_back();
    return {status, "application/json", std::move(body), {}};
}

StudioReply errorReply(int status, const std::string& why, const std::string& report = {}) {
    std::string body = "{\"error\": " + jsonString(why);
    if (!report.empty()) body += ", \"report\": " + report;
    return jsonReply(body + "}", status);
}

StudioReply bytesReply(const std::vector<std::uint8_t>& bytes, const std::string& type, const std::string& name = {}) {
    return {200, type, std::string(bytes.begin(), bytes.end()), name};
}

StudioReply bytesReply(const std::string& bytes, const std::string& type, const std::string& name = {}) {
    return {200, type, bytes, name};
}

// `fields` (JSON members) put at the end of the object `report` (a command's report).
std::string withFields(std::string report, const std::string& fields) {
    while (!report.empty() && (report.back() == '\n' || report.back() == ' ')) report.pop_back();
    if (fields.empty() || report.empty() || report.back() != '}') return report;
    report.pop_back();
    while (!report.empty() && report.back() == ' ') report.pop_back();
    const bool empty = !report.empty() && report.back() == '{';
    return report + (empty ? "" : ", ") + fields + "}";
}

// A read that gave up waiting for the lock.
class LockedOut : public ToolError {
public:
    using ToolError::ToolError;
};

// The lock waiter of every archive access of the studio: after a quiet moment
// it says what it waits for (the page asks "status" meanwhile, and the answer
// carries it); a read gives up after kReadLockWait.
class PageLockWaiter : public LockWaiter {
public:
    void waitForLock(LockAttempt& attempt) override {
        if (attempt.waitFor(kQuietLockWait)) return;
        const std::string holder = attempt.holder() > 0
                                       ? "another program (process " + std::to_string(attempt.holder()) + ")"
                                       : std::string("another program");
        const std::string name = attempt.path().filename().string();
        say(name + ": waiting for " + holder + ", which holds its lock");
        if (reading_) {
            const bool ours = attempt.waitFor(kReadLockWait);
            say({});
            if (!ours) throw LockedOut(attempt.path(), "is locked by " + holder + "; try again once it lets go");
            return;
        }
        attempt.wait();
        say({});
    }

    void begin(bool reading) {
        std::lock_guard guard(mutex_);
        reading_ = reading;
        waited_.clear();
    }
    std::string waiting() const {
        std::lock_guard guard(mutex_);
        return waiting_;
    }
    std::string waited() const {
        std::lock_guard guard(mutex_);
        return waited_;
    }

private:
    void say(const std::string& text) {
        std::lock_guard guard(mutex_);
        waiting_ = text;
        if (!text.empty()) waited_ = text;
    }

    mutable std::mutex mutex_;
    std::string waiting_;
    std::string waited_;
    bool reading_ = false;
};

// The fields of a call's JSON body, each taken once; any other field is
// refused, as vexo-tool refuses an unknown option.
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

    // The fields left unread: refused.
    void allow(std::initializer_list<const char*> names) const {
        const std::set<std::string> allowed(names.begin(), names.end());
        for (const auto& [key, value] : object_.items()) {
            if (!allowed.contains(key)) throw CallRefused(400, operation_ + ": no field \"" + key + "\"");
        }
    }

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

ConversionOptions conversionOf(const Fields& fields) {
    ConversionOptions conversion;
    if (const auto fit = fields.text("fit")) {
        conversion.fit = parseFit(*fit);
        if (!conversion.fit) {
            throw UsageError("fit is crop, crop=centre|top|bottom|left|right or pad=COLOUR, COLOUR one of " +
                             paletteOrder());
        }
    }
    if (const auto crop = fields.text("crop")) {
        const std::optional<PictureBox> box = parseBox(*crop);
        if (!box) throw UsageError("crop is X,Y,W,H in pixels of the picture, W and H at least 1");
        if (!conversion.fit) conversion.fit = FitOptions{};
        conversion.fit->box = box;
    }
    if (const auto dither = fields.text("dither")) {
        static const std::map<std::string, DitherMethod> kMethods{
            {"none", DitherMethod::None}, {"fs", DitherMethod::FloydSteinberg}, {"ordered", DitherMethod::Ordered}};
        const auto method = kMethods.find(*dither);
        if (method == kMethods.end()) throw UsageError("dither is none, fs or ordered");
        conversion.dither = method->second;
    }
    if (const auto background = fields.text("background")) {
        const std::optional<Rgb> colour = parsePortraitColour(*background);
        if (!colour) throw UsageError("background is one of " + paletteOrder());
        conversion.background = *colour;
    }
    return conversion;
}

int scaleOf(const Fields& fields) { return static_cast<int>(fields.number("scale", 1, kLargestPageScale).value_or(1)); }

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

// A folder of the studio's own for what the commands read or write only as
// files (a sheet or patch sent, a patch made, the archive as found), made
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

}  // namespace

bool plainFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name == kStandardStream) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

struct StudioApi::State {
    fs::path archive;
    fs::path scratch;
    fs::path opened;  // the archive as found at the start, in the scratch folder
    std::vector<PortraitRecord> openedRecords;
    std::timed_mutex work;
    PageLockWaiter waiter;

    using Run = std::function<StudioReply(const Fields&, const std::vector<StudioFile>&)>;
    struct Operation {
        bool writes = false;
        Run run;
    };
    std::map<std::string, Operation> operations;

    // What the commands say, without the scratch folder's name.
    std::string shown(std::string text) const {
        for (const std::string& folder : {scratch.string() + "/", scratch.string() + "\\", scratch.string()}) {
            for (std::size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
                text.erase(at, folder.size());
            }
        }
        return text;
    }

    // A file sent with the call, put in the scratch folder under its own name
    // for the command that reads it by name: a passing copy, not flushed.
    fs::path keep(const StudioFile& file) const {
        const fs::path path = scratch / file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()), static_cast<std::streamsize>(file.bytes.size()));
        out.close();
        if (!out) throw ToolError(path, "cannot be written (the studio's own folder)");
        return path;
    }

    void add(const std::string& name, bool writes, Run run) { operations[name] = {writes, std::move(run)}; }
    void addOperations();
};

namespace {

const StudioFile& oneFile(const std::string& operation, const std::vector<StudioFile>& files, const char* field) {
    if (files.size() != 1 || files.front().field != field) {
        throw CallRefused(400, operation + " takes one file, its " + field);
    }
    return files.front();
}

void noFiles(const std::string& operation, const std::vector<StudioFile>& files) {
    if (!files.empty()) throw CallRefused(400, operation + " takes no file");
}

std::string text(const std::ostringstream& out) { return out.str(); }

}  // namespace

void StudioApi::State::addOperations() {
    add("hello", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({});
        noFiles("hello", files);
        std::error_code error;
        const fs::path historyFile = historyNameOf(archive.string());
        const bool history = fs::exists(historyFile, error);
        const ArchiveContents contents = readArchiveContents(archive);
        // What changes with every write, whoever makes it: the page looks
        // again when it does.
        const auto written = fs::last_write_time(archive, error).time_since_epoch().count();
        const auto historyBytes = history ? fs::file_size(historyFile, error) : 0;
        return jsonReply("{\"served\": true, \"archive\": " + jsonString(archive.filename().string()) +
                         ", \"folder\": " + jsonString(archive.parent_path().string()) + ", \"records\": " +
                         std::to_string(contents.records.size()) + ", \"history\": " + (history ? "true" : "false") +
                         ", \"stamp\": \"" + std::to_string(written) + "/" + std::to_string(historyBytes) + "\"}");
    });
    add("archive", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({});
        noFiles("archive", files);
        const ArchiveContents contents = readArchiveContents(archive);
        std::string bytes;
        bytes.reserve(contents.records.size() * kRecordBytes);
        for (const PortraitRecord& record : contents.records) bytes.append(record.bytes.begin(), record.bytes.end());
        return bytesReply(bytes, "application/octet-stream", archive.filename().string());
    });
    add("history-file", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({});
        noFiles("history-file", files);
        const fs::path history = historyNameOf(archive.string());
        return bytesReply(readInputFile(history, kLargestHistory, "larger than a history is sent whole"),
                          "application/octet-stream", history.filename().string());
    });
    add("history", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"records", "since"});
        noFiles("history", files);
        std::ostringstream out;
        showHistory({archive, fields.text("records"), fields.text("since"), true}, out);
        return jsonReply(shown(out.str()));
    });
    add("sheet", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"scale"});
        noFiles("sheet", files);
        std::istringstream nothing;
        std::ostringstream out, err;
        sheetCommand({archive, kStandardStream, scaleOf(fields)}, {nothing, out, err, false});
        return bytesReply(out.str(), "image/png", "sheet.png");
    });
    add("export", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"record", "scale"});
        noFiles("export", files);
        const std::string record = fields.text("record").value_or("");
        const int number = requireRecordNumber(archive, record);
        std::istringstream nothing;
        std::ostringstream out, err;
        exportCommand({archive, record, kStandardStream, scaleOf(fields), false}, {nothing, out, err, false});
        std::string name = std::to_string(number);
        name = "record-" + std::string(3 - std::min<std::size_t>(3, name.size()), '0') + name + ".png";
        return bytesReply(out.str(), "image/png", name);
    });
    // The records that differ from the archive as found at the start, as
    // diff --json lists them.
    add("changed", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({});
        noFiles("changed", files);
        const ArchiveContents now = readArchiveContents(archive);
        const std::size_t common = std::min(now.records.size(), openedRecords.size());
        std::string list;
        for (std::size_t at = 0; at < common; ++at) {
            const int pixels = changedPixels(openedRecords[at], now.records[at]);
            if (pixels == 0) continue;
            list += (list.empty() ? "" : ", ") + std::string("{\"record\": ") + std::to_string(at + 1) +
                    ", \"pixels\": " + std::to_string(pixels) + "}";
        }
        return jsonReply("{\"compared\": " + std::to_string(common) + ", \"differ\": [" + list + "]}");
    });

    // import: one picture into a record (or a range), or pictures numbered
    // by their names; the report of import --json, with what could not be
    // used of a picture as "warnings".
    add("import", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"record", "fit", "crop", "dither", "background", "dry_run"});
        const ConversionOptions conversion = conversionOf(fields);
        const bool dryRun = fields.flag("dry_run");
        const std::optional<std::string> records = fields.text("record");
        if (files.empty()) throw CallRefused(400, "import takes its pictures as files");
        for (const StudioFile& file : files) {
            if (file.field != "picture") throw CallRefused(400, "import takes pictures, not a " + file.field);
        }
        std::vector<std::string> warnings;
        auto recordOf = [&](const StudioFile& file) {
            std::vector<std::string> seen;
            const RgbImage picture = convertPictureBytes(file.bytes, file.name, conversion, seen);
            for (const std::string& warning : seen) warnings.push_back(file.name + ": warning: " + warning);
            return recordFromImage(picture, ColourMatch::Exact, file.name);
        };
        std::vector<IncomingRecord> incoming;
        HistorySource writer = HistorySource::toolImport;
        if (records) {
            if (files.size() != 1) throw CallRefused(400, "import into a record takes one picture");
            const std::optional<std::vector<int>> numbers = parseRecordRange(*records);
            if (!numbers) requireRecordNumber(archive, *records);  // throws its message
            const PortraitRecord record = recordOf(files.front());
            for (const int number : *numbers) incoming.push_back({number, files.front().name, record, {}});
        } else {
            std::vector<std::string> names;
            std::map<std::string, const StudioFile*> byName;
            for (const StudioFile& file : files) {
                names.push_back(file.name);
                byName[file.name] = &file;
            }
            for (const auto& [number, name] : numberedPictures(names)) {
                incoming.push_back({number, name, recordOf(*byName.at(name)), {}});
            }
            writer = HistorySource::batchImport;
        }
        std::istringstream nothing;
        std::ostringstream out, err;
        applyIncomingRecords(archive, incoming, {dryRun, true, writer, {}, 1}, {nothing, out, err, false});
        std::string said;
        for (const std::string& warning : warnings) said += (said.empty() ? "" : ", ") + jsonString(warning);
        return jsonReply(withFields(out.str(), "\"warnings\": [" + said + "]"));
    });
    add("sheet-import", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"only", "nearest", "dry_run"});
        const fs::path sheet = keep(oneFile("sheet-import", files, "sheet"));
        SheetImportCommand command{
            archive, sheet, fields.text("only").value_or("all"), fields.flag("nearest"), fields.flag("dry_run"), true,
            {},      1};
        std::istringstream nothing;
        std::ostringstream out, err;
        try {
            sheetImportCommand(command, {nothing, out, err, false});
        } catch (...) {
            fs::remove(sheet);
            throw;
        }
        fs::remove(sheet);
        return jsonReply(shown(out.str()));
    });
    add("undo", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"to"});
        noFiles("undo", files);
        std::ostringstream out;
        undoChange({archive, fields.text("to").value_or("")}, out);
        return jsonReply("{\"out\": " + jsonString(text(out)) + "}");
    });
    add("redo", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({});
        noFiles("redo", files);
        std::ostringstream out;
        redoChange(archive, out);
        return jsonReply("{\"out\": " + jsonString(text(out)) + "}");
    });
    add("restore", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"record", "before", "original"});
        noFiles("restore", files);
        RestoreRequest request{archive, fields.text("record").value_or(""), fields.text("before").value_or(""),
                               fields.flag("original")};
        if (request.beforeEntry.empty() == !request.original) {
            throw UsageError("restore takes before (an entry) or original, one of them");
        }
        std::ostringstream out;
        restoreRecord(request, out);
        return jsonReply("{\"out\": " + jsonString(text(out)) + "}");
    });
    // A record the page's own editor saved (or copied) into its copy of the
    // archive, written here as the editor writes it.
    add("write-record", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"record", "source"});
        const StudioFile& file = oneFile("write-record", files, "record");
        const int number = requireRecordNumber(archive, fields.text("record").value_or(""));
        const std::string source = fields.text("source").value_or("editor save");
        if (source != "editor save" && source != "copy") throw UsageError("source is \"editor save\" or \"copy\"");
        if (file.bytes.size() != static_cast<std::size_t>(kRecordBytes)) {
            throw CallRefused(400, "a record is " + std::to_string(kRecordBytes) + " bytes, not " +
                                       std::to_string(file.bytes.size()));
        }
        PortraitRecord record;
        std::copy(file.bytes.begin(), file.bytes.end(), record.bytes.begin());
        const HistorySource kind = source == "copy" ? HistorySource::editorCopy : HistorySource::editorSave;
        const WrittenChangeSet written = writeArchiveChangeSet(archive, ChangeSet{kind, {{number, record, 0, {}}}});
        return jsonReply("{\"record\": " + std::to_string(number) +
                         ", \"written\": " + (written.unchanged ? "false" : "true") + "}");
    });
    // patch create: the records changed since history entry `since`, or
    // since the studio started; the patch comes back as a download.
    add("patch-create", false, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"since", "format", "title", "author", "description", "name"});
        noFiles("patch-create", files);
        PatchCreateCommand command;
        command.since = fields.number("since", 0, std::numeric_limits<std::uint32_t>::max());
        command.format = fields.text("format").value_or("vxp");
        if (command.format != "vxp" && command.format != "bps") throw UsageError("format is vxp or bps");
        command.title = fields.text("title").value_or("");
        command.author = fields.text("author").value_or("");
        command.description = fields.text("description").value_or("");
        command.force = true;
        const std::string name = fields.text("name").value_or("changes." + command.format);
        if (!plainFileName(name)) throw CallRefused(400, "patch-create: name is a file's name, without a folder");
        const fs::path out = scratch / ("patch." + command.format);
        command.arguments = command.since ? std::vector<std::string>{archive.string(), out.string()}
                                          : std::vector<std::string>{opened.string(), archive.string(), out.string()};
        std::istringstream nothing;
        std::ostringstream said, err;
        patchCreateCommand(command, {nothing, said, err, false});
        const std::vector<std::uint8_t> bytes = readInputFile(out, kLargestHistory, "too large");
        fs::remove(out);
        return bytesReply(bytes, "application/octet-stream", name);
    });
    add("patch-apply", true, [this](const Fields& fields, const std::vector<StudioFile>& files) {
        fields.allow({"dry_run", "skip_conflicts", "force"});
        const fs::path patch = keep(oneFile("patch-apply", files, "patch"));
        PatchApplyCommand command{
            archive, patch, fields.flag("dry_run"), true, fields.flag("skip_conflicts"), fields.flag("force")};
        if (command.skipConflicts && command.force) throw UsageError("skip_conflicts and force exclude each other");
        std::istringstream nothing;
        std::ostringstream out, err;
        try {
            patchApplyCommand(command, {nothing, out, err, false});
        } catch (const ToolError& error) {
            fs::remove(patch);
            // Refused for its conflicts: the report says which.
            const std::string report = shown(out.str());
            if (report.empty()) throw;
            StudioReply reply = errorReply(409, shown(error.what()), withFields(report, {}));
            return reply;
        }
        fs::remove(patch);
        return jsonReply(shown(out.str()));
    });
}

StudioApi::StudioApi(std::filesystem::path archive) : state_(std::make_unique<State>()) {
    state_->archive = std::move(archive);
    state_->scratch = makeScratchFolder();
    try {
        const ArchiveContents contents = readArchiveContents(state_->archive);
        state_->openedRecords = contents.records;
        state_->opened = state_->scratch / "opened.dat";
        writeNewArchive(state_->opened, contents.records);
    } catch (...) {
        std::error_code error;
        fs::remove_all(state_->scratch, error);
        throw;
    }
    state_->addOperations();
    setLockWaiter(&state_->waiter);
}

StudioApi::~StudioApi() {
    setLockWaiter(nullptr);
    std::error_code error;
    fs::remove_all(state_->scratch, error);
}

StudioReply StudioApi::handle(const StudioCall& call) {
    State& state = *state_;
    if (call.operation == "status") {
        const std::string waiting = state.waiter.waiting();
        return jsonReply(std::string("{\"waiting\": ") + (waiting.empty() ? "null" : jsonString(waiting)) + "}");
    }
    const auto operation = state.operations.find(call.operation);
    if (operation == state.operations.end()) return errorReply(404, "no operation \"" + call.operation + "\"");
    std::unique_lock lock(state.work, std::defer_lock);
    if (!lock.try_lock_for(kBusyWait)) {
        const std::string waiting = state.waiter.waiting();
        return errorReply(
            503, "busy: another call of the page runs" + (waiting.empty() ? "" : " (" + waiting + ")") + "; try again");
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
        state.waiter.begin(!operation->second.writes || fields.flag("dry_run"));
        reply = operation->second.run(fields, call.files);
    } catch (const CallRefused& refused) {
        reply = errorReply(refused.status, refused.what());
    } catch (const UsageError& error) {
        reply = errorReply(400, state.shown(error.what()));
    } catch (const LockedOut& error) {
        reply = errorReply(423, error.what());
    } catch (const std::exception& error) {
        reply = errorReply(422, state.shown(error.what()));
    }
    const std::string waited = state.waiter.waited();
    if (!waited.empty() && reply.contentType == "application/json") {
        reply.body = withFields(reply.body, "\"waited\": " + jsonString(waited));
    }
    return reply;
}

}  // namespace vexo
