#include "delphi/versions.h"

namespace quillet::delphi {

std::string_view ide_arch_text(IdeArch arch) { return arch == IdeArch::X86 ? "x86" : "x64"; }

std::string installation_key_path(VersionRow version, const std::optional<std::string>& reg_key) {
  const DelphiVersion& row = version.info();
  std::string path = "Software\\";
  path += row.vendor_key;
  path += '\\';
  path += reg_key ? std::string_view(*reg_key) : row.default_product_key;
  path += '\\';
  path += row.version_key;
  return path;
}

namespace {

// The number before the first "." of a file version text.
std::optional<uint32_t> leading_number(std::string_view file_version) {
  const std::string_view digits = file_version.substr(0, file_version.find('.'));
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<VersionRow> version_from_file_major(uint16_t major) {
  for (VersionRow row : kAllVersionRows) {
    if (row >= kFirstSupportedVersion && leading_number(row.info().file_version) == major) return row;
  }
  return std::nullopt;
}

}  // namespace quillet::delphi
