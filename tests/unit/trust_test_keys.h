// Throwaway P-256 public keys for the tests of trusted keys and index trust (their
// private halves were deleted once the signatures in the tests were made), with
// their ids: the SHA-256 of each key's DER SubjectPublicKeyInfo.
#pragma once

namespace quillet::test_support {

inline constexpr const char* kFirstKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEikYmjOuPbIB3YIyQc00OQ57ARFuD\n"
    "AtpK45PXrA0JpQrWPi2wndzKQGdbC3jYVWPU08M1hyVbE45JFTWj/7R9rw==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr const char* kFirstKeyId = "417d7ce3775864497f8b8a84f9d798df6a62582eafe43429f506bc0f6825aea2";

inline constexpr const char* kSecondKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE7N/xFpmmZm3yrjaAe9gw6nPXVtQH\n"
    "ljQ0ZvWGxt3AAFeGo3MuCiBNqlsUw5i4qet7XEqojpBpf+9kdKnC8sr+Yg==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr const char* kSecondKeyId = "e25269c662661025f671ed3bdcbdf200f9c1dd41fcad51888aecfe7772662a74";

inline constexpr const char* kThirdKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEUF/1YVZUt6TZoDrFQ3fsh6/Sp2ol\n"
    "M8575kalRBR+NV/3L7zqd3EjYXVHXzbisSsFmZJEOYJMfVGIePxll68mLA==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr const char* kThirdKeyId = "96e77b424730a590f243f746b8c98f698a4bb99b1ebb6bd2dabea62e038ed72a";

// A publisher's key, a signed index and its signature as `openssl dgst -sha256
// -sign` made it (here in base64, as cosign writes one).
inline constexpr const char* kPublisherKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAETa9C88dER1FTwGgnchWesBqxXZ4B\n"
    "dJCDEOqle2Wip3+sl1mWAqy+PFf6XZqHPBPmYxbaCm7AnLbcOiXaZmKq9A==\n"
    "-----END PUBLIC KEY-----\n";
inline constexpr const char* kPublisherKeyId = "18f9abdd4e34ade1525ba0c18de95a2d95f5e95284ad5bf38342ebdd9de9ec1b";
inline constexpr const char* kSignedIndex =
    R"({"format": 1, "serial": 3, "expires": "2027-02-01T00:00:00Z", "channels": {"stable": "1.0.0"},)"
    "\n"
    R"( "versions": {"1.0.0": {"linux-x64": {"url": "1.0.0/q.zip", "sha256": )"
    R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "size": 10}}}})"
    "\n";
// The SHA-256 of kSignedIndex.
inline constexpr const char* kSignedIndexSha256 = "3407cd41f86f4e4334929716712dd804fe99882dce2d4bef836454b29676fbbe";
inline constexpr const char* kSignedIndexSignature =
    "MEQCIDq145vZvaDYp/aBkSjDOrIzjAik+tC14uZZLevbkyn0AiAYnfZtVFjMQSBOhLpWM5ndGB5mdGYgr13eMA9U3zuL7A==";

// An RSA key of 1024 bits, which is no key of this kind.
inline constexpr const char* kRsaKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC3635sajLcF6b8ueAoabtEHzH/\n"
    "QQwL4N/6rridptwHxC2hANU8Ajy8/9fyRQKRubFWfAA3++kS94WznNwTVaFq0+Ey\n"
    "MeTC8poKrD3sGnVmwSBqFUmnN3DKU0mOAgxYOleoEWpjTTvlydAHv6Ih2xdrz2kb\n"
    "dlmb8O5cY7C+SbMfvQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace quillet::test_support
