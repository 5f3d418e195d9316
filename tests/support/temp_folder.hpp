/*
 * Ties the life of a temporary directory to one object, and resolves the names passed to its
 * members against that directory.
 */
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexo::testing {

// A fresh folder under the system's temporary directory, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    // A copy would hold the same path, and whichever object went first would delete the folder
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    void write(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

private:
    std::filesystem::path path_;
};

}  // namespace vexo::testing
