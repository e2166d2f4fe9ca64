#include "platform/windows_command_line.h"

#include <algorithm>

#include "support/text.h"

namespace quillet::platform {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

// Characters that cmd.exe takes literally outside quotes and that do not split a
// batch file's parameters (unlike ',', ';' and '=').
bool is_plain_batch_char(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"-_.:/\\+~#$@").find(c) != std::u16string_view::npos;
}

// What cmd.exe still acts on inside quotes: '"' ends them, '%' expands a variable,
// line ends end the command. Other control characters are refused with them.
bool is_unsafe_batch_char(char16_t c) { return c == u'"' || c == u'%' || (c < 0x20 && c != u'\t') || c == 0x7F; }

}  // namespace

std::vector<std::u16string> split_windows_command_line(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;

  // The program name knows no escapes: quotes only group.
  std::u16string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (is_blank(c) && !quoted) {
      break;
    } else {
      program += c;
    }
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::u16string arg;
    quoted = false;
    while (i < line.size()) {
      const char16_t c = line[i];
      if (c == u'\\') {
        size_t backslashes = 0;
        while (i < line.size() && line[i] == u'\\') ++backslashes, ++i;
        if (i < line.size() && line[i] == u'"') {
          // 2n backslashes and a quote: n backslashes, and the quote groups;
          // 2n+1: n backslashes and a literal quote.
          arg.append(backslashes / 2, u'\\');
          if (backslashes % 2 == 1) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(backslashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Inside quotes, a doubled quote is one literal quote.
        if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (is_blank(c) && !quoted) break;
      arg += c;
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string quote_windows_argument(std::u16string_view arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) return std::u16string(arg);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (const char16_t c : arg) {
    if (c == u'"') {
      // Double the run before the quote and escape the quote itself.
      quoted.append(backslashes + 1, u'\\');
    }
    backslashes = c == u'\\' ? backslashes + 1 : 0;
    quoted += c;
  }
  // A run before the closing quote is doubled so that it does not escape it.
  quoted.append(backslashes, u'\\');
  quoted += u'"';
  return quoted;
}

std::u16string windows_command_line(std::u16string_view program, const std::vector<std::u16string>& args) {
  // The program name knows no escapes: quotes only group, and a path holds none.
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const std::u16string& arg : args) {
    line += u' ';
    line += quote_windows_argument(arg);
  }
  return line;
}

Result<std::u16string> batch_file_command_line(std::u16string_view cmd_exe, std::u16string_view batch,
                                               const std::vector<std::u16string>& args) {
  if (batch.find(u'%') != std::u16string_view::npos) {
    return Error("Cannot run the batch file '" + utf16_to_utf8_lossy(batch) +
                 "': cmd.exe would expand the '%' in its path");
  }
  // /s /c: cmd.exe drops the first and the last quote of the rest and runs that.
  std::u16string line = u"\"";
  line += cmd_exe;
  line += u"\" /d /e:on /v:off /s /c \"\"";
  line += batch;
  line += u'"';
  for (const std::u16string& arg : args) {
    if (std::any_of(arg.begin(), arg.end(), is_unsafe_batch_char)) {
      return Error("Cannot pass the argument '" + utf16_to_utf8_lossy(arg) + "' to the batch file '" +
                   utf16_to_utf8_lossy(batch) +
                   "': cmd.exe would misread the '\"', '%' or control character in it");
    }
    line += u' ';
    if (!arg.empty() && std::all_of(arg.begin(), arg.end(), is_plain_batch_char)) {
      line += arg;
      continue;
    }
    line += u'"';
    line += arg;
    // A batch file that hands its arguments on to a program ("%*") passes these
    // quotes to that program's C runtime, where a trailing backslash would escape
    // the closing quote.
    const size_t last = arg.find_last_not_of(u'\\');
    line.append(last == std::u16string::npos ? arg.size() : arg.size() - last - 1, u'\\');
    line += u'"';
  }
  line += u'"';
  return line;
}

Status check_command_line_length(std::u16string_view command_line) {
  const size_t units = command_line.size() + 1;
  if (units <= kMaxCommandLineUnits) return Status::success();
  return Error("The command line is too long: " + std::to_string(units) +
               " UTF-16 code units with its terminating null, above the Windows limit of " +
               std::to_string(kMaxCommandLineUnits));
}

}  // namespace quillet::platform
