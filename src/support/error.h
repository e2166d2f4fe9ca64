// Errors are values: a chain of messages, outermost context first. A lower layer's
// error becomes the cause of the context that the layer above adds. Only the entry
// prints them (format_report).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class Error {
 public:
  // A plain message with no operating-system cause.
  explicit Error(std::string message);

  // An operating-system error: `text` is already "<system message> (os error N)".
  // `not_found` says whether the code is of the file-not-found kind on the
  // platform that produced it; callers test it instead of comparing codes.
  static Error os(int code, std::string text, bool not_found);

  // Nothing is there, as something other than the system tells it (a server's HTTP
  // status 404): is_not_found, and no operating-system code.
  static Error not_found(std::string message);

  // Not a failure but an answer given by the exit code alone: the program ends with
  // `code` and reports nothing, the command having printed its lines (a check
  // exits 100 when updates exist, as `rustup check` does).
  static Error exit_code_only(int code);
  const std::optional<int>& exit_code() const { return exit_code_; }

  // Wraps this error as the cause of a new outermost message; the help stays.
  Error context(std::string message) &&;

  // What the user can do next, for the failures a newcomer meets most: one
  // sentence a line, lines parted by '\n'; it replaces any help given further down.
  Error with_help(std::string help) &&;
  // Adds one line after the help given so far.
  Error with_help_line(std::string_view line) &&;
  const std::optional<std::string>& help() const { return help_; }

  // Messages from the outermost context to the innermost cause.
  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& message() const { return messages_.front(); }

  // The operating-system code of the innermost cause, when it is one.
  std::optional<int> os_code() const { return os_code_; }
  bool is_not_found() const { return not_found_; }

  // The messages joined by ": ".
  std::string one_line() const;

 private:
  std::vector<std::string> messages_;
  std::optional<int> os_code_;
  bool not_found_ = false;
  std::optional<std::string> help_;
  std::optional<int> exit_code_;
};

// "Error: " and the outermost message, then the causes under "Caused by:", then,
// after a blank line, each line of the help after "help: " when there is one. The
// report above the help reads the same with or without it.
std::string format_report(const Error& error);

}  // namespace quillet
