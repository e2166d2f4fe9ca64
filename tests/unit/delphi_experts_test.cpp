/*
 * Drives enabling, disabling and listing of the Quillet expert against an in-memory registry, with
 * real files in a scratch directory standing behind the paths that the registry names. The fixture
 * lays out two installations, and tests then add, overwrite or deny keys before calling the code
 * under test. Results are checked in two ways: by reading the registry back, or by comparing the
 * listing text in full. The registry is shared state within a test, so later expectations build on
 * earlier calls. Loader files matter as well, because the listing depends on whether they exist.
 */
#include "delphi/experts.h"

#include <gtest/gtest.h>

#include <vector>

#include "delphi_fixture.h"
#include "support/error.h"
#include "support/text.h"

namespace quillet::delphi {
namespace {

namespace fs = std::filesystem;
using platform::RegistryAccess;
using platform::RegistryRoot;
using testing_support::DelphiTest;

// The last part of the key decides the product name in reports: 22.0 appears as Delphi 11, 23.0 as
// Delphi 12. kMyIde has the same version under another product key, so its rows also say Delphi 12
// and are told apart by -rMyIde.
constexpr const char* kDelphi11 = "Software\\Embarcadero\\BDS\\22.0";
constexpr const char* kDelphi12 = "Software\\Embarcadero\\BDS\\23.0";
constexpr const char* kMyIde = "Software\\Embarcadero\\MyIde\\23.0";

// Registry paths take a backslash on every platform, so this must not go through
// platform::path_join, which follows the host's separators.
std::string key(const char* installation, const char* subkey) { return std::string(installation) + "\\" + subkey; }

// Delphi 11 (x86) and Delphi 12 (x86 and x64), each "Experts" key holding another
// expert's value; loader DLLs of a toolchain that exist.
class DelphiExpertsTest : public DelphiTest {
 protected:
  void SetUp() override {
    // Has to run first: path() and file() below build on the scratch directory that it makes.
    DelphiTest::SetUp();
    install(kDelphi11, false);
    install(kDelphi12, true);
    // This computes paths without making files. With no variables set they are
    // toolchain/delphi/<arch>/QuilletLoader.dll, so the two files created next have to stay in
    // step with it.
    loaders_ = loader_paths_in(path("toolchain"), {});
    file("toolchain/delphi/x86/QuilletLoader.dll");
    file("toolchain/delphi/x64/QuilletLoader.dll");
  }

  // Writing "Other" also brings the "Experts" key into being, which enabling needs because it does
  // not make the key itself. The executables go in a numbered directory per call: Delphi 11 gets
  // 1/bds.exe, Delphi 12 gets 2/bds.exe and 2/bin64/bds.exe.
  void install(const char* installation, bool with_x64) {
    const std::string name = std::to_string(++installations_);
    registry_.set_string(RegistryRoot::CurrentUser, installation, "App", file(name + "/bds.exe"));
    registry_.set_string(RegistryRoot::CurrentUser, key(installation, "Experts"), "Other", "C:\\other32.dll");
    if (with_x64) {
      registry_.set_string(RegistryRoot::CurrentUser, installation, "App x64", file(name + "/bin64/bds.exe"));
      registry_.set_string(RegistryRoot::CurrentUser, key(installation, "Experts x64"), "Other", "C:\\other64.dll");
    }
  }

  // Gives the registered loader path as UTF-8, or nullopt when the value cannot be read. The type
  // and the terminator are checked here too, so a test that compares paths also verifies how they
  // were stored.
  std::optional<std::string> registered(const char* installation, const char* experts) const {
    auto value = registry_.value(RegistryRoot::CurrentUser, key(installation, experts), "Quillet");
    if (!value) return std::nullopt;
    EXPECT_EQ(value->type, platform::kRegSz);
    std::u16string units = value->utf16_units();
    // The terminating NUL is stored with the data.
    EXPECT_TRUE(!units.empty() && units.back() == u'\0');
    // The expectation above does not end the function, so an empty value has to be guarded against
    // here as well.
    if (!units.empty()) units.pop_back();
    return utf16_to_utf8_lossy(units);
  }

  // Puts a value in place without enable_experts, for states that enabling would not produce: an
  // old path, a foreign loader, a detour.
  void register_expert(const char* installation, const char* experts, std::string_view text) {
    registry_.set_string(RegistryRoot::CurrentUser, key(installation, experts), "Quillet", text);
  }

  // Joins the lines as they arrive. No separator is added, so the newlines in the expected texts
  // must come from list_experts itself.
  std::string listing() const {
    std::string text;
    const Status listed = list_experts(registry_, loaders_, [&](platform::StdStream stream, std::string_view line) {
      EXPECT_EQ(stream, platform::StdStream::Out);
      text += line;
      return Status::success();
    });
    EXPECT_TRUE(listed.ok());
    return text;
  }

  // Incremented before use, so directory names start at 1.
  int installations_ = 0;
  // Filled in SetUp, since the paths depend on the scratch directory of the running test.
  LoaderPaths loaders_;
};

// Uses no fixture: the directories named here need not exist, because the paths are computed from
// text.
TEST(LoaderPaths, LieBelowTheExtensionsDirectory) {
  const std::string dir = platform::path_join("root", "tc");
  const auto under = [](const std::string& base, const char* arch) {
    return platform::path_join(platform::path_join(base, arch), "QuilletLoader.dll");
  };
  const std::string delphi = platform::path_join(dir, "delphi");
  EXPECT_EQ(loader_paths_in(dir, {}), (LoaderPaths{under(delphi, "x86"), under(delphi, "x64")}));
  // The variable name is matched by case. In lower case it is ignored and the default "delphi"
  // directory stays in force.
  EXPECT_EQ(loader_paths_in(dir, {{"quillet_extensions_dir", "ext"}}), (LoaderPaths{under(delphi, "x86"), under(delphi, "x64")}));

  // A relative value is taken from the toolchain directory and replaces "delphi" rather than going
  // below it: root/tc/ext/x86/QuilletLoader.dll.
  const std::string relative = platform::path_join(dir, "ext");
  EXPECT_EQ(loader_paths_in(dir, {{"QUILLET_EXTENSIONS_DIR", "ext"}}),
            (LoaderPaths{under(relative, "x86"), under(relative, "x64")}));
  // An absolute value replaces the toolchain directory too. absolute_path supplies one in the
  // host's own form, as a fixed string would not be absolute on every platform.
  const std::string absolute = *platform::absolute_path("elsewhere");
  EXPECT_EQ(loader_paths_in(dir, {{"QUILLET_EXTENSIONS_DIR", absolute}}),
            (LoaderPaths{under(absolute, "x86"), under(absolute, "x64")}));
}

TEST_F(DelphiExpertsTest, EnableWritesEachArchitecturesLoaderAndLeavesOtherExpertsAlone) {
  // An entry left by an earlier location has to be overwritten, not kept or duplicated.
  register_expert(kDelphi12, "Experts", "C:\\old\\QuilletLoader.dll");
  ASSERT_TRUE(enable_experts(registry_, loaders_));
  EXPECT_EQ(registered(kDelphi11, "Experts"), loaders_.x86);
  EXPECT_EQ(registered(kDelphi12, "Experts"), loaders_.x86);
  EXPECT_EQ(registered(kDelphi12, "Experts x64"), loaders_.x64);
  EXPECT_EQ(registry_.value_names(RegistryRoot::CurrentUser, key(kDelphi12, "Experts x64")),
            (std::vector<std::string>{"Other", "Quillet"}));
  // The list of names would not reveal a changed value, so the other expert's data is compared
  // too.
  EXPECT_EQ(registry_.value(RegistryRoot::CurrentUser, key(kDelphi12, "Experts"), "Other")->data,
            platform::registry_string_data("C:\\other32.dll"));
  // Again: the same values, no failure.
  ASSERT_TRUE(enable_experts(registry_, loaders_));
  EXPECT_EQ(registered(kDelphi12, "Experts x64"), loaders_.x64);
}

TEST_F(DelphiExpertsTest, EnableReportsEveryFailingEnvironmentAndWritesTheOthers) {
  // Drops the installations from SetUp, so that the report covers just the four environments laid
  // out here. One can be written; the other three fail for different reasons.
  registry_ = platform::MemoryRegistry();
  registry_.set_string(RegistryRoot::CurrentUser, kDelphi12, "App", file("a/bds.exe"));
  registry_.set_string(RegistryRoot::CurrentUser, kDelphi12, "App x64", file("a/bin64/bds.exe"));
  registry_.create_key(RegistryRoot::CurrentUser, key(kDelphi12, "Experts"));  // no "Experts x64"
  // The call creates the executable; path() in the next statement yields the same name without
  // creating anything.
  ASSERT_TRUE(file("b/bds.exe").size());
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", path("b/bds.exe"));
  // A number where a path belongs. The environment is still counted and named in the report, with
  // error 222, instead of being passed over.
  registry_.set_value(RegistryRoot::CurrentUser, kMyIde, u"App x64", {platform::kRegDword, {1, 0, 0, 0}});
  // The refusal must come out as error 5, distinct from error 2 of a key that is not there.
  registry_.deny(RegistryRoot::CurrentUser, key(kMyIde, "Experts"), RegistryAccess::AllAccess);

  Status status = enable_experts(registry_, loaders_);
  ASSERT_FALSE(status);
  // The failures form one message, not one per environment. BDS comes before MyIde, and x86 before
  // x64 within an installation.
  EXPECT_EQ(status.error().messages(),
            std::vector<std::string>{"Failed to enable Quillet for 3 Delphi environment(s):\n"
                                     "  Delphi 12 x64: " + platform::registry_error(2).message() + "\n"
                                     "  Delphi 12 x86 -rMyIde: " + platform::registry_error(5).message() + "\n"
                                     "  Delphi 12 x64 -rMyIde: " + platform::registry_error(222).message()});
  // Only the missing key gets a help line; a refusal or a value of the wrong type does not.
  EXPECT_EQ(status.error().help(),
            "the key HKCU\\Software\\Embarcadero\\BDS\\23.0\\Experts x64 does not exist yet: Delphi 12 x64 makes "
            "it when it first runs\n"
            "start that IDE once so that it makes its settings, then run `quillet delphi enable` again");
  // The x86 loader is written although x64 of the same installation failed: one failure does not
  // hold back the rest.
  EXPECT_EQ(registered(kDelphi12, "Experts"), loaders_.x86);
  // A missing key is reported, not made.
  EXPECT_FALSE(registry_.open_key(RegistryRoot::CurrentUser, key(kDelphi12, "Experts x64"), RegistryAccess::Read));
}

// An IDE installed but never started has no "Experts" keys: each one is named in full,
// and the report above the help stays as it is.
TEST_F(DelphiExpertsTest, EnableNamesEveryMissingExpertsKeyAndMakesNone) {
  registry_ = platform::MemoryRegistry();
  registry_.set_string(RegistryRoot::CurrentUser, kDelphi12, "App", file("a/bds.exe"));
  registry_.set_string(RegistryRoot::CurrentUser, kDelphi12, "App x64", file("a/bin64/bds.exe"));
  // Without an "App x64" value this installation counts as x86 alone, which makes three
  // environments in total.
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("b/bds.exe"));

  Status status = enable_experts(registry_, loaders_);
  ASSERT_FALSE(status);
  const std::string not_found = platform::registry_error(2).message();
  // Compares the full printed report, where each line of help gets its own "help:" prefix. With
  // several missing keys the closing advice says "each of those IDEs"; with a single one, as in
  // the test before, it says "that IDE".
  EXPECT_EQ(format_report(status.error()),
            "Error: Failed to enable Quillet for 3 Delphi environment(s):\n"
            "  Delphi 12 x86: " + not_found + "\n"
            "  Delphi 12 x64: " + not_found + "\n"
            "  Delphi 12 x86 -rMyIde: " + not_found + "\n"
            "\n"
            "help: the key HKCU\\Software\\Embarcadero\\BDS\\23.0\\Experts does not exist yet: Delphi 12 x86 makes it "
            "when it first runs\n"
            "help: the key HKCU\\Software\\Embarcadero\\BDS\\23.0\\Experts x64 does not exist yet: Delphi 12 x64 makes "
            "it when it first runs\n"
            "help: the key HKCU\\Software\\Embarcadero\\MyIde\\23.0\\Experts does not exist yet: Delphi 12 x86 -rMyIde "
            "makes it when it first runs\n"
            "help: start each of those IDEs once so that it makes its settings, then run `quillet delphi enable` "
            "again\n");
  // Covers four keys, including "Experts x64" of MyIde, which has no 64-bit IDE and so must not
  // gain a key either.
  for (const char* installation : {kDelphi12, kMyIde}) {
    for (const char* experts : {"Experts", "Experts x64"}) {
      EXPECT_FALSE(registry_.open_key(RegistryRoot::CurrentUser, key(installation, experts), RegistryAccess::Read))
          << installation << experts;
    }
  }
}

TEST_F(DelphiExpertsTest, DisableRemovesOnlyOurValueAndAMissingOneIsNoFailure) {
  // Without this there would be no value to remove, and the checks below would pass even if
  // disabling did nothing.
  ASSERT_TRUE(enable_experts(registry_, loaders_));
  ASSERT_TRUE(disable_experts(registry_));
  for (const char* experts : {"Experts", "Experts x64"}) {
    EXPECT_EQ(registry_.value_names(RegistryRoot::CurrentUser, key(kDelphi12, experts)),
              std::vector<std::string>{"Other"});
  }
  EXPECT_EQ(registry_.value_names(RegistryRoot::CurrentUser, key(kDelphi11, "Experts")),
            std::vector<std::string>{"Other"});
  // The values are gone by now, so this second call covers the case of a missing value.
  EXPECT_TRUE(disable_experts(registry_));

  // A missing key also counts as nothing to remove. Enabling differs: there the same state is a
  // failure.
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("b/bds.exe"));  // no "Experts"
  EXPECT_TRUE(disable_experts(registry_));
}

TEST_F(DelphiExpertsTest, DisableReportsRefusalsAndDiscoveryErrors) {
  // Must precede the denial and must store a value, so that there is something whose removal can
  // be refused.
  register_expert(kDelphi11, "Experts", loaders_.x86);
  registry_.deny(RegistryRoot::CurrentUser, key(kDelphi11, "Experts"), RegistryAccess::AllAccess);
  // Breaks discovery of the 64-bit IDE. Delphi 12 x86 has no Quillet value and stays out of the
  // report, hence two failures among three environments.
  registry_.set_value(RegistryRoot::CurrentUser, kDelphi12, u"App x64", {platform::kRegBinary, {}});

  Status status = disable_experts(registry_);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "Failed to disable Quillet for 2 Delphi environment(s):\n"
                                      "  Delphi 11 x86: " + platform::registry_error(5).message() + "\n"
                                      "  Delphi 12 x64: " + platform::registry_error(222).message());
  // After the refusal the value is still in place.
  EXPECT_TRUE(registered(kDelphi11, "Experts"));
}

TEST_F(DelphiExpertsTest, ListShowsTheStateOfEveryEnvironment) {
  // The fixture's "Other" values are present here, yet they do not make an environment count as
  // enabled.
  EXPECT_EQ(listing(),
            "Delphi 11    x86  Disabled\n"
            "Delphi 12    x86  Disabled\n"
            "Delphi 12    x64  Disabled\n");

  ASSERT_TRUE(enable_experts(registry_, loaders_));
  EXPECT_EQ(listing(),
            "Delphi 11    x86  Enabled\n"
            "Delphi 12    x86  Enabled\n"
            "Delphi 12    x64  Enabled\n");

  // Another toolchain's loader, a directory, and errors of the registry.
  const std::string foreign = file("other/delphi/x86/QuilletLoader.dll");
  // This loader exists and has the right file name, but it belongs to another toolchain, so the
  // row is stale and shows the path.
  register_expert(kDelphi11, "Experts", foreign);
  fs::create_directories(path("dir/QuilletLoader.dll"));
  register_expert(kDelphi12, "Experts x64", path("dir/QuilletLoader.dll"));
  // Replaces the string that enabling stored with a number, so the row turns into an error instead
  // of Disabled.
  registry_.set_value(RegistryRoot::CurrentUser, key(kDelphi12, "Experts"), u"Quillet",
                      {platform::kRegDword, {1, 0, 0, 0}});
  EXPECT_EQ(listing(),
            "Delphi 11    x86  Stale (" + foreign + ")\n"
            "Delphi 12    x86  Error (" + platform::registry_error(222).message() + ")\n"
            "Delphi 12    x64  Stale (" + path("dir/QuilletLoader.dll") + ")\n");

  // Listing is stopped by denying Read, whereas the enable and disable tests deny AllAccess. The
  // error takes the place of the stale path shown before.
  registry_.deny(RegistryRoot::CurrentUser, key(kDelphi11, "Experts"), RegistryAccess::Read);
  // With the executable's value unreadable, the x64 row shows that error and no longer the stale
  // loader still registered for it.
  registry_.set_value(RegistryRoot::CurrentUser, kDelphi12, u"App x64", {platform::kRegBinary, {}});
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("b/bds.exe"));
  register_expert(kMyIde, "Experts", loaders_.x86);
  EXPECT_EQ(listing(),
            "Delphi 11    x86  Error (" + platform::registry_error(5).message() + ")\n"
            "Delphi 12    x86  Error (" + platform::registry_error(222).message() + ")\n"
            "Delphi 12    x64  Error (" + platform::registry_error(222).message() + ")\n"
            "Delphi 12    x86  Enabled (-rMyIde)\n");
}

TEST_F(DelphiExpertsTest, ListStopsAtTheFirstLineThatCannotBeWritten) {
  std::vector<std::string> offered;
  const Status listed = list_experts(registry_, loaders_, [&](platform::StdStream, std::string_view line) {
    // Recorded before failing, so that the check at the end can count how many lines were tried.
    offered.emplace_back(line);
    return Status(Error("Failed to write to standard output"));
  });
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().message(), "Failed to write to standard output");
  // Three environments are installed, but one line was offered: the first write error ends the
  // listing and is returned unchanged.
  EXPECT_EQ(offered, (std::vector<std::string>{"Delphi 11    x86  Disabled\n"}));
}

TEST_F(DelphiExpertsTest, ListIsDisabledWithoutExpertsKeyAndStaleWhenTheLoaderIsMissing) {
  registry_ = platform::MemoryRegistry();
  registry_.set_string(RegistryRoot::CurrentUser, kDelphi12, "App", file("a/bds.exe"));
  registry_.set_string(RegistryRoot::CurrentUser, kMyIde, "App", file("b/bds.exe"));
  // The expected path in other letter case and separators, trailing one included.
  std::string variant = loaders_.x86 + "/";
  // For example, C:\t\x86\QuilletLoader.dll becomes C:/T/X86/QUILLETLOADER.DLL/. Where paths
  // already use slashes, the change is the letter case and the trailing separator.
  for (char& c : variant) {
    if (c == '\\') c = '/';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // With the file gone, the comparison below cannot rest on both paths leading to one file; the
  // spelling alone has to match.
  fs::remove(loaders_.x86);
  register_expert(kMyIde, "Experts", variant);
  EXPECT_TRUE(same_loader_path(variant, loaders_.x86));
  // Delphi 12 has no "Experts" key and is plainly Disabled, not an error. MyIde names the expected
  // path but is still stale because no file is there; the path is shown as stored, before the key
  // suffix.
  EXPECT_EQ(listing(),
            "Delphi 12    x86  Disabled\n"
            "Delphi 12    x86  Stale (" + variant + ") (-rMyIde)\n");
}

TEST_F(DelphiExpertsTest, TheSameFileThroughAnotherPathIsTheSameLoader) {
  // Leaves x64 through ".." and comes back in, ending at the loader that SetUp created.
  const std::string detour = path("toolchain/delphi/x64/../x64/./QuilletLoader.dll");
  EXPECT_TRUE(same_loader_path(detour, loaders_.x64));
  register_expert(kDelphi12, "Experts x64", detour);
  EXPECT_EQ(listing(),
            "Delphi 11    x86  Disabled\n"
            "Delphi 12    x86  Disabled\n"
            "Delphi 12    x64  Enabled\n");

  // Both files exist with the same name and the same content, so neither is enough to make two
  // loaders the same.
  EXPECT_FALSE(same_loader_path(loaders_.x86, loaders_.x64));
  EXPECT_FALSE(same_loader_path(loaders_.x64 + "x", loaders_.x64));
  // A matching file name in a directory that does not exist is no match either.
  EXPECT_FALSE(same_loader_path(path("missing/QuilletLoader.dll"), loaders_.x64));
}

}  // namespace
}  // namespace quillet::delphi
