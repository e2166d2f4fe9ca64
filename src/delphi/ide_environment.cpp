#include "delphi/ide_environment.h"

#include "delphi/discovery.h"
#include "delphi/extensions.h"
#include "delphi/versions.h"
#include "platform/files.h"
#include "support/text.h"

namespace quillet::delphi {

using platform::RegistryAccess;

namespace {

// An unsigned 16-bit decimal number with an optional leading "+". The failures read as
// the usual integer-parse messages; the first fault from the left decides.
Result<uint16_t> parse_u16(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  if (text.size() > 1 && text.front() == '+') text.remove_prefix(1);
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 0xFFFF) return Error("number too large to fit in target type");
  }
  return static_cast<uint16_t>(value);
}

// The text of a string-typed value as the IDE hands it to its processes: lossy
// UTF-16, no trailing NULs, the strings of a REG_MULTI_SZ on separate lines.
std::optional<std::string> variable_text(const platform::RegistryValue& value) {
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz &&
      value.type != platform::kRegMultiSz) {
    return std::nullopt;
  }
  std::string text = utf16_to_utf8_lossy(value.utf16_units());
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (value.type == platform::kRegMultiSz) {
    for (char& c : text) {
      if (c == '\0') c = '\n';
    }
  }
  return text;
}

// The IDE's own environment overrides of the installation under `reg_key`.
Result<StringMap> registry_variables(const platform::Registry& registry, std::string_view version, uint16_t major,
                                     IdeArch arch, const std::string& reg_key) {
  const std::optional<VersionRow> row = version_from_file_major(major);
  if (!row) return Error("Unsupported Delphi file version: " + std::string(version));

  auto installation = open_installation_key(registry, installation_key_path(*row, reg_key));
  if (!installation) {
    return std::move(installation).error().context("opening the Delphi registry environment for " +
                                                   std::string(version) + " -r" + reg_key);
  }
  Result<std::string> executable = read_string_value(**installation, executable_value_name(arch));
  if (!executable) {
    return std::move(executable).error().context("reading the Delphi " + std::string(ide_arch_text(arch)) +
                                                 " executable path");
  }
  if (!platform::file_info(*executable)) {
    return Error("Delphi " + std::string(ide_arch_text(arch)) + " executable does not exist: " + *executable);
  }

  StringMap variables;
  auto environment = (*installation)->open_subkey(environment_variables_key_name(arch), RegistryAccess::Read);
  if (!environment) {
    if (environment.error().is_not_found()) return variables;
    return std::move(environment).error().context("reading Delphi environment variables");
  }
  for (uint32_t index = 0;; ++index) {
    Result<platform::NamedRegistryValue> value = (*environment)->value_at(index);
    if (!value) {
      if (platform::ends_enumeration(value.error())) break;
      continue;
    }
    std::optional<std::string> name = utf16_to_utf8(value->name);
    std::optional<std::string> text = variable_text(value->value);
    if (name && text) variables.insert_or_replace(std::move(*name), std::move(*text));
  }
  return variables;
}

}  // namespace

Result<std::vector<uint16_t>> parse_file_version(std::string_view version) {
  std::vector<uint16_t> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    Result<uint16_t> part = parse_u16(version.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (!part) return std::move(part).error();
    parts.push_back(*part);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<StringMap> resolve_ide_environment(const platform::Registry& registry,
                                          const toolchain::ResolvedToolchain& toolchain, std::string_view version,
                                          std::string_view arch, const std::optional<std::string>& reg_key,
                                          const std::optional<std::string>& shim_path) {
  Result<std::vector<uint16_t>> parts = parse_file_version(version);
  if (!parts) return std::move(parts).error();
  const uint16_t major = parts->front();

  IdeArch ide_arch;
  if (arch == "x86") {
    ide_arch = IdeArch::X86;
  } else if (arch == "x64") {
    ide_arch = IdeArch::X64;
  } else {
    return Error("Unsupported Delphi IDE architecture: " + std::string(arch));
  }

  StringMap variables;
  if (reg_key) {
    Result<StringMap> from_registry = registry_variables(registry, version, major, ide_arch, *reg_key);
    if (!from_registry) return std::move(from_registry).error();
    variables = std::move(*from_registry);
  }
  for (const auto& [name, value] : toolchain.env) variables.insert_or_replace(name, value);

  // Computed in 32 bits: the major version may be as large as 65535.
  const std::string dll_name = "Quillet" + std::to_string(uint32_t{major} * 10) + ".dll";
  std::string extension_path = extension_file_path(toolchain.dir, variables, ide_arch, dll_name);

  if (shim_path) variables.insert_or_replace("QUILLET_SHIM_PATH", *shim_path);
  variables.insert_or_replace("QUILLET_TOOLCHAIN_NAME", toolchain.name);
  variables.insert_or_replace("QUILLET_TOOLCHAIN_DIR", toolchain.dir);
  variables.insert_or_replace("QUILLET_CLI_PATH", toolchain.cli_path);
  variables.insert_or_replace("QUILLET_EXTENSION_PATH", std::move(extension_path));
  return variables;
}

std::string format_variables(const StringMap& variables) {
  std::string text;
  for (const auto& [name, value] : variables) text += name + "=" + value + "\n";
  return text;
}

}  // namespace quillet::delphi
