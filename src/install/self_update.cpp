/*
 * Decides which release and which of its files replace the running program, and orders the file
 * operations that put it there. The functions keep no state between calls: versions, paths and
 * marker text come in as arguments, and file work goes through the caller's SwapFiles. A portable
 * copy ends in put_programs_in_place. An MSI copy ends in install_through_installer, which
 * compares the program's digest before and after the installer runs and has installer_outcome read
 * the exit code. The functions that make names and those that recognise them later share the
 * constants below, so both sides change together.
 */
#include "install/self_update.h"

#include <algorithm>
#include <array>

#include "support/semver.h"
#include "support/text.h"

namespace quillet::install {

namespace {

constexpr std::string_view kDownloadPrefix = "self-update-";
// self_update_download_name accepts any extension, but is_self_update_download knows only these,
// so a new kind of download needs its extension added here.
constexpr std::array<std::string_view, 4> kDownloadExtensions = {".msi", ".zip", ".tar.gz", ".log"};
constexpr std::string_view kAsideInfix = ".old-";
constexpr std::string_view kStagedSuffix = ".new";
// Eight digits of four bits each hold the whole 32-bit tag.
constexpr size_t kAsideDigits = 8;

// Ends without punctuation because several helps continue it with a colon, a full stop or more
// words.
constexpr std::string_view kUnchanged = "quillet is as it was";

// Capitals are refused because aside_name writes none. Empty text passes, so the caller checks the
// length first.
bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A value as msiexec reads it between double quotes. Where it ends in a backslash (a
// drive's root), that is doubled, as the command-line rules that msiexec shares with
// the C runtime read 2n backslashes before a quote as n.
std::string quoted(std::string_view value) {
  // `C:\` becomes `"C:\\"`, while `C:\Apps` becomes `"C:\Apps"`. With a single backslash at the
  // end, the closing quote would be read as part of the value, which would then run on into the
  // next argument.
  std::string text = "\"" + std::string(value);
  if (!value.empty() && value.back() == '\\') text += '\\';
  return text + "\"";
}

// What each of msiexec's usual failures means.
std::string_view installer_failure_meaning(uint32_t code) {
  switch (code) {
    case 1602: return "the installation was cancelled";
    case 1603: return "a fatal error occurred during the installation";
    case 1618: return "another installation is already in progress";
    case 1619: return "the package could not be opened";
    case 1620: return "the package is no valid Windows Installer package";
    case 1625: return "a policy of this computer forbids the installation";
    case 1638: return "another version of this product is already installed";
    case 1639: return "the command line is invalid";
    // Empty text makes installer_outcome leave out the parentheses and show the bare code.
    default: return "";
  }
}

// The old program back in its place after `failure`, over whatever is there (the copy
// that a failed installation's rollback restored, a new program, or nothing). The
// failure stays the error; a put-back that fails too says what to do by hand.
Error put_back(SwapFiles& files, const ProgramReplacement& names, Error failure) {
  if (Status back = files.move_over(names.aside, names.program); !back) {
    return std::move(failure)
        .context("Putting the old program back failed too: " + back.error().one_line())
        .with_help("rename " + names.aside + " to " + names.program + " by hand: it is the quillet that ran");
  }
  // A help that the failure already carries is more precise and stays, as with the log hint of
  // installer_outcome. Otherwise the default may say that nothing changed, because the rename
  // above has succeeded by this point.
  if (failure.help()) return failure;
  return std::move(failure).with_help(std::string(kUnchanged));
}

}  // namespace

Result<SelfUpdateChange> self_update_change(std::string_view running, const QuilletRelease& named,
                                            const std::optional<std::string>& requested,
                                            const std::string& index_shown) {
  // The texts must match exactly, before any ranking of versions. Past this check, a request that
  // is present equals the version the index names.
  if (requested && *requested != named.version) {
    return Error("The release index " + index_shown + " names quillet " + escape_controls(named.version) + ", not " +
                 escape_controls(*requested))
        .with_help("quillet installs the one release of itself that a signed index names: `quillet toolchain "
                   "self-update` installs " + escape_controls(named.version) + ", or name with --index an index that "
                   "names " + escape_controls(*requested));
  }
  if (semantic_version_less(running, named.version)) return SelfUpdateChange::upgrade;
  if (semantic_version_less(named.version, running)) {
    // With 0.8.0 running and 0.7.0 named, the answer is `older` when nothing was requested and
    // `downgrade` when 0.7.0 was asked for.
    return requested ? SelfUpdateChange::downgrade : SelfUpdateChange::older;
  }
  // Neither version ranks below the other, which is what counts as the same version here, not
  // equal text.
  return SelfUpdateChange::none;
}

std::string_view install_kind_text(InstallKind kind) { return kind == InstallKind::msi ? "MSI" : "portable"; }

// The choice is made when the program is compiled, so an x64 build asks for x64 files whatever
// machine it runs on.
std::string self_target() {
#if defined(__aarch64__) || defined(_M_ARM64)
  return target_name(config::Arch::Arm64);
#else
  return target_name(config::Arch::X64);
#endif
}

std::string release_file_name(std::string_view version, std::string_view target, InstallKind kind) {
  // package.sh names a release by the machine first, as compilers name targets
  // (x86_64-windows), where the index's targets name the system first.
  const size_t dash = target.find('-');
  // "windows-x64" splits into "windows" and "x64". Without a dash the whole target is the system.
  const std::string_view system = target.substr(0, dash);
  // The test for npos matters: npos + 1 wraps to 0, and the whole target would be taken again as
  // the architecture.
  const std::string_view arch = dash == std::string_view::npos ? std::string_view() : target.substr(dash + 1);
  const std::string machine = arch == "x64" ? "x86_64" : std::string(arch);
  // The kind is tested first, so an MSI is ".msi" whatever the system. For a portable copy, every
  // system but "windows" gets the tarball.
  const std::string extension = kind == InstallKind::msi ? ".msi" : system == "windows" ? ".zip" : ".tar.gz";
  return "quillet-" + std::string(version) + "-" + machine + "-" + std::string(system) + extension;
}

// The pointer returned leads into `release`, which must outlive it. The other kind of file is
// never offered in place of a missing one.
Result<const Archive*> self_update_file(const QuilletRelease& release, std::string_view target, InstallKind kind,
                                        const std::string& index_shown) {
  const QuilletArtifacts* artifacts = release.artifacts.find(std::string(target));
  // Stays null when the release lacks the target, and points to an empty optional when the target
  // lacks this kind of file. Both cases end in the same error below.
  const std::optional<Archive>* file = nullptr;
  if (artifacts != nullptr) file = kind == InstallKind::msi ? &artifacts->msi : &artifacts->archive;
  if (file != nullptr && *file) return &**file;
  const bool msi = kind == InstallKind::msi;
  return Error("The release index " + index_shown + " names quillet " + escape_controls(release.version) +
               " but no " + (msi ? "MSI" : "portable archive") + " of it for " + std::string(target))
      .with_help(msi ? "this copy was installed by the MSI, and only the next MSI replaces it, so that Windows' record "
                       "of it stays true: ask whoever publishes the index to list the MSI, or install it by hand"
                     : "ask whoever publishes the index to list the archive, or unpack the release by hand");
}

std::optional<std::string> package_manager_command(std::string_view marker_text) {
  // Without a line break, find_first_of gives npos and the whole text is the first line. "  scoop
  // update quillet \r\nnote" yields "scoop update quillet", and a blank first line yields nothing
  // even when later lines hold text.
  const std::string_view first_line = marker_text.substr(0, marker_text.find_first_of("\r\n"));
  const size_t begin = first_line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  // Cannot be npos, since a character that is not blank was found just above.
  const size_t end = first_line.find_last_not_of(" \t");
  return std::string(first_line.substr(begin, end - begin + 1));
}

Error package_manager_refusal(const std::string& marker_path, std::string_view marker_text) {
  const std::optional<std::string> command = package_manager_command(marker_text);
  // The marker's path and command are only shown here, with their control characters written out,
  // so that the file's content cannot disturb the terminal.
  return Error("This copy of quillet is updated by the package manager that installed it, never by self-update: " +
               escape_controls(marker_path) + " says so")
      .with_help(command ? "update it with `" + escape_controls(*command) + "`"
                         : "update it with the package manager that installed it; the file names no command");
}

std::string msiexec_arguments(std::string_view msi, std::string_view log, std::string_view root_dir) {
  // Only the value after "INSTALLDIR=" is quoted, not the property's name. A root of `D:\`
  // therefore ends the line as `INSTALLDIR="D:\\"`.
  return "/i " + quoted(msi) + " /qn /norestart /l*v " + quoted(log) + " INSTALLDIR=" + quoted(root_dir);
}

// The helps for failures say that quillet is unchanged, which is true only once the caller has put
// the old program back, as install_through_installer does before it returns the error.
Result<InstallerOutcome> installer_outcome(uint32_t exit_code, std::string_view log_path) {
  if (exit_code == 0) return InstallerOutcome{false};
  // ERROR_SUCCESS_REBOOT_REQUIRED, ERROR_SUCCESS_REBOOT_INITIATED.
  if (exit_code == 3010 || exit_code == 1641) return InstallerOutcome{true};
  const std::string_view meaning = installer_failure_meaning(exit_code);
  Error error("msiexec ended with exit code " + std::to_string(exit_code) +
              (meaning.empty() ? std::string() : " (" + std::string(meaning) + ")"));
  // This code and the next get a help of their own, because waiting or asking the administrator
  // resolves them without reading the log.
  if (exit_code == 1618) {
    return std::move(error).with_help(std::string(kUnchanged) + ": wait until the other installation ends (Windows "
                                      "Update may be installing), then run `quillet toolchain self-update` again");
  }
  if (exit_code == 1625) {
    return std::move(error).with_help(std::string(kUnchanged) + ": ask the administrator of this computer, whose "
                                      "policy forbids the installation");
  }
  return std::move(error).with_help(std::string(kUnchanged) + ". msiexec's log says why: " + std::string(log_path) +
                                    " (the lines above \"Return value 3\")");
}

std::string aside_name(std::string_view program_name, uint32_t tag) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits(kAsideDigits, '0');
  // Fills the digits from the right, the lowest four bits first: 0x1f2e3d4c gives "1f2e3d4c" and
  // 0x2a gives "0000002a". The zeros in front keep the width that is_replacement_leftover
  // requires.
  for (size_t i = kAsideDigits; i-- > 0; tag >>= 4) digits[i] = kDigits[tag & 0xF];
  return std::string(program_name) + std::string(kAsideInfix) + digits;
}

std::string staged_name(std::string_view program_name) {
  return std::string(program_name) + std::string(kStagedSuffix);
}

bool is_replacement_leftover(std::string_view name, std::span<const std::string> program_names) {
  for (const std::string& program : program_names) {
    if (name == staged_name(program)) return true;
    const std::string aside_prefix = program + std::string(kAsideInfix);
    // Length, prefix and digits must all fit, so a user's own "quillet.exe.old-backup" is not
    // taken for a leftover. The exact length also ensures that the digit test never sees empty
    // text.
    if (name.size() == aside_prefix.size() + kAsideDigits && name.starts_with(aside_prefix) &&
        is_lower_hex(name.substr(aside_prefix.size()))) {
      return true;
    }
  }
  return false;
}

std::string self_update_download_name(std::string_view version, std::string_view extension) {
  return std::string(kDownloadPrefix) + std::string(version) + std::string(extension);
}

bool is_self_update_download(std::string_view name) {
  if (!name.starts_with(kDownloadPrefix)) return false;
  for (std::string_view extension : kDownloadExtensions) {
    // For "self-update-0.7.0.tar.gz", 24 characters less the 12 of the prefix and the 7 of the
    // extension leave the 5 of "0.7.0". The strict comparison comes first, so the subtraction
    // cannot wrap and "self-update-.msi", which has no version, is refused.
    if (name.size() > kDownloadPrefix.size() + extension.size() && name.ends_with(extension) &&
        is_semantic_version(name.substr(kDownloadPrefix.size(),
                                        name.size() - kDownloadPrefix.size() - extension.size()))) {
      return true;
    }
  }
  return false;
}

Status check_code_signatures(const platform::CodeSignature& running, const platform::CodeSignature& candidate,
                             const std::string& candidate_shown) {
  using State = platform::CodeSignature::State;
  // Repeats the words of kUnchanged, so a change to one belongs in the other too.
  constexpr std::string_view kPublisherHelp =
      "quillet is as it was: a publisher signs each release with the certificate it signed the last; ask whoever "
      "publishes the index";
  // Returns before the candidate is looked at, so even a candidate whose signature is refused
  // passes here.
  if (running.state == State::none) return Status::success();
  if (running.state == State::refused) {
    return Error("This quillet is signed, and its own signature does not verify here (" +
                 escape_controls(running.reason) + "), so it cannot tell whose signature the new one must carry")
        .with_help(std::string(kUnchanged) + ": a signed quillet.exe that no longer verifies was changed, or its "
                   "certificate is not trusted here; install quillet again from its publisher");
  }
  const std::string signer = escape_controls(running.signer);
  switch (candidate.state) {
    case State::none:
      return Error("The new quillet " + candidate_shown + " is not signed, and this one is signed by " + signer)
          .with_help(std::string(kPublisherHelp));
    case State::refused:
      return Error("The signature of the new quillet " + candidate_shown + " does not verify: " +
                   escape_controls(candidate.reason))
          .with_help(std::string(kPublisherHelp));
    case State::verified:
      break;
  }
  // Compares the names as they were read; the escaped forms serve only the messages. Reached only
  // when both signatures verified.
  if (candidate.signer != running.signer) {
    return Error("The new quillet " + candidate_shown + " is signed by " + escape_controls(candidate.signer) +
                 ", and this one by " + signer)
        .with_help(std::string(kPublisherHelp));
  }
  return Status::success();
}

// Stops at the first failure and does not undo the programs already replaced. Where programs are
// renamed aside, the old ones stay under their aside names after success, for a later cleanup that
// goes by is_replacement_leftover.
Status put_programs_in_place(SwapFiles& files, std::span<const ProgramReplacement> replacements, bool replaceable) {
  for (size_t i = 0; i < replacements.size(); ++i) {
    const ProgramReplacement& one = replacements[i];
    // Only a failure at the first program leaves everything as it was. From the second on, the
    // folder holds new and old programs together, and the help says so.
    const std::string unchanged =
        i == 0 ? std::string(kUnchanged)
               : "the programs before " + one.program + " are new already: run `quillet toolchain self-update` "
                 "again to finish";
    if (replaceable) {
      if (Status moved = files.move_over(one.staged, one.program); !moved) {
        return std::move(moved).error().context("Failed to rename " + one.staged + " over " + one.program)
            .with_help(unchanged);
      }
      continue;
    }
    // From here until the next rename succeeds, no file is at the program's name, so nothing that
    // can fail or take time belongs between the two.
    if (Status aside = files.move(one.program, one.aside); !aside) {
      return std::move(aside).error().context("Failed to rename " + one.program + " aside to " + one.aside)
          .with_help(unchanged);
    }
    if (Status placed = files.move(one.staged, one.program); !placed) {
      Error error = std::move(placed).error().context("Failed to rename " + one.staged + " to " + one.program);
      // A plain move is enough, as the staged file never reached the name and it is still empty.
      if (Status back = files.move(one.aside, one.program); !back) {
        return std::move(error)
            .context("Putting the old program back failed too: " + back.error().one_line())
            .with_help("rename " + one.aside + " to " + one.program + " by hand: it is the quillet that ran");
      }
      return std::move(error).with_help(unchanged);
    }
  }
  return Status::success();
}

Result<InstallerOutcome> install_through_installer(SwapFiles& files, const ProgramReplacement& names,
                                                   const std::function<Result<uint32_t>()>& run_installer,
                                                   std::string_view log_path) {
  // The copy is made while the program is still at its name, so a failure here costs at most an
  // unfinished staged file, which is removed.
  if (Status copied = files.copy(names.program, names.staged); !copied) {
    (void)files.remove(names.staged);
    return std::move(copied).error().context("Failed to copy " + names.program + " to " + names.staged)
        .with_help(std::string(kUnchanged));
  }
  if (Status aside = files.move(names.program, names.aside); !aside) {
    (void)files.remove(names.staged);
    return std::move(aside).error().context("Failed to rename " + names.program + " aside to " + names.aside)
        .with_help(std::string(kUnchanged));
  }
  // The name is empty until this rename succeeds. Every failure from here on goes through
  // put_back, because the old program is now at its aside name.
  if (Status placed = files.move(names.staged, names.program); !placed) {
    Error error = std::move(placed).error().context("Failed to rename " + names.staged + " to " + names.program);
    (void)files.remove(names.staged);
    return put_back(files, names, std::move(error));
  }
  // Taken before the installer runs, as the mark against which its result is compared. Without a
  // digest of the copy, success could not be told from an installation elsewhere, so the installer
  // is not started.
  Result<std::optional<platform::Sha256Digest>> copy = files.digest(names.program);
  if (!copy || !*copy) {
    Error error = copy ? Error("the copy is not there") : std::move(copy).error();
    return put_back(files, names, std::move(error).context("Failed to find the copy of quillet at " + names.program));
  }
  Result<uint32_t> exit_code = run_installer();
  // No exit code means that msiexec could not be run or waited for. A code that reports failure is
  // handled next.
  if (!exit_code) return put_back(files, names, std::move(exit_code).error().context("Failed to run msiexec"));
  Result<InstallerOutcome> outcome = installer_outcome(*exit_code, log_path);
  if (!outcome) return put_back(files, names, std::move(outcome).error());
  // Codes that ask for a restart count as success above, yet they must pass the same checks: a
  // program has to be at the name, and its bytes have to differ from the copy's.
  Result<std::optional<platform::Sha256Digest>> installed = files.digest(names.program);
  if (!installed) return put_back(files, names, std::move(installed).error().context("Failed to find the new quillet"));
  const std::string success = "msiexec reported success (exit code " + std::to_string(*exit_code) + ")";
  if (!*installed) {
    return put_back(files, names, Error(success + " but left no program at " + names.program));
  }
  // Equal digests mean that the copy placed above is still there. This error brings its own help,
  // which put_back keeps, since the new program exists in another folder.
  if (**installed == **copy) {
    return put_back(files, names,
                    Error(success + " but left " + names.program + " as it was: it installed quillet elsewhere")
                        .with_help(std::string(kUnchanged) + " here; Apps and Features shows where the new one went"));
  }
  // The old program stays at its aside name, as its image may still be running, and the outcome
  // tells the caller whether Windows wants a restart.
  return outcome;
}

}  // namespace quillet::install
