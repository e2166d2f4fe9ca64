#include "platform/registry.h"

#include <windows.h>

#include <algorithm>

#include "platform/os_error.h"
#include "platform/win32/system_function.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

Error registry_error(int windows_code) { return os_error(windows_code); }

namespace {

// The registry functions live in advapi32.dll, which only the Delphi commands use:
// loaded on first use (system_function.h says why).
struct Advapi32 {
  decltype(&RegOpenKeyExW) open_key = nullptr;
  decltype(&RegCloseKey) close_key = nullptr;
  decltype(&RegEnumKeyExW) enum_key = nullptr;
  decltype(&RegEnumValueW) enum_value = nullptr;
  decltype(&RegQueryValueExW) query_value = nullptr;
  decltype(&RegSetValueExW) set_value = nullptr;
  decltype(&RegDeleteValueW) delete_value = nullptr;
  DWORD load_error = ERROR_SUCCESS;
};

const Advapi32& advapi32() {
  static const Advapi32 functions = [] {
    Advapi32 loaded;
    const HMODULE module = LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    find_function(module, "RegOpenKeyExW", loaded.open_key);
    find_function(module, "RegCloseKey", loaded.close_key);
    find_function(module, "RegEnumKeyExW", loaded.enum_key);
    find_function(module, "RegEnumValueW", loaded.enum_value);
    find_function(module, "RegQueryValueExW", loaded.query_value);
    find_function(module, "RegSetValueExW", loaded.set_value);
    find_function(module, "RegDeleteValueW", loaded.delete_value);
    if (!loaded.open_key || !loaded.close_key || !loaded.enum_key || !loaded.enum_value || !loaded.query_value ||
        !loaded.set_value || !loaded.delete_value) {
      loaded.open_key = nullptr;
      loaded.load_error = ERROR_PROC_NOT_FOUND;
    }
    return loaded;
  }();
  return functions;
}

Result<std::unique_ptr<RegistryKey>> open_key_below(HKEY parent, std::string_view path, RegistryAccess access);

class Win32Key : public RegistryKey {
 public:
  explicit Win32Key(HKEY key) : key_(key) {}

  Result<std::unique_ptr<RegistryKey>> open_subkey(std::string_view path, RegistryAccess access) const override {
    return open_key_below(key_.get(), path, access);
  }

  Result<std::u16string> subkey_name(uint32_t index) const override {
    std::wstring name(256, L'\0');
    while (true) {
      DWORD length = static_cast<DWORD>(name.size());
      const LSTATUS status =
          advapi32().enum_key(key_.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) {
        name.resize(name.size() * 2);
        continue;
      }
      if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
      return std::u16string(name.begin(), name.begin() + length);
    }
  }

  Result<NamedRegistryValue> value_at(uint32_t index) const override {
    std::wstring name(256, L'\0');
    std::vector<uint8_t> data(1024);
    while (true) {
      DWORD name_length = static_cast<DWORD>(name.size());
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status =
          advapi32().enum_value(key_.get(), index, name.data(), &name_length, nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        // The data's size is reported, the name's is not: when the data would have
        // fitted, the name is what was too short.
        if (size > data.size()) {
          data.resize(size);
        } else {
          name.resize(name.size() * 2);
        }
        continue;
      }
      if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
      data.resize(size);
      return NamedRegistryValue{std::u16string(name.begin(), name.begin() + name_length),
                                RegistryValue{type, std::move(data)}};
    }
  }

  Result<RegistryValue> query_value(std::string_view name) const override {
    const std::wstring wide_name = widen(name);
    std::vector<uint8_t> data(256);
    while (true) {
      DWORD type = 0;
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status = advapi32().query_value(key_.get(), wide_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_MORE_DATA) {
        data.resize(std::max<size_t>(size, data.size() * 2));
        continue;
      }
      if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
      data.resize(size);
      return RegistryValue{type, std::move(data)};
    }
  }

  Status set_string_value(std::string_view name, std::string_view text) override {
    const std::wstring data = widen(text);
    // The IDE reads the value as a C string: the terminating NUL is part of the data.
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    const LSTATUS status = advapi32().set_value(key_.get(), widen(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
    return Status::success();
  }

  Status delete_value(std::string_view name) override {
    const LSTATUS status = advapi32().delete_value(key_.get(), widen(name).c_str());
    if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
    return Status::success();
  }

 private:
  UniqueRegistryKey key_;
};

Result<std::unique_ptr<RegistryKey>> open_key_below(HKEY parent, std::string_view path, RegistryAccess access) {
  // Every key is opened here, so the functions that a key's other operations use
  // are known to have loaded.
  if (advapi32().open_key == nullptr) return registry_error(static_cast<int>(advapi32().load_error));
  HKEY key = nullptr;
  const REGSAM rights = access == RegistryAccess::Read ? KEY_READ : KEY_ALL_ACCESS;
  const LSTATUS status = advapi32().open_key(parent, widen(path).c_str(), 0, rights, &key);
  if (status != ERROR_SUCCESS) return registry_error(static_cast<int>(status));
  return std::unique_ptr<RegistryKey>(std::make_unique<Win32Key>(key));
}

class Win32Registry : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::string_view path,
                                                RegistryAccess access) const override {
    return open_key_below(root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path,
                          access);
  }
};

}  // namespace

void RegistryKeyTraits::close(HKEY key) { advapi32().close_key(key); }

std::unique_ptr<Registry> system_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace quillet::platform
