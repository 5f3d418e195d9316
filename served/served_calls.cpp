// The one place that turns the served page's calls into vexo-tool's work:
// every operation of the studio's requests (studio_api/), with the files a
// call sends and makes, and what only a server of the folder has.
#include "served/served_calls.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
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
#include "operations/operation_inputs.hpp"
#include "operations/record_range.hpp"
#include "portrait/records/archive_history.hpp"
#include "portrait/records/portrait_record.hpp"
#include "studio_api/api_operations.hpp"
#include "studio_api/studio_api.hpp"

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
// The most a call's answer carries of the files its operation made.
constexpr std::uintmax_t kLargestMade = std::uintmax_t{64} << 20;

// A call refused before any work: its status and one line.
class CallRefused : public std::runtime_error {
public:
    CallRefused(int status, const std::string& why) : std::runtime_error(why), status(status) {}
    int status;
};

// JSON out: text that is not UTF-8 (a browser's name for a file) is replaced, never refused.
std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

StudioReply jsonReply(const Json& body, int status = 200) { return {status, "application/json", dumped(body), {}}; }

StudioReply bytesReply(const std::vector<std::uint8_t>& bytes, const std::string& type, const std::string& name) {
    return {200, type, std::string(bytes.begin(), bytes.end()), name};
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t left = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = std::uint32_t{bytes[at]} << 16;
        if (left > 1) group |= std::uint32_t{bytes[at + 1]} << 8;
        if (left > 2) group |= bytes[at + 2];
        for (std::size_t digit = 0; digit < 4; ++digit) {
            text += digit <= left ? kDigits[(group >> (18 - 6 * digit)) & 0x3F] : '=';
        }
    }
    return text;
}

// The fields of one of the server's own calls; any other is refused, as
// vexo-tool refuses an unknown option. (The operations' fields are
// studio_api's to check.)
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

    // Text, or a whole number given as one (a record).
    std::optional<std::string> text(const char* name) const {
        const auto at = object_.find(name);
        if (at == object_.end() || at->is_null()) return std::nullopt;
        if (at->is_number_unsigned()) return std::to_string(at->get<std::uint64_t>());
        if (!at->is_string()) throw CallRefused(400, operation_ + ": " + name + " is text");
        return at->get<std::string>();
    }

private:
    std::string operation_;
    Json object_;
};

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

// A folder of the studio's own for the files a call sends and those its
// operation makes, and the archive as found, made for this user alone and
// removed at the end.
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

const StudioFile& oneFile(const std::string& operation, const std::vector<StudioFile>& files, const char* field) {
    if (files.size() != 1 || files.front().field != field) {
        throw CallRefused(400, operation + " takes one file, its " + field);
    }
    return files.front();
}

void noFiles(const std::string& operation, const std::vector<StudioFile>& files) {
    if (!files.empty()) throw CallRefused(400, operation + " takes no file");
}

// An operation of the studio's requests by the name of its route: "import",
// "patch-apply" for "patch apply".
const ApiOperation* operationOfRoute(const std::string& route) {
    for (const ApiOperation& operation : apiOperations()) {
        std::string name(operation.facts.name);
        std::replace(name.begin(), name.end(), ' ', '-');
        if (name == route) return &operation;
    }
    return nullptr;
}

// Whether a request of an operation that writes the archive writes nothing
// (a dry run, a preview): it is then a look, and gives up on a lock.
bool writesNothing(const std::string& json) {
    try {
        const Json request = json.empty() ? Json::object() : Json::parse(json);
        if (!request.is_object()) return true;
        const auto given = [&request](const char* name) {
            const auto at = request.find(name);
            return at != request.end() && !at->is_null() && *at != false;
        };
        return given("dry_run") || given("preview");
    } catch (const Json::exception&) {
        return true;  // refused by the operation before anything is read
    }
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
    std::timed_mutex work;

    // What the call under way waits for, and what it waited for.
    mutable std::mutex said;
    std::string waiting;
    std::string waited;

    // The server's own calls: each with its fields, the files sent and how
    // it waits for the archive's lock.
    struct Call {
        const Fields& fields;
        const std::vector<StudioFile>& files;
        const LockWaiting& lock;
    };
    using Run = std::function<StudioReply(const Call&)>;
    struct Own {
        bool writes = false;
        bool atOnce = false;  // looks at no file's contents: answered beside a call under way
        Run run;
    };
    std::map<std::string, Own> own;

    // How a call waits for the archive's lock: told to "status" after a
    // quiet moment; a read gives up after kReadLockWait.
    LockWaiting lockFor(bool reading) {
        LockWaiting lock;
        lock.waiting = [this](const std::string& message) {
            const std::lock_guard guard(said);
            waiting = message;
            waited = message;
        };
        lock.quiet = kQuietLockWait;
        if (reading) lock.limit = kReadLockWait;
        return lock;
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

    // What the operation made in `files` (the sent ones left out), by its
    // name there, "/" between folders, as base64.
    Json made(const std::vector<StudioFile>& sent) const {
        std::set<fs::path> given;
        for (const StudioFile& file : sent) given.insert(files / file.name);
        Json list = Json::object();
        std::uintmax_t total = 0;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(files, error); !error && entry != fs::end(entry);
             entry.increment(error)) {
            if (!entry->is_regular_file(error) || given.contains(entry->path())) continue;
            total += entry->file_size(error);
            if (total > kLargestMade) throw ToolError(entry->path().filename(), "more than a call's answer carries");
            list[fs::relative(entry->path(), files).generic_string()] =
                base64(readInputFile(entry->path(), kLargestMade, "more than a call's answer carries"));
        }
        return list;
    }

    StudioReply operation(const ApiOperation& operation, const StudioCall& call);

    void add(const std::string& name, bool writes, Run run) { own[name] = {writes, false, std::move(run)}; }
    void addOwnCalls();
};

// An operation of the studio's requests, on the folder's archive, with the
// archive as found for what "diff" and "patch create" compare with; its
// answer's status says how it went, and the files it made come back in it.
StudioReply ServedCalls::State::operation(const ApiOperation& operation, const StudioCall& call) {
    ApiContext context;
    context.archive = archive;
    context.opened = opened;
    context.folder = files;
    context.lock = lockFor(!operation.facts.writesArchive || writesNothing(call.json));
    keep(call.files);
    Json answer = Json::parse(callOperation(operation.facts.name, call.json, context));
    int status = 200;
    if (answer.contains("error")) {
        answer["error"] = shown(answer["error"].get<std::string>());
        status = answer.value("usage", false)    ? 400
                 : answer.value("locked", false) ? 423
                 : answer.contains("report")     ? 409
                                                 : 422;
    }
    if (answer.contains("text")) answer["text"] = shown(answer["text"].get<std::string>());
    if (status == 200) answer["files"] = made(call.files);
    return jsonReply(answer, status);
}

// What only the server has: the folder's archive as a file (whether it
// changed, its bytes, its history's bytes), and the page's own writes into
// its copy.
void ServedCalls::State::addOwnCalls() {
    add("hello", false, [this](const Call& call) {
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
    own["hello"].atOnce = true;
    // The archive's bytes and its history's, read together under the lock.
    const auto download = [this](const Call& call, bool wantHistory) {
        call.fields.allow({});
        noFiles(wantHistory ? "history-file" : "archive", call.files);
        const fs::path history = historyNameOf(archive.string());
        std::vector<std::uint8_t> bytes;
        readArchiveHistory(call.lock, archive, [&](const ArchiveState&, const HistoryView&) {
            bytes = wantHistory ? readInputFile(history, kLargestHistory, "larger than a history is sent whole")
                                : readInputFile(archive, kLargestArchive, "longer than a portrait archive");
        });
        return bytesReply(bytes, "application/octet-stream", (wantHistory ? history : archive).filename().string());
    };
    add("archive", false, [download](const Call& call) { return download(call, false); });
    add("history-file", false, [download](const Call& call) { return download(call, true); });
    // A record the page's own editor saved (or copied), or its paint panel
    // painted, into its copy of the archive, written here as it was there.
    add("write-record", true, [this](const Call& call) {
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
            writeArchiveChangeSet(call.lock, archive, ChangeSet{kind->second, {{number, record, 0, name}}});
        return jsonReply({{"record", number}, {"written", !written.unchanged}});
    });
}

ServedCalls::ServedCalls(std::filesystem::path archive) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.archive = fs::absolute(archive);
    state.scratch = makeScratchFolder();
    state.files = state.scratch / "files";
    try {
        state.opened = state.scratch / "opened.dat";
        writeNewArchive(state.opened, readArchiveContents(state.archive).records);
    } catch (...) {
        std::error_code error;
        fs::remove_all(state.scratch, error);
        throw;
    }
    state.addOwnCalls();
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
    const auto own = state.own.find(call.operation);
    const ApiOperation* operation = own == state.own.end() ? operationOfRoute(call.operation) : nullptr;
    if (own == state.own.end() && operation == nullptr) {
        return jsonReply({{"error", "no operation \"" + call.operation + "\""}}, 404);
    }
    const auto failed = [&state](int status, const std::string& why) {
        return jsonReply({{"error", state.shown(why)}}, status);
    };
    if (own != state.own.end() && own->second.atOnce) {
        try {
            const Fields fields(call.operation, call.json);
            const LockWaiting lock = state.lockFor(true);
            return own->second.run({fields, call.files, lock});
        } catch (const CallRefused& refused) {
            return failed(refused.status, refused.what());
        } catch (const std::exception& error) {
            return failed(422, error.what());
        }
    }
    // A write waits its turn as long as it takes, as it waits for the
    // archive's lock; a look gives up after kBusyWait.
    const bool writes = operation != nullptr ? operation->facts.writesArchive : own->second.writes;
    std::unique_lock lock(state.work, std::defer_lock);
    if (writes) {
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
        if (operation != nullptr) {
            reply = state.operation(*operation, call);
        } else {
            const Fields fields(call.operation, call.json);
            const LockWaiting waiting = state.lockFor(!writes);
            reply = own->second.run({fields, call.files, waiting});
        }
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
