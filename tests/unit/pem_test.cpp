#include "support/pem.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace quillet {
namespace {

// A throwaway P-256 public key as `openssl ec -pubout` writes it, and its DER.
constexpr const char* kKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUF/1YVZUt6TZoDrFQ3fsh6/Sp2ol\n"
    "M8575kalRBR+NV/3L7zqd3EjYXVHXzbisSsFmZJEOYJMfVGIePxll68mLA==\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kKeyDerHex =
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004505ff5615654b7a4d9a03ac54377ec87afd2a76a2533ce7be646a5"
    "44147e355ff72fbcea7771236175475f36e2b12b0599924439824c7d518878fc6597af262c";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Pem, ReadsThePublicKeyAsOpensslAndEditorsWriteIt) {
  const std::string pem = kKeyPem;
  const std::string cases[] = {
      pem,
      with_crlf(pem),                                                                  // CR LF line ends
      pem.substr(0, pem.size() - 1),                                                   // no last line break
      "Public-Key: (256 bit)\npub:\n    04:50:5f\n" + pem + "ASN1 OID: prime256v1\n",      // openssl -text_pub
      "  " + replaced(pem, "ol\n", "ol \t\n"),                                         // spaces at line ends
      replaced(pem, "ol\nM8575", "olM8575"),                                           // lines of any length
  };
  for (const std::string& text : cases) {
    Result<std::vector<uint8_t>> der = public_key_der_from_pem(text);
    ASSERT_TRUE(der.ok()) << text << "\n" << der.error().one_line();
    EXPECT_EQ(hex_text(*der), kKeyDerHex) << text;
  }
}

TEST(Pem, RefusesWhatIsNoSinglePublicKey) {
  const std::string pem = kKeyPem;
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "it holds no public key (\"-----BEGIN PUBLIC KEY-----\")"},
      {"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n", "it holds no public key (\"-----BEGIN PUBLIC KEY-----\")"},
      {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEE\n-----END EC PRIVATE KEY-----\n" + pem,
       "it holds a block labelled \"EC PRIVATE KEY\" where a public key (\"-----BEGIN PUBLIC KEY-----\") belongs"},
      {replaced(replaced(pem, "BEGIN PUBLIC KEY", "BEGIN CERTIFICATE"), "END PUBLIC KEY", "END CERTIFICATE"),
       "it holds a block labelled \"CERTIFICATE\" where a public key (\"-----BEGIN PUBLIC KEY-----\") belongs"},
      {replaced(pem, "BEGIN PUBLIC KEY", "BEGIN \x1b[31mKEY"),
       "it holds a block labelled \"?[31mKEY\" where a public key (\"-----BEGIN PUBLIC KEY-----\") belongs"},
      {pem + pem, "it holds more than one public key: a file holds one"},
      {pem.substr(0, pem.size() - 25), "the public key is not closed by \"-----END PUBLIC KEY-----\""},
      {replaced(pem, "END PUBLIC KEY", "END PRIVATE KEY"),
       "line 4 ends the public key with the label \"PRIVATE KEY\""},
      {replaced(pem, "LA==", "LA="), "the public key that ends on line 4 is not valid base64"},
      {replaced(pem, "EwY", "E-Y"), "the public key that ends on line 4 is not valid base64"},
      {replaced(pem, "8575", "85 75"), "the public key that ends on line 4 is not valid base64"},
      {"-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n",
       "the public key that ends on line 2 is not valid base64"},
      {pem + std::string(64 << 10, ' '), "the file is larger than 64 KiB, which no public key is"},
  };
  for (const auto& c : cases) {
    Result<std::vector<uint8_t>> der = public_key_der_from_pem(c.text);
    ASSERT_FALSE(der.ok()) << c.text;
    EXPECT_EQ(der.error().one_line(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quillet
