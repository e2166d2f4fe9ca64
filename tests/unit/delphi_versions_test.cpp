#include "delphi/versions.h"

#include <gtest/gtest.h>

namespace quillet::delphi {
namespace {

TEST(InstallationKeyPath, UsesTheAlternativeKeyInPlaceOfTheDefaultProductKey) {
  EXPECT_EQ(installation_key_path(20, std::nullopt), "Software\\Embarcadero\\BDS\\23.0");
  EXPECT_EQ(installation_key_path(20, "MyIde"), "Software\\Embarcadero\\MyIde\\23.0");
  EXPECT_EQ(installation_key_path(0, std::nullopt), "Software\\Borland\\Delphi\\7.0");
  EXPECT_EQ(installation_key_path(5, std::nullopt), "Software\\CodeGear\\BDS\\7.0");
}

TEST(VersionFromFileMajor, KnowsOnlyTheSupportedRows) {
  const std::pair<uint16_t, uint8_t> known[] = {{21, 12}, {22, 13}, {23, 14}, {24, 15}, {25, 16},
                                                {26, 17}, {27, 18}, {28, 19}, {29, 20}, {37, 21}};
  for (const auto& [major, row] : known) EXPECT_EQ(version_from_file_major(major), row) << major;
  // 20 is Delphi XE6's file version, which is not supported; 8 and 13 were never used.
  for (uint16_t major : {0, 7, 8, 13, 20, 30, 36, 38, 65535}) {
    EXPECT_EQ(version_from_file_major(major), std::nullopt) << major;
  }
}

}  // namespace
}  // namespace quillet::delphi
