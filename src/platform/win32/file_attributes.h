// What the attributes that GetFileAttributesW gives say of an entry.
#pragma once

#include <windows.h>

namespace quillet::platform {

// Whether the entry is a link of any kind (a symbolic link, a junction, another
// reparse point): FILE_ATTRIBUTE_REPARSE_POINT set beside whatever else the entry
// carries, as a file's link carries FILE_ATTRIBUTE_ARCHIVE and a folder's
// FILE_ATTRIBUTE_DIRECTORY ("File Attribute Constants", learn.microsoft.com).
// INVALID_FILE_ATTRIBUTES, every bit set, is no answer and no link.
inline bool is_reparse_point(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace quillet::platform
