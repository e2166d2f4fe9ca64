// Raw deflate (RFC 1951) inflated whole, from one buffer into another, where the
// build has a library that does that faster than zlib's streaming inflate: on Linux
// libdeflate, linked statically, which inflates a toolchain's files twice as fast as
// zlib and takes 30 % off a whole install (bench/unpack_choices.sh). Debian has no
// MinGW-w64 build of it, so quillet.exe has none, and streams through zlib alone.
// It has no streaming interface: only data that fits a bounded buffer goes through
// it, so that memory stays flat.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace quillet::platform {

class WholeInflater {
 public:
  // Whether this build has one; without it, inflate always answers false.
  static bool available();

  WholeInflater();
  ~WholeInflater();
  WholeInflater(const WholeInflater&) = delete;
  WholeInflater& operator=(const WholeInflater&) = delete;

  // Inflates all of `compressed` into exactly `size` bytes at `out`. False when the
  // data is damaged, inflates to more or fewer bytes, or does not end where
  // `compressed` ends: zlib's streaming inflate then tells why.
  bool inflate(std::string_view compressed, char* out, size_t size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillet::platform
