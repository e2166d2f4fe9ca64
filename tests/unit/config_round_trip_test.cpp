// Reading a file and saving it again: what the program does not understand survives,
// and a saved file saved once more gives the same bytes.
#include <gtest/gtest.h>

#include "config/model.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

std::string load_and_save(const std::string& text) {
  TempDir dir;
  const std::string path = dir.str("toolchains.json");
  write_bytes(path, text);
  Result<ToolchainConfig> loaded = ToolchainConfig::load(path);
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().one_line()) << "\n" << text;
  if (!loaded.ok()) return "";
  const Status saved = loaded->save(path);
  EXPECT_TRUE(saved.ok());
  return read_bytes(path);
}

TEST(ConfigRoundTrip, SavedFilesSaveToTheSameBytes) {
  const char* corpus[] = {
      R"({"toolchains": {}, "default_toolchain": ""})",
      R"({"zzz": [1, {"b": null, "a": true}], "default_toolchain": "Stäble",
          "toolchains": {"Stäble": {"env": {"Path": "C:\\bin", "PATH": "x"}, "version": "2026.1.0-insider.1031",
            "type": "managed", "channel": "insiders", "pinned": false, "arch": "arm64", "mirror": {"url": "/"}},
            "ünï": {"type": "local", "path": "D:\\Tööls\\\u00e9\/x", "description": null, "command": null},
            "dev": {"type": "alias", "target": "STÄBLE", "extra": [], "command": "tools\\cli.exe"}},
          "after": "\u0001\t\"quoted\""})",
      R"({"default_toolchain": "odd", "toolchains": {
            "odd": {"command": "c", "type": "remote", "url": "x"},
            "numbered": {"type": 7, "path": "/p"},
            "tagless": {"path": "/p", "description": "no type"}},
          "numbers": [0, -0, 1E5, 0.1e1, 1.5e-7, 123.25, 0.00001, 1e22, 12345678901234567890,
                      18446744073709551615, 18446744073709551616, -9223372036854775808,
                      -9223372036854775809, 3.141592653589793, -2.5e-300, 1e16, 9999999999999998]})",
      // Entries unreadable only for a repeated key stay unreadable once saved.
      R"({"default_toolchain": "", "toolchains": {
            "twice": {"path": "a", "type": "local", "type": "local"},
            "paths": {"path": "a", "type": "local", "path": "b"}}})",
  };
  for (const char* text : corpus) {
    const std::string once = load_and_save(text);
    ASSERT_FALSE(once.empty()) << text;
    EXPECT_EQ(load_and_save(once), once) << text;
    EXPECT_EQ(once.back(), '}');
  }
}

TEST(ConfigRoundTrip, AByteOrderMarkIsReadButNeverWritten) {
  EXPECT_EQ(load_and_save("\xEF\xBB\xBF{\"default_toolchain\": \"\", \"toolchains\": {}}"),
            "{\n  \"default_toolchain\": \"\",\n  \"toolchains\": {}\n}");
}

TEST(ConfigRoundTrip, KeepsUnknownKeysAndEntriesInTheirWrittenOrder) {
  EXPECT_EQ(load_and_save(R"({"first": 1, "toolchains": {"u": {"command": "c", "type": "remote", "n": -0}},
                            "default_toolchain": "u", "last": [1.0, 2.5e-8]})"),
            "{\n"
            "  \"default_toolchain\": \"u\",\n"
            "  \"toolchains\": {\n"
            "    \"u\": {\n"
            "      \"type\": \"remote\",\n"
            "      \"n\": -0.0,\n"
            "      \"command\": \"c\"\n"
            "    }\n"
            "  },\n"
            "  \"first\": 1,\n"
            "  \"last\": [\n"
            "    1.0,\n"
            "    2.5e-8\n"
            "  ]\n"
            "}");
}

}  // namespace
}  // namespace quillet::config
