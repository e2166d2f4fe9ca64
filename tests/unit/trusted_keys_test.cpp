#include "install/trusted_keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/path.h"
#include "store_test_support.h"
#include "trust_test_keys.h"

namespace quillet::install {
namespace {

using test_support::kFirstKeyId;
using test_support::kFirstKeyPem;
using test_support::kSecondKeyId;
using test_support::kSecondKeyPem;
using test_support::kThirdKeyId;
using test_support::kThirdKeyPem;

std::vector<std::string> ids(const std::vector<TrustedKey>& keys) {
  std::vector<std::string> found;
  for (const TrustedKey& key : keys) found.push_back(key.id);
  return found;
}

TEST(TrustedKeys, NamesAKeyByTheHashOfItsDer) {
  Result<TrustedKey> key = trusted_key_from_pem(kFirstKeyPem, "first.pem");
  ASSERT_TRUE(key.ok()) << key.error().one_line();
  EXPECT_EQ(key->id, kFirstKeyId);
  EXPECT_EQ(key->source, "first.pem");
  EXPECT_EQ(short_key_id(key->id), "417d7ce377586449");

  Result<TrustedKey> rsa = trusted_key_from_pem(test_support::kRsaKeyPem, "rsa.pem");
  ASSERT_FALSE(rsa.ok());
  EXPECT_EQ(rsa.error().one_line(), "an RSA key, not an ECDSA key of the curve P-256");
}

TEST(TrustedKeys, ReadsTheKeysBuiltInOnceEach) {
  const BuiltInKey built_in[] = {{"publisher.pem", kFirstKeyPem}, {"next.pem", kSecondKeyPem},
                                 {"again.pem", kFirstKeyPem}};
  Result<std::vector<TrustedKey>> keys = read_built_in_keys(built_in);
  ASSERT_TRUE(keys.ok()) << keys.error().one_line();
  EXPECT_EQ(ids(*keys), (std::vector<std::string>{kFirstKeyId, kSecondKeyId}));
  EXPECT_EQ((*keys)[0].source, "built in (publisher.pem)");

  const BuiltInKey faulty[] = {{"publisher.pem", kFirstKeyPem}, {"rsa.pem", test_support::kRsaKeyPem}};
  Result<std::vector<TrustedKey>> refused = read_built_in_keys(faulty);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().one_line(),
            "The key built in (rsa.pem) is no P-256 public key: an RSA key, not an ECDSA key of the curve P-256");
  EXPECT_TRUE(refused.error().help().has_value());
}

TEST(TrustedKeys, ReadsEveryPemFileOfTheFolderInTheOrderOfTheirNames) {
  test_support::TempDir root;
  const std::filesystem::path folder = root.path() / "trusted-keys";
  // No folder: no key.
  Result<std::vector<TrustedKey>> none = trusted_keys(root.str());
  ASSERT_TRUE(none.ok()) << none.error().one_line();
  EXPECT_TRUE(none->empty());

  std::filesystem::create_directories(folder);
  test_support::write_bytes(folder / "b-next.PEM", kSecondKeyPem);
  test_support::write_bytes(folder / "a-publisher.pem", kFirstKeyPem);
  test_support::write_bytes(folder / "c-copy.pem", kFirstKeyPem);
  // Not read: other names, a private key kept aside included.
  test_support::write_bytes(folder / "README.txt", "the keys of our publishers");
  test_support::write_bytes(folder / "old.pem.bak", "-----BEGIN EC PRIVATE KEY-----\n");
  test_support::write_bytes(folder / ".pem", "not a key");
  Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
  ASSERT_TRUE(keys.ok()) << keys.error().one_line();
  EXPECT_EQ(ids(*keys), (std::vector<std::string>{kFirstKeyId, kSecondKeyId}));
  EXPECT_EQ((*keys)[0].source, platform::path_join(folder.string(), "a-publisher.pem"));
}

// The keys an administrator placed are all trusted or the command stops: a key
// passed over could leave no key trusted, and an unsigned index then passes.
TEST(TrustedKeys, StopsAtAnyKeyFileThatIsNoKeyNamingIt) {
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"rsa.pem", test_support::kRsaKeyPem, "is no P-256 public key: an RSA key, not an ECDSA key of the curve P-256"},
      {"private.pem", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n",
       "is no P-256 public key: it holds a block labelled \"EC PRIVATE KEY\" where a public key"},
      {"empty.pem", "", "is no P-256 public key: it holds no public key"},
      {"two.pem", std::string(kFirstKeyPem) + kThirdKeyPem, "it holds more than one public key"},
      {"large.pem", std::string(kFirstKeyPem) + std::string(70000, ' '), "Failed to read the trusted key "},
  };
  for (const auto& c : cases) {
    test_support::TempDir root;
    const std::filesystem::path folder = root.path() / "trusted-keys";
    std::filesystem::create_directories(folder);
    test_support::write_bytes(folder / "a.pem", kThirdKeyPem);
    test_support::write_bytes(folder / c.name, c.content);
    Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
    ASSERT_FALSE(keys.ok()) << c.name;
    EXPECT_NE(keys.error().one_line().find((folder / c.name).string()), std::string::npos)
        << keys.error().one_line();
    EXPECT_NE(keys.error().one_line().find(c.message), std::string::npos) << keys.error().one_line();
    EXPECT_TRUE(keys.error().help().has_value());
  }
}

TEST(TrustedKeys, StopsAtAFolderOrKeyOfAnotherKind) {
  {
    // A folder named like a key.
    test_support::TempDir root;
    std::filesystem::create_directories(root.path() / "trusted-keys" / "folder.pem");
    Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), "Failed to read the trusted key " +
                                          (root.path() / "trusted-keys" / "folder.pem").string());
  }
  {
    // A file where the folder belongs trusts none of the keys meant.
    test_support::TempDir root;
    test_support::write_bytes(root.path() / "trusted-keys", kFirstKeyPem);
    Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), "Failed to read the folder of trusted keys " + root.str("trusted-keys"));
    EXPECT_TRUE(keys.error().help().has_value());
  }
}

}  // namespace
}  // namespace quillet::install
