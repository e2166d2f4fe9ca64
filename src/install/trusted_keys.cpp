/*
 * Builds the list of public keys that release indexes are checked against, from the keys compiled
 * in and from the PEM files in a folder under the installation root. Both sources pass each PEM
 * text through one parser, which also derives the key's id from its bytes, and both drop repeats
 * by that id. The last function joins the two lists, built-in keys first, and enforces the limit
 * on their number. A failure at any step ends the whole read with an error, so a caller never gets
 * a partial list.
 */
#include "install/trusted_keys.h"

#include <algorithm>

#include "built_in_trusted_keys.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/sha256.h"
#include "platform/signature.h"
#include "support/hex.h"
#include "support/pem.h"
#include "support/text.h"

namespace quillet::install {

namespace {

constexpr std::string_view kPemExtension = ".pem";
// Far beyond a public key's PEM file (support/pem.h refuses more).
constexpr uint64_t kMaxKeyFileBytes = uint64_t{64} << 10;

constexpr std::string_view kKeyFileHelp =
    "put in trusted-keys only the public keys of release indexes' publishers, one PEM file each, as "
    "`openssl ec -in KEY.pem -pubout -out PUBLIC.pem` writes one; or remove the file";

bool is_pem_name(std::string_view name) {
  // The strict comparison leaves out a file named just ".pem" (4 is not more than 4), while
  // "a.PEM" (5 characters) counts. It also keeps the subtraction from wrapping on shorter names.
  return name.size() > kPemExtension.size() &&
         equals_ignoring_ascii_case(name.substr(name.size() - kPemExtension.size()), kPemExtension);
}

// Each key once, in the order found.
void add_unless_present(std::vector<TrustedKey>& keys, TrustedKey key) {
  // Ids are compared, not sources, so one key under two file names counts once and keeps the
  // source it was first found with.
  const bool present =
      std::any_of(keys.begin(), keys.end(), [&](const TrustedKey& known) { return known.id == key.id; });
  if (!present) keys.push_back(std::move(key));
}

// Whether anything at all is named `name` in `directory`: a link that leads nowhere
// (to a share that is not connected, say) too, which a query through links takes
// for nothing.
Result<bool> holds_entry(const std::string& directory, std::string_view name) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(directory);
  if (!entries) return std::move(entries).error();
  const std::string wanted = platform::file_name_key(name);
  return std::any_of(entries->begin(), entries->end(), [&](const platform::DirectoryEntry& entry) {
    // An entry without a readable name cannot match and is passed over here.
    return entry.name && platform::file_name_key(*entry.name) == wanted;
  });
}

}  // namespace

// An id shorter than 16 characters comes back whole, since substr stops at the end.
std::string short_key_id(std::string_view id) { return std::string(id.substr(0, 16)); }

Result<TrustedKey> trusted_key_from_pem(std::string_view pem, std::string source) {
  Result<std::vector<uint8_t>> der = public_key_der_from_pem(pem);
  if (!der) return std::move(der).error();
  Result<EcP256PublicKey> key = p256_public_key_from_der(*der);
  if (!key) return std::move(key).error();
  platform::Sha256 hash;
  // The hash covers the decoded DER, not the PEM text, so different line breaks in two files of
  // the same key still give the same id.
  hash.update(std::string_view(reinterpret_cast<const char*>(der->data()), der->size()));
  Result<platform::Sha256Digest> digest = hash.finish();
  if (!digest) return std::move(digest).error();
  return TrustedKey{*key, hex_text(*digest), std::move(source)};
}

Result<std::vector<TrustedKey>> read_built_in_keys(std::span<const BuiltInKey> built_in) {
  std::vector<TrustedKey> keys;
  for (const BuiltInKey& entry : built_in) {
    const std::string source = "built in (" + std::string(entry.file_name) + ")";
    // The source is copied in, not moved, because the error message below still needs it.
    Result<TrustedKey> key = trusted_key_from_pem(entry.pem, source);
    if (!key) {
      return std::move(key).error().context("The key " + source + " is no P-256 public key").with_help(
          "this quillet was built with a faulty QUILLET_TRUSTED_KEYS: whoever built it must build it again");
    }
    add_unless_present(keys, std::move(key).value());
  }
  return keys;
}

Result<std::vector<TrustedKey>> read_trusted_keys_folder(const std::string& folder) {
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(folder);
  if (!entries) {
    // Only where nothing has the name: a file or a broken link in its place trusts
    // no key of the administrator's, and must not pass for no folder.
    if (entries.error().is_not_found()) {
      Result<bool> present = holds_entry(platform::path_parent(folder), platform::path_file_name(folder));
      // Only a parent listing that succeeded and lacks the name counts as no folder. If that
      // listing fails too, its error is dropped and the first one is reported below.
      if (present && !*present) return std::vector<TrustedKey>{};
    }
    return std::move(entries).error().context("Failed to read the folder of trusted keys " + folder).with_help(
        "trusted-keys in quillet's installation folder must be a folder that quillet can read (or nothing at all); "
        "every index is checked against the keys in it, so no command that reads an index runs while it cannot be "
        "read");
  }
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : *entries) {
    // This stops the read even if the file is no key, since its ending cannot be judged.
    if (!entry.name) {
      return Error("The folder of trusted keys " + folder + " holds a name that is not Unicode text")
          .with_help("rename or remove it: quillet cannot tell whether it is a key (*.pem)");
    }
    if (is_pem_name(*entry.name)) names.push_back(*entry.name);
  }
  // Sorting makes the result independent of the listing's order, and settles which file's path a
  // repeated key keeps: of a.pem and b.pem with the same key, a.pem.
  std::sort(names.begin(), names.end());
  std::vector<TrustedKey> keys;
  for (const std::string& name : names) {
    const std::string path = platform::path_join(folder, name);
    Result<std::string> text = platform::read_file(path, kMaxKeyFileBytes);
    if (!text) {
      return std::move(text).error().context("Failed to read the trusted key " + path).with_help(
          std::string(kKeyFileHelp));
    }
    Result<TrustedKey> key = trusted_key_from_pem(*text, path);
    if (!key) {
      return std::move(key).error().context("The trusted key " + path + " is no P-256 public key").with_help(
          std::string(kKeyFileHelp));
    }
    add_unless_present(keys, std::move(key).value());
  }
  return keys;
}

Result<std::vector<TrustedKey>> trusted_keys(const std::string& root_dir) {
  Result<std::vector<TrustedKey>> keys = read_built_in_keys(kBuiltInTrustedKeys);
  if (!keys) return keys;
  const std::string folder = platform::path_join(root_dir, kTrustedKeysFolder);
  Result<std::vector<TrustedKey>> placed = read_trusted_keys_folder(folder);
  if (!placed) return placed;
  // Built-in keys are already in the list, so a key that is also in the folder keeps its "built
  // in" source.
  for (TrustedKey& key : *placed) add_unless_present(*keys, std::move(key));
  // Counted after merging, so repeats use up no room: 2 built-in and 3 placed keys with one in
  // common make 4. Exactly the limit still passes.
  if (keys->size() > platform::kMaxSignatureKeys) {
    return Error("quillet trusts " + std::to_string(keys->size()) + " keys, more than the " +
                 std::to_string(platform::kMaxSignatureKeys) + " it checks an index against")
        .with_help("remove from " + folder + " the keys of publishers whose indexes are no longer used");
  }
  return keys;
}

}  // namespace quillet::install
