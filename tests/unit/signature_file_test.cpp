/*
 * Checks how a detached signature file becomes a list of 64-byte ECDSA P-256 signatures, and where
 * that file lies relative to its index. One set of constants holds the same signatures as DER, as
 * base64 and as bare r||s, so that what the parser returns for either file form can be compared
 * with known bytes. The refusals pin the whole error line, since it tells which form was read and
 * which line failed.
 */
#include "install/signature_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/signature.h"
#include "support/hex.h"

namespace quillet::install {
namespace {

// Two signatures in DER (by two throwaway keys, of `{"format": 1}\n`), and their base64.
const std::string kFirstDerHex =
    "3046022100e74d10789c8fe764b07140cc2f7cd73c9a9311e107b13975151dc2b477b5cac7022100f2b97e444d4548629d7bcdaaa7b9a8b0"
    "3b6e93d85fa8105d0f1a333d0091ac79";
// The same 72 bytes as kFirstDerHex, which make exactly 96 base64 characters and so need no
// padding.
const std::string kFirstBase64 = "MEYCIQDnTRB4nI/nZLBxQMwvfNc8mpMR4QexOXUVHcK0d7XKxwIhAPK5fkRNRUhinXvNqqe5qLA7bpPYX6gQXQ8aMz0Akax5";
const std::string kSecondBase64 = "MEYCIQCgjZREHWowpdiYBEAdBSJA1HhkCCVRNwNvLe40P6bXCwIhAOAtAvdzVekNEeqzzmoleW3Ub82ANLX2hkdp6d2905H0";
// r||s of each.
const std::string kFirst =
    "e74d10789c8fe764b07140cc2f7cd73c9a9311e107b13975151dc2b477b5cac7f2b97e444d4548629d7bcdaaa7b9a8b03b6e93d85fa8105d0f1a"
    "333d0091ac79";
// DER puts a 00 byte before an r or s whose top bit is set, as here with a0 and e0, to keep the
// number positive. The parser has to drop it, which leaves 32 bytes for each.
const std::string kSecond =
    "a08d94441d6a30a5d89804401d052240d4786408255137036f2dee343fa6d70be02d02f77355e90d11eab3ce6a25796dd46fcd8034b5f686476"
    "9e9ddbdd391f4";

// Building from a range keeps the 00 bytes inside the DER, where a C string would end. A typo in
// the hex makes value() throw.
std::string raw(const std::string& hex) {
  const std::vector<uint8_t> bytes = bytes_from_hex(hex).value();
  return std::string(bytes.begin(), bytes.end());
}

TEST(SignatureFile, ReadsRawDerAndLinesOfBase64) {
  // Signatures must come back in file order, whatever the blank lines, tabs and trailing spaces
  // around them.
  const struct {
    std::string file;
    std::vector<std::string> signatures;
  } cases[] = {
      {raw(kFirstDerHex), {kFirst}},                                    // openssl dgst -sign
      {kFirstBase64, {kFirst}},                                         // cosign sign-blob: no line break
      {kFirstBase64 + "\n", {kFirst}},
      {kFirstBase64 + "\r\n" + kSecondBase64 + "\r\n", {kFirst, kSecond}},  // a change of key
      {"\n" + kSecondBase64 + "  \n\n\t" + kFirstBase64 + "\n\n", {kSecond, kFirst}},
  };
  for (const auto& c : cases) {
    Result<std::vector<EcdsaP256Signature>> signatures = parse_signature_file(c.file);
    ASSERT_TRUE(signatures.ok()) << c.file << "\n" << signatures.error().one_line();
    std::vector<std::string> found;
    for (const EcdsaP256Signature& signature : *signatures) found.push_back(hex_text(signature));
    EXPECT_EQ(found, c.signatures) << c.file;
  }
}

TEST(SignatureFile, RefusesTheFileWholeForAnySignatureOutOfForm) {
  std::string sixteen;
  for (size_t i = 0; i < platform::kMaxSignatures; ++i) sixteen += kFirstBase64 + "\n";
  const struct {
    std::string file;
    const char* message;
  } cases[] = {
      {"", "the signature file holds no signature"},
      {"\r\n\n  \n", "the signature file holds no signature"},
      {raw(kFirstDerHex) + "\n", "the signature (raw DER) is not an ECDSA signature: bytes follow the signature"},
      {raw(kFirstDerHex).substr(0, 40), "the signature (raw DER) is not an ECDSA signature: the signature (a DER "
                                        "SEQUENCE) is cut short"},
      {raw("3006020100020101"), "the signature (raw DER) is not an ECDSA signature: the signature's r is zero"},
      {"MAYCAQACAQE=\n", "line 1 is not an ECDSA signature in DER: the signature's r is zero"},
      {kFirstBase64 + "\n" + kFirstBase64.substr(1) + "\n", "line 2 is not base64 (RFC 4648) of a signature"},
      {kFirstBase64 + " " + kSecondBase64, "line 1 is not base64 (RFC 4648) of a signature"},
      {"-----BEGIN SIGNATURE-----\n", "line 1 is not base64 (RFC 4648) of a signature"},
      {std::string("\xEF\xBB\xBF") + kFirstBase64, "line 1 is not base64 (RFC 4648) of a signature"},
      {"Zm9vYmFy\n", "line 1 is not an ECDSA signature in DER: the signature (a DER SEQUENCE) is missing: a value of "
                     "tag 0x66 is in its place"},
      {sixteen + "\n" + kSecondBase64, "line 18 holds signature 17, and a file holds at most 16"},
      {std::string(64 << 10, '\n') + kFirstBase64, "the signature file is larger than 64 KiB, far beyond any real one"},
  };
  for (const auto& c : cases) {
    Result<std::vector<EcdsaP256Signature>> signatures = parse_signature_file(c.file);
    ASSERT_FALSE(signatures.ok()) << c.file;
    EXPECT_EQ(signatures.error().one_line(), c.message) << c.file;
  }
  // Sixteen alone must pass, which shows that the limit is inclusive and that the seventeenth
  // caused the refusal above.
  EXPECT_TRUE(parse_signature_file(sixteen).ok());
}

TEST(SignatureFile, LiesBesideTheIndex) {
  // The suffix belongs to the path, so it goes before any query or fragment. A file location has
  // it added to both its URL and its local path, and the backslashes of a share stay as they are.
  const struct {
    Location index;
    Location signature;
  } cases[] = {
      {{Location::Kind::network, "https://q.example/r/index.json", ""},
       {Location::Kind::network, "https://q.example/r/index.json.sig", ""}},
      {{Location::Kind::network, "https://q.example/r/index.json?channel=x#top", ""},
       {Location::Kind::network, "https://q.example/r/index.json.sig?channel=x#top", ""}},
      {{Location::Kind::file, "file:///srv/mirror/index.json", "/srv/mirror/index.json"},
       {Location::Kind::file, "file:///srv/mirror/index.json.sig", "/srv/mirror/index.json.sig"}},
      {{Location::Kind::file, "file://server/share/q/index.json", "\\\\server\\share\\q\\index.json"},
       {Location::Kind::file, "file://server/share/q/index.json.sig", "\\\\server\\share\\q\\index.json.sig"}},
  };
  for (const auto& c : cases) EXPECT_EQ(signature_location(c.index), c.signature) << c.index.url;
}

}  // namespace
}  // namespace quillet::install
