// The parser engine on its own: the parts the program's command tree does not reach.
#include "args/arg_parser.h"

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "args/help_page.h"
#include "version.h"

namespace quillet::args {
namespace {

TEST(Jaro, KnownValues) {
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944, 0.001);
  EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.767, 0.001);
  EXPECT_NEAR(jaro_similarity("lst", "list"), 0.917, 0.001);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "abc"), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("abc", "xyz"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", "abc"), 0.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("a", "b"), 0.0);
}

TEST(WrapText, BreaksAtSpacesAndKeepsLineBreaks) {
  EXPECT_EQ(wrap_text("aa bb cc", 5), (std::vector<std::string>{"aa bb", "cc"}));
  EXPECT_EQ(wrap_text("aa bb cc", 8), (std::vector<std::string>{"aa bb cc"}));
  EXPECT_EQ(wrap_text("averylongword x", 4), (std::vector<std::string>{"averylongword", "x"}));
  EXPECT_EQ(wrap_text("a\n\nb", 10), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(wrap_text("äö üß", 2), (std::vector<std::string>{"äö", "üß"}));
}

// A tree with what the program's own does not use: a command that requires a
// subcommand without showing help, a short flag, a multiple positional.
CommandDef sample_tree() {
  CommandDef leaf{.name = "leaf", .about = "A leaf"};
  leaf.args.push_back(ArgDef{.id = "quiet", .form = ArgForm::Flag, .long_name = "quiet", .short_name = 'q', .help = "Less"});
  leaf.args.push_back(ArgDef{.id = "level", .form = ArgForm::Option, .short_name = 'l', .value_name = "N", .help = "Level"});
  leaf.args.push_back(ArgDef{.id = "files", .form = ArgForm::Positional, .value_name = "FILE", .multiple = true, .help = "Files"});
  CommandDef root{.name = "tool", .subcommand_required = true, .version = "1.2.3"};
  root.subcommands.push_back(std::move(leaf));
  return root;
}

std::string rejection_text(const ParseResult& result) {
  if (!std::holds_alternative<ParseOutcome>(result)) return "<parsed>";
  return std::get<ParseOutcome>(result).text.plain();
}

TEST(ArgParser, MissingSubcommandWithoutHelpWhenEmpty) {
  EXPECT_EQ(rejection_text(parse_arguments(sample_tree(), {"tool"})),
            "error: 'tool' requires a subcommand but one was not provided\n  [subcommands: leaf, help]\n\n"
            "Usage: tool <COMMAND>\n\nFor more information, try '--help'.\n");
}

TEST(ArgParser, ShortFlagsClusterAndMultiplePositionalsCollect) {
  const ParseResult result = parse_arguments(sample_tree(), {"tool", "leaf", "a", "-ql3", "b", "--", "-c"});
  ASSERT_TRUE(std::holds_alternative<ParsedCommand>(result)) << rejection_text(result);
  const ParsedCommand& parsed = std::get<ParsedCommand>(result);
  EXPECT_EQ(parsed.path, std::vector<std::string>{"leaf"});
  EXPECT_TRUE(parsed.flag("quiet"));
  EXPECT_EQ(parsed.value("level"), "3");
  EXPECT_EQ(parsed.lists.at("files"), (std::vector<std::string>{"a", "b", "-c"}));

  EXPECT_EQ(rejection_text(parse_arguments(sample_tree(), {"tool", "leaf", "-qx"})),
            "error: unexpected argument '-x' found\n\n  tip: to pass '-qx' as a value, use '-- -qx'\n\n"
            "Usage: tool leaf [OPTIONS] [FILE]...\n\nFor more information, try '--help'.\n");
  EXPECT_EQ(rejection_text(parse_arguments(sample_tree(), {"tool", "leaf", "-q=on"})),
            "error: unexpected value 'on' for '--quiet' found; no more were expected\n\n"
            "Usage: tool leaf [OPTIONS] [FILE]...\n\nFor more information, try '--help'.\n");
}

TEST(ArgParser, VersionOnlyWhereDeclared) {
  ParseResult result = parse_arguments(sample_tree(), {"tool", "-V"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
  EXPECT_EQ(std::get<ParseOutcome>(result).stream, platform::StdStream::Out);
  EXPECT_EQ(std::get<ParseOutcome>(result).exit_code, 0);
  EXPECT_EQ(std::get<ParseOutcome>(result).text.plain(), "tool 1.2.3\n");

  EXPECT_EQ(rejection_text(parse_arguments(sample_tree(), {"tool", "leaf", "--version"})).substr(0, 41),
            "error: unexpected argument '--version' fo");
}

// The program's -V answer carries the version the build stamps everywhere else
// (quillet.exe's resources, the release archives).
TEST(ArgParser, VersionOfTheProgramComesFromTheBuild) {
  ParseResult result = parse_arguments(app::build_command_tree(), {"quillet", "-V"});
  ASSERT_TRUE(std::holds_alternative<ParseOutcome>(result));
  EXPECT_EQ(std::get<ParseOutcome>(result).text.plain(), std::string("quillet ") + kVersion + "\n");
}

TEST(ArgParser, RootPageOfTheProgram) {
  EXPECT_EQ(render_help(app::build_command_tree(), "quillet", {}, false).plain(),
            "Usage: quillet <COMMAND>\n\n"
            "Commands:\n"
            "  toolchain  Manage toolchains and channels\n"
            "  which      Print full path of the executable for the active toolchain\n"
            "  delphi     Manage Delphi extensions\n"
            "  help       Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -h, --help     Print help\n"
            "  -V, --version  Print version\n");
}

}  // namespace
}  // namespace quillet::args
