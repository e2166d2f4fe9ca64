#include "commands/first_use.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::commands {
namespace {

MissingVersion entry(std::string name, std::string version, std::string channel, bool pinned,
                     config::Arch arch = config::Arch::X64) {
  MissingVersion missing;
  missing.kind = MissingVersion::Kind::entry;
  missing.name = std::move(name);
  missing.version = std::move(version);
  missing.channel = std::move(channel);
  missing.pinned = pinned;
  missing.arch = arch;
  missing.asker = "+x";
  return missing;
}

MissingVersion version(std::string value) {
  MissingVersion missing;
  missing.kind = MissingVersion::Kind::version;
  missing.name = value;
  missing.version = std::move(value);
  missing.asker = "/p/quillet-toolchain.json";
  missing.change_instead = "the file";
  return missing;
}

MissingVersion channel(std::string name) {
  MissingVersion missing;
  missing.kind = MissingVersion::Kind::channel;
  missing.name = std::move(name);
  missing.asker = "+" + missing.name;
  return missing;
}

// The command is what a first use would do, so that running it leaves the next build
// nothing to install: a version its pinned toolchain of that name, a channel its
// toolchain, an entry its own name, version or channel and architecture.
TEST(FirstUse, NamesTheInstallThatDoesWhatAFirstUseWould) {
  const struct {
    MissingVersion missing;
    const char* command;
  } cases[] = {
      {version("2026.2.0"), "quillet toolchain install 2026.2.0"},
      {channel("beta"), "quillet toolchain install beta"},
      {entry("stable", "2026.2.0", "stable", false), "quillet toolchain install stable"},
      {entry("docs", "2026.2.0", "stable", false), "quillet toolchain install stable --name docs"},
      {entry("2026.2.0", "2026.2.0", "stable", true), "quillet toolchain install 2026.2.0"},
      {entry("docs", "2026.2.0", "stable", true), "quillet toolchain install 2026.2.0 --name docs"},
      {entry("docs", "2026.2.0", "stable", true, config::Arch::Arm64),
       "quillet toolchain install 2026.2.0 --name docs --arch arm64"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_command(c.missing), c.command);
}

// A setting meant to stop downloads that is misread would download: only 0 and 1 are
// read, unset and empty as the default, on.
TEST(FirstUse, ReadsTheSettingStrictly) {
  EXPECT_EQ(*auto_install_allowed(std::nullopt), true);
  EXPECT_EQ(*auto_install_allowed(""), true);
  EXPECT_EQ(*auto_install_allowed("1"), true);
  EXPECT_EQ(*auto_install_allowed("0"), false);
  for (const char* value : {"off", "false", "no", " 0", "00", "2"}) {
    const Result<bool> allowed = auto_install_allowed(value);
    ASSERT_FALSE(allowed.ok()) << value;
    EXPECT_EQ(allowed.error().message(),
              "QUILLET_AUTO_INSTALL is \"" + std::string(value) + "\", neither 0 nor 1");
    EXPECT_TRUE(allowed.error().help().has_value());
  }
}

TEST(FirstUse, SaysWhyNothingWasInstalledAndWhatToRun) {
  const std::optional<std::string> index = "https://q.example/index.json (from QUILLET_INDEX)";
  const struct {
    MissingVersion missing;
    NoInstall why;
    std::optional<std::string> index;
    const char* help;
  } cases[] = {
      {version("2026.2.0"), NoInstall::switched_off, index,
       "QUILLET_AUTO_INSTALL=0 keeps builds from installing: install 2026.2.0 from the release index "
       "https://q.example/index.json (from QUILLET_INDEX) with `quillet toolchain install 2026.2.0`, or change the "
       "file"},
      {version("2026.2.0"), NoInstall::passed_over, index,
       "builds install nothing while a toolchain file is passed over: install 2026.2.0 from the release index "
       "https://q.example/index.json (from QUILLET_INDEX) with `quillet toolchain install 2026.2.0`, or change the "
       "file"},
      {entry("lts", "2026.2.0", "stable", true), NoInstall::alias, index,
       "an alias leads to 'lts', and builds install only for a managed toolchain named itself: install release "
       "2026.2.0 of 'lts' from the release index https://q.example/index.json (from QUILLET_INDEX) with `quillet "
       "toolchain install 2026.2.0 --name lts`"},
      {entry("stable", "2026.2.0", "stable", false), NoInstall::damaged, index,
       "an install does not unpack over that folder: move it away, then install release 2026.2.0 of 'stable' from "
       "the release index https://q.example/index.json (from QUILLET_INDEX) with `quillet toolchain install "
       "stable`"},
      // Whether a name is a channel only the index can say.
      {channel("beta"), NoInstall::not_asked, index,
       "if 'beta' is a channel of the release index https://q.example/index.json (from QUILLET_INDEX), `quillet "
       "toolchain install beta` installs it (`quillet toolchain list --available` shows its channels)"},
      // Without an index the command takes --index; the variable lets builds install.
      {version("2026.2.0"), NoInstall::no_index, std::nullopt,
       "no release index is set: install 2026.2.0 with `quillet toolchain install 2026.2.0 --index LOCATION`, "
       "LOCATION the release index's https:// URL or folder (set QUILLET_INDEX to it, and builds install what they "
       "need themselves), or change the file"},
      {channel("beta"), NoInstall::passed_over, std::nullopt,
       "builds install nothing while a toolchain file is passed over: if 'beta' is a channel of a release index, "
       "`quillet toolchain install beta --index LOCATION` installs it, LOCATION the release index's https:// URL or "
       "folder (set QUILLET_INDEX to it, and builds install what they need themselves)"},
  };
  for (const auto& c : cases) EXPECT_EQ(install_help(c.missing, c.why, c.index), c.help);
}

}  // namespace
}  // namespace quillet::commands
