// The program's own command lines: the record each one yields, or its rejection.
#include "app/parse.h"

#include "app/command_record.h"
#include "commands/add.h"
#include "commands/install.h"
#include "commands/mirror.h"
#include "commands/self_update.h"
#include "commands/update.h"

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

using args::ParseOutcome;
using Managed = commands::AddCommand::Managed;
using Local = commands::AddCommand::Local;
using Alias = commands::AddCommand::Alias;

std::variant<OwnCommand, ParseOutcome> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "quillet");
  return parse_own_command(args);
}

// What a command line should reach: the command's words and the record its row builds.
struct Reached {
  std::vector<std::string> path;
  Record record;
};

template <class T>
Reached reached(std::vector<std::string> path, T record) {
  return {std::move(path), Record(std::move(record))};
}
Reached add(Managed m) { return reached({"toolchain", "add", "managed"}, commands::AddCommand{std::move(m)}); }
Reached add(Local l) { return reached({"toolchain", "add", "local"}, commands::AddCommand{std::move(l)}); }
Reached add(Alias a) { return reached({"toolchain", "add", "alias"}, commands::AddCommand{std::move(a)}); }
Reached which(std::optional<std::string> name) { return reached({"which"}, Which{std::move(name)}); }
Reached resolve(DelphiResolve r) { return reached({"delphi", "resolve"}, std::move(r)); }

// A rejected command line: `text` on the standard error stream, exit code 2.
void expect_rejected(const std::vector<std::string>& args, const std::string& text) {
  SCOPED_TRACE(::testing::PrintToString(args));
  auto result = parse(args);
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
  const ParseOutcome& outcome = std::get<ParseOutcome>(result);
  EXPECT_EQ(outcome.stream, platform::StdStream::Err);
  EXPECT_EQ(outcome.exit_code, 2);
  EXPECT_EQ(outcome.text.plain(), text);
}

TEST(ParseCommandLine, Records) {
  const std::pair<std::vector<std::string>, Reached> cases[] = {
      {{"toolchain", "list"}, reached({"toolchain", "list"}, ListToolchains{})},
      {{"tc", "list"}, reached({"toolchain", "list"}, ListToolchains{})},
      {{"tc", "list", "--available", "--index", "D:\\m"},
       reached({"toolchain", "list"}, ListToolchains{commands::OutputFormat::text, true, "D:\\m"})},
      {{"toolchain", "gc"}, reached({"toolchain", "gc"}, CollectGarbage{})},
      {{"tc", "show"}, reached({"toolchain", "show"}, ShowInstallation{})},
      {{"tc", "show", "--json"}, reached({"toolchain", "show"}, ShowInstallation{commands::OutputFormat::json})},
      {{"toolchain", "update", "b", "a", "--check", "--json"},
       reached({"toolchain", "update"},
               commands::UpdateCommand{{"b", "a"}, true, std::nullopt, false, commands::OutputFormat::json})},
      {{"toolchain", "remove", "n"}, reached({"toolchain", "remove"}, RemoveToolchain{"n"})},
      {{"toolchain", "rm", "N x"}, reached({"toolchain", "remove"}, RemoveToolchain{"N x"})},
      {{"toolchain", "default"}, reached({"toolchain", "default"}, DefaultToolchain{std::nullopt})},
      {{"tc", "default", "beta"}, reached({"toolchain", "default"}, DefaultToolchain{"beta"})},
      {{"toolchain", "add", "managed", "n", "--channel", "stable", "--version", "1.0"},
       add(Managed{"n", "stable", "1.0", std::nullopt, false, std::nullopt, false})},
      {{"toolchain", "add", "managed", "--pinned", "--arch", "arm64", "--channel=insiders", "--version", " 2026.1 ",
        "--command", "x\\q.exe", "--default", "n"},
       add(Managed{"n", "insiders", " 2026.1 ", config::Arch::Arm64, true, "x\\q.exe", true})},
      {{"toolchain", "add", "managed", "n", "--channel", "", "--version=", "--arch=x64"},
       add(Managed{"n", "", "", config::Arch::X64, false, std::nullopt, false})},
      {{"toolchain", "add", "local", "n", "--path", "D:\\q", "--default"}, add(Local{"n", "D:\\q", std::nullopt, true})},
      {{"toolchain", "add", "alias", "a", "--target", "Stable", "--command", "c"}, add(Alias{"a", "Stable", "c", false})},
      // After "--" every word is a value, also one that looks like an option.
      {{"toolchain", "add", "local", "--path", "p", "--", "--default"}, add(Local{"--default", "p", std::nullopt, false})},
      {{"toolchain", "install", "stable"},
       reached({"toolchain", "install"},
               commands::InstallCommand{"stable", std::nullopt, std::nullopt, false, false, std::nullopt, false})},
      {{"tc", "install", "2026.2.0", "--name", "n", "--arch", "arm64", "--pinned", "--default", "--index", "D:\\m",
        "--quiet"},
       reached({"toolchain", "install"},
               commands::InstallCommand{"2026.2.0", "n", config::Arch::Arm64, true, true, "D:\\m", true})},
      // Without a channel or version: what the current directory's choice names.
      {{"toolchain", "install", "--quiet"},
       reached({"toolchain", "install"},
               commands::InstallCommand{std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, true})},
      // The folder, then every further word a channel.
      {{"toolchain", "mirror", "D:\\share"},
       reached({"toolchain", "mirror"}, commands::MirrorCommand{"D:\\share", {}, std::nullopt, std::nullopt, false})},
      {{"tc", "mirror", "m", "stable", "beta", "--arch", "x64", "--index", "https://h/i.json", "--quiet"},
       reached({"toolchain", "mirror"},
               commands::MirrorCommand{"m", {"stable", "beta"}, config::Arch::X64, "https://h/i.json", true})},
      {{"toolchain", "self-update", "--check"},
       reached({"toolchain", "self-update"}, commands::SelfUpdateCommand{std::nullopt, true, std::nullopt, false})},
      {{"tc", "self-update", "0.6.0", "--index", "D:\\m", "--quiet"},
       reached({"toolchain", "self-update"}, commands::SelfUpdateCommand{"0.6.0", false, "D:\\m", true})},
      {{"which"}, which(std::nullopt)},
      {{"which", "beta"}, which("beta")},
      {{"which", "-"}, which("-")},
      {{"which", "--", "-x"}, which("-x")},
      {{"which", "--", "help"}, which("help")},
      {{"which", "+beta"}, which("+beta")},
      {{"delphi", "enable"}, reached({"delphi", "enable"}, DelphiEnable{})},
      {{"delphi", "disable"}, reached({"delphi", "disable"}, DelphiDisable{})},
      {{"delphi", "list"}, reached({"delphi", "list"}, DelphiList{})},
      {{"delphi", "resolve", "--version", "29.0"}, resolve(DelphiResolve{"29.0", "x86", std::nullopt})},
      {{"delphi", "resolve", "--version", "29.0", "--arch", "X64"}, resolve(DelphiResolve{"29.0", "X64", std::nullopt})},
      {{"delphi", "resolve", "--version", "29.0", "-r", "BDS2"}, resolve(DelphiResolve{"29.0", "x86", "BDS2"})},
      {{"delphi", "resolve", "--version", "29.0", "--reg-key", "BDS2"}, resolve(DelphiResolve{"29.0", "x86", "BDS2"})},
      {{"delphi", "resolve", "--version", "29.0", "-rBDS2"}, resolve(DelphiResolve{"29.0", "x86", "BDS2"})},
      {{"delphi", "resolve", "-r=BDS2", "--version=29.0"}, resolve(DelphiResolve{"29.0", "x86", "BDS2"})},
      {{"delphi", "resolve", "--version", "1", "--reg-key=a=b"}, resolve(DelphiResolve{"1", "x86", "a=b"})},
      {{"delphi", "resolve", "--version", "1", "-rh"}, resolve(DelphiResolve{"1", "x86", "h"})},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    auto result = parse(args);
    ASSERT_TRUE(std::holds_alternative<OwnCommand>(result)) << std::get<ParseOutcome>(result).text.plain();
    const OwnCommand& command = std::get<OwnCommand>(result);
    EXPECT_EQ(command.path, expected.path);
    EXPECT_NE(command.action, nullptr);
    EXPECT_TRUE(command.record == expected.record);
  }
}

// Every message the command tree can produce, in full.
TEST(ParseCommandLine, Rejections) {
  const std::string usage_managed =
      "Usage: quillet toolchain add managed [OPTIONS] --channel <CHANNEL> --version <VERSION> <NAME>\n";
  const std::string more = "\nFor more information, try '--help'.\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"toolchain", "lst"},
       "error: unrecognized subcommand 'lst'\n\n  tip: a similar subcommand exists: 'list'\n\n"
       "Usage: quillet toolchain <COMMAND>\n" + more},
      {{"toolchain", "List"},
       "error: unrecognized subcommand 'List'\n\n  tip: some similar subcommands exist: 'list', 'install'\n\nUsage: quillet toolchain <COMMAND>\n" + more},
      {{"delphi", "dsable"},
       "error: unrecognized subcommand 'dsable'\n\n  tip: some similar subcommands exist: 'disable', 'enable'\n\n"
       "Usage: quillet delphi <COMMAND>\n" + more},
      {{"toolchain", "help", "ad"},
       "error: unrecognized subcommand 'ad'\n\n  tip: a similar subcommand exists: 'add'\n\n"
       "Usage: quillet toolchain <COMMAND>\n" + more},
      {{"which", "a", "b"}, "error: unexpected argument 'b' found\n\nUsage: quillet which [NAME]\n" + more},
      {{"toolchain", "list", "x"},
       "error: unexpected argument 'x' found\n\nUsage: quillet toolchain list [OPTIONS]\n" + more},
      {{"which", "-x"},
       "error: unexpected argument '-x' found\n\n  tip: to pass '-x' as a value, use '-- -x'\n\n"
       "Usage: quillet which [NAME]\n" + more},
      {{"which", "--hlp"},
       "error: unexpected argument '--hlp' found\n\n  tip: a similar argument exists: '--help'\n"
       "  tip: to pass '--hlp' as a value, use '-- --hlp'\n\nUsage: quillet which [NAME]\n" + more},
      {{"toolchain", "add", "managed", "n", "--chanel", "x"},
       "error: unexpected argument '--chanel' found\n\n  tip: a similar argument exists: '--channel'\n\n" +
           usage_managed + more},
      {{"toolchain", "add", "managed", "n", "--Channel", "x"},
       "error: unexpected argument '--Channel' found\n\n  tip: a similar argument exists: '--channel'\n\n" +
           usage_managed + more},
      {{"toolchain", "add", "managed", "n", "--chan", "x"},
       "error: unexpected argument '--chan' found\n\n  tip: some similar arguments exist: '--channel', '--command'\n\n" +
           usage_managed + more},
      {{"toolchain", "--list"},
       "error: unexpected argument '--list' found\n\n  tip: subcommand 'list' exists; to use it, remove the '--' "
       "before it\n\nUsage: quillet toolchain <COMMAND>\n" + more},
      {{"toolchain", "--", "list"},
       "error: unexpected argument 'list' found\n\n  tip: subcommand 'list' exists; to use it, remove the '--' "
       "before it\n\nUsage: quillet toolchain <COMMAND>\n" + more},
      {{"toolchain", "add", "managed", "n", "--version", "1", "--channel"},
       "error: a value is required for '--channel <CHANNEL>' but none was supplied\n" + more},
      {{"toolchain", "add", "managed", "n", "--channel", "--version", "1"},
       "error: a value is required for '--channel <CHANNEL>' but none was supplied\n" + more},
      {{"toolchain", "add", "managed", "n", "--arch"},
       "error: a value is required for '--arch <ARCH>' but none was supplied\n  [possible values: x64, arm64]\n" + more},
      {{"delphi", "resolve", "--version", "1", "-r"},
       "error: a value is required for '--reg-key <REG_KEY>' but none was supplied\n" + more},
      {{"toolchain", "add", "managed", "n", "--channel", "s", "--version", "1.0", "--arch", "X64"},
       "error: invalid value 'X64' for '--arch <ARCH>'\n  [possible values: x64, arm64]\n\n"
       "  tip: a similar value exists: 'x64'\n" + more},
      {{"toolchain", "add", "managed", "n", "--arch=arm"},
       "error: invalid value 'arm' for '--arch <ARCH>'\n  [possible values: x64, arm64]\n\n"
       "  tip: a similar value exists: 'arm64'\n" + more},
      {{"toolchain", "add", "managed", "n", "--arch", "x86"},
       "error: invalid value 'x86' for '--arch <ARCH>'\n  [possible values: x64, arm64]\n" + more},
      {{"toolchain", "add", "managed", "n", "--pinned=yes"},
       "error: unexpected value 'yes' for '--pinned' found; no more were expected\n\n" + usage_managed + more},
      {{"toolchain", "add", "managed", "n", "--channel", "a", "--channel", "b"},
       "error: the argument '--channel <CHANNEL>' cannot be used multiple times\n\n" + usage_managed + more},
      {{"toolchain", "add", "local", "n", "--default", "--path", "p", "--default"},
       "error: the argument '--default' cannot be used multiple times\n\n"
       "Usage: quillet toolchain add local [OPTIONS] --path <PATH> <NAME>\n" + more},
      {{"delphi", "resolve", "--version", "1", "-r", "a", "--reg-key", "b"},
       "error: the argument '--reg-key <REG_KEY>' cannot be used multiple times\n\n"
       "Usage: quillet delphi resolve [OPTIONS] --version <VERSION>\n" + more},
      {{"toolchain", "add", "managed"},
       "error: the following required arguments were not provided:\n  --channel <CHANNEL>\n  --version <VERSION>\n"
       "  <NAME>\n\n" + usage_managed + more},
      {{"toolchain", "add", "managed", "n", "--version", "1"},
       "error: the following required arguments were not provided:\n  --channel <CHANNEL>\n\n" + usage_managed + more},
      {{"toolchain", "remove"},
       "error: the following required arguments were not provided:\n  <NAME>\n\n"
       "Usage: quillet toolchain remove <NAME>\n" + more},
      {{"delphi", "resolve", "--arch", "x64"},
       "error: the following required arguments were not provided:\n  --version <VERSION>\n\n"
       "Usage: quillet delphi resolve [OPTIONS] --version <VERSION>\n" + more},
  };
  for (const auto& [args, text] : cases) expect_rejected(args, text);
}

// A value that is not UTF-8 would be saved into toolchains.json, which could then
// not be read again: every word of an own command must be text.
TEST(ParseCommandLine, WordsThatAreNotUtf8AreRejected) {
  const std::string bad = "caf\xe9";
  const std::string managed_usage =
      "Usage: quillet toolchain add managed [OPTIONS] --channel <CHANNEL> --version <VERSION> <NAME>\n";
  const std::string local_usage = "Usage: quillet toolchain add local [OPTIONS] --path <PATH> <NAME>\n";
  const std::string alias_usage = "Usage: quillet toolchain add alias [OPTIONS] --target <TARGET> <NAME>\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"toolchain", "add", "local", bad, "--path", "p"}, local_usage},
      {{"toolchain", "add", "local", "n", "--path", "/opt/" + bad}, local_usage},
      {{"toolchain", "add", "local", "n", "--path=/opt/" + bad}, local_usage},
      {{"toolchain", "add", "local", "n", "--path", "p", "--command", bad}, local_usage},
      {{"toolchain", "add", "alias", "n", "--target", bad}, alias_usage},
      {{"toolchain", "add", "managed", "n", "--channel", bad, "--version", "1"}, managed_usage},
      {{"toolchain", "add", "managed", "n", "--channel", "s", "--version", bad}, managed_usage},
      {{"toolchain", "add", "managed", "n", "--channel", "s", "--version", "1", "--arch", bad}, managed_usage},
      {{"toolchain", "add", "managed", "n", "--channel", "s", "--version", "1", "--command", bad}, managed_usage},
      {{"toolchain", "add", "managed", "n", "--channel", "s", "--version", "1", "--", bad}, managed_usage},
      // Bytes that only look like UTF-8: a lone continuation, an overlong form, a
      // surrogate, a sequence cut short.
      {{"toolchain", "add", "local", "\x80", "--path", "p"}, local_usage},
      {{"toolchain", "add", "local", "\xc0\xaf", "--path", "p"}, local_usage},
      {{"toolchain", "add", "local", "\xed\xa0\x80", "--path", "p"}, local_usage},
      {{"toolchain", "add", "local", "\xe2\x82", "--path", "p"}, local_usage},
      {{"toolchain", "remove", bad}, "Usage: quillet toolchain remove <NAME>\n"},
      {{"toolchain", "default", bad}, "Usage: quillet toolchain default [TOOLCHAIN]\n"},
      {{"which", bad}, "Usage: quillet which [NAME]\n"},
      {{"delphi", "resolve", "--version", "1", "--reg-key", bad},
       "Usage: quillet delphi resolve [OPTIONS] --version <VERSION>\n"},
      {{"toolchain", bad}, "Usage: quillet toolchain <COMMAND>\n"},
  };
  for (const auto& [args, usage] : cases) {
    expect_rejected(args, "error: invalid UTF-8 was detected in one or more arguments\n\n" + usage +
                              "\nFor more information, try '--help'.\n");
  }
  // Text beyond ASCII is fine.
  EXPECT_TRUE(std::holds_alternative<OwnCommand>(parse({"toolchain", "add", "local", "caf\xc3\xa9", "--path", "\xe2\x82\xac"})));
}

// The first rejection or help request in the words wins, as they are read.
TEST(ParseCommandLine, WordsAreReadInOrder) {
  auto help_first = parse({"toolchain", "add", "managed", "--help", "--bogus"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(help_first));
  EXPECT_EQ(std::get<ParseOutcome>(help_first).exit_code, 0);

  auto error_first = parse({"toolchain", "add", "managed", "--bogus", "--help"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(error_first));
  EXPECT_EQ(std::get<ParseOutcome>(error_first).exit_code, 2);

  // Help comes before the check for required arguments, which needs all words.
  auto help_last = parse({"delphi", "resolve", "--arch", "x64", "-h"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(help_last));
  EXPECT_EQ(std::get<ParseOutcome>(help_last).stream, platform::StdStream::Out);
}

}  // namespace
}  // namespace quillet::app
