#include "toolchain/resolve.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "platform/path.h"

namespace quillet::toolchain {
namespace {

namespace fs = std::filesystem;
using config::Toolchain;

Toolchain managed(std::string version) {
  config::Managed kind;
  kind.version = std::move(version);
  return Toolchain{std::move(kind), {}, {}, {}};
}
Toolchain local(std::string path) { return Toolchain{config::Local{std::move(path), {}}, {}, {}, {}}; }
Toolchain alias(std::string target) { return Toolchain{config::Alias{std::move(target), {}}, {}, {}, {}}; }
Toolchain unknown() { return Toolchain{config::Unknown{}, {}, {}, {}}; }

Toolchain with_command(Toolchain toolchain, std::string command) {
  toolchain.command = std::move(command);
  return toolchain;
}

Toolchain with_env(Toolchain toolchain, StringMap env) {
  toolchain.env = std::move(env);
  return toolchain;
}

// An installation root in a fresh temporary directory, made the current directory
// so that relative local paths have a known base.
class ResolveTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path() /
                          ("quillet-resolve-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(base);
    fs::create_directories(base);
    saved_cwd_ = fs::current_path();
    fs::current_path(base);
    root_ = *platform::absolute_path(base.string());
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    fs::remove_all(root_);
  }

  // A path below the root, with this platform's separators.
  std::string at(std::initializer_list<std::string_view> parts) const {
    std::string path = root_;
    for (std::string_view part : parts) path = platform::path_join(path, part);
    return path;
  }
  std::string program_in(const std::string& dir) const { return platform::path_join(dir, platform::kToolchainProgram); }

  static void make_file(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "program";
  }

  std::string root_;
  fs::path saved_cwd_;
};

TEST_F(ResolveTest, Table) {
  const std::string managed_dir = at({"toolchains", "1.2.3"});
  const std::string local_dir = at({"local"});
  const std::string tools_cli = platform::path_join(platform::path_join(managed_dir, "tools"), "cli");
  make_file(program_in(managed_dir));
  make_file(program_in(local_dir));
  make_file(tools_cli);
  fs::create_directories(program_in(at({"toolchains", "2.0.0"})));

  config::ToolchainConfig config;
  auto add = [&](std::string name, Toolchain toolchain) {
    config.toolchains.insert_or_replace(config::ToolchainName(std::move(name)), std::move(toolchain));
  };
  add("stable", with_env(managed("1.2.3"), {{"A", "2"}, {"B", "3"}, {"PATH", "/tc/bin"}}));
  add("beta", with_env(alias("stable"), {{"A", "1"}, {"Path", "x"}}));
  add("spellings", with_env(alias("stable"), {{"path", "1"}, {"PATH", "2"}}));
  add("tools", with_command(alias("STABLE"), platform::path_join("tools", "cli")));
  add("chain", with_env(alias("tools"), {{"B", "chain"}}));
  add("dev", local(local_dir));
  add("rel", local("local"));
  add("rel-dotted", local(platform::path_join(platform::path_join("x", ".."), "local")));
  add("abs", with_command(local(at({"nowhere"})), program_in(local_dir)));
  add("abs-over-alias", with_command(alias("abs"), program_in(managed_dir)));
  add("self", alias("self"));
  add("a", alias("b"));
  add("b", alias("a"));
  add("spelling", alias("SPELLING"));
  add("dangling", alias("nowhere"));
  add("mystery", unknown());
  add("toward", alias("mystery"));
  add("gone", managed("9.9.9"));
  add("folder", managed("2.0.0"));
  add("empty", with_command(local(""), ""));

  struct Resolved {
    std::string dir;
    std::string cli_path;
    StringMap env;
  };
  struct Case {
    std::string name;
    std::variant<Resolved, std::string> expected;  // or the error message
  };
  const StringMap stable_env{{"A", "2"}, {"B", "3"}, {"PATH", "/tc/bin"}};
  // Names that the platform takes for one variable (Windows ignores case) are one
  // name along a chain too: the farther spelling goes.
  const bool case_ignored = platform::environment_name_key("Path") == platform::environment_name_key("PATH");
  const StringMap beta_env = case_ignored
                                 ? StringMap{{"A", "1"}, {"Path", "x"}, {"B", "3"}}
                                 : StringMap{{"A", "1"}, {"Path", "x"}, {"B", "3"}, {"PATH", "/tc/bin"}};
  const Case cases[] = {
      {"stable", Resolved{managed_dir, program_in(managed_dir), stable_env}},
      {"STABLE", Resolved{managed_dir, program_in(managed_dir), stable_env}},
      // Nearer entries win, whatever the spelling where the platform ignores case.
      {"beta", Resolved{managed_dir, program_in(managed_dir), beta_env}},
      // Spellings within one entry all stay: the launch applies them in order.
      {"spellings", Resolved{managed_dir, program_in(managed_dir), {{"path", "1"}, {"PATH", "2"}, {"A", "2"}, {"B", "3"}}}},
      // The override of an alias applies to its target's directory...
      {"tools", Resolved{managed_dir, tools_cli, stable_env}},
      // ...and is found along the chain.
      {"chain", Resolved{managed_dir, tools_cli, {{"B", "chain"}, {"A", "2"}, {"PATH", "/tc/bin"}}}},
      {"dev", Resolved{local_dir, program_in(local_dir), {}}},
      // A relative path stays relative in dir; the program path is absolute.
      {"rel", Resolved{"local", program_in(local_dir), {}}},
      {"rel-dotted", Resolved{platform::path_join(platform::path_join("x", ".."), "local"), program_in(local_dir), {}}},
      {"abs", Resolved{at({"nowhere"}), program_in(local_dir), {}}},
      // The first override on the chain wins, even over the target's own.
      {"abs-over-alias", Resolved{at({"nowhere"}), program_in(managed_dir), {}}},
      {"", std::string("Missing toolchain ''")},
      {"nightly", std::string("Missing toolchain 'nightly'")},
      {"self", std::string("Alias cycle detected at 'self'")},
      {"a", std::string("Alias cycle detected at 'a'")},
      {"b", std::string("Alias cycle detected at 'b'")},
      // The visited set compares spellings exactly: the loop closes on the second
      // visit of "SPELLING".
      {"spelling", std::string("Alias cycle detected at 'SPELLING'")},
      {"dangling", std::string("Missing toolchain 'nowhere'")},
      {"mystery", std::string("Cannot resolve dir for the toolchain mystery")},
      {"TOWARD", std::string("Cannot resolve dir for the toolchain TOWARD")},
      {"gone", "Quillet CLI not found for toolchain 'gone'.\nExpected path '" +
                   program_in(at({"toolchains", "9.9.9"})) + "'"},
      {"folder", "Quillet CLI not found for toolchain 'folder'.\nExpected path '" +
                     program_in(at({"toolchains", "2.0.0"})) + "'"},
      {"empty", std::string("cannot make an empty path absolute")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name: " + c.name);
    Result<ResolvedToolchain> result = resolve_toolchain(config, c.name, root_);
    if (const auto* message = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().messages(), std::vector<std::string>{*message});
      continue;
    }
    const auto& expected = std::get<Resolved>(c.expected);
    ASSERT_TRUE(result) << result.error().one_line();
    EXPECT_EQ(result->dir, expected.dir);
    EXPECT_EQ(result->cli_path, expected.cli_path);
    EXPECT_EQ(result->env, expected.env);
    EXPECT_EQ(result->name, c.name);
    EXPECT_EQ(result->toolchain, *config.toolchains.find(config::ToolchainName(c.name)));
  }
}

TEST(FollowAliases, EndsAtTheFirstEntryThatIsNoAlias) {
  config::ToolchainConfig config;
  config.toolchains.insert_or_replace("stable", managed("1.0.0"));
  config.toolchains.insert_or_replace("beta", alias("Stable"));
  config.toolchains.insert_or_replace("gamma", alias("beta"));
  config.toolchains.insert_or_replace("mystery", unknown());
  config.toolchains.insert_or_replace("toward", alias("mystery"));
  config.toolchains.insert_or_replace("loop", alias("LOOP"));
  config.toolchains.insert_or_replace("dangling", alias("nowhere"));

  for (const char* name : {"stable", "beta", "GAMMA"}) {
    Result<const Toolchain*> end = follow_aliases(config, name);
    ASSERT_TRUE(end) << name;
    EXPECT_EQ(*end, config.toolchains.find("stable")) << name;
  }
  Result<const Toolchain*> unknown_end = follow_aliases(config, "toward");
  ASSERT_TRUE(unknown_end);
  EXPECT_EQ(*unknown_end, config.toolchains.find("mystery"));

  const std::pair<const char*, const char*> failures[] = {
      {"loop", "Alias cycle detected at 'LOOP'"},
      {"dangling", "Missing toolchain 'nowhere'"},
      {"absent", "Missing toolchain 'absent'"},
  };
  for (const auto& [name, message] : failures) {
    Result<const Toolchain*> end = follow_aliases(config, name);
    ASSERT_FALSE(end) << name;
    EXPECT_EQ(end.error().messages(), std::vector<std::string>{message});
  }
}

}  // namespace
}  // namespace quillet::toolchain
