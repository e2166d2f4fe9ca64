#include "delphi/discovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "delphi_fixture.h"

namespace quillet::delphi {
namespace {

using platform::RegistryAccess;
using platform::RegistryRoot;
using testing_support::DelphiTest;
using testing_support::version_named;
namespace fs = std::filesystem;

// What an "App" or "App x64" value holds.
enum class Exe { Absent, Existing, Missing, Directory };

struct InstallationKey {
  std::string path;  // below HKEY_CURRENT_USER\Software
  Exe app = Exe::Existing;
  Exe app_x64 = Exe::Absent;
};

class DelphiDiscoveryTest : public DelphiTest {
 protected:
  void lay_out(const std::vector<InstallationKey>& keys) {
    for (const InstallationKey& key : keys) {
      const std::string full = "Software\\" + key.path;
      registry_.create_key(RegistryRoot::CurrentUser, full);
      set_executable(full, "App", key.app, std::to_string(++keys_laid_out_) + "/bds.exe");
      set_executable(full, "App x64", key.app_x64, std::to_string(keys_laid_out_) + "/bin64/bds.exe");
    }
  }

  void set_executable(const std::string& key, std::string_view value, Exe exe, const std::string& relative) {
    switch (exe) {
      case Exe::Absent:
        return;
      case Exe::Existing:
        return registry_.set_string(RegistryRoot::CurrentUser, key, value, file(relative));
      case Exe::Missing:
        return registry_.set_string(RegistryRoot::CurrentUser, key, value, path(relative));
      case Exe::Directory:
        fs::create_directories(path(relative));
        return registry_.set_string(RegistryRoot::CurrentUser, key, value, path(relative));
    }
  }

  // Every key gets its own files, also across the cases of one test.
  int keys_laid_out_ = 0;

  std::vector<std::string> described() const {
    std::vector<std::string> descriptions;
    for (const DelphiEnvironment& environment : discover_environments(registry_)) {
      EXPECT_EQ(environment.status, ExpertStatus{ExpertStatus::Disabled{}}) << describe_environment(environment);
      descriptions.push_back(describe_environment(environment));
    }
    return descriptions;
  }
};

TEST_F(DelphiDiscoveryTest, EnvironmentsOfRegistryLayouts) {
  struct Case {
    const char* name;
    std::vector<InstallationKey> keys;
    std::vector<std::string> environments;
  };
  const Case cases[] = {
      {"no vendor keys", {{"Microsoft\\Windows\\23.0"}}, {}},
      {"Delphi XE6 and older are dropped",
       {{"Embarcadero\\BDS\\14.0"}, {"CodeGear\\BDS\\7.0"}, {"Borland\\Delphi\\7.0"}},
       {}},
      {"Delphi XE7 is the first", {{"Embarcadero\\BDS\\15.0"}}, {"Delphi XE7 x86"}},
      {"Delphi 12 without App x64", {{"Embarcadero\\BDS\\23.0"}}, {"Delphi 12 x86"}},
      {"Delphi 12 with App x64",
       {{"Embarcadero\\BDS\\23.0", Exe::Existing, Exe::Existing}},
       {"Delphi 12 x86", "Delphi 12 x64"}},
      {"App x64 names a missing file",
       {{"Embarcadero\\BDS\\23.0", Exe::Existing, Exe::Missing}},
       {"Delphi 12 x86"}},
      {"Delphi 11 has no 64-bit IDE", {{"Embarcadero\\BDS\\22.0", Exe::Existing, Exe::Existing}}, {"Delphi 11 x86"}},
      {"Delphi 13", {{"Embarcadero\\BDS\\37.0", Exe::Existing, Exe::Existing}}, {"Delphi 13 x86", "Delphi 13 x64"}},
      {"lower-case bds is the default key", {{"Embarcadero\\bds\\23.0"}}, {"Delphi 12 x86"}},
      {"alternative key",
       {{"Embarcadero\\BDS2\\23.0", Exe::Existing, Exe::Existing}},
       {"Delphi 12 x86 -rBDS2", "Delphi 12 x64 -rBDS2"}},
      {"App names a deleted bds.exe", {{"Embarcadero\\BDS\\23.0", Exe::Missing, Exe::Existing}}, {}},
      {"no App value", {{"Embarcadero\\BDS\\23.0", Exe::Absent, Exe::Existing}}, {}},
      {"App names a directory", {{"Embarcadero\\BDS\\23.0", Exe::Directory}}, {"Delphi 12 x86"}},
      {"version keys without a row",
       {{"Embarcadero\\BDS\\13.0"}, {"Embarcadero\\BDS\\23.00"}, {"Embarcadero\\BDS\\23.1"}},
       {}},
      {"version keys of another vendor", {{"CodeGear\\BDS\\23.0"}, {"Borland\\BDS\\37.0"}}, {}},
      {"the launcher's keys", {{"Embarcadero\\ELaunch\\23.0"}, {"Embarcadero\\elaunch\\37.0"}}, {}},
      {"sorted whatever the registry's order",
       {{"Embarcadero\\BDS2\\23.0", Exe::Existing, Exe::Existing},
        {"Embarcadero\\BDS\\37.0"},
        {"Embarcadero\\BDS\\23.0", Exe::Existing, Exe::Existing},
        {"Embarcadero\\BDS\\22.0"}},
       {"Delphi 11 x86", "Delphi 12 x86", "Delphi 12 x64", "Delphi 12 x86 -rBDS2", "Delphi 12 x64 -rBDS2",
        "Delphi 13 x86"}},
      {"alternative keys by their bytes, a prefix first",
       {{"Embarcadero\\b\\23.0"}, {"Embarcadero\\Ab\\23.0"}, {"Embarcadero\\BDS\\23.0"}, {"Embarcadero\\A\\23.0"}},
       {"Delphi 12 x86", "Delphi 12 x86 -rA", "Delphi 12 x86 -rAb", "Delphi 12 x86 -rb"}},
  };
  for (const Case& c : cases) {
    registry_ = platform::MemoryRegistry();
    lay_out(c.keys);
    EXPECT_EQ(described(), c.environments) << c.name;
  }
}

TEST_F(DelphiDiscoveryTest, InstallationsOfOlderVersionsAreRecognised) {
  lay_out({{"Borland\\BDS\\7.0"},
           {"Borland\\Delphi\\7.0"},
           {"CodeGear\\BDS\\7.0"},
           {"Embarcadero\\BDS\\14.0"},
           {"Embarcadero\\Other\\9.0"}});
  std::vector<std::pair<std::string_view, std::optional<std::string>>> found;
  for (const DelphiInstallation& installation : discover_installations(registry_)) {
    found.emplace_back(installation.version.info().product_name, installation.reg_key);
  }
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> expected{
      {"Delphi XE6", std::nullopt},
      {"Delphi XE2", "Other"},
      {"Delphi 2010", std::nullopt},
      {"Delphi 7", "BDS"},
      {"Delphi 7", std::nullopt}};
  EXPECT_EQ(found, expected);
}

TEST_F(DelphiDiscoveryTest, MachineWideInstallationsAreNotEnumerated) {
  registry_.set_string(RegistryRoot::LocalMachine, "Software\\WOW6432Node\\Embarcadero\\BDS\\23.0", "App",
                       file("bds.exe"));
  registry_.set_string(RegistryRoot::LocalMachine, "Software\\Embarcadero\\BDS\\23.0", "App", file("bds.exe"));
  EXPECT_TRUE(discover_installations(registry_).empty());
}

TEST_F(DelphiDiscoveryTest, AnUnreadableExecutablePathIsAnErrorEnvironment) {
  lay_out({{"Embarcadero\\BDS\\23.0"}, {"Embarcadero\\BDS\\37.0"}});
  registry_.set_value(RegistryRoot::CurrentUser, "Software\\Embarcadero\\BDS\\23.0", u"App x64",
                      {platform::kRegDword, {1, 0, 0, 0}});
  const std::vector<DelphiEnvironment> environments = discover_environments(registry_);
  ASSERT_EQ(environments.size(), 3u);
  EXPECT_EQ(describe_environment(environments[1]), "Delphi 12 x64");
  EXPECT_EQ(environments[1].status, ExpertStatus{ExpertStatus::Error{platform::registry_error(222).message()}});
  EXPECT_EQ(environments[2].status, ExpertStatus{ExpertStatus::Disabled{}});
}

TEST_F(DelphiDiscoveryTest, InstallationKeyFallsBackToTheMachineWideKeyOfThe32BitInstallers) {
  const std::string path = installation_key_path(version_named("Delphi 12"), std::nullopt);
  registry_.set_string(RegistryRoot::LocalMachine, "Software\\WOW6432Node\\Embarcadero\\BDS\\23.0", "App", "machine");
  auto key = open_installation_key(registry_, path);
  ASSERT_TRUE(key);
  EXPECT_EQ(*read_string_value(**key, "App"), "machine");
  EXPECT_EQ(key->location, "HKLM\\Software\\WOW6432Node\\Embarcadero\\BDS\\23.0");

  registry_.set_string(RegistryRoot::CurrentUser, "Software\\Embarcadero\\BDS\\23.0", "App", "user");
  auto user_key = open_installation_key(registry_, path);
  ASSERT_TRUE(user_key);
  EXPECT_EQ(*read_string_value(**user_key, "App"), "user");
  EXPECT_EQ(user_key->location, "HKCU\\Software\\Embarcadero\\BDS\\23.0");

  // Only the WOW6432Node key is tried; the error is the one of that attempt.
  registry_.set_string(RegistryRoot::LocalMachine, "Software\\Embarcadero\\BDS\\37.0", "App", "native");
  registry_.deny(RegistryRoot::LocalMachine, "Software\\WOW6432Node\\Embarcadero\\BDS\\37.0", RegistryAccess::Read);
  registry_.create_key(RegistryRoot::CurrentUser, "Software\\Embarcadero\\BDS\\37.0");
  registry_.deny(RegistryRoot::CurrentUser, "Software\\Embarcadero\\BDS\\37.0", RegistryAccess::Read);
  auto refused = open_installation_key(registry_, installation_key_path(version_named("Delphi 13"), std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), 5);
  auto missing = open_installation_key(registry_, installation_key_path(version_named("Delphi 11"), std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

TEST_F(DelphiDiscoveryTest, StringValuesOfEveryStringTypeLoseOnlyTheirTrailingNuls) {
  const std::string key = "K";
  registry_.set_string(RegistryRoot::CurrentUser, key, "sz", "C:\\x");
  registry_.set_string(RegistryRoot::CurrentUser, key, "expand", "%ProgramFiles%\\x", platform::kRegExpandSz);
  registry_.set_string(RegistryRoot::CurrentUser, key, "multi", std::string_view("a\0b\0", 4), platform::kRegMultiSz);
  registry_.set_value(RegistryRoot::CurrentUser, key, u"unterminated", {platform::kRegSz, {'a', 0, 'b', 0}});
  registry_.set_value(RegistryRoot::CurrentUser, key, u"dword", {platform::kRegDword, {1, 0, 0, 0}});
  registry_.set_value(RegistryRoot::CurrentUser, key, u"binary", {platform::kRegBinary, {'a', 0, 0, 0}});
  auto opened = registry_.open_key(RegistryRoot::CurrentUser, key, RegistryAccess::Read);
  ASSERT_TRUE(opened);
  const platform::RegistryKey& k = **opened;

  EXPECT_EQ(*read_string_value(k, "sz"), "C:\\x");
  EXPECT_EQ(*read_string_value(k, "expand"), "%ProgramFiles%\\x");
  EXPECT_EQ(*read_string_value(k, "multi"), std::string("a\0b", 3));
  EXPECT_EQ(*read_string_value(k, "unterminated"), "ab");
  for (const char* name : {"dword", "binary"}) {
    auto refused = read_string_value(k, name);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().os_code(), 222);
  }
  auto missing = read_string_value(k, "App");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), 2);
}

TEST(DescribeEnvironment, NamesVersionArchitectureAndAlternativeKey) {
  EXPECT_EQ(describe_environment({version_named("Delphi 12"), std::nullopt, IdeArch::X64, {}}), "Delphi 12 x64");
  EXPECT_EQ(describe_environment({version_named("Delphi 11"), "MyIde", IdeArch::X86, {}}), "Delphi 11 x86 -rMyIde");
}

// A key whose first subkey name cannot be read (error 234, as for a name longer than
// the buffer), its own subkeys following at the next indices; the keys opened below it
// are alike, so every level of the walk meets an unreadable name first.
class FirstNameUnreadableKey : public platform::RegistryKey {
 public:
  explicit FirstNameUnreadableKey(std::unique_ptr<platform::RegistryKey> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<platform::RegistryKey>> open_subkey(std::string_view path,
                                                             RegistryAccess access) const override {
    return wrap(inner_->open_subkey(path, access));
  }
  Result<std::u16string> subkey_name(uint32_t index) const override {
    if (index == 0) return platform::registry_error(234);
    return inner_->subkey_name(index - 1);
  }
  Result<platform::NamedRegistryValue> value_at(uint32_t index) const override { return inner_->value_at(index); }
  Result<platform::RegistryValue> query_value(std::string_view name) const override {
    return inner_->query_value(name);
  }
  Status set_string_value(std::string_view name, std::string_view text) override {
    return inner_->set_string_value(name, text);
  }
  Status delete_value(std::string_view name) override { return inner_->delete_value(name); }

  static Result<std::unique_ptr<platform::RegistryKey>> wrap(Result<std::unique_ptr<platform::RegistryKey>> key) {
    if (!key) return std::move(key).error();
    return std::unique_ptr<platform::RegistryKey>(new FirstNameUnreadableKey(std::move(*key)));
  }

 private:
  std::unique_ptr<platform::RegistryKey> inner_;
};

class FirstNameUnreadableRegistry : public platform::Registry {
 public:
  explicit FirstNameUnreadableRegistry(const platform::Registry& inner) : inner_(inner) {}
  Result<std::unique_ptr<platform::RegistryKey>> open_key(RegistryRoot root, std::string_view path,
                                                          RegistryAccess access) const override {
    return FirstNameUnreadableKey::wrap(inner_.open_key(root, path, access));
  }

 private:
  const platform::Registry& inner_;
};

TEST_F(DelphiDiscoveryTest, AnUnreadableNameIsPassedOverAndTheWalkGoesOn) {
  lay_out({{"Embarcadero\\BDS2\\23.0"}});
  const std::vector<DelphiInstallation> found = discover_installations(FirstNameUnreadableRegistry(registry_));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].version.info().product_name, "Delphi 12");
  EXPECT_EQ(found[0].reg_key, "BDS2");
}

// A key that is deleted while it is walked fails at every later index: the walk must
// end there rather than try all 2^32 indices.
class DeletedWhileWalkedKey : public platform::RegistryKey {
 public:
  Result<std::unique_ptr<platform::RegistryKey>> open_subkey(std::string_view, RegistryAccess) const override {
    return std::unique_ptr<platform::RegistryKey>(new DeletedWhileWalkedKey(*this));
  }
  Result<std::u16string> subkey_name(uint32_t index) const override {
    ++calls;
    if (index == 0) return platform::registry_error(234);  // one unreadable name: passed over
    if (calls > 100) ADD_FAILURE() << "the walk went on past a deleted key";
    return platform::registry_error(calls > 100 ? platform::kErrorNoMoreItems : 1018);
  }
  Result<platform::NamedRegistryValue> value_at(uint32_t) const override {
    return platform::registry_error(1018);
  }
  Result<platform::RegistryValue> query_value(std::string_view) const override {
    return platform::registry_error(1018);
  }
  Status set_string_value(std::string_view, std::string_view) override { return platform::registry_error(1018); }
  Status delete_value(std::string_view) override { return platform::registry_error(1018); }

  mutable int calls = 0;
};

class DeletedWhileWalkedRegistry : public platform::Registry {
 public:
  Result<std::unique_ptr<platform::RegistryKey>> open_key(RegistryRoot, std::string_view,
                                                          RegistryAccess) const override {
    return std::unique_ptr<platform::RegistryKey>(new DeletedWhileWalkedKey);
  }
};

TEST(DelphiDiscoveryWalk, EndsAtAKeyDeletedMeanwhile) {
  EXPECT_TRUE(discover_installations(DeletedWhileWalkedRegistry()).empty());
}

}  // namespace
}  // namespace quillet::delphi
