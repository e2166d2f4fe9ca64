// The help pages of the program's own commands, as users see them.
#include <gtest/gtest.h>

#include "app/parse.h"

namespace quillet::app {
namespace {

using args::ParseOutcome;

// The arguments gain a full path in front, as a process receives them, so that the parser has to
// reduce it to `quillet` for the usage lines below. A request that parses into a command is
// recorded as a failure and gives a default outcome, because a function that returns a value
// cannot use the fatal ASSERT macros.
ParseOutcome outcome_of(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/quillet/bin/quillet");
  auto result = parse_own_command(args);
  // Asking for the alternative first matters: std::get on the wrong one would throw and end the
  // test without this message.
  if (!std::holds_alternative<ParseOutcome>(result)) {
    ADD_FAILURE() << "parsed instead of answering";
    return {};
  }
  return std::get<ParseOutcome>(std::move(result));
}

// A help page asked for: the text on the standard output stream, exit code 0.
std::string help_text(std::vector<std::string> args) {
  const ParseOutcome outcome = outcome_of(std::move(args));
  // These are EXPECT checks, so a wrong stream or exit code is reported and the caller still
  // compares the text.
  EXPECT_EQ(outcome.stream, platform::StdStream::Out);
  EXPECT_EQ(outcome.exit_code, 0);
  return outcome.text.plain();
}

// Pages are compared whole, so column widths, blank lines and the final newline all count. The
// text begins right after the opening parenthesis; a line break there would become part of the
// page. `add` is accepted as a command but is not listed here.
const char* const kToolchainPage = R"(Manage toolchains and channels

Usage: quillet toolchain <COMMAND>

Commands:
  default  Get or set the default toolchain
  list     List installed toolchains
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
)";

const char* const kToolchainAddPage = R"(Register or update a toolchain configuration

Usage: quillet toolchain add <COMMAND>

Commands:
  managed  Add a managed toolchain
  local    Add a local toolchain
  alias    Add an alias to another toolchain
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
)";

// The required options are spelled out in the usage line, while the optional ones are covered by
// `[OPTIONS]`. Text wraps at 100 columns: the first line of `--command` ends at column 99, and the
// word `root` would take it to 104, so it moves to the next line, indented to the description
// column.
const char* const kManagedPage = R"(Add a managed toolchain

Usage: quillet toolchain add managed [OPTIONS] --channel <CHANNEL> --version <VERSION> <NAME>

Arguments:
  <NAME>  Toolchain name

Options:
      --channel <CHANNEL>  Channel name (stable, insiders, etc.)
      --version <VERSION>  Full SemVer (e.g. 2026.1.0-insider.1031)
      --arch <ARCH>        Architecture of the toolchain [possible values: x64, arm64]
      --pinned             Pin the toolchain (prevent upgrades)
      --command <PATH>     Optional override for the CLI executable path, relative to the toolchain
                           root
      --default            Set as default toolchain
  -h, --help               Print help
)";

const char* const kDelphiPage = R"(Manage Delphi extensions

Usage: quillet delphi <COMMAND>

Commands:
  enable   Enable the Quillet extension for detected Delphi IDE installations
  disable  Disable the Quillet extension for detected Delphi IDE installations
  list     List detected Delphi IDE installations and Quillet status
  help     Print this message or the help of the given subcommand(s)

Options:
  -h, --help  Print help
)";

// This is the answer to `-h`: only the first sentence of the description, without its full stop,
// and a last line that points to `--help`.
const char* const kResolveShortPage = R"(Resolve and collect all effective environment variables for the target Delphi IDE

Usage: quillet delphi resolve [OPTIONS] --version <VERSION>

Options:
      --version <VERSION>  File Version of the `bds.exe`
      --arch <ARCH>        Arch of the IDE (x86 or x64) [default: x86]
  -r, --reg-key <REG_KEY>  Alternative registry key (same as `bds.exe -r` switch)
  -h, --help               Print help (see more with '--help')
)";

// This is the answer to `--help` and to `help resolve`. The list of variables is one wrapped
// paragraph with its dashes inside the lines, and it has to match in that form. The last line
// points back to `-h`.
const char* const kResolveLongPage = R"(Resolve and collect all effective environment variables for the target Delphi IDE.

The full path to the extension is provided via the `QUILLET_EXTENSION_PATH` environment variable.

The returned value is a string list of environment variables used by the Quillet loader when
communicating with the extension DLL.

Environment variables may originate from: - QUILLET_SHIM_PATH - QUILLET_CLI_PATH -
QUILLET_TOOLCHAIN_NAME - QUILLET_TOOLCHAIN_DIR - QUILLET_EXTENSION_PATH - Environment variables
defined in that alternative BDS registry root - Environment variables defined in the toolchain
configuration

Usage: quillet delphi resolve [OPTIONS] --version <VERSION>

Options:
      --version <VERSION>  File Version of the `bds.exe`
      --arch <ARCH>        Arch of the IDE (x86 or x64) [default: x86]
  -r, --reg-key <REG_KEY>  Alternative registry key (same as `bds.exe -r` switch)
  -h, --help               Print help (see a summary with '-h')
)";

// The help flag alone does not put `[OPTIONS]` into the usage line; compare the resolve pages,
// which have options of their own.
const char* const kWhichPage = R"(Print full path of the executable for the active toolchain

Usage: quillet which [NAME]

Arguments:
  [NAME]  Optional toolchain name to query

Options:
  -h, --help  Print help
)";

const char* const kDefaultPage = R"(Get or set the default toolchain

Usage: quillet toolchain default [TOOLCHAIN]

Arguments:
  [TOOLCHAIN]  The name of the toolchain to set as default

Options:
  -h, --help  Print help
)";

// The help command has no options, not even `-h`, so its page ends after the arguments.
const char* const kHelpOfHelpPage = R"(Print this message or the help of the given subcommand(s)

Usage: quillet toolchain help [COMMAND]...

Arguments:
  [COMMAND]...  Print help for the subcommand(s)
)";

// Aliases and the different forms of asking must lead to identical text: `tc help default` still
// shows `quillet toolchain default`, because the usage line carries the command's full name and
// not the alias typed.
TEST(HelpPages, EveryWayToAskGivesThePage) {
  struct Case {
    std::vector<std::vector<std::string>> requests;
    const char* page;
  };
  // Help wins over an incomplete command line: `delphi resolve -h` answers although the required
  // `--version` is absent, and `which name --help` answers after a positional argument. Only
  // resolve has separate short and long pages; for the others both flags share one.
  const Case cases[] = {
      {{{"toolchain", "-h"}, {"toolchain", "--help"}, {"tc", "--help"}, {"toolchain", "help"}}, kToolchainPage},
      {{{"toolchain", "add", "-h"}, {"toolchain", "add", "--help"}, {"toolchain", "help", "add"}}, kToolchainAddPage},
      {{{"toolchain", "add", "managed", "-h"},
        {"toolchain", "add", "managed", "--help"},
        {"toolchain", "help", "add", "managed"},
        {"toolchain", "add", "help", "managed"}},
       kManagedPage},
      {{{"delphi", "-h"}, {"delphi", "--help"}, {"delphi", "help"}}, kDelphiPage},
      {{{"delphi", "resolve", "-h"}, {"delphi", "resolve", "--version", "1", "-h"}}, kResolveShortPage},
      {{{"delphi", "resolve", "--help"}, {"delphi", "help", "resolve"}}, kResolveLongPage},
      {{{"which", "-h"}, {"which", "--help"}, {"which", "name", "--help"}}, kWhichPage},
      {{{"toolchain", "default", "--help"}, {"tc", "help", "default"}}, kDefaultPage},
      {{{"toolchain", "help", "help"}}, kHelpOfHelpPage},
  };
  for (const Case& c : cases) {
    for (const auto& request : c.requests) {
      // The trace adds the request to each failure, including those raised inside help_text, where
      // the table row is not visible.
      SCOPED_TRACE(::testing::PrintToString(request));
      EXPECT_EQ(help_text(request), c.page);
    }
  }
}

// Hidden commands are missing from the toolchain page above but have pages of their own.
TEST(HelpPages, HiddenCommandsHavePages) {
  EXPECT_EQ(help_text({"toolchain", "help", "gc"}),
            "Clean up unused toolchains\n\nUsage: quillet toolchain gc [OPTIONS]\n\nOptions:\n"
            "      --dry-run  List what would be deleted and why, and delete nothing\n"
            "  -h, --help     Print help\n");
  EXPECT_EQ(help_text({"toolchain", "show", "--help"}),
            "Show the installation and the active toolchain\n\nUsage: quillet toolchain show [OPTIONS]\n\nOptions:\n"
            "      --json  Print the output as one JSON document, for scripts\n"
            "  -h, --help  Print help\n");
  const std::string remove_page = help_text({"toolchain", "remove", "--help"});
  EXPECT_EQ(remove_page,
            "Remove a toolchain configuration\n\nUsage: quillet toolchain remove <NAME>\n\nArguments:\n"
            "  <NAME>  Toolchain name to remove\n\nOptions:\n  -h, --help  Print help\n");
  EXPECT_EQ(help_text({"toolchain", "help", "rm"}), remove_page);
}

// The texts are the same constants as for requested help, but a command that lacks its subcommand
// is a usage error: the page goes to the error stream with exit code 2, so a script does not take
// it for success. This is why outcome_of is used here and not help_text, which expects stream Out
// and code 0.
TEST(HelpPages, CommandGivenAloneShowsItsPageAsARejection) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"toolchain"}, kToolchainPage},
      {{"tc"}, kToolchainPage},
      {{"toolchain", "add"}, kToolchainAddPage},
      {{"delphi"}, kDelphiPage},
  };
  for (const auto& [args, page] : cases) {
    const ParseOutcome outcome = outcome_of(args);
    EXPECT_EQ(outcome.stream, platform::StdStream::Err);
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_EQ(outcome.text.plain(), page);
  }
}

// The usage line takes the last component of the program path and keeps its extension:
// `tools/quillet.exe` becomes `quillet.exe`.
TEST(HelpPages, UsageShowsTheProgramNameAsTyped) {
  auto result = parse_own_command({"tools/quillet.exe", "which", "-h"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
  EXPECT_NE(std::get<ParseOutcome>(result).text.plain().find("\nUsage: quillet.exe which [NAME]\n"), std::string::npos);

  // The second argument is one too many, so this is an error message and not a help page, yet its
  // usage line follows the same rule. The line breaks in the searched text make it match a whole
  // line.
  result = parse_own_command({"q", "which", "a", "b"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
  EXPECT_NE(std::get<ParseOutcome>(result).text.plain().find("\nUsage: q which [NAME]\n"), std::string::npos);
}

TEST(HelpPages, StylesAreOnlyInTheTerminalForm) {
  const ParseOutcome page = outcome_of({"which", "-h"});
  EXPECT_EQ(page.text.plain().find('\x1b'), std::string::npos);
  // In these sequences `1;4` is bold and underlined, `1` is bold and `0` resets. The placeholder
  // `[NAME]` comes after the reset and stays unstyled.
  EXPECT_NE(page.text.ansi().find("\x1b[1;4mUsage:\x1b[0m \x1b[1mquillet which\x1b[0m [NAME]"), std::string::npos);
  EXPECT_NE(page.text.ansi().find("\x1b[1;4mOptions:\x1b[0m\n  \x1b[1m-h, --help\x1b[0m  Print help"),
            std::string::npos);

  const ParseOutcome error = outcome_of({"which", "a", "b"});
  EXPECT_EQ(error.text.plain().find('\x1b'), std::string::npos);
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // check: the styled `error:` must open the message.
  EXPECT_EQ(error.text.ansi().rfind("\x1b[1;31merror:\x1b[0m unexpected argument 'b' found\n", 0), 0u);
}

}  // namespace
}  // namespace quillet::app
