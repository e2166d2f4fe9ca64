// The Authenticode signature of a Windows program or package, as the system judges it.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

struct CodeSignature {
  enum class State {
    // The file carries no signature.
    none,
    // It is signed, and the signature verifies under the system's Authenticode policy.
    verified,
    // It is signed, and the signature does not verify (changed bytes, an untrusted or
    // expired certificate): `reason` says why.
    refused,
  };
  State state = State::none;
  // Verified: the subject of the signing certificate, as an X.500 name
  // ("CN=Quillet, O=the quillet developers, C=DE").
  std::string signer;
  std::string reason;
};

// Windows: WinVerifyTrust with the Authenticode policy (WINTRUST_ACTION_GENERIC_VERIFY_V2),
// no user interface and no revocation fetched over the network; wintrust.dll and
// crypt32.dll are loaded on first use from System32. POSIX: none, since an ELF program
// carries no Authenticode signature.
Result<CodeSignature> code_signature(std::string_view path);

}  // namespace quillet::platform
