#include "cli/parse.h"

#include "cli/command_tree.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace quillet::cli {

namespace {

// The parser has already insisted on every required argument.
std::string required(const ParsedCommand& parsed, const std::string& id) { return parsed.value(id).value_or(""); }

AddCommand add_command(const std::string& kind, const ParsedCommand& p) {
  if (kind == "managed") {
    std::optional<config::Arch> arch;
    if (auto text = p.value("arch")) arch = config::arch_from_text(*text);
    return {AddCommand::Managed{required(p, "name"), required(p, "channel"), required(p, "version"), arch,
                                p.flag("pinned"), p.value("command"), p.flag("default")}};
  }
  if (kind == "local") {
    return {AddCommand::Local{required(p, "name"), required(p, "path"), p.value("command"), p.flag("default")}};
  }
  return {AddCommand::Alias{required(p, "name"), required(p, "target"), p.value("command"), p.flag("default")}};
}

ToolchainCommand toolchain_command(const ParsedCommand& p) {
  const std::string& word = p.path.at(1);
  if (word == "add") return {ToolchainCommand::Add{add_command(p.path.at(2), p)}};
  if (word == "remove") return {ToolchainCommand::Remove{required(p, "name")}};
  if (word == "default") return {ToolchainCommand::Default{p.value("name")}};
  if (word == "list") return {ToolchainCommand::List{}};
  return {ToolchainCommand::Gc{}};
}

DelphiCommand delphi_command(const ParsedCommand& p) {
  const std::string& word = p.path.at(1);
  if (word == "enable") return {DelphiCommand::Enable{}};
  if (word == "disable") return {DelphiCommand::Disable{}};
  if (word == "list") return {DelphiCommand::List{}};
  return {DelphiCommand::Resolve{required(p, "version"), required(p, "arch"), p.value("reg_key")}};
}

ShimCli record_from(const ParsedCommand& p) {
  const std::string& word = p.path.at(0);
  if (word == "toolchain") return {ShimCommand{ShimCommand::Toolchain{toolchain_command(p)}}};
  if (word == "which") return {ShimCommand{ShimCommand::Which{p.value("name")}}};
  return {ShimCommand{ShimCommand::Delphi{delphi_command(p)}}};
}

bool colour_allowed(platform::StdStream stream) {
  if (!platform::is_terminal(stream)) return false;
  const std::optional<std::string> no_colour = platform::environment_variable("NO_COLOR");
  return !no_colour || no_colour->empty();
}

// A help page or parse error that cannot be written changes nothing: the exit code
// stays the outcome's, so the write's result is dropped.
void write_outcome(const ParseOutcome& outcome) {
  const StyledText& text = outcome.text;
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

std::variant<ShimCli, ParseOutcome> parse_own_command(const std::vector<std::string>& words) {
  ParseResult result = parse_arguments(build_command_tree(), words);
  if (auto* outcome = std::get_if<ParseOutcome>(&result)) return std::move(*outcome);
  return record_from(std::get<ParsedCommand>(result));
}

void finish_with(const ParseOutcome& outcome) {
  write_outcome(outcome);
  platform::exit_process(static_cast<uint32_t>(outcome.exit_code));
}

ShimCli parse_command_line(const std::vector<std::string>& words) {
  std::variant<ShimCli, ParseOutcome> result = parse_own_command(words);
  if (auto* outcome = std::get_if<ParseOutcome>(&result)) finish_with(*outcome);
  return std::get<ShimCli>(std::move(result));
}

}  // namespace quillet::cli
