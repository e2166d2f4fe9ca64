#include "fetch/verify_p256.h"

// The EC_KEY functions are deprecated in OpenSSL 3 in favour of EVP_PKEY; they are the
// plain curve arithmetic, with no provider to look up, and they are what the check
// needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/fetch_protocol.h"
#include "platform/posix/fetch_verify_protocol.h"
#include "platform/signature.h"
#include "support/hex.h"

namespace quillet::fetch {

namespace {

namespace protocol = platform::fetch_protocol;
namespace verify_protocol = platform::fetch_verify_protocol;

int finish(std::string_view result, std::string_view message) {
  std::fprintf(stderr, "%.*s%.*s %.*s\n", static_cast<int>(protocol::kResultPrefix.size()),
               protocol::kResultPrefix.data(), static_cast<int>(result.size()), result.data(),
               static_cast<int>(message.size()), message.data());
  return result == protocol::kFinished ? 0 : 1;
}

struct FreeKey {
  void operator()(EC_KEY* key) const { EC_KEY_free(key); }
};
struct FreeNumber {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
struct FreeSignature {
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
};
using Key = std::unique_ptr<EC_KEY, FreeKey>;
using Number = std::unique_ptr<BIGNUM, FreeNumber>;
using Signature = std::unique_ptr<ECDSA_SIG, FreeSignature>;

Number number(const uint8_t* bytes) { return Number(BN_bin2bn(bytes, 32, nullptr)); }

// The values of a list "HEX,HEX,...", each of `size` bytes, at most `limit` of them.
std::optional<std::vector<std::vector<uint8_t>>> values(std::string_view list, size_t size, size_t limit) {
  std::vector<std::vector<uint8_t>> found;
  while (true) {
    const size_t comma = list.find(verify_protocol::kSeparator);
    std::optional<std::vector<uint8_t>> value = bytes_from_hex(list.substr(0, comma));
    if (!value || value->size() != size || found.size() == limit) return std::nullopt;
    found.push_back(std::move(*value));
    if (comma == std::string_view::npos) return found;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

int verify_p256(int argc, char** argv) {
  if (argc != 3) return finish(protocol::kRefused, "usage: quillet-fetch --verify-p256 DIGEST KEYS SIGNATURES");
  const std::optional<std::vector<uint8_t>> digest = bytes_from_hex(argv[0]);
  const auto keys = values(argv[1], 64, platform::kMaxSignatureKeys);
  const auto signatures = values(argv[2], 64, platform::kMaxSignatures);
  if (!digest || digest->size() != 32 || !keys || !signatures) {
    return finish(protocol::kRefused, "the digest, keys or signatures are not of the form quillet writes");
  }
  std::string answer(verify_protocol::kSigned);
  for (size_t k = 0; k < keys->size(); ++k) {
    const std::vector<uint8_t>& point = (*keys)[k];
    const Key key(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1));
    const Number x = number(point.data());
    const Number y = number(point.data() + 32);
    if (!key || !x || !y) return finish(protocol::kRefused, "libcrypto could not make a key (out of memory?)");
    // Checks that the point lies on the curve and is not the point at infinity.
    if (EC_KEY_set_public_key_affine_coordinates(key.get(), x.get(), y.get()) != 1) {
      return finish(protocol::kRefused, "key " + std::to_string(k + 1) + " is no point of the curve P-256");
    }
    bool verified = false;
    for (const std::vector<uint8_t>& r_and_s : *signatures) {
      const Signature signature(ECDSA_SIG_new());
      Number r = number(r_and_s.data());
      Number s = number(r_and_s.data() + 32);
      if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) {
        return finish(protocol::kRefused, "libcrypto could not hold a signature (out of memory?)");
      }
      // The signature owns them now.
      (void)r.release();
      (void)s.release();
      // 1 for a valid signature, 0 for one that is not (r or s out of range included:
      // ossl_ecdsa_simple_verify_sig in crypto/ec/ecdsa_ossl.c), -1 when the check failed.
      const int result = ECDSA_do_verify(digest->data(), static_cast<int>(digest->size()), signature.get(), key.get());
      if (result < 0) return finish(protocol::kRefused, "libcrypto's ECDSA_do_verify failed");
      if (result == 1) {
        verified = true;
        break;
      }
    }
    answer += verified ? '1' : '0';
  }
  answer += '\n';
  if (std::fputs(answer.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return finish(protocol::kRefused, "quillet stopped reading");
  }
  return finish(protocol::kFinished, "");
}

}  // namespace quillet::fetch
