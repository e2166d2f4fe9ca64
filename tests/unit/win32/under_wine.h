// Whether the tests run under Wine, which is more lenient than Windows in places and
// cannot show some of its rules.
#pragma once

#include <windows.h>

namespace quillet::test_support {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quillet::test_support
