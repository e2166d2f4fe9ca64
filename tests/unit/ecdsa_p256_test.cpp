#include "support/ecdsa_p256.h"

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

// The coordinates of a throwaway P-256 key.
const std::string kX = "505ff5615654b7a4d9a03ac54377ec87afd2a76a2533ce7be646a544147e355f";
const std::string kY = "f72fbcea7771236175475f36e2b12b0599924439824c7d518878fc6597af262c";
// SubjectPublicKeyInfo, AlgorithmIdentifier, and the OIDs of id-ecPublicKey and prime256v1.
const std::string kEcAlgorithm = "301306072a8648ce3d020106082a8648ce3d030107";
const std::string kPoint = "034200" "04" + kX + kY;

TEST(EcP256PublicKey, ReadsTheKeyThatOpensslWrites) {
  Result<EcP256PublicKey> key = p256_public_key_from_der(bytes("3059" + kEcAlgorithm + kPoint));
  ASSERT_TRUE(key.ok()) << key.error().one_line();
  EXPECT_EQ(hex_text(key->x), kX);
  EXPECT_EQ(hex_text(key->y), kY);
}

TEST(EcP256PublicKey, RefusesEveryOtherKeyAndEveryFaultOfDer) {
  const struct {
    std::string hex;
    const char* message;
  } cases[] = {
      {"", "the key (a SubjectPublicKeyInfo) is missing"},
      {"3059" + kEcAlgorithm + kPoint + "00", "bytes follow the key"},
      {"3059" + kEcAlgorithm + kPoint.substr(0, kPoint.size() - 2), "the key (a SubjectPublicKeyInfo) is cut short"},
      {"308159" + kEcAlgorithm + kPoint, "the key (a SubjectPublicKeyInfo) has a length not in its shortest form"},
      {"30820059" + kEcAlgorithm + kPoint, "the key (a SubjectPublicKeyInfo) has a length not in its shortest form"},
      {"3080" + kEcAlgorithm + kPoint + "0000",
       "the key (a SubjectPublicKeyInfo) has an indefinite length, which DER does not allow"},
      {"3183" "000059" + kEcAlgorithm + kPoint,
       "the key (a SubjectPublicKeyInfo) is missing: a value of tag 0x31 is in its place"},
      {"30830000" "59" + kEcAlgorithm + kPoint, "the key (a SubjectPublicKeyInfo) has a length that is too long"},
      // RSA (RFC 8017), Ed25519 (RFC 8410), P-384, secp256k1, explicit parameters.
      {"3024300d06092a864886f70d0101010500031300" "3010020900c4df4edc19f9c2000203010001",
       "an RSA key, not an ECDSA key of the curve P-256"},
      {"302a300506032b6570032100eabbca30b8634913e5775cacddcaee2f7cd9abe1cecf2a236ffefefef4186bd2",
       "an Ed25519 key, not an ECDSA key of the curve P-256"},
      {"3056301006072a8648ce3d020106052b81040022" + kPoint,
       "an EC key of the curve P-384 (secp384r1), not P-256 (prime256v1)"},
      {"3056301006072a8648ce3d020106052b8104000a" + kPoint,
       "an EC key of the curve secp256k1, not P-256 (prime256v1)"},
      {"3056301006072a8648ce3d020106052b81040099" + kPoint,
       "an EC key of the curve of another name, not P-256 (prime256v1)"},
      {"3054300e06072a8648ce3d02013003020100" + kPoint,
       "an EC key with explicit curve parameters, not the named curve P-256"},
      {"304f300906072a8648ce3d0201" + kPoint, "the key's named curve is missing"},
      {"305b301506072a8648ce3d020106082a8648ce3d0301070500" + kPoint,
       "the key's algorithm has more parameters than a curve"},
      // The point: compressed (SEC 1 section 2.3.3), cut short, of another form, unused bits.
      {"3039" + kEcAlgorithm + "032200" "02" + kX,
       "the key's point is compressed; write the key uncompressed, as `openssl ec -pubout` does"},
      {"3058" + kEcAlgorithm + "034100" "04" + kX + kY.substr(2),
       "the key's point is not an uncompressed point of P-256 (0x04 and 64 bytes)"},
      {"3059" + kEcAlgorithm + "034200" "06" + kX + kY,
       "the key's point is not an uncompressed point of P-256 (0x04 and 64 bytes)"},
      {"3059" + kEcAlgorithm + "034201" "04" + kX + kY, "the key's point is not a whole number of bytes"},
      {"3059" + kEcAlgorithm + "044200" "04" + kX + kY,
       "the key's point (a BIT STRING) is missing: a value of tag 0x04 is in its place"},
      {"305b" + kEcAlgorithm + kPoint + "0500", "the key holds more than an algorithm and a point"},
  };
  for (const auto& c : cases) {
    Result<EcP256PublicKey> key = p256_public_key_from_der(bytes(c.hex));
    ASSERT_FALSE(key.ok()) << c.hex;
    EXPECT_EQ(key.error().one_line(), c.message) << c.hex;
  }
}

// 32-byte values of each shape: high bit clear, high bit set (DER adds a zero byte
// to keep it positive), and one of 31 bytes.
const std::string kLow = "7fd5a3a5d2b0e4b2e4b1ab6c7e3b9c8f1e2d3c4b5a69788796a5b4c3d2e1f001";
const std::string kHigh = "c9b3a2be455aa1de9a5eb9f9450f3907e392f211f6e4686a9b5f4d14236a6dac";
const std::string kShort = "0023a5d2b0e4b2e4b1ab6c7e3b9c8f1e2d3c4b5a69788796a5b4c3d2e1f00102";

TEST(EcdsaP256Signature, ReadsStrictDerIntoRAndS) {
  const struct {
    std::string der;
    std::string r_and_s;
  } cases[] = {
      {"3044" "0220" + kLow + "0220" + kLow, kLow + kLow},
      {"3046" "022100" + kHigh + "022100" + kHigh, kHigh + kHigh},
      {"3045" "022100" + kHigh + "0220" + kLow, kHigh + kLow},
      {"3043" "021f" + kShort.substr(2) + "0220" + kLow, kShort + kLow},
      {"3006" "020101" "020102", std::string(62, '0') + "01" + std::string(62, '0') + "02"},
  };
  for (const auto& c : cases) {
    Result<EcdsaP256Signature> signature = p256_signature_from_der(bytes(c.der));
    ASSERT_TRUE(signature.ok()) << c.der << ": " << signature.error().one_line();
    EXPECT_EQ(hex_text(*signature), c.r_and_s) << c.der;
  }
}

TEST(EcdsaP256Signature, RefusesBerLeniencyAndValuesOutOfShape) {
  const struct {
    std::string der;
    const char* message;
  } cases[] = {
      {"", "the signature (a DER SEQUENCE) is missing"},
      {"30", "the signature (a DER SEQUENCE) is cut short"},
      {"3044" "0220" + kLow + "0220" + kLow + "00", "bytes follow the signature"},
      {"3045" "0220" + kLow + "0220" + kLow, "the signature (a DER SEQUENCE) is cut short"},
      {"308144" "0220" + kLow + "0220" + kLow, "the signature (a DER SEQUENCE) has a length not in its shortest form"},
      {"3080" "0220" + kLow + "0220" + kLow + "0000",
       "the signature (a DER SEQUENCE) has an indefinite length, which DER does not allow"},
      {"3144" "0220" + kLow + "0220" + kLow, "the signature (a DER SEQUENCE) is missing: a value of tag 0x31 is in its place"},
      {"3022" "0220" + kLow, "the signature's s is missing"},
      {"3047" "0220" + kLow + "0220" + kLow + "020101", "the signature holds more than r and s"},
      {"3044" "0420" + kLow + "0220" + kLow, "the signature's r is missing: a value of tag 0x04 is in its place"},
      {"3045" "028120" + kLow + "0220" + kLow, "the signature's r has a length not in its shortest form"},
      {"3044" "0220" + kHigh + "0220" + kLow, "the signature's r is negative"},
      {"3044" "0220" + kLow + "0220" + kHigh, "the signature's s is negative"},
      {"3045" "022100" + kLow + "0220" + kLow, "the signature's r has a leading zero byte that DER does not allow"},
      {"3025" "020100" "0220" + kLow, "the signature's r is zero"},
      {"3024" "0200" "0220" + kLow, "the signature's r has no content"},
      {"3045" "022101" + kHigh + "0220" + kLow, "the signature's r is longer than 32 bytes, too long for P-256"},
      {"3025" "0220" + kLow + "020100", "the signature's s is zero"},
  };
  for (const auto& c : cases) {
    Result<EcdsaP256Signature> signature = p256_signature_from_der(bytes(c.der));
    ASSERT_FALSE(signature.ok()) << c.der;
    EXPECT_EQ(signature.error().one_line(), c.message) << c.der;
  }
}

}  // namespace
}  // namespace quillet
