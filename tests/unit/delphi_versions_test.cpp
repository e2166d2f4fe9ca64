#include "delphi/versions.h"

#include <gtest/gtest.h>

#include "delphi_fixture.h"

namespace quillet::delphi {
namespace {

using testing_support::version_named;

TEST(InstallationKeyPath, UsesTheAlternativeKeyInPlaceOfTheDefaultProductKey) {
  EXPECT_EQ(installation_key_path(version_named("Delphi 12"), std::nullopt), "Software\\Embarcadero\\BDS\\23.0");
  EXPECT_EQ(installation_key_path(version_named("Delphi 12"), "MyIde"), "Software\\Embarcadero\\MyIde\\23.0");
  EXPECT_EQ(installation_key_path(version_named("Delphi 7"), std::nullopt), "Software\\Borland\\Delphi\\7.0");
  EXPECT_EQ(installation_key_path(version_named("Delphi 2010"), std::nullopt), "Software\\CodeGear\\BDS\\7.0");
}

TEST(VersionFromFileMajor, KnowsOnlyTheSupportedVersions) {
  const std::pair<uint16_t, std::string_view> known[] = {
      {21, "Delphi XE7"},  {22, "Delphi XE8"},  {23, "Delphi 10"}, {24, "Delphi 10.1"}, {25, "Delphi 10.2"},
      {26, "Delphi 10.3"}, {27, "Delphi 10.4"}, {28, "Delphi 11"}, {29, "Delphi 12"},   {37, "Delphi 13"}};
  for (const auto& [major, product_name] : known) {
    const std::optional<VersionRow> version = version_from_file_major(major);
    ASSERT_TRUE(version) << major;
    EXPECT_EQ(version->info().product_name, product_name) << major;
  }
  // 20 is Delphi XE6's file version, which is not supported; 8 and 13 were never used.
  for (uint16_t major : {0, 7, 8, 13, 20, 30, 36, 38, 65535}) {
    EXPECT_EQ(version_from_file_major(major), std::nullopt) << major;
  }
}

}  // namespace
}  // namespace quillet::delphi
