// Completion scripts come from the command tree alone: what a tree declares is what
// each shell's script completes, a command added to the program's table included.
#include "args/completion.h"

#include <gtest/gtest.h>

#include <functional>

#include "app/command_table.h"

namespace quillet::args {
namespace {

using Kind = CompletionValue::Kind;

const CompletionSetup kSetup{.program_names = {"tool", "tool.exe"},
                             .script_command = {"completions"},
                             .list_command = {"words"},
                             .first_word_prefix = '+',
                             .first_word_list = "names",
                             .other_first_words_go_elsewhere = false};

// A tree with each kind of thing a completion reads: a hidden group, aliases seen
// and unseen, an option of fixed values, one from a list, one of files, a short
// option, a flag and a positional that takes the rest.
CommandDef fake_tree() {
  CommandDef leaf{.name = "frob", .about = "Frobnicate"};
  leaf.aliases = {{.name = "fr", .visible = true}, {.name = "f", .visible = false}};
  leaf.args.push_back(ArgDef{.id = "mode", .form = ArgForm::Option, .long_name = "mode", .short_name = 'm',
                             .value_name = "MODE", .possible_values = {"fast", "slow"}});
  leaf.args.push_back(ArgDef{.id = "who", .form = ArgForm::Option, .long_name = "who", .value_name = "NAME",
                             .value_list = "names"});
  leaf.args.push_back(ArgDef{.id = "dry", .form = ArgForm::Flag, .long_name = "dry"});
  leaf.args.push_back(ArgDef{.id = "from", .form = ArgForm::Positional, .value_name = "DIR", .completes_paths = true});
  leaf.args.push_back(ArgDef{.id = "rest", .form = ArgForm::Positional, .value_name = "WORD", .multiple = true});
  CommandDef group{.name = "secret", .hidden = true, .subcommand_required = true};
  group.subcommands.push_back(std::move(leaf));
  CommandDef root{.name = "tool", .subcommand_required = true, .version = "1.0"};
  root.subcommands.push_back(std::move(group));
  return root;
}

TEST(Completion, TheModelHoldsWhatTheTreeDeclares) {
  const CompletionValue none{};
  const std::vector<CompletionOption> help{{"-h", false, none}, {"--help", false, none}};
  std::vector<CompletionOption> frob_options{
      {"-m", true, {Kind::words, {"fast", "slow"}, ""}}, {"--mode", true, {Kind::words, {"fast", "slow"}, ""}},
      {"--who", true, {Kind::list, {}, "names"}},        {"--dry", false, none}};
  frob_options.insert(frob_options.end(), help.begin(), help.end());
  const std::vector<CompletionCommand> expected{
      {.path = "",
       .offered = {"secret"},
       .entered = {{"secret", "secret"}},
       .options = {help[0], help[1], {"-V", false, none}, {"--version", false, none}}},
      {.path = "secret",
       .offered = {"frob", "fr"},
       .entered = {{"frob", "frob"}, {"fr", "frob"}, {"f", "frob"}},
       .options = help},
      {.path = "secret frob",
       .options = frob_options,
       .positionals = {{Kind::paths, {}, ""}, none},
       .last_positional_repeats = true},
  };
  EXPECT_EQ(completion_commands(fake_tree(), kSetup), expected);

  // A root whose other first words go elsewhere never reads its own options.
  CompletionSetup forwarding = kSetup;
  forwarding.other_first_words_go_elsewhere = true;
  EXPECT_TRUE(completion_commands(fake_tree(), forwarding).front().options.empty());
}

// Each command's entry in every script, as each shell writes its data.
TEST(Completion, EveryShellsScriptHoldsEachCommandsEntry) {
  const struct {
    Shell shell;
    std::vector<std::string> lines;
  } cases[] = {
      {Shell::bash,
       {"    'secret frob')\n", "      _quillet_opt='-m=:fast,slow --mode=:fast,slow --who=@names --dry -h --help'\n",
        "      _quillet_pos='/ -'\n", "      _quillet_rest=2\n", "      _quillet_enter='frob=frob fr=frob f=frob'\n",
        "\"$_quillet_program\" words \"${form#@}\"", "local first_prefix='+' first_form='@names' elsewhere='0'",
        "complete -F _quillet tool tool.exe\n", "#   source <(tool completions bash)\n"}},
      {Shell::zsh,
       {"    'secret frob')\n", "      _quillet_pos='/ -'\n", "$_quillet_program words ${form#@}",
        "compdef _quillet tool tool.exe\n", "#   source <(tool completions zsh)\n"}},
      {Shell::fish,
       {"        case 'secret frob'\n", "            set -g __quillet_opt -m=:fast,slow --mode=:fast,slow --who=@names "
                                     "--dry -h --help\n",
        "            set -g __quillet_pos / -\n", "            set -g __quillet_rest 2\n",
        "$__quillet_program words (string sub", "for name in tool tool.exe\n", "#   tool completions fish | source\n"}},
      {Shell::powershell,
       {"            'secret frob' { return @{ Sub = ''; Enter = ''; Opt = '-m=:fast,slow --mode=:fast,slow "
        "--who=@names --dry -h --help'; Pos = '/ -'; Rest = 2 } }\n",
        "& $program words $list 2>$null", "-CommandName 'tool', 'tool.exe' -ScriptBlock {\n",
        "#   tool completions powershell | Out-String | Invoke-Expression\n"}},
  };
  for (const auto& c : cases) {
    const std::string script = completion_script(c.shell, fake_tree(), kSetup);
    for (const std::string& line : c.lines) {
      EXPECT_NE(script.find(line), std::string::npos) << "shell " << static_cast<int>(c.shell) << " lacks " << line;
    }
  }
}

// The program's own table: a command added to it is completed by every shell with
// nothing else changed, and every word of the table may stand unquoted in a script.
TEST(Completion, ACommandAddedToTheProgramsTableIsCompletedByEveryShell) {
  CommandDef tree = app::build_command_tree();
  CommandDef added{.name = "frobnicate", .hidden = true};
  added.args.push_back(ArgDef{.id = "wibble", .form = ArgForm::Option, .long_name = "wibble", .value_name = "W",
                              .value_list = "toolchains"});
  for (CommandDef& command : tree.subcommands) {
    if (command.name == "toolchain") command.subcommands.push_back(added);
  }
  for (const std::string& name : shell_names()) {
    const Shell shell = *shell_from_name(name);
    const std::string before = completion_script(shell, app::build_command_tree(), kSetup);
    const std::string after = completion_script(shell, tree, kSetup);
    EXPECT_EQ(before.find("frobnicate"), std::string::npos) << name;
    EXPECT_NE(after.find("toolchain frobnicate"), std::string::npos) << name;
    EXPECT_NE(after.find("--wibble=@toolchains"), std::string::npos) << name;
  }

  std::function<void(const CommandDef&)> check_words = [&](const CommandDef& command) {
    EXPECT_TRUE(is_plain_word(command.name)) << command.name;
    for (const CommandAlias& alias : command.aliases) EXPECT_TRUE(is_plain_word(alias.name)) << alias.name;
    for (const ArgDef& arg : command.args) {
      if (!arg.long_name.empty()) {
        EXPECT_TRUE(is_plain_word(arg.long_name)) << arg.long_name;
      }
      for (const std::string& value : arg.possible_values) EXPECT_TRUE(is_plain_word(value)) << value;
      if (!arg.value_list.empty()) {
        EXPECT_TRUE(is_plain_word(arg.value_list)) << arg.value_list;
      }
    }
    for (const CommandDef& sub : command.subcommands) check_words(sub);
  };
  check_words(app::build_command_tree());
  for (const char* word : {"a-b_c.1", "x64", "--json", "1.0+b"}) EXPECT_TRUE(is_plain_word(word)) << word;
  for (const char* word : {"", "a b", "a'b", "a=b", "a,b", "a:b", "$x", "ü"}) {
    EXPECT_FALSE(is_plain_word(word)) << word;
  }
}

}  // namespace
}  // namespace quillet::args
