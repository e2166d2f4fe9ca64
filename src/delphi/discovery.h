// Finding the Delphi IDE installations of the current user in the registry, and the
// IDE environments (one installation in one architecture) that the expert commands
// work on. Everything here only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "delphi/versions.h"
#include "platform/registry.h"
#include "support/result.h"

namespace quillet::delphi {

struct DelphiInstallation {
  VersionRow version{0};
  // The product key, when it is not the version's default one.
  std::optional<std::string> reg_key;
  friend bool operator==(const DelphiInstallation&, const DelphiInstallation&) = default;
};

// The state of this system's expert in one IDE environment.
struct ExpertStatus {
  // Registered with the expected loader DLL, which exists.
  struct Enabled {
    friend bool operator==(const Enabled&, const Enabled&) = default;
  };
  // Nothing registered.
  struct Disabled {
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  // Registered, but with another file or one that does not exist.
  struct Stale {
    std::string registered;
    friend bool operator==(const Stale&, const Stale&) = default;
  };
  // Undeterminable; the one-line form of the error.
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  using State = std::variant<Enabled, Disabled, Stale, Error>;
  State state;
  friend bool operator==(const ExpertStatus&, const ExpertStatus&) = default;
};

struct DelphiEnvironment {
  VersionRow version{0};
  std::optional<std::string> reg_key;
  IdeArch arch = IdeArch::X86;
  ExpertStatus status;
  friend bool operator==(const DelphiEnvironment&, const DelphiEnvironment&) = default;
};

// An open installation key and where it was found, for the messages that name a key
// below it. Used as the key itself.
struct InstallationKey {
  std::unique_ptr<platform::RegistryKey> key;
  // "HKCU\Software\..." or "HKLM\Software\WOW6432Node\...".
  std::string location;

  platform::RegistryKey* operator->() const { return key.get(); }
  platform::RegistryKey& operator*() const { return *key; }
};

// Opens an installation key for reading under HKEY_CURRENT_USER, else under
// HKEY_LOCAL_MACHINE\Software\WOW6432Node, where the 32-bit installers write
// machine-wide settings; the error is that of the second attempt.
Result<InstallationKey> open_installation_key(const platform::Registry& registry, std::string_view key_path);

// The text of a string value (REG_SZ, REG_EXPAND_SZ unexpanded, REG_MULTI_SZ as
// stored) without its trailing NULs; other types fail with error 222.
Result<std::string> read_string_value(const platform::RegistryKey& key, std::string_view name);

// The installations registered under HKEY_CURRENT_USER whose IDE executable exists.
std::vector<DelphiInstallation> discover_installations(const platform::Registry& registry);

// The environments of the supported installations, sorted by version, then key
// (none first), then architecture; each Disabled, or Error when it cannot be probed.
std::vector<DelphiEnvironment> discover_environments(const platform::Registry& registry);

// "Delphi 12 x64", or "Delphi 11 x86 -rMyIde" with an alternative key.
std::string describe_environment(const DelphiEnvironment& environment);

// Registry value and subkey names of one architecture of an installation.
std::string_view executable_value_name(IdeArch arch);
std::string_view experts_key_name(IdeArch arch);
std::string_view environment_variables_key_name(IdeArch arch);

}  // namespace quillet::delphi
