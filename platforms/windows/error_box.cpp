// Linked into vexo.exe on Windows (cmake/windows.cmake). The editor is a
// windowed program (-mwindows), so no console opens beside it, and standard
// output and error go nowhere of themselves:
// - started from a console (cmd, PowerShell), they are joined to that console,
//   so `vexo --help` prints there as elsewhere;
// - started otherwise (Explorer, the Start menu), what the editor writes to
//   standard error is kept, and shown in one message box when it ends, so a
//   failure (no window, no archive, a fatal error) is never silent.
//
// The editor writes its errors through the C library's stderr (as std::cerr
// does too, synchronised with it), so that stream is what is kept: in a
// temporary file, read back at the end and removed.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring wide(const std::string& utf8) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
    }
    return result;
}

// Standard handles given by whoever started the program (a redirection to a
// file or pipe) are kept as they are.
bool hasStandardHandle(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

class ErrorBox {
public:
    ErrorBox() {
        if (hasStandardHandle(STD_ERROR_HANDLE)) return;
        if (::AttachConsole(ATTACH_PARENT_PROCESS) != 0) {
            if (!hasStandardHandle(STD_OUTPUT_HANDLE)) std::freopen("CONOUT$", "w", stdout);
            std::freopen("CONOUT$", "w", stderr);
            return;
        }
        wchar_t folder[MAX_PATH + 1];
        const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
        if (length == 0 || length > MAX_PATH || ::GetTempFileNameW(folder, L"vxo", 0, kept_) == 0) return;
        collecting_ = ::_wfreopen(kept_, L"w+b", stderr) != nullptr;
        if (!collecting_) ::DeleteFileW(kept_);
    }
    ~ErrorBox() {
        if (!collecting_) return;
        std::string text;
        if (std::fflush(stderr) == 0 && std::fseek(stderr, 0, SEEK_SET) == 0) {
            char buffer[4096];
            while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, stderr)) text.append(buffer, got);
        }
        std::fclose(stderr);
        ::DeleteFileW(kept_);
        if (text.empty()) return;
        ::MessageBoxW(nullptr, wide(text).c_str(), L"Vexo Photo Editer", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;

private:
    wchar_t kept_[MAX_PATH + 1] = {};
    bool collecting_ = false;
};

// Destroyed after main returns, once everything is written.
ErrorBox gErrorBox;

}  // namespace
