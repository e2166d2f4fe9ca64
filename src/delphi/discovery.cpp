#include "delphi/discovery.h"

#include <algorithm>
#include <array>

#include "platform/files.h"
#include "support/text.h"

namespace quillet::delphi {

using platform::RegistryAccess;
using platform::RegistryRoot;

std::string_view executable_value_name(IdeArch arch) { return arch == IdeArch::X86 ? "App" : "App x64"; }

std::string_view experts_key_name(IdeArch arch) { return arch == IdeArch::X86 ? "Experts" : "Experts x64"; }

std::string_view environment_variables_key_name(IdeArch arch) {
  return arch == IdeArch::X86 ? "Environment Variables" : "Environment Variables x64";
}

Result<InstallationKey> open_installation_key(const platform::Registry& registry, std::string_view key_path) {
  auto key = registry.open_key(RegistryRoot::CurrentUser, key_path, RegistryAccess::Read);
  if (key) return InstallationKey{std::move(*key), "HKCU\\" + std::string(key_path)};
  constexpr std::string_view kSoftware = "Software";
  std::string machine_path(key_path);
  if (key_path.substr(0, kSoftware.size()) == kSoftware) {
    machine_path = "Software\\WOW6432Node" + std::string(key_path.substr(kSoftware.size()));
  }
  auto machine_key = registry.open_key(RegistryRoot::LocalMachine, machine_path, RegistryAccess::Read);
  if (!machine_key) return std::move(machine_key).error();
  return InstallationKey{std::move(*machine_key), "HKLM\\" + machine_path};
}

Result<std::string> read_string_value(const platform::RegistryKey& key, std::string_view name) {
  Result<platform::RegistryValue> value = key.query_value(name);
  if (!value) return std::move(value).error();
  if (value->type != platform::kRegSz && value->type != platform::kRegExpandSz &&
      value->type != platform::kRegMultiSz) {
    return platform::registry_error(platform::kErrorBadFileType);
  }
  std::u16string units = value->utf16_units();
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  return utf16_to_utf8_lossy(units);
}

namespace {

bool path_exists(std::string_view path) { return platform::file_info(path).ok(); }

// The names of a key's subkeys; a name that cannot be read is passed over.
std::vector<std::string> subkey_names(const platform::RegistryKey& key) {
  std::vector<std::string> names;
  for (uint32_t index = 0;; ++index) {
    Result<std::u16string> name = key.subkey_name(index);
    if (!name) {
      if (platform::ends_enumeration(name.error())) break;
      continue;
    }
    if (std::optional<std::string> text = utf16_to_utf8(*name)) names.push_back(std::move(*text));
  }
  return names;
}

// Whether the version key holds an "App" value that names an existing path.
bool has_existing_executable(const platform::RegistryKey& product_key, const std::string& version_key) {
  auto key = product_key.open_subkey(version_key, RegistryAccess::Read);
  if (!key) return false;
  Result<std::string> app = read_string_value(**key, "App");
  return app && path_exists(*app);
}

std::optional<VersionRow> version_row(std::string_view vendor, std::string_view version_key) {
  for (VersionRow row : kAllVersionRows) {
    if (row.info().vendor_key == vendor && row.info().version_key == version_key) return row;
  }
  return std::nullopt;
}

}  // namespace

std::vector<DelphiInstallation> discover_installations(const platform::Registry& registry) {
  std::vector<DelphiInstallation> installations;
  auto software = registry.open_key(RegistryRoot::CurrentUser, "Software", RegistryAccess::Read);
  if (!software) return installations;

  for (std::string_view vendor : {"Embarcadero", "CodeGear", "Borland"}) {
    auto vendor_key = (*software)->open_subkey(vendor, RegistryAccess::Read);
    if (!vendor_key) continue;
    for (const std::string& product : subkey_names(**vendor_key)) {
      // The launcher's settings, not an IDE's.
      if (equals_ignoring_ascii_case(product, "ELaunch")) continue;
      auto product_key = (*vendor_key)->open_subkey(product, RegistryAccess::Read);
      if (!product_key) continue;
      for (const std::string& version_key : subkey_names(**product_key)) {
        if (!has_existing_executable(**product_key, version_key)) continue;
        const std::optional<VersionRow> row = version_row(vendor, version_key);
        if (!row) continue;
        DelphiInstallation installation{*row, std::nullopt};
        if (!equals_ignoring_ascii_case(product, row->info().default_product_key)) {
          installation.reg_key = product;
        }
        installations.push_back(std::move(installation));
      }
    }
  }
  return installations;
}

namespace {

// Probes one candidate environment; nothing when it has no IDE executable.
std::optional<DelphiEnvironment> probe_environment(const platform::Registry& registry,
                                                   const DelphiInstallation& installation, IdeArch arch) {
  DelphiEnvironment environment{installation.version, installation.reg_key, arch, {}};
  auto key = open_installation_key(registry, installation_key_path(installation.version, installation.reg_key));
  if (!key) {
    environment.status.state = ExpertStatus::Error{key.error().one_line()};
    return environment;
  }
  Result<std::string> executable = read_string_value(**key, executable_value_name(arch));
  if (!executable) {
    // Most installations have no 64-bit IDE.
    if (arch == IdeArch::X64 && executable.error().is_not_found()) return std::nullopt;
    environment.status.state = ExpertStatus::Error{executable.error().one_line()};
    return environment;
  }
  if (!path_exists(*executable)) return std::nullopt;
  environment.status.state = ExpertStatus::Disabled{};
  return environment;
}

// Absent keys first, then by bytes, a prefix before its extensions.
bool reg_key_less(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return !a && b;
  return *a < *b;
}

}  // namespace

std::vector<DelphiEnvironment> discover_environments(const platform::Registry& registry) {
  std::vector<DelphiEnvironment> environments;
  for (const DelphiInstallation& installation : discover_installations(registry)) {
    if (installation.version < kFirstSupportedVersion) continue;
    std::vector<IdeArch> arches{IdeArch::X86};
    if (installation.version >= kFirst64BitVersion) arches.push_back(IdeArch::X64);
    for (IdeArch arch : arches) {
      if (auto environment = probe_environment(registry, installation, arch)) {
        environments.push_back(std::move(*environment));
      }
    }
  }
  std::stable_sort(environments.begin(), environments.end(), [](const DelphiEnvironment& a, const DelphiEnvironment& b) {
    if (a.version != b.version) return a.version < b.version;
    if (a.reg_key != b.reg_key) return reg_key_less(a.reg_key, b.reg_key);
    return a.arch < b.arch;
  });
  return environments;
}

std::string describe_environment(const DelphiEnvironment& environment) {
  std::string description(environment.version.info().product_name);
  description += ' ';
  description += ide_arch_text(environment.arch);
  if (environment.reg_key) description += " -r" + *environment.reg_key;
  return description;
}

}  // namespace quillet::delphi
