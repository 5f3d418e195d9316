// Linked into vexo.exe on Windows (cmake/windows.cmake). The editor is a
// windowed program (-mwindows), so no console opens beside it, and standard
// output and error go nowhere of themselves:
// - started from a console (cmd, PowerShell), they are joined to that console,
//   so `vexo --help` prints there as elsewhere;
// - started otherwise (Explorer, the Start menu), the editor's error lines
//   (vexo::printError, which writes them to standard error elsewhere) are
//   kept, and shown in one message box when it ends, so a failure (no
//   window, no archive, a fatal error) is never silent.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platforms/desktop/desktop_start.hpp"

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
        vexo::setErrorSink(&keep);
        collecting_ = true;
    }
    ~ErrorBox() {
        if (!collecting_) return;
        vexo::setErrorSink(nullptr);
        if (kept_.empty()) return;
        ::MessageBoxW(nullptr, wide(kept_).c_str(), L"Vexo Photo Editer", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;

private:
    static void keep(std::string_view line);
    std::string kept_;
    bool collecting_ = false;
};

// Destroyed after main returns, once everything is written.
ErrorBox gErrorBox;

void ErrorBox::keep(std::string_view line) { gErrorBox.kept_.append(line); }

}  // namespace
