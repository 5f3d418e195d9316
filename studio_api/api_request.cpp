/*
 * Turns the text of a request into fields read one by one under a type check. The constructor
 * parses one JSON object and keeps it unchanged; allow() compares its keys with a list, and the
 * readers fetch values through find(), so to them a missing field and a null are the same. A value
 * of the wrong JSON type ends in refuse(), which throws UsageError with the operation's name in
 * front.
 */
#include "studio_api/api_request.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "archive_access/tool_error.hpp"
#include "commands/grammar.hpp"
#include "commands/history_report.hpp"

namespace vexo {
namespace {

using Json = nlohmann::json;

// The parser's reason without its own prefix ("[json.exception.parse_error.101] ").
std::string parseReason(const Json::parse_error& error) {
    const std::string what = error.what();
    const std::size_t cut = what.find("] ");
    // Only the first "] " ends the prefix, so a later one stays in the reason; a message without
    // it is passed on whole.
    return cut == std::string::npos ? what : what.substr(cut + 2);
}

// A file's own name: what a request may name in the call's folder.
bool ownFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name == "-") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: a UTF-8 byte from 0x80 up would be negative there
        // and be taken for a control character.
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
}

}  // namespace

ApiRequest::ApiRequest(std::string_view operation, std::string_view json)
    : operation_(operation), object_(std::make_unique<Json>(Json::object())) {
    // Blank text keeps the empty object made above, so the readers find each field absent.
    if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    try {
        *object_ = Json::parse(json);
    } catch (const Json::parse_error& error) {
        refuse("bad JSON: " + parseReason(error));
    }
    // Text such as [1], 12 or null parses well but has no fields to look up.
    if (!object_->is_object()) refuse("bad JSON: the request is one JSON object, {...}");
}

ApiRequest::~ApiRequest() = default;

// Looks at keys alone: an unlisted field is refused even when its value is null or false.
void ApiRequest::allow(std::initializer_list<std::string_view> names) const {
    for (const auto& [key, value] : object_->items()) {
        if (std::find(names.begin(), names.end(), key) == names.end()) refuse("no field \"" + key + "\"");
    }
}

// The pointer leads into object_ and holds as long as the request lives.
const Json* ApiRequest::find(const char* name) const {
    const auto at = object_->find(name);
    return at == object_->end() || at->is_null() ? nullptr : &*at;
}

// Only false counts as not given here; 0, "" and [] count as given.
bool ApiRequest::has(const char* name) const {
    const Json* value = find(name);
    return value != nullptr && !(value->is_boolean() && !value->get<bool>());
}

void ApiRequest::refuse(const std::string& why) const { throw UsageError(operation_ + ": " + why); }

bool ApiRequest::flag(const char* name) const {
    const Json* value = find(name);
    if (value == nullptr) return false;
    if (!value->is_boolean()) refuse(std::string(name) + " is true or false");
    return value->get<bool>();
}

// An empty string comes back as a value, not as nullopt.
std::optional<std::string> ApiRequest::text(const char* name) const {
    const Json* value = find(name);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) refuse(std::string(name) + " is text");
    return value->get<std::string>();
}

std::optional<std::string> ApiRequest::records(const char* name) const {
    const Json* value = find(name);
    if (value == nullptr) return std::nullopt;
    // Unsigned is asked first because is_number_integer() is true for it too, and a value above
    // the int64_t range would turn negative: 18446744073709551615 would read as -1. A fraction
    // such as 12.5 matches no branch and is refused.
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
    if (!value->is_string())
        refuse(std::string(name) + " is a record number or a range list: 12, 40-45, 1,5,9-12 or all");
    return value->get<std::string>();
}

bool ApiRequest::isNumber(const char* name) const {
    const Json* value = find(name);
    return value != nullptr && value->is_number();
}

// A number and a string end as the same text, 12 and "12" both as "12", so requireEntryNumber()
// judges both alike, with `least` handed on to it.
std::optional<std::int64_t> ApiRequest::entry(const char* name, const std::filesystem::path& archive,
                                              std::int64_t least) const {
    const Json* value = find(name);
    if (value == nullptr) return std::nullopt;
    std::string typed;
    if (value->is_number_unsigned()) {
        typed = std::to_string(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
        typed = std::to_string(value->get<std::int64_t>());
    } else if (value->is_string()) {
        typed = value->get<std::string>();
    } else {
        // refuse() does not return, so `typed` is set once the branches are passed.
        refuse(std::string(name) + " is an entry number");
    }
    return requireEntryNumber(archive, name, typed, least);
}

int ApiRequest::scale(const char* name) const {
    const Json* value = find(name);
    if (value == nullptr) return 1;
    // The type is tested before the value is read, so 2.0 is refused as no integer. An unsigned
    // value too large for int64_t wraps to a negative one and fails the lower bound.
    if (!value->is_number_integer() || value->get<std::int64_t>() < 1 || value->get<std::int64_t>() > kLargestScale) {
        refuse(std::string(name) + " is a whole number from 1 to " + std::to_string(kLargestScale));
    }
    return static_cast<int>(value->get<std::int64_t>());
}

std::optional<std::string> ApiRequest::fileName(const char* name) const {
    const std::optional<std::string> given = text(name);
    // An absent name passes as nullopt, but an empty one is refused.
    if (given && !ownFileName(*given)) {
        refuse(std::string(name) + " \"" + *given +
               "\" is no file's own name: a file of the folder, named without a folder");
    }
    return given;
}

std::vector<std::string> ApiRequest::fileNames(const char* name) const {
    const Json* value = find(name);
    if (value == nullptr) return {};
    // An empty array is refused, so an empty result means that the field was absent or null.
    if (!value->is_array() || value->empty()) refuse(std::string(name) + " is a list of file names, at least one");
    std::vector<std::string> names;
    for (const Json& item : *value) {
        if (!item.is_string()) refuse(std::string(name) + " holds what is no file's name: a list of text");
        // get_ref() borrows the string without a copy and throws on another type, hence the check
        // before it. Order and duplicates are kept as given.
        const std::string& given = item.get_ref<const std::string&>();
        if (!ownFileName(given)) {
            refuse(std::string(name) + " holds \"" + given +
                   "\", no file's own name: a file of the folder, named without a folder");
        }
        names.push_back(given);
    }
    return names;
}

}  // namespace vexo
