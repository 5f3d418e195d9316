/*
 * Lets the user pick a folder through a dialog the desktop offers: the portal over D-Bus, else
 * zenity, else kdialog. find() probes in that order and fixes the kind; choose() then runs that
 * one and blocks until it is answered. The portal way opens a bus connection of its own, listens
 * for the response signal, sends the call and waits for the signal, while the two programs are
 * spawned and answer on standard output. A cancelled dialog and a failed one both come back as
 * nothing, so a caller cannot tell them apart.
 */
#include "start/folder_chooser.hpp"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

// POSIX leaves this declaration to the program; it hands the child the editor's own environment.
extern char** environ;

namespace vexo::start {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

// ---- the portal, over D-Bus ------------------------------------------------

struct ConnectionCloser {
    // A private connection has to be closed before its last reference is dropped; libdbus does not
    // do it by itself.
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// The session bus, only where its address is known: libdbus left to find it
// would start a bus of its own for the X display.
Connection sessionBus() {
    std::string address;
    // A set address wins. Otherwise the socket in an absolute XDG_RUNTIME_DIR is tried:
    // /run/user/1000 gives "unix:path=/run/user/1000/bus".
    if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named != nullptr && *named != '\0') {
        address = named;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
        std::error_code error;
        const auto socket = std::filesystem::path(runtime) / "bus";
        if (!std::filesystem::exists(socket, error)) return nullptr;
        address = "unix:path=" + socket.string();
    } else {
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    Connection connection(dbus_connection_open_private(address.c_str(), &error));
    // Registering must come before other traffic: the bus then assigns the unique name that
    // requestPath builds on. On failure the smart pointer closes a connection that did open.
    if (!connection || !dbus_bus_register(connection.get(), &error)) {
        dbus_error_free(&error);
        return nullptr;
    }
    // With this flag set, libdbus would end the whole process when the bus goes away. Cleared, the
    // loss shows as a false result of dbus_connection_read_write.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    return connection;
}

// Limits the wait for a method reply only; the user's answer comes as a signal, which is awaited
// without a limit.
constexpr int kCallMilliseconds = 5000;

// Gives null on a timeout or an error reply and drops the error text. The caller keeps ownership
// of `call`.
Message callBus(DBusConnection* connection, DBusMessage* call) {
    DBusError error;
    dbus_error_init(&error);
    Message reply(dbus_connection_send_with_reply_and_block(connection, call, kCallMilliseconds, &error));
    dbus_error_free(&error);
    return reply;
}

// True when the portal runs, or the bus starts it on demand.
bool portalOnBus(DBusConnection* connection) {
    DBusError error;
    dbus_error_init(&error);
    // An error also reads as "not owned" and leads on to the list of activatable names.
    const bool owned = dbus_bus_name_has_owner(connection, kPortal, &error);
    dbus_error_free(&error);
    if (owned) return true;
    Message call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                              "ListActivatableNames"));
    if (!call) return false;
    Message reply = callBus(connection, call.get());
    if (!reply) return false;
    char** names = nullptr;
    int count = 0;
    dbus_error_init(&error);
    if (!dbus_message_get_args(reply.get(), &error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                               DBUS_TYPE_INVALID)) {
        dbus_error_free(&error);
        return false;
    }
    bool found = false;
    for (int i = 0; i < count; ++i) found = found || std::string_view(names[i]) == kPortal;
    dbus_free_string_array(names);
    return found;
}

// Adds one key and value to an a{sv} dictionary: an entry holding the key and a variant around the
// value. `value` points to the value, so for a string it is the address of a char pointer, and
// `signature` must describe the same type as `type`. Containers are closed from the inside out.
void appendEntry(DBusMessageIter* dictionary, const char* key, int type, const char* signature, const void* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dictionary, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dictionary, &entry);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file:// URI, percent escapes decoded; nothing for another URI.
std::optional<std::filesystem::path> pathOfUri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    if (uri.empty() || uri.front() != '/') return std::nullopt;  // a remote host
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // The bound asks for two characters after the percent sign. In "a%20b" the digits give 2 *
        // 16 + 0 = 32, a space, and i skips them; a broken escape such as "%zz" or a final "%2" is
        // kept as it stands.
        if (uri[i] == '%' && i + 2 < uri.size() && hexDigit(uri[i + 1]) >= 0 && hexDigit(uri[i + 2]) >= 0) {
            path += static_cast<char>(hexDigit(uri[i + 1]) * 16 + hexDigit(uri[i + 2]));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

// The first of the "uris" in the results (a{sv}) of a Response.
std::optional<std::filesystem::path> firstUri(DBusMessageIter* results) {
    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY) return std::nullopt;
    DBusMessageIter entries;
    dbus_message_iter_recurse(results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant, uris;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // Stepping the entry on moves from the key to its variant, which the recursion below
        // opens.
        if (std::string_view(key) != "uris" || !dbus_message_iter_next(&entry)) continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY) return std::nullopt;
        dbus_message_iter_recurse(&variant, &uris);
        // An empty list has no string at its first position and ends here.
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING) return std::nullopt;
        const char* uri = nullptr;
        // The string belongs to the message; pathOfUri copies it into a path before the message is
        // released.
        dbus_message_iter_get_basic(&uris, &uri);
        return pathOfUri(uri);
    }
    return std::nullopt;
}

// Works out the object path the portal is expected to give the request, so it can be listened for
// in advance. Sender ":1.42" and token "vexo900" give
// "/org/freedesktop/portal/desktop/request/1_42/vexo900"; the dot is replaced because object paths
// do not allow it.
std::string requestPath(DBusConnection* connection, const std::string& token) {
    std::string sender = dbus_bus_get_unique_name(connection);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') c = '_';
    }
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string matchRule(const std::string& path) {
    return "type='signal',interface='" + std::string(kRequest) + "',member='Response',path='" + path + "'";
}

std::optional<std::filesystem::path> chooseThroughPortal(const std::string& title) {
    Connection bus = sessionBus();
    if (!bus) return std::nullopt;
    DBusConnection* connection = bus.get();
    // The reply names the request whose Response carries the answer; the
    // signal is listened for before the call, so it cannot be missed.
    const std::string token = "vexo" + std::to_string(::getpid());
    std::string request = requestPath(connection, token);
    // Without an error argument this only queues the rule and does not wait. Messages leave in
    // order, so the bus has the rule before it sees the OpenFile call.
    dbus_bus_add_match(connection, matchRule(request).c_str(), nullptr);

    Message call(dbus_message_new_method_call(kPortal, kPortalPath, kFileChooser, "OpenFile"));
    if (!call) return std::nullopt;
    DBusMessageIter arguments, options;
    dbus_message_iter_init_append(call.get(), &arguments);
    const char* parent = "";
    const char* titleText = title.c_str();
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_STRING, &titleText);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options);
    // libdbus takes the address of a char pointer, hence the named variable.
    const char* tokenText = token.c_str();
    // D-Bus booleans are read as the 32-bit dbus_bool_t; the address of a C++ bool would point to
    // too few bytes.
    const dbus_bool_t yes = TRUE;
    appendEntry(&options, "handle_token", DBUS_TYPE_STRING, "s", &tokenText);
    appendEntry(&options, "directory", DBUS_TYPE_BOOLEAN, "b", &yes);
    appendEntry(&options, "modal", DBUS_TYPE_BOOLEAN, "b", &yes);
    dbus_message_iter_close_container(&arguments, &options);

    Message reply = callBus(connection, call.get());
    if (!reply) return std::nullopt;
    const char* handle = nullptr;
    // `handle` points into `reply`, which lives until the function returns; `request` takes a
    // copy.
    if (dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) &&
        request != handle) {
        // An older portal names the request its own way.
        dbus_bus_add_match(connection, matchRule(handle).c_str(), nullptr);
        request = handle;
    }
    // The answer may have come in with the reply already: the queue is
    // looked at first, then the connection waited on, sleeping in the OS
    // (the chooser may stay open long).
    do {
        while (Message message{dbus_connection_pop_message(connection)}) {
            // Other messages turn up in this queue too, such as the bus's own NameAcquired signal;
            // they are popped and dropped.
            if (!dbus_message_is_signal(message.get(), kRequest, "Response") ||
                request != dbus_message_get_path(message.get())) {
                continue;
            }
            DBusMessageIter answer;
            if (!dbus_message_iter_init(message.get(), &answer) ||
                dbus_message_iter_get_arg_type(&answer) != DBUS_TYPE_UINT32) {
                return std::nullopt;
            }
            dbus_uint32_t response = 1;
            dbus_message_iter_get_basic(&answer, &response);
            // A Response carries a number, then the results. Only 0 means a choice was made, and
            // the iterator must step on to the results before firstUri reads them.
            if (response != 0 || !dbus_message_iter_next(&answer)) return std::nullopt;  // cancelled
            return firstUri(&answer);
        }
    } while (dbus_connection_read_write(connection, -1));
    return std::nullopt;  // the bus went away
}

// ---- zenity and kdialog ----------------------------------------------------

bool inPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string_view folders = path;
    while (true) {
        const auto end = folders.find(':');
        const auto folder = folders.substr(0, end);
        if (!folder.empty()) {
            const auto candidate = std::filesystem::path(folder) / program;
            if (::access(candidate.c_str(), X_OK) == 0) return true;
        }
        if (end == std::string_view::npos) return false;
        folders.remove_prefix(end + 1);
    }
}

// Runs the program, standard input from /dev/null, and gives its first line
// of output when it ends with status 0.
std::optional<std::string> firstLineOf(const std::vector<std::string>& command) {
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that adddup2 makes on
    // standard output does not inherit the flag and stays open.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    // The pointers refer to the strings in `command`, which outlive the spawn. The words reach the
    // program without a shell, so a title with spaces or quotes needs no escaping.
    for (const auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // Returns an error number instead of setting errno; when it is not 0 there is no child to read
    // from or wait for.
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[4096];
        // End of file comes only once every write end is closed, which is why the parent gave up
        // its own copy above; otherwise this loop would never finish. A read interrupted by a
        // signal is repeated.
        while (true) {
            const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(pipe[0]);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // Waits only after the output is drained, so the child cannot be stuck on a full pipe. The
    // wait also clears the ended child from the process table.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    // Without a line feed, find gives npos and the whole output is kept.
    output = output.substr(0, output.find('\n'));
    if (output.empty()) return std::nullopt;
    return output;
}

}  // namespace

FolderChooser FolderChooser::find() {
    // This connection serves the probe only and closes here; choosing opens a new one.
    if (Connection bus = sessionBus(); bus && portalOnBus(bus.get())) return FolderChooser(Kind::portal);
    if (inPath("zenity")) return FolderChooser(Kind::zenity);
    if (inPath("kdialog")) return FolderChooser(Kind::kdialog);
    return FolderChooser(Kind::none);
}

std::optional<std::filesystem::path> FolderChooser::choose(const std::string& title,
                                                           const std::filesystem::path& start) const {
    std::optional<std::filesystem::path> chosen;
    switch (kind_) {
        case Kind::none:
            return std::nullopt;
        case Kind::portal:
            chosen = chooseThroughPortal(title);
            break;
        case Kind::zenity:
            // Appending an empty name ends the path in a slash, /home/a/ for /home/a, so that
            // zenity opens inside the folder instead of selecting it in its parent.
            chosen = firstLineOf({"zenity", "--file-selection", "--directory", "--title=" + title,
                                  "--filename=" + (start / "").string()});
            break;
        case Kind::kdialog:
            chosen = firstLineOf({"kdialog", "--title", title, "--getexistingdirectory", start.string()});
            break;
    }
    std::error_code error;
    // A result that is not an existing folder is replaced by its parent: /a/b.txt gives /a.
    if (chosen && !std::filesystem::is_directory(*chosen, error)) chosen = chosen->parent_path();
    return chosen;
}

}  // namespace vexo::start
