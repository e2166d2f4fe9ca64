// The rules of a self-update: which release it takes, what msiexec's answers mean,
// the names it leaves, who must have signed the new program, and the renames that
// put it in place, on a test's files: every step made to fail, and the process
// stopped after every step, as a kill stops it.
#include "install/self_update.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace quillet::install {
namespace {

QuilletRelease release_of(const std::string& version) {
  QuilletRelease release{version, {}};
  QuilletArtifacts windows;
  windows.msi = Archive{};
  release.artifacts.insert_or_replace("windows-x64", windows);
  QuilletArtifacts linux;
  linux.archive = Archive{};
  release.artifacts.insert_or_replace("linux-x64", linux);
  return release;
}

TEST(SelfUpdate, TakesANewerReleaseAndAnOlderOneOnlyWhenNamed) {
  const struct {
    const char* running;
    const char* named;
    std::optional<std::string> requested;
    std::optional<SelfUpdateChange> change;  // none: refused
  } cases[] = {
      {"0.6.0", "0.6.1", std::nullopt, SelfUpdateChange::upgrade},
      {"0.6.0", "0.10.0", std::nullopt, SelfUpdateChange::upgrade},
      {"0.7.0-rc.1", "0.7.0", std::nullopt, SelfUpdateChange::upgrade},
      {"0.6.1", "0.6.1", std::nullopt, SelfUpdateChange::none},
      {"0.6.1", "0.6.1+build.2", std::nullopt, SelfUpdateChange::none},
      {"0.7.0", "0.6.1", std::nullopt, SelfUpdateChange::older},
      {"0.7.0", "0.7.0-rc.1", std::nullopt, SelfUpdateChange::older},
      {"0.7.0", "0.6.1", "0.6.1", SelfUpdateChange::downgrade},
      {"0.6.0", "0.6.1", "0.6.1", SelfUpdateChange::upgrade},
      {"0.6.1", "0.6.1", "0.6.1", SelfUpdateChange::none},
      {"0.7.0", "0.6.1", "0.6.0", std::nullopt},
      {"0.6.0", "0.6.1", "stable", std::nullopt},
  };
  for (const auto& c : cases) {
    Result<SelfUpdateChange> change = self_update_change(c.running, release_of(c.named), c.requested, "I");
    ASSERT_EQ(change.ok(), c.change.has_value()) << c.running << " " << c.named;
    if (c.change) {
      EXPECT_EQ(*change, *c.change) << c.running << " " << c.named;
      continue;
    }
    EXPECT_EQ(change.error().message(), "The release index I names quillet " + std::string(c.named) + ", not " +
                                            *c.requested);
    EXPECT_TRUE(change.error().help().has_value());
  }
}

TEST(SelfUpdate, TakesTheFileThatReplacesACopyOfItsKind) {
  const QuilletRelease release = release_of("0.7.0");
  Result<const Archive*> msi = self_update_file(release, "windows-x64", InstallKind::msi, "I");
  ASSERT_TRUE(msi.ok());
  EXPECT_EQ(*msi, &*release.artifacts.find("windows-x64")->msi);
  const struct {
    const char* target;
    InstallKind kind;
    const char* message;
  } missing[] = {
      {"windows-x64", InstallKind::portable, "The release index I names quillet 0.7.0 but no portable archive of it "
                                             "for windows-x64"},
      {"linux-x64", InstallKind::msi, "The release index I names quillet 0.7.0 but no MSI of it for linux-x64"},
      {"linux-arm64", InstallKind::portable, "The release index I names quillet 0.7.0 but no portable archive of "
                                             "it for linux-arm64"},
  };
  for (const auto& m : missing) {
    Result<const Archive*> file = self_update_file(release, m.target, m.kind, "I");
    ASSERT_FALSE(file.ok()) << m.target;
    EXPECT_EQ(file.error().message(), m.message);
    EXPECT_TRUE(file.error().help().has_value());
  }
  // Where package.sh puts them, a mirror keeps them.
  EXPECT_EQ(release_file_name("0.7.0", "windows-x64", InstallKind::msi), "quillet-0.7.0-x86_64-windows.msi");
  EXPECT_EQ(release_file_name("0.7.0", "windows-x64", InstallKind::portable), "quillet-0.7.0-x86_64-windows.zip");
  EXPECT_EQ(release_file_name("0.7.0", "linux-x64", InstallKind::portable), "quillet-0.7.0-x86_64-linux.tar.gz");
  EXPECT_EQ(release_file_name("0.7.0", "windows-arm64", InstallKind::msi), "quillet-0.7.0-arm64-windows.msi");
}

// The marker's first line is the command that updates the copy; control characters
// in it are written out.
TEST(SelfUpdate, APackageManagersCopySaysWhatUpdatesIt) {
  EXPECT_EQ(package_manager_command("  winget upgrade Quillet.Quillet \r\nmore\n"), "winget upgrade Quillet.Quillet");
  EXPECT_EQ(package_manager_command(" \t\n"), std::nullopt);
  EXPECT_EQ(package_manager_command(""), std::nullopt);
  const Error named = package_manager_refusal("/usr/bin/quillet-no-self-update", "apt upgrade quillet\x1b[2J\n");
  EXPECT_EQ(named.message(), "This copy of quillet is updated by the package manager that installed it, never by "
                             "self-update: /usr/bin/quillet-no-self-update says so");
  EXPECT_EQ(named.help(), "update it with `apt upgrade quillet\\u001b[2J`");
  EXPECT_EQ(package_manager_refusal("m", "").help(),
            "update it with the package manager that installed it; the file names no command");
}

TEST(SelfUpdate, RunsMsiexecQuietlyIntoTheRootAndReadsItsExitCode) {
  EXPECT_EQ(msiexec_arguments("C:\\Q\\toolchains\\.incoming\\self-update-0.7.0.msi",
                              "C:\\Q\\toolchains\\.incoming\\self-update-0.7.0.log", "C:\\Q"),
            "/i \"C:\\Q\\toolchains\\.incoming\\self-update-0.7.0.msi\" /qn /norestart /l*v "
            "\"C:\\Q\\toolchains\\.incoming\\self-update-0.7.0.log\" INSTALLDIR=\"C:\\Q\"");
  // A backslash before a closing quote is doubled, so that it stays one.
  EXPECT_TRUE(msiexec_arguments("m", "l", "D:\\").ends_with(" INSTALLDIR=\"D:\\\\\""));

  const struct {
    uint32_t code;
    bool ok;
    bool restart;
    const char* message;
    const char* help;
  } cases[] = {
      {0, true, false, "", ""},
      {3010, true, true, "", ""},
      {1641, true, true, "", ""},
      {1603, false, false, "msiexec ended with exit code 1603 (a fatal error occurred during the installation)",
       "quillet is as it was. msiexec's log says why: L.log (the lines above \"Return value 3\")"},
      {1618, false, false, "msiexec ended with exit code 1618 (another installation is already in progress)",
       "quillet is as it was: wait until the other installation ends"},
      {1625, false, false, "msiexec ended with exit code 1625 (a policy of this computer forbids the installation)",
       "quillet is as it was: ask the administrator of this computer"},
      {1, false, false, "msiexec ended with exit code 1", "quillet is as it was. msiexec's log says why: L.log"},
  };
  for (const auto& c : cases) {
    Result<InstallerOutcome> outcome = installer_outcome(c.code, "L.log");
    ASSERT_EQ(outcome.ok(), c.ok) << c.code;
    if (c.ok) {
      EXPECT_EQ(outcome->restart_wanted, c.restart) << c.code;
      continue;
    }
    EXPECT_EQ(outcome.error().message(), c.message);
    ASSERT_TRUE(outcome.error().help().has_value());
    EXPECT_TRUE(outcome.error().help()->starts_with(c.help)) << *outcome.error().help();
  }
}

// Only what a replacement makes is ever deleted beside the program or in the
// incoming folder.
TEST(SelfUpdate, KnowsTheNamesThatItLeaves) {
  EXPECT_EQ(aside_name("quillet.exe", 0x1f2e3d4c), "quillet.exe.old-1f2e3d4c");
  EXPECT_EQ(aside_name("q.exe", 0xab), "q.exe.old-000000ab");
  EXPECT_EQ(staged_name("quillet"), "quillet.new");
  const std::vector<std::string> programs = {"quillet-fetch", "quillet"};
  const struct {
    const char* name;
    bool leftover;
  } names[] = {
      {"quillet.new", true},           {"quillet-fetch.new", true},     {"quillet.old-00a726e2", true},
      {"quillet-fetch.old-ffffffff", true}, {"quillet", false},         {"quillet-fetch", false},
      {"quillet.old-00A726E2", false}, {"quillet.old-00a726e", false},  {"quillet.old-00a726e22", false},
      {"quillet.new.new", false},      {"other.new", false},            {"quillet-no-self-update", false},
  };
  for (const auto& n : names) EXPECT_EQ(is_replacement_leftover(n.name, programs), n.leftover) << n.name;

  EXPECT_EQ(self_update_download_name("0.7.0", ".msi"), "self-update-0.7.0.msi");
  for (const char* name : {"self-update-0.7.0.msi", "self-update-0.7.0-rc.1.zip", "self-update-1.0.0.tar.gz",
                           "self-update-1.0.0.log"}) {
    EXPECT_TRUE(is_self_update_download(name)) << name;
  }
  for (const char* name : {"self-update.lock", "self-update-0.7.msi", "self-update-0.7.0.exe", "2026.1.0.zip",
                           "self-update-.msi", "xself-update-0.7.0.msi"}) {
    EXPECT_FALSE(is_self_update_download(name)) << name;
  }
}

TEST(SelfUpdate, ASignedQuilletTakesOnlyANewOneOfTheSameSigner) {
  using State = platform::CodeSignature::State;
  const platform::CodeSignature none{State::none, "", ""};
  const platform::CodeSignature ours{State::verified, "CN=Quillet, O=q", ""};
  const platform::CodeSignature theirs{State::verified, "CN=Quillet, O=other", ""};
  const platform::CodeSignature bad{State::refused, "", "The digital signature of the object did not verify."};
  const struct {
    platform::CodeSignature running;
    platform::CodeSignature candidate;
    const char* refusal;  // empty: allowed
  } cases[] = {
      {none, none, ""},
      {none, theirs, ""},
      {none, bad, ""},
      {ours, ours, ""},
      {ours, none, "The new quillet N is not signed, and this one is signed by CN=Quillet, O=q"},
      {ours, theirs, "The new quillet N is signed by CN=Quillet, O=other, and this one by CN=Quillet, O=q"},
      {ours, bad, "The signature of the new quillet N does not verify: The digital signature"},
      {bad, ours, "This quillet is signed, and its own signature does not verify here"},
  };
  for (const auto& c : cases) {
    const Status checked = check_code_signatures(c.running, c.candidate, "N");
    if (std::string(c.refusal).empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().one_line();
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.refusal;
    EXPECT_TRUE(checked.error().message().starts_with(c.refusal)) << checked.error().message();
    ASSERT_TRUE(checked.error().help().has_value());
    EXPECT_TRUE(checked.error().help()->starts_with("quillet is as it was")) << *checked.error().help();
  }
}

// --- the renames, on a test's files ----------------------------------------------

// Files by name, each its content and a file index of its own; a step may be made to
// fail, and the process to stop after a number of steps, after which nothing more
// happens (as after a kill), and each step's state is kept.
class TestFiles : public SwapFiles {
 public:
  struct File {
    std::string content;
    uint64_t index = 0;
  };

  // What another process does (an installer), at once.
  void add(const std::string& name, const std::string& content) { files_[name] = File{content, ++last_index_}; }
  void erase(const std::string& name) { files_.erase(name); }
  // Writes over the file in place: it keeps its file index.
  void write(const std::string& name, const std::string& content) { files_.at(name).content = content; }
  const std::map<std::string, File>& files() const { return files_; }
  std::optional<std::string> content(const std::string& name) const {
    const auto found = files_.find(name);
    return found == files_.end() ? std::nullopt : std::optional<std::string>(found->second.content);
  }
  uint64_t index_of(const std::string& name) const { return files_.at(name).index; }

  // Step `step` (counted from 0) fails; from step `stop` on nothing happens.
  std::optional<size_t> failing_step;
  std::optional<size_t> stop;
  size_t steps = 0;
  // The files after each step.
  std::vector<std::map<std::string, File>> states;

  Status move(const std::string& from, const std::string& to) override {
    return step([&]() -> Status {
      if (!files_.contains(from)) return Error("no " + from);
      if (files_.contains(to)) return Error(to + " exists");
      files_[to] = files_[from];
      files_.erase(from);
      return Status::success();
    });
  }
  Status move_over(const std::string& from, const std::string& to) override {
    return step([&]() -> Status {
      if (!files_.contains(from)) return Error("no " + from);
      files_[to] = files_[from];
      files_.erase(from);
      return Status::success();
    });
  }
  Status copy(const std::string& from, const std::string& to) override {
    return step([&]() -> Status {
      if (!files_.contains(from)) return Error("no " + from);
      if (files_.contains(to)) return Error(to + " exists");
      files_[to] = File{files_[from].content, ++last_index_};
      return Status::success();
    });
  }
  Status remove(const std::string& path) override {
    return step([&]() -> Status {
      files_.erase(path);
      return Status::success();
    });
  }
  Result<std::optional<platform::Sha256Digest>> digest(const std::string& path) override {
    if (stopped()) return Error("stopped");
    const auto found = files_.find(path);
    if (found == files_.end()) return std::optional<platform::Sha256Digest>();
    platform::Sha256Digest digest{};
    const size_t hash = std::hash<std::string>()(found->second.content);
    std::memcpy(digest.data(), &hash, sizeof hash);
    return std::optional<platform::Sha256Digest>(digest);
  }

  // What an installer does, as a step of its own.
  Result<uint32_t> run(const std::function<uint32_t()>& installer) {
    Result<uint32_t> code = Error("stopped");
    const Status done = step([&]() -> Status {
      code = installer();
      return Status::success();
    });
    if (!done) return std::move(done).error();
    return code;
  }

  bool stopped() const { return stop && steps >= *stop; }

 private:
  template <class Action>
  Status step(Action action) {
    if (stopped()) return Error("stopped");
    const size_t number = steps++;
    Status done = failing_step == number ? Status(Error("step " + std::to_string(number) + " failed")) : action();
    states.push_back(files_);
    return done;
  }

  std::map<std::string, File> files_;
  uint64_t last_index_ = 0;
};

const ProgramReplacement kQuillet{"bin/quillet", "bin/quillet.new", "bin/quillet.old-1"};
const ProgramReplacement kFetch{"bin/quillet-fetch", "bin/quillet-fetch.new", "bin/quillet-fetch.old-1"};

// POSIX: each program by one rename over it. Stopped after any step, each name holds
// the old program or the new one; quillet-fetch goes first, so that the quillet that
// is left with a new helper is the old one, which offers the update again.
TEST(SelfUpdateSwap, RenamesEachNewProgramOverTheOldWhereARunningOneCanBeReplaced) {
  const std::vector<ProgramReplacement> both = {kFetch, kQuillet};
  for (size_t stop = 0; stop <= 2; ++stop) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    files.add(kFetch.program, "old fetch");
    files.add(kQuillet.staged, "new");
    files.add(kFetch.staged, "new fetch");
    files.stop = stop;
    const Status placed = put_programs_in_place(files, both, true);
    EXPECT_EQ(placed.ok(), stop == 2) << stop;
    EXPECT_EQ(files.content(kQuillet.program), stop < 2 ? "old" : "new") << stop;
    EXPECT_EQ(files.content(kFetch.program), stop < 1 ? "old fetch" : "new fetch") << stop;
  }
  TestFiles files;
  files.add(kQuillet.program, "old");
  files.add(kFetch.program, "old fetch");
  files.add(kFetch.staged, "new fetch");
  files.add(kQuillet.staged, "new");
  files.failing_step = 1;
  const Status placed = put_programs_in_place(files, both, true);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().message(), "Failed to rename bin/quillet.new over bin/quillet");
  EXPECT_EQ(placed.error().help(), "the programs before bin/quillet are new already: run `quillet toolchain "
                                   "self-update` again to finish");
  EXPECT_EQ(files.content(kQuillet.program), "old");
}

// Windows: the running program is renamed aside, the new one takes its name, and
// when that fails the old one goes back. The name is empty only between those two
// renames, never after a failure.
TEST(SelfUpdateSwap, RenamesARunningProgramAsideAndPutsItBackWhenTheNewOneCannotGo) {
  for (size_t failing = 0; failing <= 2; ++failing) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    files.add(kQuillet.staged, "new");
    files.failing_step = failing;
    const Status placed = put_programs_in_place(files, std::vector{kQuillet}, false);
    if (failing == 2) {
      ASSERT_TRUE(placed.ok()) << placed.error().one_line();
      EXPECT_EQ(files.content(kQuillet.program), "new");
      EXPECT_EQ(files.content(kQuillet.aside), "old");
      continue;
    }
    ASSERT_FALSE(placed.ok()) << failing;
    EXPECT_EQ(files.content(kQuillet.program), "old") << failing;
    EXPECT_EQ(placed.error().help(), "quillet is as it was") << failing;
  }
  for (size_t stop = 0; stop <= 2; ++stop) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    files.add(kQuillet.staged, "new");
    files.stop = stop;
    (void)put_programs_in_place(files, std::vector{kQuillet}, false);
    EXPECT_EQ(files.content(kQuillet.program).has_value(), stop != 1) << stop;
  }
  // The new one refused and the old one too: the help says what to rename by hand.
  TestFiles files;
  files.add(kQuillet.program, "old");
  files.failing_step = 2;
  const Status placed = put_programs_in_place(files, std::vector{kQuillet}, false);
  ASSERT_FALSE(placed.ok());
  EXPECT_EQ(placed.error().one_line(), "Putting the old program back failed too: step 2 failed: Failed to rename "
                                       "bin/quillet.new to bin/quillet: no bin/quillet.new");
  EXPECT_EQ(placed.error().help(), "rename bin/quillet.old-1 to bin/quillet by hand: it is the quillet that ran");
}

// What msiexec does to the program's name: a new file there, or the new bytes over
// the copy; or, rolled back, the copy that was there; or, having installed elsewhere,
// the copy or nothing.
enum class Installer { installs, writes_over_the_copy, fails_and_rolls_back, installs_elsewhere, removes_it };

uint32_t act(Installer installer, TestFiles& files) {
  switch (installer) {
    case Installer::installs:
      files.add(kQuillet.program, "new");
      return 0;
    case Installer::writes_over_the_copy:
      files.write(kQuillet.program, "new");
      return 0;
    case Installer::fails_and_rolls_back:
      return 1603;
    case Installer::installs_elsewhere:
      return 0;
    case Installer::removes_it:
      files.erase(kQuillet.program);
      return 3010;
  }
  return 0;
}

TEST(SelfUpdateSwap, AnInstallerReplacesACopyAndAFailureBringsTheOldProgramBack) {
  const struct {
    Installer installer;
    bool ok;
    const char* message;
  } cases[] = {
      {Installer::installs, true, ""},
      {Installer::writes_over_the_copy, true, ""},
      {Installer::fails_and_rolls_back, false,
       "msiexec ended with exit code 1603 (a fatal error occurred during the installation)"},
      {Installer::installs_elsewhere, false,
       "msiexec reported success (exit code 0) but left bin/quillet as it was: it installed quillet elsewhere"},
      {Installer::removes_it, false, "msiexec reported success (exit code 3010) but left no program at bin/quillet"},
  };
  for (const auto& c : cases) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    const uint64_t old_index = files.index_of(kQuillet.program);
    Result<InstallerOutcome> outcome = install_through_installer(
        files, kQuillet, [&]() { return files.run([&] { return act(c.installer, files); }); }, "L.log");
    ASSERT_EQ(outcome.ok(), c.ok) << c.message;
    if (c.ok) {
      EXPECT_EQ(files.content(kQuillet.program), "new");
      EXPECT_EQ(files.content(kQuillet.aside), "old");
      EXPECT_FALSE(files.content(kQuillet.staged).has_value());
      continue;
    }
    EXPECT_EQ(outcome.error().message(), c.message);
    ASSERT_TRUE(outcome.error().help().has_value());
    EXPECT_TRUE(outcome.error().help()->starts_with("quillet is as it was")) << *outcome.error().help();
    // The very file that ran, not the copy.
    EXPECT_EQ(files.index_of(kQuillet.program), old_index) << c.message;
    EXPECT_EQ(files.files().size(), 1u) << c.message;
  }

  // Each step that fails, the installer's start included: the old program is back.
  for (size_t failing = 0; failing <= 3; ++failing) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    const uint64_t old_index = files.index_of(kQuillet.program);
    files.failing_step = failing;
    Result<InstallerOutcome> outcome = install_through_installer(
        files, kQuillet, [&]() { return files.run([&] { return act(Installer::installs, files); }); }, "L.log");
    ASSERT_FALSE(outcome.ok()) << failing;
    EXPECT_EQ(files.index_of(kQuillet.program), old_index) << failing << " " << outcome.error().one_line();
    EXPECT_EQ(files.files().size(), 1u) << failing;
    EXPECT_TRUE(outcome.error().help().has_value());
  }
}

// Stopped after any step, as a kill stops it: a program is at the name, the old one
// or the new, except between the two renames; once the installer has started, it
// ends by itself (its rollback restores the copy).
TEST(SelfUpdateSwap, AKillDuringAnInstallerUpdateLeavesAProgramExceptBetweenTwoRenames) {
  for (size_t stop = 0; stop <= 4; ++stop) {
    TestFiles files;
    files.add(kQuillet.program, "old");
    files.stop = stop;
    (void)install_through_installer(
        files, kQuillet, [&]() { return files.run([&] { return act(Installer::installs, files); }); }, "L.log");
    const std::optional<std::string> program = files.content(kQuillet.program);
    // Steps: copy, rename aside, rename the copy to the name, the installer.
    EXPECT_EQ(program.has_value(), stop != 2) << stop;
    if (program) {
      EXPECT_EQ(*program, stop < 4 ? "old" : "new") << stop;
    }
  }
}

}  // namespace
}  // namespace quillet::install
