// Operating-system errors as Error values: "<system message> (os error N)", with
// the code kept and its not-found kind decided by this platform's rules.
#pragma once

#include "support/error.h"

namespace quillet::platform {

// The error for a code of this platform (a Windows error code, or an errno value).
Error os_error(int code);

// The error of the last failed system call (GetLastError, or errno).
Error last_os_error();

// Whether a code of this platform means that a file or directory does not exist
// (Windows: 2, 3, 15, 53, 67; POSIX: ENOENT, ENOTDIR).
bool is_not_found_code(int code);

// Whether a code of this platform says that the disk is full (Windows:
// ERROR_HANDLE_DISK_FULL 39 and ERROR_DISK_FULL 112; POSIX: ENOSPC).
bool is_disk_full_code(int code);

}  // namespace quillet::platform
