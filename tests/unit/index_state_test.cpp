/*
 * Checks the file that keeps, for each key id, an accepted serial and the digest that goes with
 * it: its exact text, the damage it is refused for, and when recording may change it. States are
 * built with state_of, go through a file in a fresh TempDir, and are compared as the lists that
 * entries makes of them. The recording test is a chain over one file, so each of its steps depends
 * on what the step before left there.
 */
#include "install/index_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store_test_support.h"
#include "trust_test_keys.h"

namespace quillet::install {
namespace {

using test_support::kFirstKeyId;
using test_support::kSecondKeyId;

// All 32 bytes get the one value, so digest_of(0xab) is written as "ab" 32 times, and another fill
// stands for an index of other bytes.
platform::Sha256Digest digest_of(uint8_t fill) {
  platform::Sha256Digest digest;
  digest.fill(fill);
  return digest;
}

IndexState state_of(std::initializer_list<std::pair<std::string, AcceptedSerial>> entries) {
  IndexState state;
  for (const auto& [id, accepted] : entries) state.insert_or_replace(id, accepted);
  return state;
}

// Vectors compare element by element, so equal results mean the same keys in the same order, not
// just the same set.
std::vector<std::pair<std::string, AcceptedSerial>> entries(const IndexState& state) {
  std::vector<std::pair<std::string, AcceptedSerial>> found;
  for (const auto& [id, accepted] : state) found.emplace_back(id, accepted);
  return found;
}

TEST(IndexState, SavesAndReadsBackEachKeysSerialAndDigest) {
  test_support::TempDir root;
  const std::string path = index_state_path(root.str());
  // No file yet is a success with an empty state; a file that exists but holds nothing is refused
  // in the next test.
  Result<IndexState> none = read_index_state(path);
  ASSERT_TRUE(none.ok()) << none.error().one_line();
  EXPECT_TRUE(none->empty());

  // The serial is 2^64 - 1, the largest 64-bit unsigned number, which a signed number or a double
  // on the way would lose. The ids are out of sorted order (e2... before 41...), so a writer that
  // sorted them would fail here.
  const IndexState state = state_of({{kSecondKeyId, {18446744073709551615u, digest_of(0xab), "0.7.0-rc.1"}},
                                     {kFirstKeyId, {0, digest_of(0x01), std::nullopt}}});
  ASSERT_TRUE(save_index_state(path, state).ok());
  // The first entry has a version and writes it as "quillet"; the second has none, and the member
  // is left out rather than written as null.
  EXPECT_EQ(test_support::read_bytes(path), std::string(R"({
  "format": 1,
  "keys": {
    "e25269c662661025f671ed3bdcbdf200f9c1dd41fcad51888aecfe7772662a74": {
      "serial": 18446744073709551615,
      "sha256": "abababababababababababababababababababababababababababababababab",
      "quillet": "0.7.0-rc.1"
    },
    "417d7ce3775864497f8b8a84f9d798df6a62582eafe43429f506bc0f6825aea2": {
      "serial": 0,
      "sha256": "0101010101010101010101010101010101010101010101010101010101010101"
    }
  }
}
)"));
  Result<IndexState> read = read_index_state(path);
  ASSERT_TRUE(read.ok()) << read.error().one_line();
  EXPECT_EQ(entries(*read), entries(state));

  // A later quillet's members are passed over.
  test_support::write_bytes(path, std::string(R"({"format": 1, "note": [1], "keys": {")") + kFirstKeyId +
                                      R"(": {"serial": 7, "seen": "2027-01-01T00:00:00Z", "sha256": ")" +
                                      std::string(64, 'c') + R"("}}})");
  Result<IndexState> later = read_index_state(path);
  ASSERT_TRUE(later.ok()) << later.error().one_line();
  // 64 digits of c make 32 bytes of 0xcc, and an absent "quillet" reads as nullopt. The unknown
  // members leave no trace in the state.
  EXPECT_EQ(entries(*later), entries(state_of({{kFirstKeyId, {7, digest_of(0xcc), std::nullopt}}})));
}

// A damaged file would reopen rollback if it were taken for an empty one.
TEST(IndexState, RefusesADamagedFileWithHelp) {
  const std::string id = kFirstKeyId;
  const std::string digest(64, 'a');
  // Wraps a single entry in an otherwise valid file, so that the key or the value given is the
  // case's only fault.
  const auto with_key = [&](const std::string& key, const std::string& value) {
    return R"({"format": 1, "keys": {")" + key + R"(": )" + value + "}}";
  };
  // A serial must be written as an integer, so 1.0 is refused although its value is whole.
  // Repeated key ids and fields are errors too; the last one does not win.
  const struct {
    std::string text;
    const char* cause;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {std::string(100, '\0'), "expected value"},
      {"{\"format\": 1, \"keys\": {}", "EOF while parsing an object"},
      {R"({"keys": {}})", "missing field `format`"},
      {R"({"format": 1})", "missing field `keys`"},
      {R"({"format": 2, "keys": {}})", "it is of another format than 1, of a newer quillet"},
      {R"({"format": "1", "keys": {}})", "it is of another format than 1"},
      {R"({"format": 1, "keys": []})", "invalid type: sequence, expected a map of key ids"},
      {with_key("417D7CE3775864497F8B8A84F9D798DF6A62582EAFE43429F506BC0F6825AEA2",
                R"({"serial": 1, "sha256": ")" + digest + R"("})"),
       "a key id is not 64 lower-case hexadecimal digits"},
      {with_key(id.substr(1), R"({"serial": 1, "sha256": ")" + digest + R"("})"),
       "a key id is not 64 lower-case hexadecimal digits"},
      {R"({"format": 1, "keys": {")" + id + R"(": {"serial": 1, "sha256": ")" + digest + R"("}, ")" + id +
           R"(": {"serial": 2, "sha256": ")" + digest + R"("}}})",
       "duplicate key id"},
      {with_key(id, R"({"serial": -1, "sha256": ")" + digest + R"("})"), "a serial is not a whole number from 0 up"},
      {with_key(id, R"({"serial": 1.0, "sha256": ")" + digest + R"("})"), "a serial is not a whole number from 0 up"},
      {with_key(id, R"({"serial": 1, "serial": 2, "sha256": ")" + digest + R"("})"), "duplicate field `serial`"},
      {with_key(id, R"({"serial": 1, "sha256": ")" + std::string(64, 'A') + R"("})"),
       "a sha256 is not 64 lower-case hexadecimal digits"},
      {with_key(id, R"({"serial": 1, "sha256": "abc"})"), "a sha256 is not 64 lower-case hexadecimal digits"},
      {with_key(id, R"({"sha256": ")" + digest + R"("})"), "missing field `serial`"},
      {with_key(id, R"({"serial": 1})"), "missing field `sha256`"},
      {with_key(id, R"({"serial": 1, "sha256": ")" + digest + R"(", "quillet": "v1"})"),
       "a quillet version is not a semantic version"},
  };
  for (const auto& c : cases) {
    test_support::TempDir root;
    const std::string path = index_state_path(root.str());
    test_support::write_bytes(path, c.text);
    Result<IndexState> state = read_index_state(path);
    ASSERT_FALSE(state.ok()) << c.text;
    // message() names just the file; the cause comes with one_line(), where it is looked for as a
    // part of the text.
    EXPECT_EQ(state.error().message(), "Damaged index state: " + path) << c.text;
    EXPECT_NE(state.error().one_line().find(c.cause), std::string::npos)
        << c.text << "\n  gave: " << state.error().one_line();
    ASSERT_TRUE(state.error().help().has_value());
    EXPECT_NE(state.error().help()->find("delete it only if you trust the index"), std::string::npos);

    // Nor does recording reset it.
    EXPECT_FALSE(record_accepted_index(path, state_of({{id, {5, digest_of(1)}}})).ok()) << c.text;
    EXPECT_EQ(test_support::read_bytes(path), c.text);
  }
}

TEST(IndexState, RecordingNeverLowersASerialAndRefusesAnotherIndexUnderOne) {
  test_support::TempDir root;
  const std::string path = index_state_path(root.str());
  // Nothing accepted: no file made.
  ASSERT_TRUE(record_accepted_index(path, {}).ok());
  EXPECT_FALSE(std::filesystem::exists(path));

  ASSERT_TRUE(record_accepted_index(path, state_of({{kFirstKeyId, {5, digest_of(5)}}})).ok());
  // The same state in a form of its own, to show which steps write the file.
  std::string fives;
  for (int i = 0; i < 32; ++i) fives += "05";
  // Written without the spaces and line breaks that saving uses, this file changes its bytes at
  // any save, even one of the same state. Comparing bytes thus tells a step that saved from one
  // that left the file alone.
  test_support::write_bytes(path, std::string(R"({"format":1,"keys":{")") + kFirstKeyId + R"(":{"serial":5,"sha256":")" +
                                      fives + R"("}}})");
  const IndexState five = state_of({{kFirstKeyId, {5, digest_of(5)}}});
  const IndexState six = state_of({{kFirstKeyId, {6, digest_of(6)}}, {kSecondKeyId, {6, digest_of(6)}}});
  // accepted goes into the call; ok and saved tell whether it succeeds and whether the file's
  // bytes change; after is the state it leaves, from which the next step begins.
  const struct {
    IndexState accepted;
    bool ok;
    bool saved;
    IndexState after;
  } steps[] = {
      // Lower (another quillet accepted a newer index meanwhile): the file's stays.
      {state_of({{kFirstKeyId, {4, digest_of(4)}}}), true, false, five},
      // Equal over the same bytes: nothing changes.
      {five, true, false, five},
      // Higher: recorded; a new key joins after the others.
      {six, true, true, six},
      // Equal over other bytes: refused, and nothing saved (the first key's higher
      // serial neither).
      {state_of({{kFirstKeyId, {9, digest_of(9)}}, {kSecondKeyId, {6, digest_of(7)}}}), false, false, six},
  };
  for (const auto& step : steps) {
    const std::string before = test_support::read_bytes(path);
    const Status recorded = record_accepted_index(path, step.accepted);
    EXPECT_EQ(recorded.ok(), step.ok) << (recorded.ok() ? "" : recorded.error().one_line());
    Result<IndexState> state = read_index_state(path);
    ASSERT_TRUE(state.ok()) << state.error().one_line();
    EXPECT_EQ(entries(*state), entries(step.after));
    EXPECT_EQ(test_support::read_bytes(path) != before, step.saved);
    if (!step.ok) {
      // The error names the second key, whose serial 6 came with digest_of(7) where the file has
      // digest_of(6); the first key's rise from 6 to 9 is no part of it.
      EXPECT_EQ(recorded.error().one_line(), "Another index of serial 6 signed by the key " +
                                                 std::string(kSecondKeyId) + " was accepted meanwhile");
    }
  }
}

}  // namespace
}  // namespace quillet::install
