// The public keys that a release index must be signed with. Two places name them,
// both in the hands of whoever installs quillet and never of a project or a user's
// environment: the keys built in (the CMake cache variable QUILLET_TRUSTED_KEYS),
// and the PEM files of the folder trusted-keys in the installation root, which an
// administrator or the MSI places there. When none is trusted, indexes are read as
// before and shown as not signed (trust_policy.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/ecdsa_p256.h"
#include "support/result.h"

namespace quillet::install {

inline constexpr std::string_view kTrustedKeysFolder = "trusted-keys";

struct TrustedKey {
  EcP256PublicKey key;
  // The key's name: the SHA-256 of its DER SubjectPublicKeyInfo in lower-case
  // hexadecimal, which `openssl pkey -pubin -in KEY.pem -outform DER | sha256sum`
  // shows. Keys are named by a hash of the key itself, as TUF's keyid and Go's
  // checksum database name theirs (each over its own encoding of the key).
  std::string id;
  // Where it was found, for messages: "built in (NAME.pem)" or the file's path.
  std::string source;
};

// The first 16 digits of a key's id, as messages show it: enough to tell keys apart.
std::string short_key_id(std::string_view id);

// A key from the text of a PEM file (support/pem.h), an ECDSA key of the curve P-256;
// anything else is an error that says what it is.
Result<TrustedKey> trusted_key_from_pem(std::string_view pem, std::string source);

// A key built in: its file's name and its text.
struct BuiltInKey {
  std::string_view file_name;
  std::string_view pem;
};

// The keys of `built_in` (this build's: kBuiltInTrustedKeys), read as PEM.
Result<std::vector<TrustedKey>> read_built_in_keys(std::span<const BuiltInKey> built_in);

// The keys of the files named *.pem (in any letter case) in `folder`, in the order of
// their names; none when the folder does not exist. A file that cannot be read or
// holds no P-256 public key is an error that names it, never passed over: the keys
// an administrator placed are all trusted or the command stops, since a key dropped
// without a word could leave no key trusted, and an unsigned index then passes as
// before. A link is followed (installations may share one folder of keys), and what
// it leads to must be a regular file. Other names are not read.
Result<std::vector<TrustedKey>> read_trusted_keys_folder(const std::string& folder);

// Every key this installation trusts: the built-in ones, then those of
// ROOT/trusted-keys; a key found twice counts once. At most
// platform::kMaxSignatureKeys in all.
Result<std::vector<TrustedKey>> trusted_keys(const std::string& root_dir);

}  // namespace quillet::install
