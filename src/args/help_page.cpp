/*
 * Lays out help pages and usage lines as styled text. help_page writes the about text, the usage
 * line and then up to three sections, for which it turns subcommands and arguments into Row
 * values; add_section lines those up in two columns and wraps the right one with wrap_text.
 * add_usage also serves the parser, which puts the same usage line into its rejections.
 */
#include "args/help_page.h"

#include <algorithm>

#include "support/text.h"

namespace quillet::args {

namespace {

// One line of a help section: "  " lead literal placeholder, padded, then help.
struct Row {
  std::string lead{};         // alignment for options without a short name
  std::string literal{};      // what is typed as is: a command or option name
  std::string placeholder{};  // a value name
  std::string help{};

  size_t width() const { return count_scalar_values(lead + literal + placeholder); }
};

std::string help_with_facts(const ArgDef& arg) {
  std::string help = arg.help;
  auto append = [&](const std::string& fact) {
    if (!help.empty()) help += ' ';
    help += fact;
  };
  if (arg.default_value) append("[default: " + *arg.default_value + "]");
  if (!arg.possible_values.empty()) append("[possible values: " + join(arg.possible_values, ", ") + "]");
  return help;
}

// Without a long_about the short and long pages are the same, so the text then points to no other
// form.
std::string help_flag_text(const CommandDef& command, bool long_page) {
  if (command.long_about.empty()) return help_flag_arg().help;
  return long_page ? "Print help (see a summary with '-h')" : "Print help (see more with '--help')";
}

Row option_row(const ArgDef& arg, std::string help) {
  Row row;
  if (arg.short_name != '\0') {
    row.literal = std::string{'-', arg.short_name};
    if (!arg.long_name.empty()) row.literal += ", --" + arg.long_name;
  } else {
    // Four spaces, the width of "-h, ", so that long names line up in one column.
    row.lead = "    ";
    row.literal = "--" + arg.long_name;
  }
  if (arg.form == ArgForm::Option) row.placeholder = " <" + arg.value_name + ">";
  row.help = std::move(help);
  return row;
}

void add_section(StyledText& out, std::string_view heading, const std::vector<Row>& rows) {
  if (rows.empty()) return;
  size_t width = 0;
  for (const Row& row : rows) width = std::max(width, row.width());
  // Two spaces of indent, the widest row, and two spaces of gap. With "-h, --help" as the widest,
  // 10 characters, the help starts after 14 columns, and a row of width 4 is padded with 10 - 4 +
  // 2 = 8 spaces.
  const size_t help_column = 2 + width + 2;
  // The comparison keeps the unsigned subtraction from wrapping round. At a width of 1, wrap_text
  // puts one word on each line.
  const size_t help_width = kHelpWidth > help_column ? kHelpWidth - help_column : 1;

  out.add("\n");
  out.add(std::string(heading) + ":", Style::Heading);
  out.add("\n");
  for (const Row& row : rows) {
    out.add("  " + row.lead);
    out.add(row.literal, Style::Literal);
    out.add(row.placeholder);
    if (!row.help.empty()) {
      out.add(std::string(width - row.width() + 2, ' '));
      const std::vector<std::string> lines = wrap_text(row.help, help_width);
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out.add("\n" + std::string(help_column, ' '));
        out.add(lines[i]);
      }
    }
    out.add("\n");
  }
}

}  // namespace

// Fills each line with as many words as fit. With a width of 7, "one two three" gives "one two" (3
// + 1 + 3 = 7 still fits) and "three". Line breaks in the text are kept, and an empty text gives
// one empty line.
std::vector<std::string> wrap_text(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view paragraph = text.substr(start, end - start);
    std::string line;
    size_t line_width = 0;
    size_t pos = 0;
    // The `<=` lets the loop run once for an empty paragraph and once more for the empty word
    // after a trailing space.
    while (pos <= paragraph.size()) {
      const size_t space = std::min(paragraph.find(' ', pos), paragraph.size());
      const std::string_view word = paragraph.substr(pos, space - pos);
      const size_t word_width = count_scalar_values(word);
      // A word wider than `width` is not split: it gets a line of its own, and the test of
      // line_width keeps an empty line from being pushed before it.
      if (line_width > 0 && line_width + 1 + word_width > width) {
        lines.push_back(std::move(line));
        // A moved-from string has no specified content, so it is cleared before reuse.
        line.clear();
        line_width = 0;
      } else if (pos > 0) {
        line += ' ';
        line_width += 1;
      }
      line += word;
      line_width += word_width;
      pos = space + 1;
    }
    lines.push_back(std::move(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

void add_usage(StyledText& out, const CommandDef& command, std::string_view command_path) {
  out.add(command_path, Style::Literal);
  std::vector<std::string> parts;
  // Only declared arguments count here, so the implicit help and version flags alone do not bring
  // up [OPTIONS].
  const bool has_optional_option = std::any_of(command.args.begin(), command.args.end(), [](const ArgDef& arg) {
    return arg.form != ArgForm::Positional && !arg.required;
  });
  if (has_optional_option) parts.push_back("[OPTIONS]");
  for (const ArgDef& arg : command.args) {
    if (arg.form != ArgForm::Positional && arg.required) parts.push_back(arg_display(arg));
  }
  for (const ArgDef& arg : command.args) {
    if (arg.form == ArgForm::Positional) parts.push_back(arg_display(arg));
  }
  if (!command.subcommands.empty()) parts.push_back(command.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  for (const std::string& part : parts) out.add(" " + part);
}

StyledText help_page(const CommandDef& command, std::string_view command_path, bool long_page) {
  StyledText out;
  const std::string& about = long_page && !command.long_about.empty() ? command.long_about : command.about;
  if (!about.empty()) {
    out.add(join(wrap_text(about, kHelpWidth), "\n"));
    out.add("\n\n");
  }
  out.add("Usage:", Style::Heading);
  out.add(" ");
  add_usage(out, command, command_path);
  out.add("\n");

  std::vector<Row> commands;
  for (const CommandDef& sub : command.subcommands) {
    if (sub.hidden) continue;
    std::string help = sub.about;
    std::vector<std::string> visible;
    for (const CommandAlias& alias : sub.aliases) {
      if (alias.visible) visible.push_back(alias.name);
    }
    if (!visible.empty()) help += " [aliases: " + join(visible, ", ") + "]";
    commands.push_back(Row{.literal = sub.name, .help = std::move(help)});
  }
  // Asks command.subcommands and not `commands`, so the help row appears even when every
  // subcommand is hidden.
  if (!command.subcommands.empty()) commands.push_back(Row{.literal = "help", .help = help_command().about});
  add_section(out, "Commands", commands);

  std::vector<Row> arguments;
  for (const ArgDef& arg : command.args) {
    if (arg.form == ArgForm::Positional) arguments.push_back(Row{.placeholder = arg_display(arg), .help = help_with_facts(arg)});
  }
  add_section(out, "Arguments", arguments);

  std::vector<Row> options;
  for (const ArgDef& arg : command.args) {
    if (arg.form != ArgForm::Positional) options.push_back(option_row(arg, help_with_facts(arg)));
  }
  if (command.help_flag) options.push_back(option_row(help_flag_arg(), help_flag_text(command, long_page)));
  if (!command.version.empty()) options.push_back(option_row(version_flag_arg(), version_flag_arg().help));
  add_section(out, "Options", options);
  return out;
}

}  // namespace quillet::args
