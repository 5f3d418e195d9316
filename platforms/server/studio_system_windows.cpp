#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platforms/server/studio_system.hpp"

namespace vexo {
namespace {

HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            SetEvent(stopEvent);
            return TRUE;
        default:
            return FALSE;
    }
}

std::wstring wide(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

}  // namespace

bool openInBrowser(const std::string& address, std::string& failure) {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", wide(address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return true;
    failure = "the system opened no browser (error " + std::to_string(result) + ")";
    return false;
}

StopRequest::StopRequest() {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopRequest::~StopRequest() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    CloseHandle(stopEvent);
    stopEvent = nullptr;
}

void StopRequest::wait() { WaitForSingleObject(stopEvent, INFINITE); }

bool StopRequest::waitFor(int seconds) {
    return WaitForSingleObject(stopEvent, static_cast<DWORD>(seconds) * 1000) == WAIT_OBJECT_0;
}

}  // namespace vexo
