// SHA-256 (FIPS 180-4) of bytes fed in pieces, so that a download is hashed while it
// arrives and never held whole. The digest comes from the system (BCrypt on Windows)
// or from a library (OpenSSL's libcrypto on Linux), never from code of our own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "support/result.h"

namespace quillet::platform {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  // Feeds the next bytes. A failure of the implementation is kept and reported by
  // finish, so that a loop that feeds a file checks once.
  void update(std::string_view bytes);

  // The digest of all the bytes fed, or the first failure (on Windows, bcrypt.dll
  // that cannot be loaded). The object is spent afterwards.
  Result<Sha256Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillet::platform
