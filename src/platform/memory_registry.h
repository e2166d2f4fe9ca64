// A registry held in memory, with the behaviour and the error codes of the Windows
// one: names compare without regard to ASCII case, enumeration follows insertion
// order, missing keys and values fail with 2, enumeration ends with 259, writes need
// all access, and keys can be made to refuse access (5). It is the registry of the
// unit tests, and the (empty) registry of systems without one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace quillet::platform {

class MemoryRegistry : public Registry {
 public:
  struct Node;

  MemoryRegistry();
  ~MemoryRegistry() override;
  MemoryRegistry(MemoryRegistry&&) noexcept;
  MemoryRegistry& operator=(MemoryRegistry&&) noexcept;

  Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, std::string_view path,
                                                RegistryAccess access) const override;

  // Creates the key at `path` and every missing key above it.
  void create_key(RegistryRoot root, std::string_view path);

  // Sets a value, creating its key; an existing value of that name is replaced in place.
  void set_value(RegistryRoot root, std::string_view key_path, std::u16string name, RegistryValue value);

  // A string value as Windows stores it: UTF-16 with a terminating NUL.
  void set_string(RegistryRoot root, std::string_view key_path, std::string_view name, std::string_view text,
                  uint32_t type = kRegSz);

  // Opening the key with `access` fails with access denied from now on; Read denies
  // every open, AllAccess only opens for writing.
  void deny(RegistryRoot root, std::string_view key_path, RegistryAccess access);

  // The value, when the key and the value exist.
  std::optional<RegistryValue> value(RegistryRoot root, std::string_view key_path, std::string_view name) const;

  // The names of the values of a key, in order; empty when the key does not exist.
  std::vector<std::string> value_names(RegistryRoot root, std::string_view key_path) const;

 private:
  Node* find(RegistryRoot root, std::string_view path) const;

  std::unique_ptr<Node> current_user_;
  std::unique_ptr<Node> local_machine_;
};

// The UTF-16 bytes of `text` with a terminating NUL, as a string value holds them.
std::vector<uint8_t> registry_string_data(std::string_view text);

}  // namespace quillet::platform
