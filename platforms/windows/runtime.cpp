// Linked into every Windows program (cmake/windows.cmake): names are UTF-8
// throughout, and the standard streams carry bytes as they are, as on the
// other systems.
//
// The programs' manifest (vexo.manifest) makes UTF-8 the process's code page,
// so the command line, the C library's file calls and the ANSI calls of the
// system speak UTF-8. The C runtime of this toolchain (msvcrt) has no UTF-8
// locale, though, and the C++ library turns a narrow string into a
// std::filesystem::path through the runtime's mbrtowc, which reads each byte
// as a character of its own: フォルダ would become nine Latin letters. This
// mbrtowc, linked ahead of the runtime's (with the two calls of the same
// object of the runtime, mbrlen and mbsrtowcs, which would otherwise bring in
// its mbrtowc too), reads UTF-8. A character outside the Basic Multilingual
// Plane (it would need two UTF-16 units) is refused as an invalid sequence,
// as is malformed UTF-8.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

namespace {

constexpr std::size_t kInvalid = static_cast<std::size_t>(-1);
constexpr std::size_t kIncomplete = static_cast<std::size_t>(-2);

std::size_t sequenceLength(unsigned char first) {
    if (first < 0x80) return 1;
    if ((first & 0xE0) == 0xC0) return 2;
    if ((first & 0xF0) == 0xE0) return 3;
    if ((first & 0xF8) == 0xF0) return 4;
    return 0;
}

// Before main: the standard streams in binary mode (a PNG written to standard
// output or read from standard input keeps its bytes; text keeps its line
// ends), and UTF-8 for the console, as the text is.
struct StandardStreams {
    StandardStreams() {
        ::_setmode(::_fileno(stdin), _O_BINARY);
        ::_setmode(::_fileno(stdout), _O_BINARY);
        ::_setmode(::_fileno(stderr), _O_BINARY);
        ::SetConsoleOutputCP(CP_UTF8);
        ::SetConsoleCP(CP_UTF8);
    }
} gStandardStreams;

}  // namespace

extern "C" std::size_t mbrtowc(wchar_t* out, const char* in, std::size_t size, std::mbstate_t*) {
    if (in == nullptr) return 0;
    if (size == 0) return kIncomplete;
    const std::size_t length = sequenceLength(static_cast<unsigned char>(*in));
    if (length == 0) {
        errno = EILSEQ;
        return kInvalid;
    }
    // Continuation bytes only (a string's terminating 0 is none: nothing
    // past it is read).
    for (std::size_t i = 1; i < length; ++i) {
        if (i == size) return kIncomplete;
        if ((static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) {
            errno = EILSEQ;
            return kInvalid;
        }
    }
    wchar_t wide[2] = {};
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, in, static_cast<int>(length), wide, 2) != 1) {
        errno = EILSEQ;
        return kInvalid;
    }
    if (out != nullptr) *out = wide[0];
    return wide[0] == L'\0' ? 0 : length;
}

extern "C" std::size_t mbrlen(const char* in, std::size_t size, std::mbstate_t* state) {
    return mbrtowc(nullptr, in, size, state);
}

extern "C" std::size_t mbsrtowcs(wchar_t* out, const char** in, std::size_t size, std::mbstate_t* state) {
    constexpr std::size_t kLongestSequence = 4;
    const char* at = *in;
    std::size_t count = 0;
    while (out == nullptr || count < size) {
        wchar_t character = 0;
        const std::size_t used = mbrtowc(&character, at, kLongestSequence, state);
        if (used == kInvalid || used == kIncomplete) {
            *in = at;
            errno = EILSEQ;
            return kInvalid;
        }
        if (used == 0) {
            if (out != nullptr) {
                out[count] = L'\0';
                *in = nullptr;
            }
            return count;
        }
        if (out != nullptr) out[count] = character;
        at += used;
        ++count;
    }
    *in = at;
    return count;
}
