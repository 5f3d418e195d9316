/*
 * Makes a test folder with a random name in the system's temporary directory, moves whole files in
 * and out of it as raw bytes, and deletes it when the object goes.
 */
#include "tests/support/temp_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace vexo::testing {

// A new folder of a random name: creating it fails on a name taken, so two
// tests never share one.
TempFolder::TempFolder() {
    static std::random_device seed;
    static std::mt19937_64 random(seed());
    constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const auto root = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "vexo-test-";
        for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof(kLetters) - 1)];
        // False means the name is already there, so the loop draws another; an error of another
        // kind throws from here.
        if (std::filesystem::create_directory(root / name)) {
            path_ = root / name;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // With an error_code the call does not throw on a failed removal, which in a destructor would
    // end the program.
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::string& contents) const {
    std::ofstream out(path_ / name, std::ios::binary);
    out << contents;
    // A failed open ends here too, because the stream is then already in its failed state.
    if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempFolder::read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vexo::testing
