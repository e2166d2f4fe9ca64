#include "toolchain/program_help.h"

#include <cstdio>
#include <string_view>
#include <vector>

namespace quillet::toolchain {

namespace {

// How toolchains.json spells a control character in a string: JSON has no raw
// control characters in strings (RFC 8259 section 7), so one in a path came from an
// escape, most often a Windows path with single backslashes ("C:\Tools\new" holds
// \n). Nothing there is a control character.
std::string json_escape(char c) {
  switch (c) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
  }
  if (static_cast<unsigned char>(c) >= 0x20) return {};
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  return escape;
}

std::string control_name(char c) {
  switch (c) {
    case '\b': return "a backspace";
    case '\t': return "a tab";
    case '\n': return "a line break";
    case '\f': return "a form feed";
    case '\r': return "a carriage return";
    default: return "a control character";
  }
}

// The text with each control character written as its JSON escape: what the user
// typed, and a form that keeps each help on one line.
std::string spelled(std::string_view text) {
  std::string out;
  for (char c : text) {
    const std::string escape = json_escape(c);
    if (escape.empty()) {
      out += c;
    } else {
      out += escape;
    }
  }
  return out;
}

// One command-line argument, quoted when it holds a space or is empty.
std::string argument(const std::string& text) {
  if (!text.empty() && text.find(' ') == std::string::npos) return text;
  return '"' + text + '"';
}

struct Field {
  const char* label;   // "path" or "command"
  const char* option;  // its option of `toolchain add`
  const std::string& text;
};

void add_control_line(std::vector<std::string>& lines, const Field& field) {
  for (char c : field.text) {
    const std::string escape = json_escape(c);
    if (escape.empty()) continue;
    lines.push_back(std::string("the toolchain's ") + field.label + " holds " + control_name(c) +
                    ", which JSON reads for " + escape + ": in toolchains.json write each backslash twice or as /, "
                    "as in \"C:\\\\Tools\\\\Quillet\" or \"C:/Tools/Quillet\"");
    return;
  }
}

// A quoted argument that ends in a backslash, such as --path "C:\dir\", ends in \",
// which the command-line rules of Windows programs read as a quote character, not
// as the closing quote ("Parsing C++ command-line arguments",
// learn.microsoft.com/cpp/cpp/main-function-command-line-args); the rest of the
// command line then joins the argument. No Windows path holds '"' ("Naming Files,
// Paths, and Namespaces", learn.microsoft.com/windows/win32/fileio/naming-a-file).
void add_quote_line(std::vector<std::string>& lines, const Field& field) {
  const size_t quote = field.text.find('"');
  if (quote == std::string::npos) return;
  std::string intended = spelled(std::string_view(field.text).substr(0, quote));
  while (!intended.empty() && intended.back() == '\\') intended.pop_back();
  if (intended.empty()) intended = "C:\\dir";
  lines.push_back(std::string("the toolchain's ") + field.label +
                  " holds a \", which no Windows path does: on a command line \"C:\\dir\\\" ends in \\\", which is "
                  "read as a quote, not as the end of the argument; drop the trailing backslash, as in " +
                  field.option + " \"" + intended + "\"");
}

}  // namespace

std::string missing_program_help(const MissingProgram& facts) {
  const Field path{"path", "--path", facts.dir};
  const Field command{"command", "--command", facts.command};
  std::vector<std::string> lines;
  add_control_line(lines, path);
  add_control_line(lines, command);
  if (facts.quote_is_never_in_paths) {
    add_quote_line(lines, path);
    add_quote_line(lines, command);
  }

  if (facts.command_is_absolute) {
    // The directory has no say in where such a program is: only the command names it.
    const std::string program = "the toolchain's command '" + spelled(facts.command) + "'";
    lines.push_back(program + (facts.program_is_directory ? " is a directory, not a program" : " does not exist"));
    if (facts.managed) {
      lines.push_back("put the program at that path, or change the toolchain's \"command\" in toolchains.json");
    } else {
      const bool misread = facts.quote_is_never_in_paths && facts.dir.find('"') != std::string::npos;
      lines.push_back("put the program at that path, or register the toolchain again with `quillet toolchain add "
                      "local " + argument(facts.name) + " --path " +
                      (misread ? std::string("DIR") : argument(spelled(facts.dir))) + " --command PROGRAM`");
    }
  } else if (!facts.dir_is_absolute) {
    // A relative local path works from one directory and fails from every other.
    lines.push_back("the toolchain's path '" + spelled(facts.dir) +
                    "' is relative, so it is taken from the current directory; register the toolchain with an "
                    "absolute --path");
  } else {
    const std::string dir = "the directory '" + spelled(facts.dir) + "'";
    const std::string program = "'" + spelled(facts.command.empty() ? facts.default_program : facts.command) + "'";
    lines.push_back(facts.dir_exists ? dir + " exists, but holds no " + program : dir + " does not exist");
    if (facts.managed) {
      // An install fills that directory whole, and how to run one depends on the
      // release index, which the caller's help names; only a command can be wrong here.
      if (facts.dir_exists && !facts.command.empty()) {
        lines.push_back("put the program at that path, or change the toolchain's \"command\" in toolchains.json");
      }
    } else {
      // DIR stays a placeholder: the directory is the one thing the user must find.
      std::string line = "register the toolchain again with `quillet toolchain add local " + argument(facts.name) +
                         " --path DIR";
      if (!facts.command.empty()) {
        const bool misread = facts.quote_is_never_in_paths && facts.command.find('"') != std::string::npos;
        line += " --command " + (misread ? std::string("PROGRAM") : argument(spelled(facts.command)));
      }
      lines.push_back(line + "`");
    }
  }

  std::string help;
  for (const std::string& line : lines) {
    if (!help.empty()) help += '\n';
    help += line;
  }
  return help;
}

}  // namespace quillet::toolchain
