/*
 * Turns a list of words into a command, its action and its record, or into a text and an exit
 * code. parse_own_command runs the parser over the command tree, looks up the action by the
 * matched path and lets it build the record. parse_command_line does the same but passes a help
 * page or rejection to finish_with, which writes it and then ends the process.
 */
#include "app/parse.h"

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace quillet::app {

namespace {

bool colour_allowed(platform::StdStream stream) {
  if (!platform::is_terminal(stream)) return false;
  const std::optional<std::string> no_colour = platform::environment_variable("NO_COLOR");
  // NO_COLOR set to an empty value counts as not set, so colour stays on.
  return !no_colour || no_colour->empty();
}

// A help page or parse error that cannot be written changes nothing: the exit code
// stays the outcome's, so the write's result is dropped.
void write_outcome(const args::ParseOutcome& outcome) {
  const args::StyledText& text = outcome.text;
  if (colour_allowed(outcome.stream)) {
    const platform::EscapeSequences escapes(outcome.stream);
    if (escapes.enabled()) {
      platform::write_stream_ignoring_failure(outcome.stream, text.ansi());
      return;
    }
  }
  platform::write_stream_ignoring_failure(outcome.stream, text.plain());
}

}  // namespace

std::variant<OwnCommand, args::ParseOutcome> parse_own_command(const std::vector<std::string>& words) {
  args::ParseResult result = args::parse_arguments(build_command_tree(), words);
  if (auto* outcome = std::get_if<args::ParseOutcome>(&result)) return std::move(*outcome);
  const args::ParsedCommand& parsed = std::get<args::ParsedCommand>(result);
  OwnCommand command{parsed.path, find_action(parsed.path), Record()};
  if (command.action != nullptr) command.record = command.action->build(parsed);
  return command;
}

void finish_with(const args::ParseOutcome& outcome) {
  write_outcome(outcome);
  platform::exit_process(static_cast<uint32_t>(outcome.exit_code));
}

OwnCommand parse_command_line(const std::vector<std::string>& words) {
  std::variant<OwnCommand, args::ParseOutcome> result = parse_own_command(words);
  // finish_with does not return, so the std::get below runs only when the result holds an
  // OwnCommand.
  if (auto* outcome = std::get_if<args::ParseOutcome>(&result)) finish_with(*outcome);
  return std::get<OwnCommand>(std::move(result));
}

}  // namespace quillet::app
