#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"

namespace quillet {
namespace {

std::string digest_of(const std::string& message, size_t piece_cycle_seed = 0) {
  platform::Sha256 hash;
  // Pieces of odd sizes, around the 64-byte block, so that a block split at any
  // place is hashed as one.
  static constexpr size_t kPieces[] = {1, 63, 64, 65, 127, 3, 997, 0, 4096, 55, 56, 57};
  size_t at = 0;
  for (size_t i = piece_cycle_seed; at < message.size(); ++i) {
    const size_t piece = kPieces[i % std::size(kPieces)];
    hash.update(std::string_view(message).substr(at, piece));
    at += piece;
  }
  Result<platform::Sha256Digest> digest = hash.finish();
  EXPECT_TRUE(digest.ok()) << (digest.ok() ? "" : digest.error().one_line());
  return digest.ok() ? hex_text(*digest) : "";
}

// The examples of FIPS 180-2 appendix B, fed in pieces of many sizes.
TEST(Sha256, GivesTheStandardsDigests) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (size_t seed : {0, 1, 5}) {
      EXPECT_EQ(digest_of(c.message, seed), c.digest) << c.message.size() << " bytes, seed " << seed;
    }
  }
}

// Each object hashes its own bytes, and one that is finished says so rather than
// giving a digest of nothing.
TEST(Sha256, KeepsObjectsApartAndRefusesASecondFinish) {
  platform::Sha256 first;
  platform::Sha256 second;
  first.update("ab");
  second.update("xyz");
  first.update("c");
  platform::Sha256 moved = std::move(second);
  ASSERT_TRUE(first.finish().ok());
  EXPECT_FALSE(first.finish().ok());
  Result<platform::Sha256Digest> digest = moved.finish();
  ASSERT_TRUE(digest.ok());
  EXPECT_EQ(hex_text(*digest), "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282");
}

TEST(Hex, ReadsEitherCaseAndRefusesAnythingElse) {
  const uint8_t bytes[] = {0x00, 0x9f, 0xA0, 0xff};
  EXPECT_EQ(hex_text(bytes), "009fa0ff");
  EXPECT_EQ(bytes_from_hex("009FA0ff"), (std::vector<uint8_t>{0x00, 0x9f, 0xa0, 0xff}));
  EXPECT_EQ(bytes_from_hex(""), std::vector<uint8_t>{});
  for (const char* bad : {"0", "abc", "0g", "g0", " 00", "00 ", "0x00", "-1"}) {
    EXPECT_FALSE(bytes_from_hex(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quillet
