/*
 * Judges whether a release index may be used, and how a channel's version compares with the
 * installed one. judge_index runs the signature check, then the serial check, then the expiry
 * check, and the first refusal ends it. The order matters: the signature check also establishes
 * that serial and expiry are present, and the later steps dereference both without asking again.
 * The recorded state is only read; serials to remember go back to the caller in the verdict.
 */
#include "install/trust_policy.h"

#include "support/semver.h"
#include "support/text.h"
#include "support/utc_time.h"

namespace quillet::install {

namespace {

constexpr std::string_view kLocationHelp = "check the index's location (--index or QUILLET_INDEX)";

// "417d7ce377586449 (built in (q.pem)), e25269c662661025 (/opt/quillet/trusted-keys/new.pem)".
std::string key_list(std::span<const TrustedKey> keys) {
  std::vector<std::string> shown;
  for (const TrustedKey& key : keys) shown.push_back(short_key_id(key.id) + " (" + escape_controls(key.source) + ")");
  return join(shown, ", ");
}

// Begins a sentence that the caller finishes with "under none of" and the key list, hence the verb
// that agrees with the count.
std::string signatures_text(size_t count) {
  return count == 1 ? "its signature verifies" : "its " + std::to_string(count) + " signatures verify";
}

// Dereferences both optionals, so it may be called only after check_signature has succeeded.
std::string summary_of(const std::vector<std::string>& signed_by, const IndexValidity& validity) {
  std::vector<std::string> ids;
  for (const std::string& id : signed_by) ids.push_back(short_key_id(id));
  return std::string(ids.size() == 1 ? "signed by key " : "signed by keys ") + join(ids, ", ") + ", serial " +
         std::to_string(*validity.serial) + ", expires " + utc_time_text(*validity.expires);
}

Error refusal(const IndexFacts& index, std::string what) {
  return Error("The release index " + escape_controls(index.shown) + " " + std::move(what));
}

// Goes from the broadest failure to the narrowest: no signature file, no trusted key among the
// signers, then a missing field. Success guarantees a non-empty signed_by and values in both
// validity fields.
Status check_signature(std::span<const TrustedKey> trusted, const IndexFacts& index) {
  const SignatureFindings& found = index.signature;
  if (!found.file_found) {
    return refusal(index, "is not signed: there is no signature at " + escape_controls(index.signature_shown))
        .with_help("this quillet reads only indexes signed by a key it trusts: " + key_list(trusted) +
                   "\nget the index's signature from whoever keeps the index, or " + std::string(kLocationHelp));
  }
  if (found.signed_by.empty()) {
    return Error(signatures_text(found.signatures) + " under none of " + key_list(trusted))
        .context("The release index " + escape_controls(index.shown) +
                 " is signed by none of the keys that this quillet trusts")
        .with_help("the index or its signature was changed after signing, or another key signed it: get both again "
                   "from its publisher, or " + std::string(kLocationHelp) +
                   "\nif the publisher has a new key, its public key goes into the folder trusted-keys of quillet's "
                   "installation");
  }
  // With both fields missing, the message names only the serial.
  if (!index.validity.serial || !index.validity.expires) {
    return refusal(index, std::string("is signed but has no `") + (index.validity.serial ? "expires" : "serial") + "`")
        .with_help("a signed index carries a serial and an expiry: its publisher writes them with "
                   "`make-index.py --serial N --expires TIME` before signing");
  }
  return Status::success();
}

// The serial rules against what each signing key had accepted.
Status check_serial(const IndexState& state, const IndexFacts& index) {
  const uint64_t serial = *index.validity.serial;
  for (const std::string& id : index.signature.signed_by) {
    const AcceptedSerial* known = state.find(id);
    // A key with no record sets no lower bound, so its first index passes at any serial.
    if (known == nullptr) continue;
    // Each signing key is compared with its own record, and one objection is enough. If key A has
    // 12 recorded and key B has 9, an index of serial 11 signed by both is refused because of A.
    if (serial < known->serial) {
      return refusal(index, "is older than one that this quillet accepted: serial " + std::to_string(serial) +
                                " came after serial " + std::to_string(known->serial) + " of the key " +
                                short_key_id(id))
          .with_help("an old copy of the index was put in its place, by a mirror that was not refreshed or by a "
                     "replay: refresh the mirror from the publisher, or " + std::string(kLocationHelp));
    }
    // Reading the same index again passes, since its digest is equal. A higher serial passes
    // whatever its digest.
    if (serial == known->serial && index.sha256 != known->sha256) {
      return refusal(index, "differs from the index of serial " + std::to_string(serial) +
                                " that this quillet accepted, and has the same serial")
          .with_help("each new index of a publisher raises its serial: ask its publisher which index is real, or " +
                     std::string(kLocationHelp));
    }
  }
  return Status::success();
}

}  // namespace

Result<IndexVerdict> judge_index(std::span<const TrustedKey> trusted, const IndexState& state,
                                 const IndexFacts& index, IndexUse use, int64_t now) {
  // Without trusted keys nothing else is examined: the state, any serial and any expiry are
  // ignored, and the empty last member leaves nothing to record.
  if (trusted.empty()) return IndexVerdict{false, "not signed", std::nullopt, {}};
  if (Status checked = check_signature(trusted, index); !checked) return std::move(checked).error();

  IndexVerdict verdict{true, summary_of(index.signature.signed_by, index.validity), std::nullopt, {}};
  // Leaves before the serial and expiry checks and with accepted still empty, so reading an old
  // index can neither fail against the newer record nor alter it.
  if (use == IndexUse::earlier_index) return verdict;
  if (Status checked = check_serial(state, index); !checked) return std::move(checked).error();

  // Expired once its time has come (TUF section 5.3.10: the expiry must lie after
  // the time of the update).
  const int64_t expires = *index.validity.expires;
  // The expiry second itself already counts as expired.
  if (expires <= now) {
    const std::string when = "expired at " + utc_time_text(expires) + " (it is now " + utc_time_text(now) + ")";
    if (use == IndexUse::follow_channel) {
      return refusal(index, when)
          .with_help("its publisher signs a new index before the old one expires: refresh the mirror from the "
                     "publisher, or " + std::string(kLocationHelp) +
                     "\nan exact version that it lists can still be installed: `quillet toolchain install VERSION`");
    }
    // Only exact_version gets here, as earlier_index has returned above and follow_channel has
    // just been refused. The verdict continues, so the serial of an expired index is still
    // recorded.
    verdict.warning = "warning: the release index " + escape_controls(index.shown) + " " + when +
                      "; installing a version that it lists all the same";
  }

  for (const std::string& id : index.signature.signed_by) {
    const AcceptedSerial* known = state.find(id);
    // After check_serial a recorded serial can only be lower or equal, and an equal one came with
    // the same digest, so it needs no new record. For serial 12 signed by A (recorded at 10) and B
    // (unknown), both get 12; a second reading adds nothing.
    if (known == nullptr || known->serial < *index.validity.serial) {
      verdict.accepted.insert_or_replace(id,
                                         AcceptedSerial{*index.validity.serial, index.sha256, index.quillet_version});
    }
  }
  return verdict;
}

ChannelChange channel_change(std::string_view installed, std::string_view named, const IndexVerdict& verdict) {
  if (semantic_version_less(installed, named)) return ChannelChange::newer;
  if (semantic_version_less(named, installed)) {
    return verdict.is_signed ? ChannelChange::withdrawn : ChannelChange::older_unsigned;
  }
  return ChannelChange::same;
}

}  // namespace quillet::install
