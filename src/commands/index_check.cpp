#include "commands/index_check.h"

#include "commands/config_lock.h"
#include "install/progress.h"
#include "install/index_state.h"
#include "install/index_trust.h"
#include "install/signature_file.h"
#include "platform/files.h"
#include "support/text.h"

namespace quillet::commands {

Status BoundedSink::write(std::string_view bytes) {
  if (bytes_.size() + bytes.size() > max_bytes_) return Error(refusal_);
  bytes_ += bytes;
  return Status::success();
}

Status BoundedSink::restart() {
  bytes_.clear();
  return Status::success();
}

namespace {

using install::Location;

// The verdict on `facts`; where serials count, taken and recorded under the lock.
Result<install::IndexVerdict> judge_and_record(const install::IndexFacts& facts,
                                               std::span<const install::TrustedKey> trusted, install::IndexUse use,
                                               const Installation& paths, const Output& output) {
  const int64_t now = install::current_utc_time();
  // Without keys, or for an earlier index of a mirror, no serial is compared or recorded.
  if (trusted.empty() || use == install::IndexUse::earlier_index) {
    return install::judge_index(trusted, install::IndexState{}, facts, use, now);
  }
  Result<platform::FileLock> lock = lock_configuration(paths, output);
  if (!lock) return std::move(lock).error();
  const std::string state_path = install::index_state_path(paths.root_dir);
  Result<install::IndexState> state = install::read_index_state(state_path);
  if (!state) return std::move(state).error();
  Result<install::IndexVerdict> verdict = install::judge_index(trusted, *state, facts, use, now);
  if (verdict && !verdict->accepted.empty()) {
    // A root that this user may not write (an administrator's installation) still
    // checks, against the serials that its writers recorded, what its commands read:
    // a check or a mirror goes on, and says what it could not keep. A command that
    // writes the root fails on its own writes.
    if (Status recorded = install::record_accepted_index(state_path, verdict->accepted); !recorded) {
      const std::string line = "warning: " + recorded.error().one_line() +
                               "; this machine goes on refusing only the indexes older than those recorded before\n";
      if (Status written = output(platform::StdStream::Err, line); !written) return std::move(written).error();
    }
  }
  return verdict;
}

}  // namespace

Result<std::optional<std::string>> read_beside_index(const Location& location, uint64_t max_bytes,
                                                     const platform::DownloadOptions& options) {
  if (location.kind == Location::Kind::file) {
    Result<std::string> bytes = platform::read_file(location.path, max_bytes);
    if (bytes) return std::optional<std::string>(std::move(bytes).value());
    if (bytes.error().is_not_found()) return std::optional<std::string>();
    return std::move(bytes).error();
  }
  BoundedSink sink(max_bytes, "the file is larger than " + install::size_text(max_bytes) + ", far beyond any real one");
  if (Result<platform::Downloaded> fetched = platform::download(location.url, options, sink); !fetched) {
    if (fetched.error().is_not_found()) return std::optional<std::string>();
    return std::move(fetched).error();
  }
  return std::optional<std::string>(std::move(sink).take());
}

Result<std::optional<std::string>> read_index_signature(const install::ReleaseIndex& index,
                                                        const platform::DownloadOptions& options) {
  const Location signature = install::signature_location(index.location());
  Result<std::optional<std::string>> bytes = read_beside_index(signature, install::kMaxSignatureFileBytes, options);
  if (bytes) return bytes;
  return std::move(bytes).error().context("Failed to read the index's signature " + signature.shown()).with_help(
      "nothing was installed or changed: check that the index's folder or server can be reached, or name another "
      "index with --index or QUILLET_INDEX");
}

Result<install::IndexVerdict> check_release_index(const install::ReleaseIndex& index,
                                                  const std::optional<std::string>& signature_file,
                                                  std::span<const install::TrustedKey> trusted, install::IndexUse use,
                                                  const Installation& paths, const Output& output) {
  Result<install::IndexFacts> facts = install::index_facts(index, signature_file, trusted);
  if (!facts) return std::move(facts).error();
  Result<install::IndexVerdict> verdict = judge_and_record(*facts, trusted, use, paths, output);
  if (!verdict) return verdict;
  if (verdict->warning) {
    if (Status written = output(platform::StdStream::Err, *verdict->warning + "\n"); !written) {
      return std::move(written).error();
    }
  }
  return verdict;
}

}  // namespace quillet::commands
