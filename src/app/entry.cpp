#include "app/entry.h"

#include <new>
#include <stdexcept>

#include "app/command_words.h"
#include "app/installation_root.h"
#include "commands/forward.h"
#include "commands/self_update.h"
#include "platform/console.h"
#include "platform/process.h"

namespace quillet::app {

namespace {

// An exit-code-only outcome ends with its code and no report. Otherwise exit code 1
// whether or not the report gets through: a report that cannot be written has
// nowhere else to go. A reader that went away gets no report at all: on
// POSIX SIGPIPE has already ended the program silently, and Windows, which has no
// such signal, ends the same way with this program's code for a failed command.
int report(const Error& error) {
  if (error.exit_code()) return *error.exit_code();
  if (platform::is_closed_stream(error)) return 1;
  platform::write_stream_ignoring_failure(platform::StdStream::Err, format_report(error));
  return 1;
}

}  // namespace

Status dispatch(const Invocation& invocation, const commands::Installation& installation,
                const Output& output) {
  if (const auto* forward = std::get_if<ForwardRequest>(&invocation)) {
    return commands::forward(forward->toolchain_name, forward->args, installation, output);
  }
  const OwnCommand& command = std::get<OwnCommand>(invocation);
  // The table test finds any such command; this only keeps one from running another's handler.
  if (command.action == nullptr) return Error("This command has no handler");
  // What a self-update left beside the program goes with the next `toolchain`
  // command, never with a forward.
  if (!command.path.empty() && command.path.front() == words::kToolchain) {
    commands::remove_replacement_leftovers(installation);
  }
  return command.action->run(command.record, Context{installation, output});
}

int run(std::vector<std::string> words) {
  platform::restore_closed_pipe_default();
  // Memory runs out only on hostile input (such as a huge value under an unknown
  // key); what was built is freed on the way here, so the report can still be made.
  try {
    Result<std::string> executable = platform::executable_path();
    if (!executable) return report(executable.error());
    Result<commands::Installation> installation = installation_from_executable(*executable);
    if (!installation) return report(installation.error());

    Status status = dispatch(classify_invocation(std::move(words)), *installation, standard_output());
    return status ? 0 : report(status.error());
  } catch (const std::bad_alloc&) {
    return report(Error("Out of memory"));
  } catch (const std::length_error&) {
    return report(Error("Out of memory"));
  }
}

}  // namespace quillet::app
