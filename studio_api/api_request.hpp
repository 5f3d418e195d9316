#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vexo {

// The fields of one request, each checked as vexo-tool checks the argument
// or option it stands for. A wrong one throws UsageError naming the
// operation and the field on one line ("import: dry_run is true or false"),
// before anything is read or written. A field given as null is absent, and
// a flag given as false is as if not given.
class ApiRequest {
public:
    // `json` is one JSON object (empty text: no field); else UsageError.
    ApiRequest(std::string_view operation, std::string_view json);
    ~ApiRequest();
    ApiRequest(const ApiRequest&) = delete;
    ApiRequest& operator=(const ApiRequest&) = delete;

    const std::string& operation() const { return operation_; }
    // Any field but these is refused, as vexo-tool refuses an unknown option.
    void allow(std::initializer_list<std::string_view> names) const;
    // The field is given: present, not null, and not false.
    bool has(const char* name) const;
    // UsageError "OPERATION: why".
    [[noreturn]] void refuse(const std::string& why) const;

    // true or false; absent: false.
    bool flag(const char* name) const;
    // A string.
    std::optional<std::string> text(const char* name) const;
    // A record number or a range list ("12", "40-45", "all"), as a whole
    // number or a string; checked where it is used, as the command checks it.
    std::optional<std::string> records(const char* name) const;
    // Whether `name` is a JSON number (one record named as a number).
    bool isNumber(const char* name) const;
    // An entry number from `least` on, as a whole number or a string.
    std::optional<std::int64_t> entry(const char* name, const std::filesystem::path& archive, std::int64_t least) const;
    // --scale: a whole number from 1 to kLargestScale; absent: 1.
    int scale(const char* name) const;
    // A file's own name in the call's folder: no folder part, not . or ..,
    // not - (standard input or output), no control character.
    std::optional<std::string> fileName(const char* name) const;
    // A list of at least one such name.
    std::vector<std::string> fileNames(const char* name) const;

private:
    const nlohmann::json* find(const char* name) const;
    std::string operation_;
    std::unique_ptr<nlohmann::json> object_;
};

}  // namespace vexo
