#pragma once

// What the file layer's calls need on Windows that its C library lacks: the
// flags and constants of the POSIX calls, given values that sys_calls_windows.cpp
// understands, and the wide-character forms of the calls that take a path
// (std::filesystem::path::c_str() is a wchar_t string there). Included by
// sys_calls.hpp only; nothing above the file layer sees a difference.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
// Before the declarations below: with 64-bit offsets it renames ftruncate.
#include <unistd.h>

#include <cstddef>

// Descriptors are the C library's, each over a handle that shares reading,
// writing and deleting, so that a file open here can still be replaced.
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#define O_NOCTTY 0
#define O_NONBLOCK 0
// A folder, opened to be flushed.
#define O_DIRECTORY 0x00200000
#define AT_FDCWD (-100)
#define RENAME_NOREPLACE 1u

// flock(2)'s operations.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8

#ifndef EDQUOT
#define EDQUOT ENOSPC
#endif

namespace vexo::sys {

int open(const wchar_t* path, int flags, mode_t mode = 0);
// access(2) for a wide path.
int access(const wchar_t* path, int mode);

}  // namespace vexo::sys

// The same for callers that name the system's own access().
inline int access(const wchar_t* path, int mode) { return vexo::sys::access(path, mode); }
