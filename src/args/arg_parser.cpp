/*
 * Matches the words of a command line against a tree of command definitions and yields either the
 * values of the command reached or a finished text with a stream and exit code. Parser works level
 * by level: parse_level reads words until a subcommand name sends it down through enter, or until
 * they run out and finish_level checks and completes the result. The helpers return an outcome to
 * stop the parse and nothing to go on. reject needs command_ and path_ to agree, since it prints
 * the usage line from both.
 */
#include "args/arg_parser.h"

#include <algorithm>
#include <utility>

#include "args/help_page.h"
#include "platform/path.h"
#include "support/text.h"

namespace quillet::args {

namespace {

using platform::StdStream;

// A rejection before it is laid out.
struct Rejection {
  std::string message{};
  std::vector<std::string> extra_lines{};
  std::vector<std::string> tips{};
  // Off where the command line has the right shape and only a value is wrong or absent.
  bool with_usage = true;
};

std::string quoted_list(const std::vector<std::string>& items) {
  return items.empty() ? std::string() : "'" + join(items, "', '") + "'";
}

std::string possible_values_line(const ArgDef& arg) {
  return "  [possible values: " + join(arg.possible_values, ", ") + "]";
}

// The tip naming the candidates most like `typed` (Jaro similarity above 0.7), the
// most similar first; nothing when none is.
std::optional<std::string> similar_tip(std::string_view kind, std::string_view typed,
                                       const std::vector<std::string>& candidates, std::string_view prefix = "") {
  std::vector<std::pair<double, std::string>> scored;
  for (const std::string& candidate : candidates) {
    const double score = jaro_similarity(typed, candidate);
    if (score > 0.7) scored.emplace_back(score, std::string(prefix) + candidate);
  }
  if (scored.empty()) return std::nullopt;
  // The sort is stable, so entries with equal scores keep the order they have in `candidates`.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (scored.size() == 1) return "a similar " + std::string(kind) + " exists: '" + scored.front().second + "'";
  std::vector<std::string> names;
  for (auto& entry : scored) names.push_back(std::move(entry.second));
  return "some similar " + std::string(kind) + "s exist: " + quoted_list(names);
}

// Hidden subcommands and aliases are included, so a tip can name them too.
std::vector<std::string> subcommand_words(const CommandDef& command) {
  std::vector<std::string> words;
  for (const CommandDef& sub : command.subcommands) {
    words.push_back(sub.name);
    for (const CommandAlias& alias : sub.aliases) words.push_back(alias.name);
  }
  if (!command.subcommands.empty()) words.push_back("help");
  return words;
}

// The walk over the words of one command line.
class Parser {
 public:
  // With no words at all, or when path_file_name gives nothing, usage lines fall back to the
  // root's name. next_ starts at 1, so an empty `words` is never indexed by the parse loop.
  Parser(const CommandDef& root, const std::vector<std::string>& words)
      : words_(words),
        command_(&root),
        program_(words.empty() ? std::string() : platform::path_file_name(words.front())) {
    if (program_.empty()) program_ = root.name;
  }

  ParseResult run() {
    while (true) {
      std::optional<ParseOutcome> outcome = parse_level();
      if (outcome) return std::move(*outcome);
      if (!descending_) break;
      descending_ = false;
    }
    // `help` is told by its address, as a declared command could also be called "help". Its words
    // name commands and are answered with a page instead of a ParsedCommand.
    if (command_ == &help_command()) return answer_help_words();
    ParsedCommand parsed;
    parsed.path = std::move(path_);
    parsed.values = std::move(values_);
    parsed.lists = std::move(lists_);
    parsed.flags = std::move(flags_);
    return parsed;
  }

 private:
  // Reads the words of the current command up to its subcommand or the end. Returns
  // an outcome that ends the parse, or nothing when the command is done (descending_
  // tells whether a subcommand follows).
  std::optional<ParseOutcome> parse_level() {
    const std::vector<const ArgDef*> args = effective_args(*command_);
    for (const ArgDef* arg : args) {
      if (arg->form == ArgForm::Positional) positionals_.push_back(arg);
    }
    // Holds for this level only, but once it is set no subcommand is entered, so the level is also
    // the last. A second "--" is then an ordinary positional.
    bool escaped = false;
    while (next_ < words_.size()) {
      const std::string& word = words_[next_++];
      // Checked before the word is matched or quoted in a message. Words taken as option values
      // skip this loop, so occurrence repeats the check.
      if (!is_valid_utf8(word)) return reject_invalid_utf8();
      if (!escaped && word == "--") {
        escaped = true;
        continue;
      }
      if (!escaped && word.size() > 2 && word.starts_with("--")) {
        if (auto outcome = long_option(args, word)) return outcome;
        continue;
      }
      // A lone "-" is too short for this and is read as a subcommand name or positional.
      if (!escaped && word.size() > 1 && word[0] == '-') {
        if (auto outcome = short_options(args, word)) return outcome;
        continue;
      }
      if (const CommandDef* sub = escaped ? nullptr : find_subcommand(*command_, word)) {
        // The parent's required arguments must stand before the subcommand name, because enter
        // drops everything gathered so far.
        if (auto outcome = check_required()) return outcome;
        enter(*sub);
        return std::nullopt;
      }
      if (auto outcome = positional(word, escaped)) return outcome;
    }
    return finish_level();
  }

  // Starts the next level with nothing carried over: an option may be given again there, and the
  // parent's values do not reach the result. help_owner_ has to be set before command_ changes.
  void enter(const CommandDef& sub) {
    if (&sub == &help_command()) help_owner_ = command_;
    command_ = &sub;
    path_.push_back(sub.name);
    values_.clear();
    lists_.clear();
    flags_.clear();
    seen_.clear();
    positionals_.clear();
    next_positional_ = 0;
    descending_ = true;
  }

  bool positional_left() const { return next_positional_ < positionals_.size(); }

  std::optional<ParseOutcome> positional(const std::string& word, bool escaped) {
    if (positional_left()) {
      const ArgDef& arg = *positionals_[next_positional_];
      if (auto outcome = check_value(arg, word)) return outcome;
      // next_positional_ stays on a multiple positional, so it takes all positionals that follow
      // and one declared after it gets none.
      if (arg.multiple) {
        lists_[arg.id].push_back(word);
      } else {
        values_[arg.id] = word;
        ++next_positional_;
      }
      return std::nullopt;
    }
    // Without subcommands the word is simply one too many; otherwise it is taken for a misspelt
    // subcommand name.
    if (command_->subcommands.empty()) {
      return reject({.message = "unexpected argument '" + word + "' found"});
    }
    if (escaped && find_subcommand(*command_, word)) {
      return reject({.message = "unexpected argument '" + word + "' found",
                     .tips = {"subcommand '" + word + "' exists; to use it, remove the '--' before it"}});
    }
    Rejection rejection{.message = "unrecognized subcommand '" + word + "'"};
    if (auto tip = similar_tip("subcommand", word, subcommand_words(*command_))) rejection.tips.push_back(*tip);
    return reject(std::move(rejection));
  }

  // "--channel=beta" has its '=' at 9, so the name is the 7 characters from 2, "channel", and
  // `attached` is "beta". "--channel=" attaches an empty text, which differs from attaching none.
  std::optional<ParseOutcome> long_option(const std::vector<const ArgDef*>& args, const std::string& word) {
    const size_t equals = word.find('=');
    const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::optional<std::string> attached;
    if (equals != std::string::npos) attached = word.substr(equals + 1);

    for (const ArgDef* arg : args) {
      if (arg->form != ArgForm::Positional && !arg->long_name.empty() && arg->long_name == name) {
        return occurrence(*arg, std::move(attached));
      }
    }
    Rejection rejection{.message = "unexpected argument '" + word + "' found"};
    std::vector<std::string> long_names;
    for (const ArgDef* arg : args) {
      if (arg->form != ArgForm::Positional && !arg->long_name.empty()) long_names.push_back(arg->long_name);
    }
    if (auto tip = similar_tip("argument", name, long_names, "--")) rejection.tips.push_back(*tip);
    if (!attached && find_subcommand(*command_, name)) {
      rejection.tips.push_back("subcommand '" + name + "' exists; to use it, remove the '--' before it");
    }
    add_escape_tip(rejection, word);
    return reject(std::move(rejection));
  }

  // Walks a cluster letter by letter. With flags a and b and an option c, "-abcx" sets a and b and
  // gives c the value "x"; "-c=x" gives c the same value, and "-c" alone lets occurrence look at
  // the next word.
  std::optional<ParseOutcome> short_options(const std::vector<const ArgDef*>& args, const std::string& word) {
    for (size_t i = 1; i < word.size(); ++i) {
      const char letter = word[i];
      const ArgDef* found = nullptr;
      for (const ArgDef* arg : args) {
        if (arg->form != ArgForm::Positional && arg->short_name != '\0' && arg->short_name == letter) found = arg;
      }
      if (!found) {
        // Takes all bytes of a multi-byte letter, so that the message does not quote half a
        // character; the end of the word bounds it.
        const size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(letter)), word.size() - i);
        Rejection rejection{.message = "unexpected argument '-" + word.substr(i, length) + "' found"};
        add_escape_tip(rejection, word);
        return reject(std::move(rejection));
      }
      std::string rest = word.substr(i + 1);
      if (found->form == ArgForm::Flag) {
        if (!rest.starts_with('=')) {
          if (auto outcome = occurrence(*found, std::nullopt)) return outcome;
          continue;
        }
        return occurrence(*found, rest.substr(1));
      }
      if (rest.starts_with('=')) return occurrence(*found, rest.substr(1));
      return occurrence(*found, rest.empty() ? std::nullopt : std::optional<std::string>(std::move(rest)));
    }
    return std::nullopt;
  }

  void add_escape_tip(Rejection& rejection, const std::string& word) const {
    if (positional_left()) rejection.tips.push_back("to pass '" + word + "' as a value, use '-- " + word + "'");
  }

  // One occurrence of an option or flag, with the value attached to its word if any.
  std::optional<ParseOutcome> occurrence(const ArgDef& arg, std::optional<std::string> attached) {
    // Help ends the parse at once, before required arguments are checked. "--help=x" has a value
    // attached, passes this test by and is rejected below as a flag with a value.
    if (&arg == &help_flag_arg() && !attached) {
      return ParseOutcome{StdStream::Out, 0, help_page(*command_, command_path(), arg_word_is_long())};
    }
    if (&arg == &version_flag_arg() && !attached) {
      StyledText text;
      text.add(command_->name + " " + command_->version + "\n");
      return ParseOutcome{StdStream::Out, 0, std::move(text)};
    }
    // Recorded by address, and before the value is read, so a second occurrence is rejected
    // whatever its value.
    if (!seen_.insert(&arg).second) {
      return reject({.message = "the argument '" + arg_display(arg) + "' cannot be used multiple times"});
    }
    if (arg.form == ArgForm::Flag) {
      if (attached) {
        return reject({.message = "unexpected value '" + *attached + "' for '" + arg_display(arg) +
                                  "' found; no more were expected"});
      }
      flags_.insert(arg.id);
      return std::nullopt;
    }
    std::optional<std::string> value = std::move(attached);
    // A separate value may not start with '-' unless it is a lone "-"; others have to be attached,
    // as in "--name=-1". Any other next word is taken, even one that names a subcommand.
    if (!value && next_ < words_.size() && !looks_like_option(words_[next_])) {
      value = words_[next_++];
      if (!is_valid_utf8(*value)) return reject_invalid_utf8();
    }
    // An empty value is accepted where any text is allowed, but counts as missing where there is a
    // list to choose from.
    if (!value || (value->empty() && !arg.possible_values.empty())) {
      Rejection rejection{.message = "a value is required for '" + arg_display(arg) + "' but none was supplied",
                          .with_usage = false};
      if (!arg.possible_values.empty()) rejection.extra_lines.push_back(possible_values_line(arg));
      return reject(std::move(rejection));
    }
    if (auto outcome = check_value(arg, *value)) return outcome;
    values_[arg.id] = std::move(*value);
    return std::nullopt;
  }

  // Whether the word that was just read for an option was its long spelling.
  bool arg_word_is_long() const { return words_[next_ - 1].starts_with("--"); }

  static bool looks_like_option(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

  std::optional<ParseOutcome> check_value(const ArgDef& arg, const std::string& value) {
    if (arg.possible_values.empty() ||
        std::find(arg.possible_values.begin(), arg.possible_values.end(), value) != arg.possible_values.end()) {
      return std::nullopt;
    }
    Rejection rejection{.message = "invalid value '" + value + "' for '" + arg_display(arg) + "'",
                        .extra_lines = {possible_values_line(arg)},
                        .with_usage = false};
    if (auto tip = similar_tip("value", value, arg.possible_values)) rejection.tips.push_back(*tip);
    return reject(std::move(rejection));
  }

  std::optional<ParseOutcome> finish_level() {
    if (!command_->subcommands.empty()) {
      if (command_->help_when_empty && values_.empty() && lists_.empty() && flags_.empty()) {
        return ParseOutcome{StdStream::Err, 2, help_page(*command_, command_path(), false)};
      }
      if (command_->subcommand_required) {
        std::vector<std::string> names;
        for (const CommandDef& sub : command_->subcommands) {
          if (!sub.hidden) names.push_back(sub.name);
        }
        names.push_back("help");
        std::string list;
        for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
        return reject({.message = "'" + command_path() + "' requires a subcommand but one was not provided",
                       .extra_lines = {"  [subcommands: " + list + "]"}});
      }
    }
    if (auto outcome = check_required()) return outcome;
    // Defaults come last so that they cannot stand in for a required argument. Only the command
    // reached gets them, since enter does not fill them in.
    for (const ArgDef& arg : command_->args) {
      if (arg.default_value && !values_.count(arg.id)) values_[arg.id] = *arg.default_value;
    }
    return std::nullopt;
  }

  // The required arguments not given, in the order of the usage line.
  std::optional<ParseOutcome> check_required() {
    std::vector<std::string> missing;
    auto given = [&](const ArgDef& arg) { return values_.count(arg.id) || lists_.count(arg.id); };
    for (const ArgDef& arg : command_->args) {
      if (arg.form != ArgForm::Positional && arg.required && !given(arg)) missing.push_back("  " + arg_display(arg));
    }
    for (const ArgDef& arg : command_->args) {
      if (arg.form == ArgForm::Positional && arg.required && !given(arg)) missing.push_back("  " + arg_display(arg));
    }
    if (missing.empty()) return std::nullopt;
    return reject({.message = "the following required arguments were not provided:", .extra_lines = missing});
  }

  // `help` with command words: the long page of the command they name, relative to
  // the command that owns this `help`.
  ParseResult answer_help_words() {
    // enter pushed "help" itself, which must not show in the page's usage line. For `tool a help
    // b` the path goes from {a, help} to {a} and then to {a, b}.
    path_.pop_back();
    const CommandDef* target = help_owner_;
    // The key is the id of help_command's only argument. With no words the list is empty and the
    // owner's own page is shown.
    for (const std::string& word : lists_["command"]) {
      const CommandDef* sub = find_subcommand(*target, word);
      if (!sub) {
        // reject draws the usage line from command_, which is still `help` here; path_ already
        // stops at `target`.
        command_ = target;
        Rejection rejection{.message = "unrecognized subcommand '" + word + "'"};
        if (auto tip = similar_tip("subcommand", word, subcommand_words(*target))) rejection.tips.push_back(*tip);
        return reject(std::move(rejection));
      }
      target = sub;
      path_.push_back(sub->name);
    }
    return ParseOutcome{StdStream::Out, 0, help_page(*target, command_path(), true)};
  }

  std::string command_path() const {
    std::string text = program_;
    for (const std::string& name : path_) text += " " + name;
    return text;
  }

  // Every word ends up as text: in messages, in toolchains.json (which must stay
  // readable), in the registry.
  ParseOutcome reject_invalid_utf8() const {
    return reject({.message = "invalid UTF-8 was detected in one or more arguments"});
  }

  ParseOutcome reject(Rejection rejection) const {
    StyledText text;
    text.add("error:", Style::Error);
    text.add(" " + rejection.message + "\n");
    for (const std::string& line : rejection.extra_lines) text.add(line + "\n");
    if (!rejection.tips.empty()) text.add("\n");
    for (const std::string& tip : rejection.tips) text.add("  tip: " + tip + "\n");
    if (rejection.with_usage) {
      text.add("\n");
      text.add("Usage:", Style::Heading);
      text.add(" ");
      add_usage(text, *command_, command_path());
      text.add("\n");
    }
    text.add("\nFor more information, try '");
    text.add("--help", Style::Literal);
    text.add("'.\n");
    return ParseOutcome{StdStream::Err, 2, std::move(text)};
  }

  // A reference: the words must outlive the parser, which parse_arguments makes and uses within
  // one call.
  const std::vector<std::string>& words_;
  size_t next_ = 1;
  const CommandDef* command_;
  // Set by enter on the way into `help`, before answer_help_words reads it.
  const CommandDef* help_owner_ = nullptr;
  std::string program_;  // as typed, for usage lines
  std::vector<std::string> path_;
  bool descending_ = false;

  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> lists_;
  std::set<std::string> flags_;
  std::set<const ArgDef*> seen_;
  std::vector<const ArgDef*> positionals_;
  size_t next_positional_ = 0;
};

}  // namespace

std::optional<std::string> ParsedCommand::value(const std::string& id) const {
  const auto it = values.find(id);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

ParseResult parse_arguments(const CommandDef& root, const std::vector<std::string>& words) {
  return Parser(root, words).run();
}

StyledText render_help(const CommandDef& root, std::string_view program, const std::vector<std::string>& path,
                       bool long_page) {
  const CommandDef* command = &root;
  std::string command_path(program);
  for (const std::string& name : path) {
    command = find_subcommand(*command, name);
    // An unknown name gives an empty text instead of an error.
    if (!command) return StyledText{};
    command_path += " " + command->name;
  }
  return help_page(*command, command_path, long_page);
}

// Shared letters count only when they lie near each other, and those out of order cost half a
// match each. For "stabel" and "stable" all 6 match, 2 are out of order, and the result is (6/6 +
// 6/6 + (6 - 1)/6) / 3, about 0.94. Bytes are compared, not characters.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Half the longer length less one: 2 for a length of 6. The test keeps the unsigned value from
  // wrapping for a length of 1.
  const size_t window = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> a_matched(a.size()), b_matched(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t from = i > window ? i - window : 0;
    const size_t to = std::min(b.size(), i + window + 1);
    for (size_t j = from; j < to; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Pairs the matched bytes of both texts in order. Both sides have the same number of them, so
    // j finds its partner before the end of b.
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace quillet::args
