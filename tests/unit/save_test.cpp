#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/model.h"
#include "platform/atomic_file.h"
#include "platform/atomic_write_fault.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

using test_support::listing;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

std::string saved_text(const ToolchainConfig& config) {
  TempDir dir;
  const Status saved = config.save(dir.str("toolchains.json"));
  EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().one_line());
  EXPECT_EQ(listing(dir.path()), "toolchains.json\n");
  return read_bytes(dir.path() / "toolchains.json");
}

TEST(Save, WritesTheNineteenLineExample) {
  ToolchainConfig config;
  config.default_toolchain = "stable";
  Toolchain stable{Managed{"stable", "2026.1.0-insider.1031", Arch::X64, true, {}}, std::nullopt, {}, std::nullopt};
  stable.env.insert_or_replace("Path", "bin");
  config.toolchains.insert_or_replace("stable", stable);
  config.toolchains.insert_or_replace("dev", Toolchain{Alias{"stable", {}}, std::nullopt, {}, std::nullopt});

  EXPECT_EQ(saved_text(config),
            "{\n"
            "  \"default_toolchain\": \"stable\",\n"
            "  \"toolchains\": {\n"
            "    \"stable\": {\n"
            "      \"type\": \"managed\",\n"
            "      \"channel\": \"stable\",\n"
            "      \"version\": \"2026.1.0-insider.1031\",\n"
            "      \"arch\": \"x64\",\n"
            "      \"pinned\": true,\n"
            "      \"env\": {\n"
            "        \"Path\": \"bin\"\n"
            "      }\n"
            "    },\n"
            "    \"dev\": {\n"
            "      \"type\": \"alias\",\n"
            "      \"target\": \"stable\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(Save, EmptyConfigurationKeepsBothMembers) {
  EXPECT_EQ(saved_text(ToolchainConfig{}), "{\n  \"default_toolchain\": \"\",\n  \"toolchains\": {}\n}");
}

TEST(Save, OrdersMembersAndLeavesOutWhatIsNotSet) {
  ToolchainConfig config;
  config.default_toolchain = "Stäble";
  config.extra.insert_or_replace("zeta", JsonValue{1.0});
  config.extra.insert_or_replace("alpha", JsonValue{JsonArray{}});

  Managed managed{"insiders", "1.0.0", std::nullopt, false, {}};
  managed.extra.insert_or_replace("mirror", JsonValue{std::string("m")});
  Toolchain plain{managed, std::nullopt, {}, std::nullopt};
  config.toolchains.insert_or_replace("Stäble", plain);

  Toolchain local{Local{"C:\\Tools\\quillet", {}}, std::string("bin\\q.exe"), {}, std::string("mine")};
  local.env.insert_or_replace("PATH", "a");
  local.env.insert_or_replace("Path", "b");
  config.toolchains.insert_or_replace("local", local);

  Unknown unknown;
  unknown.members.push_back({"url", JsonValue{std::string("x")}});
  unknown.members.push_back({"type", JsonValue{std::string("remote")}});
  config.toolchains.insert_or_replace("odd", Toolchain{unknown, std::string("run"), {}, std::nullopt});

  EXPECT_EQ(saved_text(config),
            "{\n"
            "  \"default_toolchain\": \"Stäble\",\n"
            "  \"toolchains\": {\n"
            "    \"Stäble\": {\n"
            "      \"type\": \"managed\",\n"
            "      \"channel\": \"insiders\",\n"
            "      \"version\": \"1.0.0\",\n"
            "      \"mirror\": \"m\"\n"
            "    },\n"
            "    \"local\": {\n"
            "      \"type\": \"local\",\n"
            "      \"path\": \"C:\\\\Tools\\\\quillet\",\n"
            "      \"command\": \"bin\\\\q.exe\",\n"
            "      \"env\": {\n"
            "        \"PATH\": \"a\",\n"
            "        \"Path\": \"b\"\n"
            "      },\n"
            "      \"description\": \"mine\"\n"
            "    },\n"
            "    \"odd\": {\n"
            "      \"url\": \"x\",\n"
            "      \"type\": \"remote\",\n"
            "      \"command\": \"run\"\n"
            "    }\n"
            "  },\n"
            "  \"zeta\": 1.0,\n"
            "  \"alpha\": []\n"
            "}");
}

TEST(Save, CreatesMissingDirectoriesAndReplacesTheOldFile) {
  TempDir dir;
  const std::filesystem::path target = dir.path() / "a" / "b" / "toolchains.json";
  ASSERT_TRUE(ToolchainConfig{}.save(target.string()).ok());
  ToolchainConfig config;
  config.default_toolchain = "x";
  ASSERT_TRUE(config.save(target.string()).ok());
  EXPECT_EQ(read_bytes(target), "{\n  \"default_toolchain\": \"x\",\n  \"toolchains\": {}\n}");
  EXPECT_EQ(listing(target.parent_path()), "toolchains.json\n");
}

TEST(Save, TemporaryNamesAreTenCharactersFromTheSixtyTwo) {
  std::set<std::string> names;
  std::set<char> characters;
  for (unsigned attempt = 0; attempt < 2000; ++attempt) {
    const std::string name = platform::detail::temporary_file_name(attempt % 8);
    ASSERT_TRUE(platform::is_temporary_file_name(name)) << name;
    names.insert(name);
    characters.insert(name.begin() + 4, name.end());
  }
  EXPECT_EQ(names.size(), 2000u);
  EXPECT_EQ(characters.size(), 62u);
}

// Every step of the replacement can fail; each failure leaves the old file as it
// was, byte for byte, and no temporary file beside it.
TEST(Save, AFailureAtAnyStepLeavesTheTargetAndNoTemporaryFile) {
  using platform::AtomicWriteStep;
  TempDir dir;
  const std::string target = dir.str("toolchains.json");
  const std::string old_content = "{\"default_toolchain\": \"old\", \"toolchains\": {}}\n";
  ToolchainConfig config;
  config.default_toolchain = "new";

  const struct {
    AtomicWriteStep step;
    const char* prefix;
  } cases[] = {
      {AtomicWriteStep::Create, ""},
      {AtomicWriteStep::Write, ""},
      {AtomicWriteStep::Flush, ""},
      {AtomicWriteStep::SetAttributes, ""},
      {AtomicWriteStep::Rename, "failed to persist temporary file: "},
  };
  for (const auto& c : cases) {
    write_bytes(target, old_content);
    const Status saved = [&] {
      const platform::AtomicWriteFault fault(c.step);
      return config.save(target);
    }();
    EXPECT_EQ(listing(dir.path()), "toolchains.json\n") << static_cast<int>(c.step);
    if (saved.ok()) {
      // Only the attribute step has no counterpart off Windows.
#ifdef _WIN32
      ADD_FAILURE() << "step " << static_cast<int>(c.step) << " did not fail";
#else
      EXPECT_EQ(c.step, AtomicWriteStep::SetAttributes);
#endif
      continue;
    }
    EXPECT_EQ(read_bytes(target), old_content) << static_cast<int>(c.step);
    const Error& error = saved.error();
    switch (c.step) {
      case AtomicWriteStep::Create:
      case AtomicWriteStep::Write:
        ASSERT_EQ(error.messages().size(), 1u);
        EXPECT_NE(error.message().find(" (os error "), std::string::npos) << error.message();
        EXPECT_NE(error.message().find(" at path \""), std::string::npos) << error.message();
        EXPECT_NE(error.message().find(".tmp"), std::string::npos) << error.message();
        break;
      case AtomicWriteStep::Flush:
      case AtomicWriteStep::SetAttributes:
        ASSERT_EQ(error.messages().size(), 1u);
        EXPECT_TRUE(error.os_code().has_value());
        break;
      case AtomicWriteStep::Rename:
        ASSERT_EQ(error.messages().size(), 2u);
        EXPECT_EQ(error.messages()[0], c.prefix + error.messages()[1]);
        EXPECT_TRUE(error.os_code().has_value());
        break;
    }
  }
  // With the faults gone, the same save goes through.
  ASSERT_TRUE(config.save(target).ok());
  EXPECT_NE(read_bytes(target), old_content);
}

TEST(Save, PathsInMessagesAreQuotedWithBackslashesDoubled) {
  EXPECT_EQ(platform::at_path("too many temporary files exist", "C:\\root\\x"),
            "too many temporary files exist at path \"C:\\\\root\\\\x\"");
}

}  // namespace
}  // namespace quillet::config
