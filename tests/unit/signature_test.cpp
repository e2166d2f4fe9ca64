#include "platform/signature.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace quillet {
namespace {

std::vector<uint8_t> bytes(const std::string& hex) {
  const std::optional<std::vector<uint8_t>> decoded = bytes_from_hex(hex);
  EXPECT_TRUE(decoded.has_value()) << hex;
  return decoded.value_or(std::vector<uint8_t>{});
}

template <class Array>
Array array(const std::string& hex) {
  const std::vector<uint8_t> decoded = bytes(hex);
  Array out{};
  EXPECT_EQ(decoded.size(), out.size()) << hex;
  std::copy_n(decoded.begin(), std::min(decoded.size(), out.size()), out.begin());
  return out;
}

EcP256PublicKey key(const std::string& x_and_y) {
  return {array<std::array<uint8_t, 32>>(x_and_y.substr(0, 64)), array<std::array<uint8_t, 32>>(x_and_y.substr(64))};
}

EcdsaP256Signature signature_of(const std::string& der_hex) {
  Result<EcdsaP256Signature> signature = p256_signature_from_der(bytes(der_hex));
  EXPECT_TRUE(signature.ok()) << der_hex;
  return signature.ok() ? *signature : EcdsaP256Signature{};
}

// Two throwaway keys (their private halves deleted once these were made), each one's
// signature of the 14 bytes `{"format": 1}\n` by `openssl dgst -sha256 -sign`, and a
// third key that signed nothing here.
const EcP256PublicKey kFirst = key(
    "8a46268ceb8f6c8077608c90734d0e439ec0445b8302da4ae393d7ac0d09a50ad63e2db09ddcca40675b0b78d85563d4d3c33587255b138e"
    "491535a3ffb47daf");
const EcP256PublicKey kSecond = key(
    "ecdff11699a6666df2ae36807bd830ea73d756d40796343466f586c6ddc0005786a3732e0a204daa5b14c398b8a9eb7b5c4aa88e90697fef"
    "6474a9c2f2cafe62");
const EcP256PublicKey kThird = key(
    "505ff5615654b7a4d9a03ac54377ec87afd2a76a2533ce7be646a544147e355ff72fbcea7771236175475f36e2b12b0599924439824c7d"
    "518878fc6597af262c");
const std::string kDigest = "dbd57db8519f842150507826037230563a17b05c2dc1d75eb842669e4687cbf6";
const EcdsaP256Signature kByFirst = signature_of(
    "3046022100e74d10789c8fe764b07140cc2f7cd73c9a9311e107b13975151dc2b477b5cac7022100f2b97e444d4548629d7bcdaaa7b9a8b0"
    "3b6e93d85fa8105d0f1a333d0091ac79");
const EcdsaP256Signature kBySecond = signature_of(
    "3046022100a08d94441d6a30a5d89804401d052240d4786408255137036f2dee343fa6d70b022100e02d02f77355e90d11eab3ce6a2579"
    "6dd46fcd8034b5f6864769e9ddbdd391f4");
// The order n of the curve's base point (SP 800-186 section 3.2.1.3).
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

std::vector<bool> signers(const std::vector<EcP256PublicKey>& keys, const std::vector<EcdsaP256Signature>& signatures,
                          const std::string& digest = kDigest) {
  Result<std::vector<bool>> found = platform::keys_that_signed(keys, array<platform::Sha256Digest>(digest), signatures);
  EXPECT_TRUE(found.ok()) << found.error().one_line();
  return found.ok() ? *found : std::vector<bool>{};
}

TEST(Signature, FindsEachKeysSignatureAmongSeveral) {
  EXPECT_EQ(signers({kFirst}, {kByFirst}), std::vector<bool>{true});
  EXPECT_EQ(signers({kFirst, kSecond, kThird}, {kBySecond, kByFirst}), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(signers({kThird, kFirst}, {kBySecond}), (std::vector<bool>{false, false}));
  EXPECT_EQ(signers({kFirst, kSecond}, {}), (std::vector<bool>{false, false}));
  EXPECT_EQ(signers({}, {kByFirst}), std::vector<bool>{});
}

TEST(Signature, VerifiesNothingChanged) {
  std::string other_digest = kDigest;
  other_digest[63] = '7';  // one bit
  EXPECT_EQ(signers({kFirst}, {kByFirst}, other_digest), std::vector<bool>{false});
  for (const size_t byte : {size_t{0}, size_t{31}, size_t{32}, size_t{63}}) {
    EcdsaP256Signature changed = kByFirst;
    changed[byte] ^= 0x01;
    EXPECT_EQ(signers({kFirst}, {changed}), std::vector<bool>{false}) << "byte " << byte;
  }
  EcP256PublicKey moved = kFirst;
  moved.x[0] ^= 0x80;
  Result<std::vector<bool>> found = platform::keys_that_signed(std::vector<EcP256PublicKey>{moved},
                                                               array<platform::Sha256Digest>(kDigest),
                                                               std::vector<EcdsaP256Signature>{kByFirst});
  // A point off the curve verifies nothing: libcrypto refuses it as a key, Windows'
  // BCrypt refuses to import it, and Wine's imports it and then verifies nothing.
  EXPECT_FALSE(found.ok() && found->at(0));
  if (!found.ok()) {
    EXPECT_NE(found.error().one_line().find("key 1 is no"), std::string::npos) << found.error().one_line();
  }
}

// r and s must lie in [1, n-1]: a value of n or above is a signature that does not
// verify, not a failure of the check.
TEST(Signature, TakesRAndSOutOfRangeForSignaturesThatDoNotVerify) {
  for (const size_t part : {size_t{0}, size_t{32}}) {
    for (const std::string& value : {kOrder, std::string(64, 'f')}) {
      EcdsaP256Signature changed = kByFirst;
      const std::vector<uint8_t> replaced = bytes(value);
      std::copy(replaced.begin(), replaced.end(), changed.begin() + static_cast<std::ptrdiff_t>(part));
      EXPECT_EQ(signers({kFirst}, {changed}), std::vector<bool>{false}) << part << " " << value;
    }
  }
}

TEST(Signature, RefusesMoreThanOneCheckTakes) {
  const std::vector<EcP256PublicKey> keys(platform::kMaxSignatureKeys + 1, kFirst);
  const std::vector<EcdsaP256Signature> signatures(platform::kMaxSignatures + 1, kByFirst);
  const platform::Sha256Digest digest = array<platform::Sha256Digest>(kDigest);
  EXPECT_FALSE(platform::keys_that_signed(keys, digest, std::vector<EcdsaP256Signature>{kByFirst}).ok());
  EXPECT_FALSE(platform::keys_that_signed(std::vector<EcP256PublicKey>{kFirst}, digest, signatures).ok());
  // The most it takes, in one check.
  const std::vector<EcP256PublicKey> most(platform::kMaxSignatureKeys, kSecond);
  Result<std::vector<bool>> found = platform::keys_that_signed(
      most, digest, std::vector<EcdsaP256Signature>(platform::kMaxSignatures, kByFirst));
  ASSERT_TRUE(found.ok()) << found.error().one_line();
  EXPECT_EQ(*found, std::vector<bool>(platform::kMaxSignatureKeys, false));
}

}  // namespace
}  // namespace quillet
