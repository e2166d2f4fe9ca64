// The Delphi IDE versions served, and where each keeps its settings in the registry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::delphi {

// One row of the version table; the table order is the version order.
struct DelphiVersion {
  std::string_view product_name;
  // The key under "Software" in which the release keeps its settings.
  std::string_view vendor_key;
  // The key under the vendor key when the IDE runs without `bds.exe -r`.
  std::string_view default_product_key;
  // The key under the product key that holds the release's settings.
  std::string_view version_key;
  // The leading part of the file version of bds.exe.
  std::string_view file_version;
};

inline constexpr std::array<DelphiVersion, 22> kDelphiVersions{{
    {"Delphi 7", "Borland", "Delphi", "7.0", "7.0"},
    {"Delphi 2005", "Borland", "BDS", "3.0", "9.0"},
    {"Delphi 2006", "Borland", "BDS", "4.0", "10.0"},
    {"Delphi 2007", "Borland", "BDS", "5.0", "11.0"},
    {"Delphi 2009", "CodeGear", "BDS", "6.0", "12.0"},
    {"Delphi 2010", "CodeGear", "BDS", "7.0", "14.0"},
    {"Delphi XE", "Embarcadero", "BDS", "8.0", "15.0"},
    {"Delphi XE2", "Embarcadero", "BDS", "9.0", "16.0"},
    {"Delphi XE3", "Embarcadero", "BDS", "10.0", "17.0"},
    {"Delphi XE4", "Embarcadero", "BDS", "11.0", "18.0"},
    {"Delphi XE5", "Embarcadero", "BDS", "12.0", "19.0"},
    {"Delphi XE6", "Embarcadero", "BDS", "14.0", "20.0"},
    {"Delphi XE7", "Embarcadero", "BDS", "15.0", "21.0"},
    {"Delphi XE8", "Embarcadero", "BDS", "16.0", "22.0"},
    {"Delphi 10", "Embarcadero", "BDS", "17.0", "23.0"},
    {"Delphi 10.1", "Embarcadero", "BDS", "18.0", "24.0"},
    {"Delphi 10.2", "Embarcadero", "BDS", "19.0", "25.0"},
    {"Delphi 10.3", "Embarcadero", "BDS", "20.0", "26.0"},
    {"Delphi 10.4", "Embarcadero", "BDS", "21.0", "27.0"},
    {"Delphi 11", "Embarcadero", "BDS", "22.0", "28.0"},
    {"Delphi 12", "Embarcadero", "BDS", "23.0", "29.0"},
    {"Delphi 13", "Embarcadero", "BDS", "37.0", "37.0"},
}};

// A version, known by its row in kDelphiVersions; rows compare as the versions do.
class VersionRow {
 public:
  constexpr explicit VersionRow(uint8_t index) : index_(index) {}
  constexpr const DelphiVersion& info() const { return kDelphiVersions[index_]; }
  friend constexpr auto operator<=>(VersionRow, VersionRow) = default;

 private:
  uint8_t index_;
};

// The row of every version, oldest first.
inline constexpr auto kAllVersionRows = []<size_t... Index>(std::index_sequence<Index...>) {
  return std::array<VersionRow, sizeof...(Index)>{VersionRow(static_cast<uint8_t>(Index))...};
}(std::make_index_sequence<kDelphiVersions.size()>());

// Versions from here on are supported (they yield IDE environments); the older ones
// are still recognised in the registry and then dropped.
inline constexpr VersionRow kFirstSupportedVersion{12};
// Versions from here on also have a 64-bit IDE.
inline constexpr VersionRow kFirst64BitVersion{20};

// The architecture of an IDE.
enum class IdeArch : uint8_t { X86 = 0, X64 = 1 };

std::string_view ide_arch_text(IdeArch arch);

// "Software\<vendor>\<product>\<version>", the product key being `reg_key` when
// given, else the row's default product key.
std::string installation_key_path(VersionRow version, const std::optional<std::string>& reg_key);

// The supported version whose file version starts with `major`, if any.
std::optional<VersionRow> version_from_file_major(uint16_t major);

}  // namespace quillet::delphi
