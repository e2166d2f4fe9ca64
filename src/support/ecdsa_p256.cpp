#include "support/ecdsa_p256.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

namespace {

// Universal tags (X.690 section 8; X.680 section 8.4).
constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kBitString = 0x03;
constexpr uint8_t kObjectIdentifier = 0x06;
constexpr uint8_t kSequence = 0x30;

// The content octets of object identifiers (X.690 section 8.19).
// 1.2.840.10045.2.1 id-ecPublicKey (RFC 5480 section 2.1.1).
constexpr uint8_t kIdEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// 1.2.840.10045.3.1.7 secp256r1 (RFC 5480 section 2.1.1.1).
constexpr uint8_t kSecp256r1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
// The other algorithms and curves that a key file most often holds, named so that
// the message says which one it is.
constexpr uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};  // RFC 8017
constexpr uint8_t kIdEd25519[] = {0x2B, 0x65, 0x70};                                         // RFC 8410
constexpr uint8_t kSecp384r1[] = {0x2B, 0x81, 0x04, 0x00, 0x22};                             // RFC 5480
constexpr uint8_t kSecp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};                             // RFC 5480
constexpr uint8_t kSecp256k1[] = {0x2B, 0x81, 0x04, 0x00, 0x0A};                             // SEC 2

using Bytes = std::span<const uint8_t>;

bool same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// One DER element after another from a span, each read whole or refused.
class DerReader {
 public:
  explicit DerReader(Bytes bytes) : rest_(bytes) {}

  bool at_end() const { return rest_.empty(); }
  // The tag of the next element; nothing at the end.
  std::optional<uint8_t> next_tag() const { return rest_.empty() ? std::nullopt : std::optional<uint8_t>(rest_[0]); }

  // The content of the next element, which must have the tag `tag`.
  Result<Bytes> read(uint8_t tag, std::string_view what) {
    if (rest_.empty()) return fault(what, "is missing");
    if (rest_.size() < 2) return fault(what, "is cut short");
    if (rest_[0] != tag) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      return fault(what, std::string("is missing: a value of tag 0x") + kDigits[rest_[0] >> 4] +
                             kDigits[rest_[0] & 0xF] + " is in its place");
    }
    size_t length = rest_[1];
    size_t header = 2;
    if (length == 0x80) return fault(what, "has an indefinite length, which DER does not allow");
    if (length > 0x80) {
      // The long form: the number of length bytes, then the length, in as few of them
      // as it takes and only where the short form cannot hold it (X.690 section 10.1).
      // Two bytes are far beyond anything read here.
      const size_t count = length & 0x7F;
      if (count > 2 || rest_.size() < 2 + count) return fault(what, "has a length that is too long");
      length = 0;
      for (size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
      if (rest_[2] == 0 || length < 0x80) return fault(what, "has a length not in its shortest form");
      header += count;
    }
    if (rest_.size() - header < length) return fault(what, "is cut short");
    const Bytes content = rest_.subspan(header, length);
    rest_ = rest_.subspan(header + length);
    return content;
  }

 private:
  static Error fault(std::string_view what, std::string_view how) {
    return Error(std::string(what) + " " + std::string(how));
  }

  Bytes rest_;
};

Status expect_end(const DerReader& reader, std::string_view what) {
  if (!reader.at_end()) return Error(std::string(what));
  return Status::success();
}

// What an algorithm or curve identifier names, for a message.
std::string algorithm_name(Bytes oid) {
  if (same(oid, kRsaEncryption)) return "an RSA key";
  if (same(oid, kIdEd25519)) return "an Ed25519 key";
  return "a key of another algorithm";
}

std::optional<std::string> curve_name(Bytes oid) {
  if (same(oid, kSecp384r1)) return "P-384 (secp384r1)";
  if (same(oid, kSecp521r1)) return "P-521 (secp521r1)";
  if (same(oid, kSecp256k1)) return "secp256k1";
  return std::nullopt;
}

// A positive INTEGER of at most 32 bytes (X.690 section 8.3: two's complement, and
// in DER its first nine bits are never all zeros or all ones), left-padded.
Status read_component(DerReader& reader, std::string_view name, std::span<uint8_t, 32> out) {
  Result<Bytes> content = reader.read(kInteger, name);
  if (!content) return std::move(content).error();
  Bytes value = *content;
  if (value.empty()) return Error(std::string(name) + " has no content");
  if (value[0] & 0x80) return Error(std::string(name) + " is negative");
  if (value[0] == 0) {
    if (value.size() == 1) return Error(std::string(name) + " is zero");
    if (!(value[1] & 0x80)) return Error(std::string(name) + " has a leading zero byte that DER does not allow");
    value = value.subspan(1);
  }
  if (value.size() > out.size()) return Error(std::string(name) + " is longer than 32 bytes, too long for P-256");
  std::fill(out.begin(), out.end(), uint8_t{0});
  std::copy(value.begin(), value.end(), out.end() - static_cast<std::ptrdiff_t>(value.size()));
  return Status::success();
}

}  // namespace

Result<EcP256PublicKey> p256_public_key_from_der(std::span<const uint8_t> der) {
  DerReader outer(der);
  Result<Bytes> info = outer.read(kSequence, "the key (a SubjectPublicKeyInfo)");
  if (!info) return std::move(info).error();
  if (Status end = expect_end(outer, "bytes follow the key"); !end) return std::move(end).error();

  DerReader fields(*info);
  Result<Bytes> algorithm = fields.read(kSequence, "the key's algorithm");
  if (!algorithm) return std::move(algorithm).error();
  DerReader identifier(*algorithm);
  Result<Bytes> oid = identifier.read(kObjectIdentifier, "the key's algorithm identifier");
  if (!oid) return std::move(oid).error();
  if (!same(*oid, kIdEcPublicKey)) {
    return Error(algorithm_name(*oid) + ", not an ECDSA key of the curve P-256");
  }
  // The curve by its name; RFC 5480 section 2.1.1 forbids explicit parameters here.
  if (identifier.next_tag() == kSequence) return Error("an EC key with explicit curve parameters, not the named curve P-256");
  Result<Bytes> curve = identifier.read(kObjectIdentifier, "the key's named curve");
  if (!curve) return std::move(curve).error();
  if (!same(*curve, kSecp256r1)) {
    const std::optional<std::string> name = curve_name(*curve);
    return Error("an EC key of the curve " + name.value_or("of another name") + ", not P-256 (prime256v1)");
  }
  if (Status end = expect_end(identifier, "the key's algorithm has more parameters than a curve"); !end) {
    return std::move(end).error();
  }

  Result<Bytes> point = fields.read(kBitString, "the key's point (a BIT STRING)");
  if (!point) return std::move(point).error();
  if (Status end = expect_end(fields, "the key holds more than an algorithm and a point"); !end) {
    return std::move(end).error();
  }
  // The BIT STRING's first byte counts the unused bits of its last: none here. The
  // point follows as SEC 1 section 2.3.3 encodes it: 0x04 and both coordinates, or
  // 0x02 or 0x03 and x alone (compressed).
  const Bytes bits = *point;
  if (bits.empty() || bits[0] != 0) return Error("the key's point is not a whole number of bytes");
  const Bytes encoded = bits.subspan(1);
  if (!encoded.empty() && (encoded[0] == 0x02 || encoded[0] == 0x03)) {
    return Error("the key's point is compressed; write the key uncompressed, as `openssl ec -pubout` does");
  }
  EcP256PublicKey key;
  if (encoded.size() != 1 + key.x.size() + key.y.size() || encoded[0] != 0x04) {
    return Error("the key's point is not an uncompressed point of P-256 (0x04 and 64 bytes)");
  }
  std::copy(encoded.begin() + 1, encoded.begin() + 33, key.x.begin());
  std::copy(encoded.begin() + 33, encoded.end(), key.y.begin());
  return key;
}

Result<EcdsaP256Signature> p256_signature_from_der(std::span<const uint8_t> der) {
  DerReader outer(der);
  Result<Bytes> sequence = outer.read(kSequence, "the signature (a DER SEQUENCE)");
  if (!sequence) return std::move(sequence).error();
  if (Status end = expect_end(outer, "bytes follow the signature"); !end) return std::move(end).error();
  DerReader fields(*sequence);
  EcdsaP256Signature signature{};
  if (Status r = read_component(fields, "the signature's r", std::span<uint8_t, 32>(signature.data(), 32)); !r) {
    return std::move(r).error();
  }
  if (Status s = read_component(fields, "the signature's s", std::span<uint8_t, 32>(signature.data() + 32, 32)); !s) {
    return std::move(s).error();
  }
  if (Status end = expect_end(fields, "the signature holds more than r and s"); !end) return std::move(end).error();
  return signature;
}

}  // namespace quillet
