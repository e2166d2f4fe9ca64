// Owners of the Win32 resources this program opens, each released with the function
// that its documentation names.
#pragma once

#include <windows.h>

#include "platform/unique_resource.h"

namespace quillet::platform {

// A kernel object handle (file, process, thread, job). Functions that fail return
// either NULL or INVALID_HANDLE_VALUE, depending on the function; neither is closed.
struct HandleTraits {
  using Value = HANDLE;
  static HANDLE empty() { return nullptr; }
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueHandle = UniqueResource<HandleTraits>;

// A search handle from FindFirstFileExW, which only FindClose releases.
struct FindHandleTraits {
  using Value = HANDLE;
  static HANDLE empty() { return INVALID_HANDLE_VALUE; }
  static bool valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE; }
  static void close(HANDLE handle) { FindClose(handle); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

// The block GetEnvironmentStringsW returns, freed by FreeEnvironmentStringsW.
struct EnvironmentStringsTraits {
  using Value = wchar_t*;
  static wchar_t* empty() { return nullptr; }
  static bool valid(const wchar_t* block) { return block != nullptr; }
  static void close(wchar_t* block) { FreeEnvironmentStringsW(block); }
};
using UniqueEnvironmentStrings = UniqueResource<EnvironmentStringsTraits>;

// Memory that a Win32 function allocated for its caller with LocalAlloc (a security
// descriptor from GetSecurityInfo, a string from ConvertSidToStringSidW), freed by
// LocalFree.
struct LocalMemoryTraits {
  using Value = void*;
  static void* empty() { return nullptr; }
  static bool valid(const void* memory) { return memory != nullptr; }
  static void close(void* memory) { LocalFree(memory); }
};
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

// An open registry key; predefined keys such as HKEY_CURRENT_USER are never owned.
// Closed through the advapi32.dll that registry.cpp loads on first use.
struct RegistryKeyTraits {
  using Value = HKEY;
  static HKEY empty() { return nullptr; }
  static bool valid(HKEY key) { return key != nullptr; }
  static void close(HKEY key);
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

}  // namespace quillet::platform
