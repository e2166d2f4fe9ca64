// Reading toolchains.json into the model: the program's own structure is strict,
// kinds are lenient, and nothing unknown is lost.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "config/config_reader.h"
#include "config/found_text.h"
#include "config/json_reader.h"
#include "config/model.h"

namespace quillet::config {
namespace {

std::string outcome(const std::string& text) {
  Result<ToolchainConfig> config = parse_config(text);
  return config ? "ok" : config.error().message();
}

ToolchainConfig parsed(const std::string& text) {
  Result<ToolchainConfig> config = parse_config(text);
  EXPECT_TRUE(config.ok()) << text << "\n" << (config ? "" : config.error().message());
  return config ? std::move(config).value() : ToolchainConfig{};
}

// A file with one toolchain "t" whose object is `entry`; its value starts after
// 42 bytes.
std::string with_entry(const std::string& entry) {
  return R"({"default_toolchain":"","toolchains":{"t":)" + entry + "}}";
}

Toolchain only_toolchain(const std::string& entry) {
  const ToolchainConfig config = parsed(with_entry(entry));
  EXPECT_EQ(config.toolchains.size(), 1u) << entry;
  return config.toolchains.empty() ? Toolchain{} : config.toolchains.at_index(0).value;
}

JsonValue text(const char* value) { return JsonValue{std::string(value)}; }
// The members of a JSON object as written, repeats included.
std::vector<JsonMember> members_of(const std::string& text) {
  JsonReader reader(text);
  std::vector<JsonMember> members;
  bool first = true;
  bool at_end = false;
  std::string_view key;
  EXPECT_TRUE(reader.begin_object("an object"));
  while (reader.next_key(first, key, at_end) && !at_end) {
    members.push_back({std::string(key), {}});
    EXPECT_TRUE(reader.expect_colon() && reader.read_value(members.back().value)) << text;
  }
  return members;
}

JsonObject object(std::initializer_list<std::pair<std::string, JsonValue>> members) { return JsonObject(members); }

struct Case {
  std::string text;
  std::string outcome;
};

TEST(ConfigLoad, InvalidTypesNameWhatWasFound) {
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct ToolchainConfig at line 1 column 0"},
      {"  \n 5", "invalid type: integer `5`, expected struct ToolchainConfig at line 2 column 2"},
      {R"("x")", R"(invalid type: string "x", expected struct ToolchainConfig at line 1 column 3)"},
      {"null", "invalid type: null, expected struct ToolchainConfig at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"({"default_toolchain":null,"toolchains":{}})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"default_toolchain":{},"toolchains":{}})", "invalid type: map, expected a string at line 1 column 21"},
      {R"({"default_toolchain":-7,"toolchains":{}})", "invalid type: integer `-7`, expected a string at line 1 column 23"},
      {R"({"default_toolchain":"a","toolchains":1.5})", "invalid type: floating point `1.5`, expected a map at line 1 column 41"},
      {R"({"default_toolchain":"a","toolchains":-0})", "invalid type: floating point `-0.0`, expected a map at line 1 column 40"},
      {R"({"default_toolchain":"a","toolchains":false})", "invalid type: boolean `false`, expected a map at line 1 column 43"},
      {R"({"default_toolchain":"a","toolchains":"a\"\n"})",
       R"(invalid type: string "a\"\n", expected a map at line 1 column 45)"},
      {R"({"default_toolchain":"a","toolchains":"\u0000"})", R"(invalid type: string "\0", expected a map at line 1 column 46)"},
      // A fault inside the found value is reported as itself.
      {R"({"default_toolchain":"a","toolchains":"\q"})", "invalid escape at line 1 column 41"},
      {R"({"default_toolchain":"a","toolchains":1e999})", "number out of range at line 1 column 43"},
      {R"({"default_toolchain":"a","toolchains":?})", "expected value at line 1 column 39"},
      {with_entry("[1]"), "invalid type: sequence, expected struct Toolchain at line 1 column 42"},
      {with_entry("true"), "invalid type: boolean `true`, expected struct Toolchain at line 1 column 46"},
      {with_entry("18446744073709551615"),
       "invalid type: integer `18446744073709551615`, expected struct Toolchain at line 1 column 62"},
      {with_entry(R"({"command":5})"), "invalid type: integer `5`, expected a string at line 1 column 54"},
      {with_entry(R"({"description":[]})"), "invalid type: sequence, expected a string at line 1 column 57"},
      {with_entry(R"({"env":"x"})"), R"(invalid type: string "x", expected a map at line 1 column 52)"},
      {with_entry(R"({"env":null})"), "invalid type: null, expected a map at line 1 column 53"},
      {with_entry(R"({"env":{"A":1}})"), "invalid type: integer `1`, expected a string at line 1 column 55"},
      {with_entry("{\"env\":{\"A\":\"a\",\n\"B\":null}}"), "invalid type: null, expected a string at line 2 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ConfigLoad, MissingAndRepeatedFields) {
  const Case cases[] = {
      {"{}", "missing field `default_toolchain` at line 1 column 2"},
      {"{\n}\n\n", "missing field `default_toolchain` at line 2 column 1"},
      {R"({"toolchains":{}})", "missing field `default_toolchain` at line 1 column 17"},
      {R"({"default_toolchain":"a"})", "missing field `toolchains` at line 1 column 25"},
      {R"({"Default_Toolchain":"a","TOOLCHAINS":{}})", "missing field `default_toolchain` at line 1 column 41"},
      // Placed where the object's end is looked for after the repeated key.
      {R"({"default_toolchain":"a","toolchains":{},"toolchains" :{}})",
       "duplicate field `toolchains` at line 1 column 54"},
      {R"({"default_toolchain":"a","default_toolchain":"b","toolchains":{}})",
       "duplicate field `default_toolchain` at line 1 column 44"},
      {R"({"default_toolchain":"a","toolchains":{},"toolchains"})", "duplicate field `toolchains` at line 1 column 54"},
      {with_entry(R"({"command":null,"command":"x"})"), "duplicate field `command` at line 1 column 67"},
      {with_entry(R"({"env":{},"env":{}})"), "duplicate field `env` at line 1 column 57"},
      {with_entry(R"({"description":"a","description":"a"})"), "duplicate field `description` at line 1 column 74"},
      // Keys in an env map and unknown keys may repeat.
      {with_entry(R"({"env":{"A":"1","A":"2"}})"), "ok"},
      {R"({"x":1,"default_toolchain":"a","x":2,"toolchains":{}})", "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(ConfigLoad, ReadsTheWholeModel) {
  const ToolchainConfig config = parsed(R"({
  "toolchains": {
    "stable": {
      "type": "managed",
      "channel": "stable",
      "version": "2026.1.0",
      "arch": "x64",
      "pinned": true,
      "mirror": {"url": "https://example.test", "tries": [1, -2, 2.5, null, false]},
      "command": "bin/q.exe",
      "env": {"Path": "a", "PATH": "b", "Path": "c"},
      "description": "main"
    },
    "mine": {"type": "local", "path": "C:\\Tools\\q", "command": null},
    "latest": {"type": "alias", "target": "STABLE"}
  },
  "version": 2,
  "default_toolchain": "Stable",
  "version": "3"
})");

  EXPECT_EQ(config.default_toolchain.str(), "Stable");
  EXPECT_EQ(config.extra, object({{"version", text("3")}}));
  ASSERT_EQ(config.toolchains.size(), 3u);

  const auto& stable = config.toolchains.at_index(0);
  EXPECT_EQ(stable.key.str(), "stable");
  Managed managed{"stable", "2026.1.0", Arch::X64, true, {}};
  managed.extra.insert_or_replace(
      "mirror", JsonValue{object({{"url", text("https://example.test")},
                                  {"tries", JsonValue{JsonArray{JsonValue{uint64_t{1}}, JsonValue{int64_t{-2}},
                                                                JsonValue{2.5}, JsonValue{nullptr}, JsonValue{false}}}}})});
  EXPECT_EQ(stable.value.kind, ToolchainKind(managed));
  EXPECT_EQ(stable.value.command, "bin/q.exe");
  EXPECT_EQ(stable.value.description, "main");
  EXPECT_EQ(stable.value.env, (StringMap{{"Path", "c"}, {"PATH", "b"}}));

  const auto& mine = config.toolchains.at_index(1);
  EXPECT_EQ(mine.key.str(), "mine");
  EXPECT_EQ(mine.value, (Toolchain{Local{"C:\\Tools\\q", {}}, std::nullopt, {}, std::nullopt}));

  const auto& latest = config.toolchains.at_index(2);
  EXPECT_EQ(latest.value.kind, ToolchainKind(Alias{"STABLE", {}}));
}

TEST(ConfigLoad, NamesIgnoreCaseKeepingTheFirstSpellingAndTheLaterValue) {
  const ToolchainConfig config = parsed(R"({"default_toolchain":"x","toolchains":{
    "Stable": {"type":"local","path":"first"},
    "beta": {"type":"local","path":"beta"},
    "STABLE": {"type":"local","path":"second"},
    "stablé": {"type":"local","path":"accented"},
    "": {"type":"local","path":"empty"}
  }})");
  std::vector<std::string> names;
  for (const auto& [name, toolchain] : config.toolchains) names.push_back(name.str());
  EXPECT_EQ(names, (std::vector<std::string>{"Stable", "beta", "stablé", ""}));
  EXPECT_EQ(config.toolchains.find("stable")->kind, ToolchainKind(Local{"second", {}}));
}

// Past a handful of toolchains the names are found through a hash, which must
// fold letter case the way the comparison does, in every byte of a name's length.
TEST(ConfigLoad, ManyNamesAreFoundInAnyLetterCase) {
  const std::string letters = "aBcD-eFgH_iJkL.mNoPqRsTuVwXyZ";
  std::string text = R"({"default_toolchain":"","toolchains":{)";
  std::vector<std::string> names;
  for (size_t length = 0; length <= letters.size(); ++length) {
    // '@' and '`' differ only in the bit that letter case flips.
    names.push_back(letters.substr(0, length) + "@é");
    text += (length > 0 ? ",\"" : "\"") + names.back() + R"(":{"type":"local","path":"p"})";
  }
  const ToolchainConfig config = parsed(text + "}}");
  ASSERT_EQ(config.toolchains.size(), names.size());
  const auto recased = [](std::string name, int (*change)(int)) {
    for (char& c : name) c = static_cast<unsigned char>(c) < 0x80 ? static_cast<char>(change(c)) : c;
    return name;
  };
  for (const std::string& name : names) {
    for (const std::string& spelling : {recased(name, ::toupper), recased(name, ::tolower)}) {
      const auto* entry = config.toolchains.find_entry(spelling);
      ASSERT_NE(entry, nullptr) << spelling;
      EXPECT_EQ(entry->key.str(), name);
    }
    EXPECT_EQ(config.toolchains.find(name.substr(0, name.size() - 3) + "`é"), nullptr) << name;
  }
}

// The hash folds capitals eight bytes at a time by arithmetic on each byte, so each
// edge of the range it folds is checked in every byte of a word and in the last,
// partial word: 'A' and 'Z' are found by their small letters, while '@' and '[' stay
// apart from '`' and '{', the bytes that differ from them in the same bit.
TEST(ConfigLoad, NamesFoldExactlyTheCapitals) {
  const struct {
    char capital_side;
    char small_side;
    bool same_name;
  } pairs[] = {{'@', '`', false}, {'A', 'a', true}, {'Z', 'z', true}, {'[', '{', false}};
  std::string text = R"({"default_toolchain":"","toolchains":{)";
  std::vector<std::string> names;
  for (const auto& pair : pairs) {
    for (size_t position = 0; position < 19; ++position) {
      std::string name = std::string(position, 'k') + pair.capital_side + "-x";
      // Both sides of a pair that must stay apart are entries of their own.
      for (char side : {pair.capital_side, pair.small_side}) {
        if (pair.same_name && side == pair.small_side) continue;
        names.push_back(name);
        names.back()[position] = side;
        text += (names.size() > 1 ? ",\"" : "\"") + names.back() + R"(":{"type":"local","path":"p"})";
      }
    }
  }
  const ToolchainConfig config = parsed(text + "}}");
  ASSERT_EQ(config.toolchains.size(), names.size());
  const ToolchainNameHash hash;
  for (const auto& pair : pairs) {
    for (size_t position = 0; position < 19; ++position) {
      std::string capital = std::string(position, 'k') + pair.capital_side + "-x";
      std::string small = capital;
      small[position] = pair.small_side;
      SCOPED_TRACE(capital + " / " + small);
      const auto* by_capital = config.toolchains.find_entry(capital);
      const auto* by_small = config.toolchains.find_entry(small);
      ASSERT_NE(by_capital, nullptr);
      ASSERT_NE(by_small, nullptr);
      EXPECT_EQ(by_capital->key.str(), capital);
      EXPECT_EQ(by_small->key.str(), pair.same_name ? capital : small);
      EXPECT_EQ(hash(ToolchainName(capital)) == hash(ToolchainName(small)), pair.same_name);
    }
  }
}

TEST(ConfigLoad, EmptyToolchainsKeepTheDefault) {
  const ToolchainConfig config = parsed(R"({"default_toolchain":"gone","toolchains":{}})");
  EXPECT_EQ(config.default_toolchain.str(), "gone");
  EXPECT_TRUE(config.toolchains.empty());
  EXPECT_TRUE(config.extra.empty());
}

TEST(ConfigLoad, KnownKinds) {
  const auto managed = [](std::optional<Arch> arch, bool pinned, JsonObject extra = {}) {
    return ToolchainKind(Managed{"c", "1.0", arch, pinned, std::move(extra)});
  };
  const std::string base = R"("channel":"c","version":"1.0")";
  const struct {
    std::string entry;
    ToolchainKind kind;
  } cases[] = {
      {"{\"type\":\"managed\"," + base + "}", managed(std::nullopt, false)},
      {"{" + base + ",\"type\":\"managed\",\"pinned\":false}", managed(std::nullopt, false)},
      {"{\"type\":0," + base + ",\"pinned\":true}", managed(std::nullopt, true)},
      {"{\"type\":\"managed\"," + base + ",\"arch\":null}", managed(std::nullopt, false)},
      {"{\"type\":\"managed\"," + base + ",\"arch\":\"arm64\"}", managed(Arch::Arm64, false)},
      {"{\"type\":\"managed\"," + base + ",\"arch\":{\"x64\":null}}", managed(Arch::X64, false)},
      {"{\"type\":\"managed\"," + base + ",\"arch\":{\"arm64\":{}}}", managed(Arch::Arm64, false)},
      // Fields of other kinds are merely kept.
      {"{\"type\":\"managed\"," + base + ",\"path\":\"p\",\"n\":1}",
       managed(std::nullopt, false, object({{"path", text("p")}, {"n", JsonValue{uint64_t{1}}}}))},
      {R"({"path":"p","type":1})", Local{"p", {}}},
      {R"({"type":"local","path":"p","channel":"c"})", Local{"p", object({{"channel", text("c")}})}},
      {R"({"type":2,"target":"x"})", Alias{"x", {}}},
      {R"({"type":"alias","target":"","x":1,"x":2})", Alias{"", object({{"x", JsonValue{uint64_t{2}}}})}},
  };
  for (const auto& c : cases) EXPECT_EQ(only_toolchain(c.entry).kind, c.kind) << c.entry;
}

TEST(ConfigLoad, UnreadableKindsAreKeptWholeAsUnknown) {
  const std::string base = R"("channel":"c","version":"1.0")";
  const std::string entries[] = {
      "{}",
      R"({"channel":"c","version":"1.0"})",
      R"({"type":"Local","path":"p"})",
      R"({"type":"toolbox","path":"p"})",
      R"({"type":3,"path":"p"})",
      R"({"type":-1,"path":"p"})",
      R"({"type":1.0,"path":"p"})",
      R"({"type":null,"path":"p"})",
      R"({"type":["local"],"path":"p"})",
      R"({"type":"local","path":"p","type":"local"})",
      R"({"type":"local"})",
      R"({"type":"local","path":null})",
      R"({"type":"local","path":"a","path":"b"})",
      R"({"type":"alias","target":7})",
      R"({"type":"managed","channel":"c"})",
      "{\"type\":\"managed\"," + base + ",\"channel\":\"d\"}",
      "{\"type\":\"managed\"," + base + ",\"arch\":\"x86\"}",
      "{\"type\":\"managed\"," + base + ",\"arch\":\"X64\"}",
      "{\"type\":\"managed\"," + base + ",\"arch\":0}",
      "{\"type\":\"managed\"," + base + ",\"arch\":{}}",
      "{\"type\":\"managed\"," + base + ",\"arch\":{\"x64\":1}}",
      "{\"type\":\"managed\"," + base + ",\"arch\":{\"x64\":{\"a\":1}}}",
      "{\"type\":\"managed\"," + base + ",\"arch\":{\"x64\":null,\"arm64\":null}}",
      "{\"type\":\"managed\"," + base + ",\"arch\":[\"x64\"]}",
      "{\"type\":\"managed\"," + base + ",\"arch\":null,\"arch\":null}",
      "{\"type\":\"managed\"," + base + ",\"pinned\":null}",
      "{\"type\":\"managed\"," + base + ",\"pinned\":\"true\"}",
      "{\"type\":\"managed\"," + base + ",\"pinned\":1}",
  };
  for (const std::string& entry : entries) {
    const ToolchainConfig config = parsed(with_entry(entry));
    // Every member but the toolchain's own is kept, in order, a repeated key as
    // often as it came.
    ASSERT_EQ(config.toolchains.size(), 1u);
    EXPECT_EQ(config.toolchains.at_index(0).value.kind, ToolchainKind(Unknown{members_of(entry)})) << entry;
  }
}

TEST(ConfigLoad, RepeatedKeysOfAnUnknownEntryStayRepeated) {
  const Toolchain toolchain = only_toolchain(R"({"path":"a","type":"local","type":"local"})");
  EXPECT_EQ(toolchain.kind,
            ToolchainKind(Unknown{{{"path", text("a")}, {"type", text("local")}, {"type", text("local")}}}));
}

TEST(ConfigLoad, UnknownKindsLeaveTheToolchainsOwnFieldsOut) {
  const Toolchain toolchain =
      only_toolchain(R"({"z":1,"command":"c","type":"Managed","env":{"A":"b"},"description":null,"a":{}})");
  EXPECT_EQ(toolchain.kind, ToolchainKind(Unknown{
                                {{"z", JsonValue{uint64_t{1}}}, {"type", text("Managed")}, {"a", JsonValue{JsonObject{}}}}}));
  EXPECT_EQ(toolchain.command, "c");
  EXPECT_EQ(toolchain.env, (StringMap{{"A", "b"}}));
  EXPECT_EQ(toolchain.description, std::nullopt);
}

TEST(ConfigLoad, NumbersKeepTheirExactForm) {
  const ToolchainConfig config = parsed(R"({"default_toolchain":"","toolchains":{},"n":[
    0, 18446744073709551615, -1, -9223372036854775808,
    -0, -0.0, 0.0, 1.5, 18446744073709551616, -9223372036854775809, 1e2, 1E+2, 0.1,
    0e99999999999, 1e-400, -1e-99999999999, 2.2250738585072011e-308, 4.9e-324,
    1.7976931348623157e308, 0.000000000000000000000000000000000000001
  ]})");
  const std::vector<JsonValue> expected{
      JsonValue{uint64_t{0}},   JsonValue{uint64_t{18446744073709551615u}},
      JsonValue{int64_t{-1}},   JsonValue{std::numeric_limits<int64_t>::min()},
      JsonValue{-0.0},          JsonValue{-0.0},
      JsonValue{0.0},           JsonValue{1.5},
      JsonValue{18446744073709551616.0}, JsonValue{-9223372036854775809.0},
      JsonValue{100.0},         JsonValue{100.0},
      JsonValue{0.1},           JsonValue{0.0},
      JsonValue{0.0},           JsonValue{-0.0},
      JsonValue{2.2250738585072011e-308}, JsonValue{4.9e-324},
      JsonValue{1.7976931348623157e308}, JsonValue{1e-39},
  };
  const JsonArray& numbers = std::get<JsonArray>(config.extra.at_index(0).value.value);
  ASSERT_EQ(numbers.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(numbers[i].value.index(), expected[i].value.index()) << i;
    EXPECT_EQ(numbers[i], expected[i]) << i;
    if (const double* d = std::get_if<double>(&numbers[i].value)) {
      EXPECT_EQ(std::signbit(*d), std::signbit(std::get<double>(expected[i].value))) << i;
    }
  }
}

TEST(ConfigLoad, StringsDecodeEscapes) {
  const ToolchainConfig config = parsed(
      "{\"default_toolchain\":\"\\u00e9\\uD83D\\uDE00\\\"\\\\\\/\\b\\f\\n\\r\\t\x7f\\u0000é\",\"toolchains\":{}}");
  EXPECT_EQ(config.default_toolchain.str(), std::string("é😀\"\\/\b\f\n\r\t\x7f") + '\0' + "é");
}

TEST(FoundText, DoublesReadAsWritten) {
  const std::pair<double, std::string> cases[] = {
      {1.5, "1.5"},      {-0.0, "-0.0"},     {0.0, "0.0"},
      {1.0, "1.0"},      {-2.0, "-2.0"},     {100.0, "100.0"},
      {0.1, "0.1"},      {1e-5, "0.00001"},  {1.25e-5, "0.0000125"},
      {1e-6, "1e-6"},    {1.5e-7, "1.5e-7"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},    {1e20, "1e20"},     {18446744073709551616.0, "1.8446744073709552e19"},
      {123.456, "123.456"}, {1.7976931348623157e308, "1.7976931348623157e308"}, {5e-324, "5e-324"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(double_text(value), expected);
}

TEST(FoundText, QuotedTextEscapesWhatWouldNotShow) {
  EXPECT_EQ(quoted_text(""), "\"\"");
  EXPECT_EQ(quoted_text("a\"b\\c'"), R"("a\"b\\c'")");
  EXPECT_EQ(quoted_text(std::string("\n\r\t\0\x01\x1f\x7f", 7)), R"("\n\r\t\0\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(quoted_text("é😀\u200b\u00a0x"), "\"é😀\\u{200b}\\u{a0}x\"");
}

// Files on disk: the context over the cause.
class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("quillet-config-load-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& content) {
    const std::filesystem::path path = dir_ / "toolchains.json";
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ConfigFile, MissingFileKeepsTheNotFoundCause) {
  const std::string path = (dir_ / "toolchains.json").string();
  const Result<ToolchainConfig> config = ToolchainConfig::load(path);
  ASSERT_FALSE(config.ok());
  const std::vector<std::string>& messages = config.error().messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Failed to read config file: " + path);
  EXPECT_NE(messages[1].find("(os error "), std::string::npos) << messages[1];
  EXPECT_TRUE(config.error().is_not_found());
}

TEST_F(ConfigFile, FaultsCarryTheirContext) {
  const struct {
    std::string content;
    std::string context;
    std::string cause;
  } cases[] = {
      {"", "Failed to parse config JSON: ", "EOF while parsing a value at line 1 column 0"},
      {"{\"default_toolchain\":\"\xff\"}", "Failed to read config file: ",
       "stream did not contain valid UTF-8 at line 1 column 23"},
      {"{\"a\":\"\xed\xa0\x80\"}", "Failed to read config file: ", "stream did not contain valid UTF-8 at line 1 column 7"},
      {"{\"toolchains\":{}}", "Failed to parse config JSON: ", "missing field `default_toolchain` at line 1 column 17"},
      // A UTF-8 byte order mark is not part of the text: places are those an editor
      // shows. Only one mark is skipped.
      {"\xEF\xBB\xBF", "Failed to parse config JSON: ", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{\"toolchains\":{}}", "Failed to parse config JSON: ",
       "missing field `default_toolchain` at line 1 column 17"},
      {"\xEF\xBB\xBF\n 5", "Failed to parse config JSON: ",
       "invalid type: integer `5`, expected struct ToolchainConfig at line 2 column 2"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "Failed to parse config JSON: ", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{\"a\":\"\xff\"}", "Failed to read config file: ",
       "stream did not contain valid UTF-8 at line 1 column 7"},
      {"\xEF\xBB{}", "Failed to read config file: ", "stream did not contain valid UTF-8 at line 1 column 1"},
      // UTF-16, as PowerShell's Out-File and ">" write it, is named with its fix.
      {std::string("\xFF\xFE{\0}\0", 6), "Failed to read config file: ",
       "stream is UTF-16 (little-endian); save the file as UTF-8"},
      {std::string("\xFE\xFF\0{\0}", 6), "Failed to read config file: ",
       "stream is UTF-16 (big-endian); save the file as UTF-8"},
      {"\xFF\xFE", "Failed to read config file: ", "stream is UTF-16 (little-endian); save the file as UTF-8"},
      {"\xFE\xFF", "Failed to read config file: ", "stream is UTF-16 (big-endian); save the file as UTF-8"},
      {"\xFF{}", "Failed to read config file: ", "stream did not contain valid UTF-8 at line 1 column 1"},
      // Saved as ANSI: the first letter beyond ASCII is placed as an editor shows it.
      {"{\r\n  \"default_toolchain\": \"caf\xE9\",", "Failed to read config file: ",
       "stream did not contain valid UTF-8 at line 2 column 28"},
      // UTF-32's mark starts as UTF-16's does.
      {std::string("\xFF\xFE\0\0{\0\0\0", 8), "Failed to read config file: ",
       "stream is UTF-32 (little-endian); save the file as UTF-8"},
      {std::string("\0\0\xFE\xFF\0\0\0{", 8), "Failed to read config file: ",
       "stream is UTF-32 (big-endian); save the file as UTF-8"},
      // Without a mark, the zero bytes around the first ASCII character tell.
      {std::string("{\0}\0", 4), "Failed to read config file: ",
       "stream is UTF-16 (little-endian) without a byte order mark; save the file as UTF-8"},
      {std::string("\0{\0}", 4), "Failed to read config file: ",
       "stream is UTF-16 (big-endian) without a byte order mark; save the file as UTF-8"},
      {std::string("5\0", 2), "Failed to read config file: ",
       "stream is UTF-16 (little-endian) without a byte order mark; save the file as UTF-8"},
      {std::string("{\0\0\0}\0\0\0", 8), "Failed to read config file: ",
       "stream is UTF-32 (little-endian) without a byte order mark; save the file as UTF-8"},
      {std::string("\0\0\0{\0\0\0}", 8), "Failed to read config file: ",
       "stream is UTF-32 (big-endian) without a byte order mark; save the file as UTF-8"},
      // Zero bytes that fit no encoding are UTF-8 that JSON does not take.
      {std::string("\0\0", 2), "Failed to parse config JSON: ", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.content);
    const Result<ToolchainConfig> config = ToolchainConfig::load(path);
    ASSERT_FALSE(config.ok()) << c.content;
    EXPECT_EQ(config.error().messages(), (std::vector<std::string>{c.context + path, c.cause}));
    EXPECT_FALSE(config.error().is_not_found());
  }
}

// Refused before anything is read: the cause sits under the usual context.
TEST_F(ConfigFile, ADirectoryOrAnOversizedFileIsRefused) {
  const std::string path = (dir_ / "toolchains.json").string();
  std::filesystem::create_directory(path);
  Result<ToolchainConfig> config = ToolchainConfig::load(path);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().messages(),
            (std::vector<std::string>{"Failed to read config file: " + path, "not a regular file"}));
  std::filesystem::remove(path);

  // Sparse where the file system allows: no 64 MiB are written.
  write("");
  std::filesystem::resize_file(path, (uint64_t{64} << 20) + 1);
  config = ToolchainConfig::load(path);
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().messages(),
            (std::vector<std::string>{"Failed to read config file: " + path,
                                      "the file is larger than the limit of 67108864 bytes"}));
}

TEST_F(ConfigFile, LoadsAValidFileWithOrWithoutAByteOrderMark) {
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    const std::string path =
        write(mark + "{\r\n  \"default_toolchain\": \"stable\",\r\n  \"toolchains\": {\"stable\": {}}\r\n}\r\n");
    const Result<ToolchainConfig> config = ToolchainConfig::load(path);
    ASSERT_TRUE(config.ok()) << config.error().one_line();
    EXPECT_EQ(config->default_toolchain.str(), "stable");
    EXPECT_EQ(config->toolchains.find("STABLE")->kind, ToolchainKind(Unknown{}));
  }
}

}  // namespace
}  // namespace quillet::config
