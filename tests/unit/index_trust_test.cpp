// A signed index checked end to end: parsed, hashed, its signature file read and
// verified by the platform, and judged.
#include "install/index_trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "install/signature_file.h"
#include "store_test_support.h"
#include "support/hex.h"
#include "trust_test_keys.h"

namespace quillet::install {
namespace {

// A day before the index expires.
constexpr int64_t kNow = 1801440000 - 86400;
// An address for the error texts alone: the index and signature are handed over as strings, and
// nothing is fetched. The refusals below show the signature's address as this one with ".sig"
// added.
const Location kIndex{Location::Kind::network, "https://q.example/r/index.json", ""};

// A PEM that does not parse fails the test through EXPECT and is left out, since ASSERT cannot be
// used in a function that returns a value. "test.pem" is the origin that the refusals show in
// brackets after the key.
std::vector<TrustedKey> keys(std::initializer_list<const char*> pems) {
  std::vector<TrustedKey> found;
  for (const char* pem : pems) {
    Result<TrustedKey> key = trusted_key_from_pem(pem, "test.pem");
    EXPECT_TRUE(key.ok()) << key.error().one_line();
    if (key) found.push_back(*key);
  }
  return found;
}

// Parses the text and judges it at the fixed time kNow, so the outcome does not hang on the clock.
// By default the state is empty, as if no serial had been accepted yet. A text that does not parse
// fails the test and hands its error on, as there is no index to verify.
Result<IndexVerdict> verdict_of(const std::string& index_text, const std::optional<std::string>& signature,
                                const std::vector<TrustedKey>& trusted, const IndexState& state = {},
                                IndexUse use = IndexUse::follow_channel) {
  Result<ReleaseIndex> index = parse_release_index(index_text, kIndex);
  EXPECT_TRUE(index.ok()) << index.error().one_line();
  if (!index) return std::move(index).error();
  return verify_release_index(*index, signature, trusted, state, use, kNow);
}

TEST(IndexTrust, AcceptsTheIndexItsPublisherSignedAndRecordsItsDigest) {
  // Two keys are trusted but one signed, and accepted must hold that one alone. The signature ends
  // in a line break here and not in the second call; both have to verify.
  const std::vector<TrustedKey> trusted = keys({test_support::kPublisherKeyPem, test_support::kFirstKeyPem});
  Result<IndexVerdict> verdict =
      verdict_of(test_support::kSignedIndex, std::string(test_support::kSignedIndexSignature) + "\n", trusted);
  ASSERT_TRUE(verdict.ok()) << verdict.error().one_line();
  EXPECT_TRUE(verdict->is_signed);
  EXPECT_EQ(verdict->summary, "signed by key 18f9abdd4e34ade1, serial 3, expires 2027-02-01T00:00:00Z");
  ASSERT_EQ(verdict->accepted.size(), 1u);
  EXPECT_EQ(verdict->accepted.at_index(0).key, test_support::kPublisherKeyId);
  EXPECT_EQ(verdict->accepted.at_index(0).value.serial, 3u);
  EXPECT_EQ(hex_text(verdict->accepted.at_index(0).value.sha256), test_support::kSignedIndexSha256);

  // Read again with its serial recorded: nothing new.
  Result<IndexVerdict> again = verdict_of(test_support::kSignedIndex, std::string(test_support::kSignedIndexSignature),
                                          trusted, verdict->accepted);
  ASSERT_TRUE(again.ok()) << again.error().one_line();
  // accepted holds just what is still to be recorded: the state passed in already has serial 3
  // with this digest, so nothing is left.
  EXPECT_TRUE(again->accepted.empty());

  // Without trusted keys, nothing is checked, not even the signature file's form.
  Result<IndexVerdict> unchecked = verdict_of(test_support::kSignedIndex, std::string("junk"), {});
  ASSERT_TRUE(unchecked.ok());
  EXPECT_EQ(unchecked->summary, "not signed");
}

TEST(IndexTrust, RefusesAChangedIndexAMissingOrFaultySignatureAndAnotherKey) {
  std::string changed = test_support::kSignedIndex;
  // Both texts are 10 characters long, so only the last digit differs and the index still parses;
  // what fails is the signature, not the JSON.
  changed.replace(changed.find("\"size\": 10"), 10, "\"size\": 11");
  // A signature of nullopt means that there is no such file. The bytes of the last case are a DER
  // sequence (0x30) of 3 bytes holding one integer, 1: that is read as r, and nothing is left for
  // s.
  const struct {
    const char* name;
    std::string index;
    std::optional<std::string> signature;
    const char* publisher_pem;
    const char* message;
  } cases[] = {
      {"one byte of the index changed", changed, test_support::kSignedIndexSignature, test_support::kPublisherKeyPem,
       "The release index https://q.example/r/index.json is signed by none of the keys that this quillet trusts: its "
       "signature verifies under none of 18f9abdd4e34ade1 (test.pem)"},
      {"signed by a key that is not trusted", test_support::kSignedIndex, test_support::kSignedIndexSignature,
       test_support::kFirstKeyPem,
       "The release index https://q.example/r/index.json is signed by none of the keys that this quillet trusts: its "
       "signature verifies under none of 417d7ce377586449 (test.pem)"},
      {"no signature file", test_support::kSignedIndex, std::nullopt, test_support::kPublisherKeyPem,
       "The release index https://q.example/r/index.json is not signed: there is no signature at "
       "https://q.example/r/index.json.sig"},
      {"a signature file that is no DER", test_support::kSignedIndex, std::string("\x30\x03\x02\x01\x01", 5),
       test_support::kPublisherKeyPem,
       "Invalid signature of the release index: https://q.example/r/index.json.sig: the signature (raw DER) is not an "
       "ECDSA signature: the signature's s is missing"},
  };
  for (const auto& c : cases) {
    Result<IndexVerdict> verdict = verdict_of(c.index, c.signature, keys({c.publisher_pem}));
    ASSERT_FALSE(verdict.ok()) << c.name;
    EXPECT_EQ(verdict.error().one_line(), c.message) << c.name;
    EXPECT_TRUE(verdict.error().help().has_value()) << c.name;
  }
}

TEST(IndexTrust, ReadsTheSignatureFileBesideAFileIndex) {
  test_support::TempDir dir;
  // The file is found by the path, not by the URL, so signature_location has to carry ".sig" over
  // to the path.
  const Location index{Location::Kind::file, "file:///unused", (dir.path() / "index.json").string()};
  const Location signature = signature_location(index);
  // Three outcomes are kept apart: an error, a success without a value for a missing file, and a
  // success with the bytes. A missing signature is thus left to verify_release_index, which
  // refuses it when keys are trusted.
  Result<std::optional<std::string>> none = read_signature_file(signature);
  ASSERT_TRUE(none.ok()) << none.error().one_line();
  EXPECT_FALSE(none->has_value());
  test_support::write_bytes(dir.path() / "index.json.sig", test_support::kSignedIndexSignature);
  Result<std::optional<std::string>> found = read_signature_file(signature);
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_EQ(found->value_or(""), test_support::kSignedIndexSignature);
  // A folder in its place is no missing file.
  std::filesystem::remove(dir.path() / "index.json.sig");
  std::filesystem::create_directory(dir.path() / "index.json.sig");
  EXPECT_FALSE(read_signature_file(signature).ok());
}

}  // namespace
}  // namespace quillet::install
