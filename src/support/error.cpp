#include "support/error.h"

#include <cstdio>
#include <string>

namespace quillet {

Error::Error(std::string message) { messages_.push_back(std::move(message)); }

Error Error::os(int code, std::string text, bool not_found) {
  Error error(std::move(text));
  error.os_code_ = code;
  error.not_found_ = not_found;
  return error;
}

Error Error::not_found(std::string message) {
  Error error(std::move(message));
  error.not_found_ = true;
  return error;
}

Error Error::exit_code_only(int code) {
  Error error("exit code " + std::to_string(code));
  error.exit_code_ = code;
  return error;
}

Error Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::with_help(std::string help) && {
  help_ = std::move(help);
  return std::move(*this);
}

Error Error::with_help_line(std::string_view line) && {
  if (!help_ || help_->empty()) help_ = std::string(line);
  else *help_ += '\n' + std::string(line);
  return std::move(*this);
}

std::string Error::one_line() const {
  std::string line;
  for (const std::string& message : messages_) {
    if (!line.empty()) line += ": ";
    line += message;
  }
  return line;
}

namespace {

// Appends `text`, indenting every line after the first by `indent` spaces.
void append_indented(std::string& out, const std::string& text, size_t indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
}

std::string format_messages(const std::vector<std::string>& messages) {
  std::string report = "Error: ";
  report += messages.front();
  if (messages.size() == 1) return report + "\n";

  report += "\n\nCaused by:";
  const size_t causes = messages.size() - 1;
  for (size_t i = 0; i < causes; ++i) {
    report += '\n';
    const std::string& cause = messages[i + 1];
    if (causes == 1) {
      report += "    ";
      append_indented(report, cause, 4);
    } else {
      char number[32];
      std::snprintf(number, sizeof number, "%5zu: ", i);
      report += number;
      append_indented(report, cause, 7);
    }
  }
  report += '\n';
  return report;
}

}  // namespace

std::string format_report(const Error& error) {
  std::string report = format_messages(error.messages());
  if (!error.help()) return report;
  report += '\n';
  size_t start = 0;
  while (true) {
    const size_t end = error.help()->find('\n', start);
    report += "help: " + error.help()->substr(start, end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return report;
}

}  // namespace quillet
