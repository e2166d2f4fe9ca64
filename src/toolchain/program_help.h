// The help for a toolchain whose program is not where it says: pure rules on what
// resolution found, so that a table can try every case on every platform.
#pragma once

#include <string>

namespace quillet::toolchain {

struct MissingProgram {
  // The toolchain at the end of the alias chain, the one to register again.
  std::string name;
  // A managed toolchain runs from ROOT/toolchains/VERSION; any other from its path.
  bool managed = false;
  // The directory as configured, and the command ("" when there is none).
  std::string dir;
  std::string command;
  // The program looked for in `dir` when there is no command.
  std::string default_program;
  bool dir_is_absolute = true;
  bool dir_exists = false;
  // An absolute command is where the program is, whatever the directory.
  bool command_is_absolute = false;
  // What lies at the program's path is a directory.
  bool program_is_directory = false;
  // Whether a path can never hold '"' (Windows), so that one there is the trace of a
  // command line that ended a quoted path in a backslash.
  bool quote_is_never_in_paths = false;
};

// The help lines, joined by '\n': what the configured text shows wrong (a control
// character that a JSON escape made, a quote that a command line let in), then what
// is wrong with the absolute command, or that a relative path is taken from the
// current directory, or whether the directory exists; and how to put it right,
// except how to install a managed toolchain's version, which depends on the release
// index and is the caller's to say.
std::string missing_program_help(const MissingProgram& facts);

}  // namespace quillet::toolchain
