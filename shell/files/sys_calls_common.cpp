// What the file layer's calls share on every system: the fault hook, and
// the full transfers built on the wrappers.
#include <cerrno>

#include "shell/files/sys_calls.hpp"
#include "shell/files/sys_calls_detail.hpp"

namespace vexo::sys {
namespace {

// Not owned and not synchronized: installing a hook and making wrapped calls belong on one thread.
FaultHook* gHook = nullptr;

}  // namespace

bool detail::injected(Call call) {
    if (gHook == nullptr) return false;
    const int error = gHook->errorFor(call);
    if (error == 0) return false;
    // Set after the hook has returned, so nothing the hook does can overwrite it.
    errno = error;
    return true;
}

// Handing back the previous hook lets installations nest, provided they are undone in reverse
// order.
FaultHook* installFaultHook(FaultHook* hook) {
    FaultHook* previous = gHook;
    gHook = hook;
    return previous;
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    ssize_t got = 0;
    do {
        got = sys::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// If 6 of 10 bytes are taken, the next call offers the last 4. Size 0 succeeds without a call.
int writeFully(int fd, const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = sys::write(fd, at, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // Without this a write that keeps returning 0 would loop forever.
        if (written == 0) return ENOSPC;
        at += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

int pwriteFully(int fd, const void* data, std::size_t size, off_t offset) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = sys::pwrite(fd, at, size, offset);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        at += written;
        // Moves with the data, as pwrite leaves the descriptor's own position alone.
        offset += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// With 6 bytes left at offset 100 and size 8, the second call asks for 2 at 106, gets 0 and ends
// with done 6. After an error `done` still counts what arrived before it.
int preadFully(int fd, void* buffer, std::size_t size, off_t offset, std::size_t& done) {
    char* at = static_cast<char*>(buffer);
    done = 0;
    while (done < size) {
        const ssize_t got = sys::pread(fd, at + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return 0;
}

}  // namespace vexo::sys
