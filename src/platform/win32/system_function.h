// A function of a system DLL found at run time. quillet.exe imports only KERNEL32 and
// msvcrt: a DLL imported is loaded, with everything it imports, into every process,
// each forward included (under Wine some fifty server requests and milliseconds for
// advapi32). The DLLs that only some commands need are loaded on first use, from
// System32 alone, so that no DLL of that name in a project's folder is ever loaded.
#pragma once

#include <windows.h>

namespace quillet::platform {

template <class Function>
void find_function(HMODULE module, const char* name, Function& function) {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace quillet::platform
