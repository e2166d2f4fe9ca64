#include "toolchain/program_help.h"

#include <gtest/gtest.h>

#include <string>

namespace quillet::toolchain {
namespace {

MissingProgram local(std::string dir, bool exists) {
  MissingProgram facts;
  facts.name = "mine";
  facts.dir = std::move(dir);
  facts.default_program = "bin\\quillet.exe";
  facts.dir_exists = exists;
  return facts;
}

MissingProgram with_command(MissingProgram facts, std::string command) {
  facts.command = std::move(command);
  return facts;
}

MissingProgram on_windows(MissingProgram facts) {
  facts.quote_is_never_in_paths = true;
  return facts;
}

MissingProgram relative(MissingProgram facts) {
  facts.dir_is_absolute = false;
  return facts;
}

// A command that is an absolute path; `is_directory` when a directory lies there.
MissingProgram absolute_command(MissingProgram facts, std::string command, bool is_directory = false) {
  facts.command = std::move(command);
  facts.command_is_absolute = true;
  facts.program_is_directory = is_directory;
  return facts;
}

MissingProgram managed(std::string dir, bool exists) {
  MissingProgram facts = local(std::move(dir), exists);
  facts.name = "stable";
  facts.managed = true;
  return facts;
}

const std::string kRegister = "register the toolchain again with `quillet toolchain add local mine --path DIR`";
const std::string kJsonFix =
    ": in toolchains.json write each backslash twice or as /, as in \"C:\\\\Tools\\\\Quillet\" or "
    "\"C:/Tools/Quillet\"";

TEST(MissingProgramHelp, NamesWhatIsWrongAndHowToRegisterAgain) {
  const struct {
    const char* what;
    MissingProgram facts;
    std::string help;
  } cases[] = {
      {"a directory that is gone", local("C:\\Tools\\Quillet", false),
       "the directory 'C:\\Tools\\Quillet' does not exist\n" + kRegister},
      {"a directory without the program", local("C:\\Tools", true),
       "the directory 'C:\\Tools' exists, but holds no 'bin\\quillet.exe'\n" + kRegister},
      {"the command is what is missing", with_command(local("D:\\Builds\\Quillet", true), "out\\quillet.exe"),
       "the directory 'D:\\Builds\\Quillet' exists, but holds no 'out\\quillet.exe'\n"
       "register the toolchain again with `quillet toolchain add local mine --path DIR --command out\\quillet.exe`"},
      {"a command with a space is quoted", with_command(local("/opt/q", true), "my tools/q"),
       "the directory '/opt/q' exists, but holds no 'my tools/q'\n"
       "register the toolchain again with `quillet toolchain add local mine --path DIR --command \"my tools/q\"`"},
      {"a relative path", relative(local("rel", true)),
       "the toolchain's path 'rel' is relative, so it is taken from the current directory; register the "
       "toolchain with an absolute --path"},
      // Each escape that a single backslash makes in a Windows path, by the letter
      // that follows it, shown as the user typed it.
      {"\\t", local("C:\\Tools\tc", false),
       "the toolchain's path holds a tab, which JSON reads for \\t" + kJsonFix +
           "\nthe directory 'C:\\Tools\\tc' does not exist\n" + kRegister},
      {"\\n", local("C:\\Tools\new", false),
       "the toolchain's path holds a line break, which JSON reads for \\n" + kJsonFix +
           "\nthe directory 'C:\\Tools\\new' does not exist\n" + kRegister},
      {"\\b", local("C:\bin", false),
       "the toolchain's path holds a backspace, which JSON reads for \\b" + kJsonFix +
           "\nthe directory 'C:\\bin' does not exist\n" + kRegister},
      {"\\f", local("D:\foo", false),
       "the toolchain's path holds a form feed, which JSON reads for \\f" + kJsonFix +
           "\nthe directory 'D:\\foo' does not exist\n" + kRegister},
      {"\\r", local("C:\release", false),
       "the toolchain's path holds a carriage return, which JSON reads for \\r" + kJsonFix +
           "\nthe directory 'C:\\release' does not exist\n" + kRegister},
      {"\\u0001", local(std::string("C:\\x\x01y"), false),
       "the toolchain's path holds a control character, which JSON reads for \\u0001" + kJsonFix +
           "\nthe directory 'C:\\x\\u0001y' does not exist\n" + kRegister},
      // Only the first control character of a field is named.
      {"two in one path", local("C:\tools\new", false),
       "the toolchain's path holds a tab, which JSON reads for \\t" + kJsonFix +
           "\nthe directory 'C:\\tools\\new' does not exist\n" + kRegister},
      {"a command's control character", with_command(local("C:\\Tools", true), "bin\tool.exe"),
       "the toolchain's command holds a tab, which JSON reads for \\t" + kJsonFix +
           "\nthe directory 'C:\\Tools' exists, but holds no 'bin\\tool.exe'\n"
           "register the toolchain again with `quillet toolchain add local mine --path DIR --command bin\\tool.exe`"},
      {"a relative path with a control character", relative(local("rel\tx", true)),
       "the toolchain's path holds a tab, which JSON reads for \\t" + kJsonFix +
           "\nthe toolchain's path 'rel\\tx' is relative, so it is taken from the current directory; register the "
           "toolchain with an absolute --path"},
      // --path "C:\dir\" on a Windows command line; what followed joins the path.
      {"a quote on Windows", on_windows(local("C:\\Tools\\Quillet\" --default", false)),
       "the toolchain's path holds a \", which no Windows path does: on a command line \"C:\\dir\\\" ends in \\\", "
       "which is read as a quote, not as the end of the argument; drop the trailing backslash, as in --path "
       "\"C:\\Tools\\Quillet\"\n"
       "the directory 'C:\\Tools\\Quillet\" --default' does not exist\n" +
           kRegister},
      {"a quote alone on Windows", on_windows(local("\"", false)),
       "the toolchain's path holds a \", which no Windows path does: on a command line \"C:\\dir\\\" ends in \\\", "
       "which is read as a quote, not as the end of the argument; drop the trailing backslash, as in --path "
       "\"C:\\dir\"\n"
       "the directory '\"' does not exist\n" +
           kRegister},
      {"a command's quote on Windows", on_windows(with_command(local("C:\\T", true), "out\\\"")),
       "the toolchain's command holds a \", which no Windows path does: on a command line \"C:\\dir\\\" ends in "
       "\\\", which is read as a quote, not as the end of the argument; drop the trailing backslash, as in "
       "--command \"out\"\n"
       "the directory 'C:\\T' exists, but holds no 'out\\\"'\n"
       "register the toolchain again with `quillet toolchain add local mine --path DIR --command PROGRAM`"},
      // On POSIX a quote is a character like any other.
      {"a quote elsewhere", local("/opt/a\"b", false), "the directory '/opt/a\"b' does not exist\n" + kRegister},
      // How to install the version is the caller's to say: it knows the release index.
      {"a managed toolchain's directory that is gone", managed("/r/toolchains/1.0.0", false),
       "the directory '/r/toolchains/1.0.0' does not exist"},
      {"a managed toolchain's directory without the program", managed("/r/toolchains/1.0.0", true),
       "the directory '/r/toolchains/1.0.0' exists, but holds no 'bin\\quillet.exe'"},
      {"a managed toolchain's directory without its command",
       with_command(managed("/r/toolchains/1.0.0", true), "out\\q.exe"),
       "the directory '/r/toolchains/1.0.0' exists, but holds no 'out\\q.exe'\n"
       "put the program at that path, or change the toolchain's \"command\" in toolchains.json"},
      // An absolute command is the program's path: the directory is not where it is
      // missing, and it stays as configured.
      {"an absolute command that is gone", absolute_command(local("/opt/q", true), "/usr/local/bin/quillet"),
       "the toolchain's command '/usr/local/bin/quillet' does not exist\n"
       "put the program at that path, or register the toolchain again with `quillet toolchain add local mine "
       "--path /opt/q --command PROGRAM`"},
      {"an absolute command that is a directory",
       absolute_command(local("C:\\My Tools", false), "C:\\Tools\\Quillet", true),
       "the toolchain's command 'C:\\Tools\\Quillet' is a directory, not a program\n"
       "put the program at that path, or register the toolchain again with `quillet toolchain add local mine "
       "--path \"C:\\My Tools\" --command PROGRAM`"},
      {"an absolute command beside a relative path", absolute_command(relative(local("rel", true)), "/opt/q/q"),
       "the toolchain's command '/opt/q/q' does not exist\n"
       "put the program at that path, or register the toolchain again with `quillet toolchain add local mine "
       "--path rel --command PROGRAM`"},
      {"an absolute command with a control character", absolute_command(local("C:\\T", true), "C:\\Tools\tq.exe"),
       "the toolchain's command holds a tab, which JSON reads for \\t" + kJsonFix +
           "\nthe toolchain's command 'C:\\Tools\\tq.exe' does not exist\n"
           "put the program at that path, or register the toolchain again with `quillet toolchain add local mine "
           "--path C:\\T --command PROGRAM`"},
      {"an absolute command beside a path with a quote on Windows",
       on_windows(absolute_command(local("C:\\T\" --default", false), "C:\\q.exe")),
       "the toolchain's path holds a \", which no Windows path does: on a command line \"C:\\dir\\\" ends in \\\", "
       "which is read as a quote, not as the end of the argument; drop the trailing backslash, as in --path "
       "\"C:\\T\"\n"
       "the toolchain's command 'C:\\q.exe' does not exist\n"
       "put the program at that path, or register the toolchain again with `quillet toolchain add local mine "
       "--path DIR --command PROGRAM`"},
      {"a managed toolchain's absolute command",
       absolute_command(managed("/r/toolchains/1.0.0", true), "/opt/q/bin/quillet"),
       "the toolchain's command '/opt/q/bin/quillet' does not exist\n"
       "put the program at that path, or change the toolchain's \"command\" in toolchains.json"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_program_help(c.facts), c.help) << c.what;
  }
}

}  // namespace
}  // namespace quillet::toolchain
