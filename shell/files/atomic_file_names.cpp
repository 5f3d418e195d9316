/*
 * Makes and recognises the hidden names that a file writer uses beside its target. Both directions
 * share hiddenPrefixFor, kLetters and kTemporarySuffixLength, so a change to the format must keep
 * temporaryNameFor and writerOf in step. One puts the process id into the name, the other gets it
 * back or answers 0 for a name of another shape.
 */
#include "shell/files/atomic_file_names.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>

namespace vexo::atomic_names {
namespace {

constexpr int kTemporarySuffixLength = 6;

constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The prefix of every hidden name for `name`: ".NAME.".
std::string hiddenPrefixFor(const std::string& name) { return "." + name + "."; }

}  // namespace

std::string temporaryNameFor(const std::string& name, unsigned attempt) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t bits = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                         (static_cast<std::uint64_t>(::getpid()) << 40) ^ (static_cast<std::uint64_t>(attempt) << 20);
    // splitmix64 finaliser: spreads nearby inputs over all suffixes.
    bits = (bits ^ (bits >> 30)) * 0xBF58476D1CE4E5B9u;
    bits = (bits ^ (bits >> 27)) * 0x94D049BB133111EBu;
    bits ^= bits >> 31;
    std::string result = hiddenPrefixFor(name) + std::to_string(::getpid()) + ".";
    for (int i = 0; i < kTemporarySuffixLength; ++i) {
        // The array's size counts its closing zero, so 1 is taken off: 62 letters, indexes 0 to
        // 61.
        result += kLetters[bits % (sizeof(kLetters) - 1)];
        bits /= sizeof(kLetters) - 1;
    }
    return result;
}

pid_t writerOf(std::string_view entry, const std::string& name) {
    const std::string prefix = hiddenPrefixFor(name);
    if (!entry.starts_with(prefix)) return 0;
    entry.remove_prefix(prefix.size());
    const std::size_t dot = entry.find('.');
    // For ".a.txt.412.Qz81bc" and "a.txt", "412.Qz81bc" is left: dot is 3, and 10 - 3 - 1 = 6
    // fits.
    if (dot == std::string_view::npos || entry.size() - dot - 1 != kTemporarySuffixLength) return 0;
    if (entry.find_first_not_of(kLetters, dot + 1) != std::string_view::npos) return 0;
    if (dot == 0 || entry.find_first_not_of("0123456789") != dot) return 0;
    pid_t pid = 0;
    // A number too large for pid_t gives an error here, and so 0.
    const auto [end, error] = std::from_chars(entry.data(), entry.data() + dot, pid);
    return error == std::errc() && end == entry.data() + dot ? pid : 0;
}

}  // namespace vexo::atomic_names
