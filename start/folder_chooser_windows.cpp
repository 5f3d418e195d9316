// The folder chooser on Windows (folder_chooser.cpp is the one of the free
// desktops): the system's own dialog in its folder-picking mode.
#include <shobjidl.h>
#include <windows.h>

#include <string>

#include "start/folder_chooser.hpp"

namespace vexo::start {

namespace {

// The first call has no buffer and only reports the length in UTF-16 units; the second fills a
// string of that size. The byte count is passed instead of -1, so no terminator is counted, and
// empty input gives an empty string.
std::wstring wide(const std::string& utf8) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), length);
    }
    return result;
}

// Releases a COM interface at the end of its scope.
template <typename Interface>
class Held {
public:
    Held() = default;
    ~Held() {
        if (pointer_ != nullptr) pointer_->Release();
    }
    // A copy would release the same pointer a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Interface** out() { return &pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface* get() const { return pointer_; }

private:
    Interface* pointer_ = nullptr;
};

std::optional<std::filesystem::path> chooseWithDialog(const std::string& title, const std::filesystem::path& start) {
    Held<IFileOpenDialog> dialog;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.out())))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // FOS_FORCEFILESYSTEM limits the choice to items that have a file system path, which
    // SIGDN_FILESYSPATH below asks for.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(wide(title).c_str());
    Held<IShellItem> folder;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(start, error);
    // The start folder is only a wish: if it cannot be made absolute or does not exist, the dialog
    // still opens, at a place of its own choosing.
    if (!error && SUCCEEDED(::SHCreateItemFromParsingName(absolute.c_str(), nullptr, IID_IShellItem,
                                                          reinterpret_cast<void**>(folder.out())))) {
        dialog->SetFolder(folder.get());
    }
    if (FAILED(dialog->Show(nullptr))) return std::nullopt;  // cancelled, or no dialog
    Held<IShellItem> chosen;
    if (FAILED(dialog->GetResult(chosen.out()))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &name))) return std::nullopt;
    // The path copies the name, which the caller must free.
    std::filesystem::path result(name);
    ::CoTaskMemFree(name);
    return result;
}

}  // namespace

FolderChooser FolderChooser::find() { return FolderChooser(Kind::system); }

std::optional<std::filesystem::path> FolderChooser::choose(const std::string& title,
                                                           const std::filesystem::path& start) const {
    if (kind_ == Kind::none) return std::nullopt;
    // S_FALSE, for a thread already initialised the same way, also counts as success and needs its
    // CoUninitialize. RPC_E_CHANGED_MODE does not, and uninitialising then would undo another
    // caller's initialisation.
    const bool started = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    // The interfaces live in a function of their own so that they are released before
    // CoUninitialize.
    auto chosen = chooseWithDialog(title, start);
    if (started) ::CoUninitialize();
    return chosen;
}

}  // namespace vexo::start
