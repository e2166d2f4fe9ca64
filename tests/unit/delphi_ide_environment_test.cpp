/*
 * Checks how a file version, an architecture and an optional product key turn into the variables
 * for an IDE, beginning with the version parser on its own. The resolver tests share a fixture
 * whose toolchain is mere text, while IDE executables are real scratch files because their
 * existence is checked. Variables are layered: the registry's come first, the toolchain's override
 * them, and computed ones override both. Without a product key the registry layer is left out.
 * Failures are compared as lists of messages, with the outer context ahead of the cause.
 */
#include "delphi/ide_environment.h"

#include <gtest/gtest.h>

#include <vector>

#include "delphi_fixture.h"

namespace quillet::delphi {
namespace {

using platform::RegistryAccess;
using platform::RegistryRoot;
using testing_support::DelphiTest;

constexpr const char* kMyIde = "Software\\Embarcadero\\MyIde\\23.0";
// The variables of the 64-bit IDE have a key of their own; those of the 32-bit IDE lie under
// "Environment Variables" with no suffix.
constexpr const char* kMyIdeVariables = "Software\\Embarcadero\\MyIde\\23.0\\Environment Variables x64";

TEST(ParseFileVersion, AcceptsDotSeparatedUnsigned16BitNumbers) {
  EXPECT_EQ(*parse_file_version("29.0.55362.2017"), (std::vector<uint16_t>{29, 0, 55362, 2017}));
  // One leading plus sign is accepted, and leading zeros do not change the number. A second plus
  // or a minus is refused below.
  EXPECT_EQ(*parse_file_version("+29.0"), (std::vector<uint16_t>{29, 0}));
  EXPECT_EQ(*parse_file_version("65535"), (std::vector<uint16_t>{65535}));
  EXPECT_EQ(*parse_file_version("007"), (std::vector<uint16_t>{7}));

  // Parts are read from left to right and the first fault ends the parse. In 700000x the fifth
  // digit already makes 70000, above the limit of 65535, so the x is never reached; in x700000 the
  // x comes first. An empty part, as in "29." or "29..1", has its own message.
  const std::pair<const char*, const char*> failures[] = {
      {"", "cannot parse integer from empty string"},
      {"29..1", "cannot parse integer from empty string"},
      {"29.", "cannot parse integer from empty string"},
      {"A29", "invalid digit found in string"},
      {"29.0.x", "invalid digit found in string"},
      {"-29", "invalid digit found in string"},
      {"+", "invalid digit found in string"},
      {"++29", "invalid digit found in string"},
      {" 29", "invalid digit found in string"},
      {"70000.0", "number too large to fit in target type"},
      {"65536", "number too large to fit in target type"},
      {"29.99999999999999999999", "number too large to fit in target type"},
      // The first problem from the left decides.
      {"700000x", "number too large to fit in target type"},
      {"x700000", "invalid digit found in string"},
  };
  for (const auto& [version, message] : failures) {
    auto parsed = parse_file_version(version);
    // Must end the test on an unexpected success, because the next line asks for an error that
    // would not exist.
    ASSERT_FALSE(parsed) << version;
    EXPECT_EQ(parsed.error().messages(), std::vector<std::string>{message}) << version;
  }
}

class DelphiResolveTest : public DelphiTest {
 protected:
  void SetUp() override {
    DelphiTest::SetUp();
    // Nothing is created under tc. Resolving succeeds all the same, so these paths are passed on
    // without a check that they exist.
    toolchain_.dir = path("tc");
    toolchain_.cli_path = path("tc/bin/quillet.exe");
    toolchain_.name = "Stable";
  }

  // Leaving out reg_key asks for an environment without the registry layer; giving one, even the
  // default BDS, makes the registry be consulted.
  Result<StringMap> resolve(std::string_view version, std::string_view arch,
                            std::optional<std::string> reg_key = std::nullopt) const {
    return resolve_ide_environment(registry_, toolchain_, version, arch, reg_key, shim_path_);
  }

  // Returns an empty list if resolving succeeds by mistake. The expectation records that failure
  // but does not stop, so error() must not be called then.
  std::vector<std::string> failure(std::string_view version, std::string_view arch,
                                   std::optional<std::string> reg_key = std::nullopt) const {
    Result<StringMap> result = resolve(version, arch, std::move(reg_key));
    EXPECT_FALSE(result);
    return result ? std::vector<std::string>{} : result.error().messages();
  }

  // The path in the default directory, for tests that do not set QUILLET_EXTENSIONS_DIR. The
  // parameter file hides the fixture's method of the same name here.
  std::string extension(const char* arch, const char* file) const {
    return platform::path_join(platform::path_join(path("tc/delphi"), arch), file);
  }

  // The five variables computed last.
  void expect_computed(StringMap& expected, const std::string& extension_path) const {
    // Replacing matters: a test that expects one of these names at an earlier place first enters
    // it with an empty value, which is filled in here. shim_path_ must be set when this is called.
    expected.insert_or_replace("QUILLET_SHIM_PATH", *shim_path_);
    expected.insert_or_replace("QUILLET_TOOLCHAIN_NAME", "Stable");
    expected.insert_or_replace("QUILLET_TOOLCHAIN_DIR", path("tc"));
    expected.insert_or_replace("QUILLET_CLI_PATH", path("tc/bin/quillet.exe"));
    expected.insert_or_replace("QUILLET_EXTENSION_PATH", extension_path);
  }

  // An installation under the key MyIde whose 64-bit IDE exists.
  void install_my_ide() {
    registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("ide/bds.exe"));
    // The executable has to exist, or resolving for x64 would fail before the variables are read.
    // No variables key is made; tests that need one add it.
    registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App x64", file("ide/bin64/bds.exe"));
  }

  toolchain::ResolvedToolchain toolchain_;
  // Optional because the shim may be unknown; one test clears it to see the variable left out.
  std::optional<std::string> shim_path_ = "/q/bin/quillet";
};

TEST_F(DelphiResolveTest, WithoutAlternativeKeyTheRegistryIsNotRead) {
  toolchain_.env = {{"PATH", "p"}, {"QUILLET_CLI_PATH", "mine"}};
  // Makes a read below this key fail, so a successful result shows that the registry was left
  // alone.
  registry_.deny(RegistryRoot::CurrentUser, "Software", RegistryAccess::Read);
  StringMap expected{{"PATH", "p"}, {"QUILLET_CLI_PATH", ""}};
  // The file name is the major version followed by a zero: 29 gives Quillet290.dll. The
  // toolchain's own QUILLET_CLI_PATH, "mine", loses to the computed one.
  expect_computed(expected, extension("x64", "Quillet290.dll"));
  EXPECT_EQ(*resolve("29.0.55362.2017", "x64"), expected);
  // Seven characters are PATH=p and its newline, so this also fixes that the toolchain's variable
  // is printed first.
  EXPECT_EQ(format_variables(expected).substr(0, 7), "PATH=p\n");

  // Any major version: the table is not consulted.
  toolchain_.env = {};
  StringMap old;
  expect_computed(old, extension("x86", "Quillet60.dll"));
  EXPECT_EQ(*resolve("6.0", "x86"), old);
  // The largest major version gives 655350, which no longer fits in 16 bits; the name must not
  // wrap round.
  EXPECT_EQ(*resolve("65535", "x86")->find("QUILLET_EXTENSION_PATH"), extension("x86", "Quillet655350.dll"));

  shim_path_.reset();
  // An unknown shim path means no variable, not one with an empty value.
  EXPECT_FALSE(resolve("29.0", "x64")->contains("QUILLET_SHIM_PATH"));
}

TEST_F(DelphiResolveTest, ExtensionsDirectoryComesFromTheToolchainEnv) {
  // A relative directory is taken from the toolchain directory, giving tc/ext/x86 with no "delphi"
  // between.
  toolchain_.env = {{"QUILLET_EXTENSIONS_DIR", "ext"}};
  // The minor version has no part in the name: 37.1 gives Quillet370.dll, not 371.
  EXPECT_EQ(*resolve("37.1", "x86")->find("QUILLET_EXTENSION_PATH"),
            platform::path_join(platform::path_join(path("tc/ext"), "x86"), "Quillet370.dll"));
}

TEST_F(DelphiResolveTest, FailuresInTheOrderOfTheChecks) {
  // With a working installation present, the first failures below cannot be blamed on a missing
  // one.
  install_my_ide();
  const std::vector<std::string> arch_message{"Unsupported Delphi IDE architecture: X64"};
  // Several arguments are wrong at once, to show which check comes first. A malformed version
  // beats the architecture; the next case has a well-formed but unsupported version, and there the
  // architecture wins. Architecture names are matched by case, so X64 is refused.
  EXPECT_EQ(failure("29..1", "X64", "MyIde"), std::vector<std::string>{"cannot parse integer from empty string"});
  EXPECT_EQ(failure("6.0", "X64", "MyIde"), arch_message);
  EXPECT_EQ(failure("29.0", "X64"), arch_message);
  EXPECT_EQ(failure("29.0", "arm64"), std::vector<std::string>{"Unsupported Delphi IDE architecture: arm64"});
  EXPECT_EQ(failure("29.0", ""), std::vector<std::string>{"Unsupported Delphi IDE architecture: "});
  // BDS is not installed here, yet the version is what gets reported: support for it is checked
  // before the registry is opened. Without a product key, version 6.0 is accepted.
  EXPECT_EQ(failure("6.0", "x86", "BDS"), std::vector<std::string>{"Unsupported Delphi file version: 6.0"});
  EXPECT_EQ(failure("20.0.1", "x86", "MyIde"), std::vector<std::string>{"Unsupported Delphi file version: 20.0.1"});

  // The key is used as the product key even when it is the default one.
  EXPECT_EQ(failure("29.0", "x64", "BDS"),
            (std::vector<std::string>{"opening the Delphi registry environment for 29.0 -rBDS",
                                      platform::registry_error(2).message()}));

  // Replaces the path that install_my_ide stored, so the read fails on the type.
  registry_.set_value(RegistryRoot::CurrentUser, kMyIde, u"App x64", {platform::kRegDword, {1, 0, 0, 0}});
  EXPECT_EQ(failure("29.0", "x64", "MyIde"),
            (std::vector<std::string>{"reading the Delphi x64 executable path", platform::registry_error(222).message()}));
  // Now the value reads well but names a file that was never created, which is the next check in
  // line. This failure has one message, as no registry error lies beneath it.
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App x64", path("ide/gone.exe"));
  EXPECT_EQ(failure("29.0", "x64", "MyIde"),
            std::vector<std::string>{"Delphi x64 executable does not exist: " + path("ide/gone.exe")});

  // Starts afresh to lose "App x64" while "App" remains: the installation opens, but the 64-bit
  // path is missing.
  registry_ = platform::MemoryRegistry();
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("ide/bds.exe"));
  EXPECT_EQ(failure("29.0", "x64", "MyIde"),
            (std::vector<std::string>{"reading the Delphi x64 executable path", platform::registry_error(2).message()}));
  // For x86 the executable is found, so resolving gets as far as the variables, where the refusal
  // is a failure. A missing variables key, by contrast, is accepted.
  registry_.deny(RegistryRoot::CurrentUser, kMyIde + std::string("\\Environment Variables"), RegistryAccess::Read);
  EXPECT_EQ(failure("29.0", "x86", "MyIde"),
            (std::vector<std::string>{"reading Delphi environment variables", platform::registry_error(5).message()}));
}

TEST_F(DelphiResolveTest, RegistryEnvironmentThenToolchainThenComputed) {
  install_my_ide();
  // Stores a text value of the given type. The list entry below passes its length of 4 explicitly,
  // since "a\0b\0" would otherwise end at its first NUL.
  const auto set = [&](std::u16string name, uint32_t type, std::string_view text) {
    registry_.set_value(RegistryRoot::CurrentUser, kMyIdeVariables, std::move(name),
                        {type, platform::registry_string_data(text)});
  };
  set(u"PATH", platform::kRegSz, "registry path");
  set(u"LIST", platform::kRegMultiSz, std::string_view("a\0b\0", 4));
  set(u"HOME", platform::kRegExpandSz, "%USERPROFILE%\\x");
  // A number is not text and is left out of the result without a failure. The same goes for the
  // next value, whose name has an unpaired surrogate and cannot be turned into UTF-8.
  registry_.set_value(RegistryRoot::CurrentUser, kMyIdeVariables, u"COUNT", {platform::kRegDword, {1, 0, 0, 0}});
  set(u"BAD\xD800", platform::kRegSz, "unpaired surrogate in the name");
  set(u"QUILLET_TOOLCHAIN_NAME", platform::kRegSz, "from the registry");
  // Written as raw little-endian units: x, the unpaired surrogate D800, and the terminator. In a
  // value, unlike in a name, the bad unit is replaced by U+FFFD, the bytes EF BF BD expected
  // below.
  registry_.set_value(RegistryRoot::CurrentUser, kMyIdeVariables, u"LOSSY",
                      {platform::kRegSz, {'x', 0, 0x00, 0xD8, 0, 0}});
  // Names are matched by case: PATH overrides the registry's value, while Path is a separate
  // variable added after the registry's.
  toolchain_.env = {{"Path", "toolchain Path"}, {"PATH", "toolchain PATH"}};

  // The references in HOME stay unexpanded, and the list's items are joined by a newline. The
  // empty QUILLET_TOOLCHAIN_NAME holds the place that the registry gave it until the computed
  // value is filled in.
  StringMap expected{{"PATH", "toolchain PATH"},
                     {"LIST", "a\nb"},
                     {"HOME", "%USERPROFILE%\\x"},
                     {"QUILLET_TOOLCHAIN_NAME", ""},
                     {"LOSSY", "x\xEF\xBF\xBD"},
                     {"Path", "toolchain Path"}};
  expect_computed(expected, extension("x64", "Quillet290.dll"));
  Result<StringMap> variables = resolve("29.0.55362.2017", "x64", "MyIde");
  ASSERT_TRUE(variables) << variables.error().one_line();
  EXPECT_EQ(*variables, expected);
  // The newline inside LIST is printed as it stands, so one variable may span several lines of
  // output.
  EXPECT_NE(format_variables(*variables).find("\nLIST=a\nb\nHOME="), std::string::npos);
}

TEST_F(DelphiResolveTest, RegistryMaySetTheExtensionsDirectory) {
  install_my_ide();
  const std::string elsewhere = path("elsewhere");
  // The toolchain sets no variables here, so the registry's directory is not overridden. It is
  // absolute and is therefore used without the toolchain directory.
  registry_.set_string(RegistryRoot::CurrentUser, kMyIdeVariables, "QUILLET_EXTENSIONS_DIR", elsewhere);
  Result<StringMap> variables = resolve("29.0", "x64", "MyIde");
  ASSERT_TRUE(variables);
  // The variable is both passed on to the IDE and used to compute the extension path, so the two
  // must agree.
  EXPECT_EQ(*variables->find("QUILLET_EXTENSIONS_DIR"), elsewhere);
  EXPECT_EQ(*variables->find("QUILLET_EXTENSION_PATH"),
            platform::path_join(platform::path_join(elsewhere, "x64"), "Quillet290.dll"));
}

TEST_F(DelphiResolveTest, WithoutEnvironmentSubkeyOrOnlyMachineWideTheRegistryAddsNothing) {
  // The installation is registered for the whole machine alone, in the 32-bit view of the
  // registry. It is still found for x64, and having no variables key leaves just the computed
  // variables.
  registry_.set_string(RegistryRoot::LocalMachine, "Software\\WOW6432Node\\Embarcadero\\MyIde\\23.0", "App x64",
                       file("ide/bin64/bds.exe"));
  StringMap expected;
  expect_computed(expected, extension("x64", "Quillet290.dll"));
  EXPECT_EQ(*resolve("29.0", "x64", "MyIde"), expected);
}

}  // namespace
}  // namespace quillet::delphi
