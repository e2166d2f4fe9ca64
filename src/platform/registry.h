// The Windows registry, as far as the Delphi IDE integration uses it: opening keys
// that exist (keys are never created), enumerating subkeys and values by index, and
// reading, writing and deleting values. Errors carry Windows error codes on every
// platform ("<system message> (os error N)", not-found for 2, 3, 15, 53 and 67), so
// that the logic above behaves the same over the real registry and the in-memory one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quillet::platform {

// Windows error codes that the registry operations produce and callers look at.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorBadFileType = 222;
inline constexpr int kErrorNoMoreItems = 259;

// Whether an enumeration error ends the walk over a key's subkeys or values: "no more
// items", or an error of the key itself (closed handle, key deleted meanwhile) that
// every later index would repeat. Other errors concern one entry, which is passed over.
inline bool ends_enumeration(const Error& error) {
  constexpr int kErrorInvalidHandle = 6;
  constexpr int kErrorKeyDeleted = 1018;
  const std::optional<int> code = error.os_code();
  return !code || *code == kErrorNoMoreItems || *code == kErrorInvalidHandle || *code == kErrorKeyDeleted;
}

// The error of a Windows error code, worded and classified as Windows does.
Error registry_error(int windows_code);

enum class RegistryRoot { CurrentUser, LocalMachine };

// KEY_READ (0x20019) or KEY_ALL_ACCESS (0xF003F).
enum class RegistryAccess { Read, AllAccess };

// Value types (the REG_* numbers).
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

struct RegistryValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;

  // The data as UTF-16 code units (little-endian pairs; an odd last byte is dropped).
  std::u16string utf16_units() const;
};

struct NamedRegistryValue {
  std::u16string name;
  RegistryValue value;
};

// An open key; closed when destroyed (a failure to close is ignored).
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Opens an existing subkey; `path` may hold several "\"-separated components.
  virtual Result<std::unique_ptr<RegistryKey>> open_subkey(std::string_view path,
                                                           RegistryAccess access) const = 0;

  // The name of the subkey at `index`; error 259 past the last one.
  virtual Result<std::u16string> subkey_name(uint32_t index) const = 0;

  // The value at `index`; error 259 past the last one.
  virtual Result<NamedRegistryValue> value_at(uint32_t index) const = 0;

  // A value by name; error 2 when there is none.
  virtual Result<RegistryValue> query_value(std::string_view name) const = 0;

  // Writes a REG_SZ value: the UTF-16 text with its terminating NUL, which the
  // stored byte count includes. Needs a key opened with all access.
  virtual Status set_string_value(std::string_view name, std::string_view text) = 0;

  // Deletes a value; error 2 when there is none. Needs a key opened with all access.
  virtual Status delete_value(std::string_view name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  virtual Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::string_view path,
                                                        RegistryAccess access) const = 0;
};

// The registry of this system: the real one on Windows; an empty one elsewhere, where
// no Delphi IDE can be installed.
std::unique_ptr<Registry> system_registry();

}  // namespace quillet::platform
