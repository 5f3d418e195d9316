// fake_portal FOLDER LOG: a stand-in for the XDG desktop portal's file
// chooser on the session bus, for the end-to-end test of "Choose a folder…".
// It owns the portal's name, answers the first OpenFile with its request
// handle, writes the call's title and options to LOG (one "key=value" a
// line), and then sends that request's Response: the folder FOLDER, as a
// file:// URI with its special characters percent-escaped. Then it ends.
#include <dbus/dbus.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

std::string fileUri(std::string_view path) {
    std::string uri = "file://";
    // Unsigned, because isalnum is undefined for negative values and %02X would print a
    // sign-extended byte with more than two digits.
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.') {
            uri += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// Writes "key=value" for each option of the a{sv} the iterator is on, for
// string and boolean values.
void logOptions(DBusMessageIter* options, std::ofstream& log, std::string& token) {
    DBusMessageIter entries;
    dbus_message_iter_recurse(options, &entries);
    // Past the last entry the argument type is DBUS_TYPE_INVALID, which ends the loop; an empty
    // array ends it at once.
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&entries, &entry);
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        dbus_message_iter_next(&entry);
        dbus_message_iter_recurse(&entry, &variant);
        // The value's type has to be checked before it is read, since get_basic writes whatever
        // the variant holds into the variable given. Options of other types, such as byte arrays,
        // are passed over without a line in the log.
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_STRING) {
            const char* value = nullptr;
            dbus_message_iter_get_basic(&variant, &value);
            log << key << '=' << value << '\n';
            // The caller's token becomes the last part of the request handle; without this option,
            // token stays as the caller of this function set it.
            if (std::string_view(key) == "handle_token") token = value;
        } else if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t value = FALSE;
            dbus_message_iter_get_basic(&variant, &value);
            log << key << '=' << (value ? "true" : "false") << '\n';
        }
    }
}

// Builds a body of signature ua{sv}: the code 0 for success, then one result, "uris", whose
// variant holds an array with the single URI. Each container must be closed before the one around
// it, hence the reverse order at the end.
void sendResponse(DBusConnection* bus, const std::string& handle, const std::string& uri) {
    DBusMessage* signal = dbus_message_new_signal(handle.c_str(), "org.freedesktop.portal.Request", "Response");
    DBusMessageIter arguments, results, entry, variant, uris;
    dbus_message_iter_init_append(signal, &arguments);
    const dbus_uint32_t success = 0;
    dbus_message_iter_append_basic(&arguments, DBUS_TYPE_UINT32, &success);
    dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &results);
    dbus_message_iter_open_container(&results, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    const char* key = "uris";
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &uris);
    const char* text = uri.c_str();
    dbus_message_iter_append_basic(&uris, DBUS_TYPE_STRING, &text);
    dbus_message_iter_close_container(&variant, &uris);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&results, &entry);
    dbus_message_iter_close_container(&arguments, &results);
    dbus_connection_send(bus, signal, nullptr);
    // Sending only queues the message. The program ends right after this, so without the flush the
    // signal, and the method reply queued before it, could be lost.
    dbus_connection_flush(bus);
    dbus_message_unref(signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fake_portal FOLDER LOG\n");
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
    // DO_NOT_QUEUE makes the request fail at once when another process owns the name, instead of
    // waiting in line behind it. That outcome is a reply code and not an error, so error.message
    // is null and "name taken" is printed.
    if (bus == nullptr || dbus_bus_request_name(bus, kPortal, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "fake_portal: %s\n", error.message != nullptr ? error.message : "name taken");
        return 1;
    }
    std::printf("ready\n");
    // Into a pipe stdout is buffered in full, so a process waiting for this line would not see it
    // without the flush. It comes after the name is owned, so calls sent from then on arrive here.
    std::fflush(stdout);
    std::ofstream log(argv[2]);
    // Blocks without a timeout until there is traffic; it returns false once the connection is
    // closed, which ends the program with status 1.
    while (dbus_connection_read_write(bus, -1)) {
        while (DBusMessage* call = dbus_connection_pop_message(bus)) {
            if (!dbus_message_is_method_call(call, "org.freedesktop.portal.FileChooser", "OpenFile")) {
                // Only method calls get an error reply, so that their callers need not wait for a
                // timeout. Signals, such as the bus's own NameAcquired, are dropped.
                if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                    DBusMessage* refusal = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not here");
                    dbus_connection_send(bus, refusal, nullptr);
                    dbus_message_unref(refusal);
                }
                dbus_message_unref(call);
                continue;
            }
            DBusMessageIter arguments;
            dbus_message_iter_init(call, &arguments);
            const char* parent = nullptr;
            const char* title = nullptr;
            dbus_message_iter_get_basic(&arguments, &parent);
            dbus_message_iter_next(&arguments);
            dbus_message_iter_get_basic(&arguments, &title);
            dbus_message_iter_next(&arguments);
            log << "title=" << title << '\n';
            std::string token;
            logOptions(&arguments, log, token);
            // Written out before the reply, so the log is complete by the time the caller hears
            // anything.
            log.flush();
            // The handle follows the portal's rule, by which a caller can work out the path
            // beforehand and listen for the Response early: sender ":1.42" with token "t" gives
            // ".../request/1_42/t". The sender is copied because its text belongs to the call,
            // which is released below.
            std::string sender = dbus_message_get_sender(call) + 1;  // without the ':'
            for (char& c : sender) {
                if (c == '.') c = '_';
            }
            const std::string handle = std::string(kPortalPath) + "/request/" + sender + "/" + token;
            DBusMessage* reply = dbus_message_new_method_return(call);
            const char* path = handle.c_str();
            dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID);
            dbus_connection_send(bus, reply, nullptr);
            dbus_message_unref(reply);
            dbus_message_unref(call);
            sendResponse(bus, handle, fileUri(argv[1]));
            return 0;
        }
    }
    return 1;
}
