#include "install/trust_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "trust_test_keys.h"

namespace quillet::install {
namespace {

using test_support::kFirstKeyId;
using test_support::kSecondKeyId;

// 2027-02-01T00:00:00Z, the expiry of most indexes here.
constexpr int64_t kExpires = 1801440000;
constexpr int64_t kBefore = kExpires - 86400;

const TrustedKey kFirst{{}, kFirstKeyId, "built in (publisher.pem)"};
const TrustedKey kSecond{{}, kSecondKeyId, "/opt/quillet/trusted-keys/next.pem"};

platform::Sha256Digest digest(uint8_t fill) {
  platform::Sha256Digest d;
  d.fill(fill);
  return d;
}

const platform::Sha256Digest kBytes = digest(0xaa);
const platform::Sha256Digest kOtherBytes = digest(0xbb);

struct Facts {
  std::vector<std::string> signed_by = {kFirstKeyId};
  std::optional<uint64_t> serial = 5;
  std::optional<int64_t> expires = kExpires;
  bool file_found = true;
  size_t signatures = 1;
  platform::Sha256Digest sha256 = kBytes;
  std::string shown = "https://q.example/r/index.json";
};

IndexFacts facts_of(const Facts& f) {
  return IndexFacts{f.shown, f.shown + ".sig", IndexValidity{f.serial, f.expires}, f.sha256,
                    SignatureFindings{f.file_found, f.signatures, f.signed_by}};
}

IndexState state_of(std::initializer_list<std::pair<std::string, AcceptedSerial>> entries) {
  IndexState state;
  for (const auto& [id, accepted] : entries) state.insert_or_replace(id, accepted);
  return state;
}

std::vector<std::pair<std::string, AcceptedSerial>> entries(const IndexState& state) {
  std::vector<std::pair<std::string, AcceptedSerial>> found;
  for (const auto& [id, accepted] : state) found.emplace_back(id, accepted);
  return found;
}

const std::vector<TrustedKey> kNone;
const std::vector<TrustedKey> kOnlyFirst = {kFirst};
const std::vector<TrustedKey> kBoth = {kFirst, kSecond};

TEST(TrustPolicy, AcceptsWhatATrustedKeySignedAndRecordsItsSerial) {
  const std::string first_five = "signed by key 417d7ce377586449, serial 5, expires 2027-02-01T00:00:00Z";
  const struct {
    const char* name;
    const std::vector<TrustedKey>& trusted;
    IndexState state;
    Facts facts;
    IndexUse use;
    int64_t now;
    bool is_signed;
    std::string summary;
    bool warned;
    IndexState accepted;
  } cases[] = {
      {"no key trusted: read as before", kNone, {}, {.signed_by = {}, .serial = {}, .expires = {}, .file_found = false},
       IndexUse::follow_channel, kBefore, false, "not signed", false, {}},
      {"no key trusted, expired and faulty signature: read as before", kNone, {},
       {.signed_by = {}, .expires = kBefore - 1}, IndexUse::follow_channel, kBefore, false, "not signed", false, {}},
      {"first sight of a key", kOnlyFirst, {}, {}, IndexUse::follow_channel, kBefore, true, first_five, false,
       state_of({{kFirstKeyId, {5, kBytes}}})},
      {"one trusted key of two is enough", kBoth, {}, {.signed_by = {kSecondKeyId}}, IndexUse::follow_channel, kBefore,
       true, "signed by key e25269c662661025, serial 5, expires 2027-02-01T00:00:00Z", false,
       state_of({{kSecondKeyId, {5, kBytes}}})},
      {"a change of key: both sign", kBoth, state_of({{kFirstKeyId, {4, kOtherBytes}}}),
       {.signed_by = {kFirstKeyId, kSecondKeyId}}, IndexUse::follow_channel, kBefore, true,
       "signed by keys 417d7ce377586449, e25269c662661025, serial 5, expires 2027-02-01T00:00:00Z", false,
       state_of({{kFirstKeyId, {5, kBytes}}, {kSecondKeyId, {5, kBytes}}})},
      {"the same index again: nothing new", kOnlyFirst, state_of({{kFirstKeyId, {5, kBytes}}}), {},
       IndexUse::follow_channel, kBefore, true, first_five, false, {}},
      {"a higher serial: recorded", kOnlyFirst, state_of({{kFirstKeyId, {4, kOtherBytes}}}), {},
       IndexUse::follow_channel, kBefore, true, first_five, false, state_of({{kFirstKeyId, {5, kBytes}}})},
      {"each key's serial is its own", kBoth, state_of({{kSecondKeyId, {900, kOtherBytes}}}), {},
       IndexUse::follow_channel, kBefore, true, first_five, false, state_of({{kFirstKeyId, {5, kBytes}}})},
      {"a second before it expires", kOnlyFirst, {}, {}, IndexUse::follow_channel, kExpires - 1, true, first_five,
       false, state_of({{kFirstKeyId, {5, kBytes}}})},
      {"expired, for an exact version: a warning", kOnlyFirst, {}, {}, IndexUse::exact_version, kExpires, true,
       first_five, true, state_of({{kFirstKeyId, {5, kBytes}}})},
      {"fresh, for an exact version", kOnlyFirst, {}, {}, IndexUse::exact_version, kBefore, true, first_five, false,
       state_of({{kFirstKeyId, {5, kBytes}}})},
      {"an earlier index of a mirror: older and expired, nothing recorded", kOnlyFirst,
       state_of({{kFirstKeyId, {9, kOtherBytes}}}), {.expires = kBefore - 1}, IndexUse::earlier_index, kBefore, true,
       "signed by key 417d7ce377586449, serial 5, expires 2027-01-30T23:59:59Z", false, {}},
  };
  for (const auto& c : cases) {
    Result<IndexVerdict> verdict = judge_index(c.trusted, c.state, facts_of(c.facts), c.use, c.now);
    ASSERT_TRUE(verdict.ok()) << c.name << ": " << verdict.error().one_line();
    EXPECT_EQ(verdict->is_signed, c.is_signed) << c.name;
    EXPECT_EQ(verdict->summary, c.summary) << c.name;
    EXPECT_EQ(verdict->warning.has_value(), c.warned) << c.name;
    EXPECT_EQ(entries(verdict->accepted), entries(c.accepted)) << c.name;
  }
}

TEST(TrustPolicy, RefusesWhatNoTrustedKeySignedOrWhatIsStaleWithBothSerials) {
  const struct {
    const char* name;
    const std::vector<TrustedKey>& trusted;
    IndexState state;
    Facts facts;
    IndexUse use;
    int64_t now;
    std::string message;
    const char* help;
  } cases[] = {
      {"unsigned", kOnlyFirst, {}, {.signed_by = {}, .file_found = false}, IndexUse::exact_version, kBefore,
       "The release index https://q.example/r/index.json is not signed: there is no signature at "
       "https://q.example/r/index.json.sig",
       "417d7ce377586449 (built in (publisher.pem))"},
      {"signed by another key, or over other bytes", kBoth, {}, {.signed_by = {}, .signatures = 2},
       IndexUse::follow_channel, kBefore,
       "The release index https://q.example/r/index.json is signed by none of the keys that this quillet trusts: its "
       "2 signatures verify under none of 417d7ce377586449 (built in (publisher.pem)), e25269c662661025 "
       "(/opt/quillet/trusted-keys/next.pem)",
       "changed after signing"},
      {"an earlier index needs its signature too", kOnlyFirst, {}, {.signed_by = {}}, IndexUse::earlier_index, kBefore,
       "The release index https://q.example/r/index.json is signed by none of the keys that this quillet trusts: its "
       "signature verifies under none of 417d7ce377586449 (built in (publisher.pem))",
       "trusted-keys"},
      {"signed without a serial", kOnlyFirst, {}, {.serial = {}}, IndexUse::exact_version, kBefore,
       "The release index https://q.example/r/index.json is signed but has no `serial`", "--serial N --expires TIME"},
      {"signed without an expiry", kOnlyFirst, {}, {.expires = {}}, IndexUse::exact_version, kBefore,
       "The release index https://q.example/r/index.json is signed but has no `expires`", "--serial N"},
      {"a lower serial: stale or replayed", kOnlyFirst, state_of({{kFirstKeyId, {7, kOtherBytes}}}), {},
       IndexUse::exact_version, kBefore,
       "The release index https://q.example/r/index.json is older than one that this quillet accepted: serial 5 came "
       "after serial 7 of the key 417d7ce377586449",
       "refresh the mirror from the publisher, or check the index's location"},
      {"lower for one of its two keys", kBoth,
       state_of({{kFirstKeyId, {3, kOtherBytes}}, {kSecondKeyId, {6, kOtherBytes}}}),
       {.signed_by = {kFirstKeyId, kSecondKeyId}}, IndexUse::follow_channel, kBefore,
       "The release index https://q.example/r/index.json is older than one that this quillet accepted: serial 5 came "
       "after serial 6 of the key e25269c662661025",
       "refresh the mirror"},
      {"the same serial over other bytes", kOnlyFirst, state_of({{kFirstKeyId, {5, kOtherBytes}}}), {},
       IndexUse::follow_channel, kBefore,
       "The release index https://q.example/r/index.json differs from the index of serial 5 that this quillet "
       "accepted, and has the same serial",
       "raises its serial"},
      {"expired, for a channel", kOnlyFirst, {}, {}, IndexUse::follow_channel, kExpires,
       "The release index https://q.example/r/index.json expired at 2027-02-01T00:00:00Z (it is now "
       "2027-02-01T00:00:00Z)",
       "`quillet toolchain install VERSION`"},
      {"stale and expired: stale is said", kOnlyFirst, state_of({{kFirstKeyId, {8, kOtherBytes}}}), {},
       IndexUse::follow_channel, kExpires + 3600,
       "The release index https://q.example/r/index.json is older than one that this quillet accepted: serial 5 came "
       "after serial 8 of the key 417d7ce377586449",
       "refresh the mirror"},
      {"a location's control characters shown escaped", kOnlyFirst, {},
       {.signed_by = {}, .file_found = false, .shown = "/srv/\x1b[2Jmirror/index.json"}, IndexUse::exact_version,
       kBefore,
       "The release index /srv/\\u001b[2Jmirror/index.json is not signed: there is no signature at "
       "/srv/\\u001b[2Jmirror/index.json.sig",
       "--index or QUILLET_INDEX"},
  };
  for (const auto& c : cases) {
    Result<IndexVerdict> verdict = judge_index(c.trusted, c.state, facts_of(c.facts), c.use, c.now);
    ASSERT_FALSE(verdict.ok()) << c.name;
    EXPECT_EQ(verdict.error().one_line(), c.message) << c.name;
    ASSERT_TRUE(verdict.error().help().has_value()) << c.name;
    EXPECT_NE(verdict.error().help()->find(c.help), std::string::npos) << c.name << ": " << *verdict.error().help();
  }
}

// Which uses an expired but authentic index still serves.
TEST(TrustPolicy, AnExpiredIndexServesOnlyExactVersions) {
  const struct {
    IndexUse use;
    bool serves;
    bool warned;
  } cases[] = {
      {IndexUse::follow_channel, false, false},
      {IndexUse::exact_version, true, true},
      {IndexUse::earlier_index, true, false},
  };
  for (const auto& c : cases) {
    Result<IndexVerdict> verdict = judge_index(kOnlyFirst, {}, facts_of({}), c.use, kExpires + 1);
    EXPECT_EQ(verdict.ok(), c.serves) << static_cast<int>(c.use);
    if (verdict.ok()) {
      EXPECT_EQ(verdict->warning.has_value(), c.warned);
      if (c.warned) {
        EXPECT_EQ(*verdict->warning, "warning: the release index https://q.example/r/index.json expired at "
                                     "2027-02-01T00:00:00Z (it is now 2027-02-01T00:00:01Z); installing a version "
                                     "that it lists all the same");
      }
    }
  }
}

// A channel that goes back under an accepted signed index is its publisher's
// withdrawal; under an unsigned one nothing tells a withdrawal from an old copy.
TEST(TrustPolicy, TellsAWithdrawalOnlyUnderASignedIndex) {
  const IndexVerdict signed_verdict{true, "signed", std::nullopt, {}};
  const IndexVerdict unsigned_verdict{false, "not signed", std::nullopt, {}};
  const struct {
    const char* installed;
    const char* named;
    const IndexVerdict& verdict;
    ChannelChange change;
  } cases[] = {
      {"2026.4.0", "2026.4.0", signed_verdict, ChannelChange::same},
      {"2026.4.0", "2026.4.0+rebuilt", signed_verdict, ChannelChange::same},
      {"2026.3.0", "2026.4.0", signed_verdict, ChannelChange::newer},
      {"2026.3.0", "2026.10.0", unsigned_verdict, ChannelChange::newer},
      {"2026.4.0", "2026.3.0", signed_verdict, ChannelChange::withdrawn},
      {"2026.4.0", "2026.4.0-rc.1", signed_verdict, ChannelChange::withdrawn},
      {"2026.4.0", "2026.3.0", unsigned_verdict, ChannelChange::older_unsigned},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_change(c.installed, c.named, c.verdict), c.change) << c.installed << " " << c.named;
  }
}

}  // namespace
}  // namespace quillet::install
