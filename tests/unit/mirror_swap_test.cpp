// A mirror that replaces a signed index renames several files: the earlier index it
// keeps, the list of them, the signature and the index. Whichever rename fails (as a
// kill would stop it there), the mirror's index.json and index.json.sig are a pair
// that verifies, of the old index or of the new, and a run that follows completes it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/mirror.h"
#include "install/index_trust.h"
#include "install/location.h"
#include "install/release_index.h"
#include "install/trusted_keys.h"
#include "platform/atomic_write_fault.h"
#include "platform/path.h"
#include "store_test_support.h"
#include "support/base64.h"

namespace quillet::commands {
namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

// A throwaway key (its private half deleted once these were signed by `openssl dgst
// -sha256 -sign`), and two indexes of it: serial 1 lists 1.0.0 alone, serial 2 lists
// 2.0.0 alone, so that a mirror keeps serial 1 when serial 2 replaces it.
constexpr const char* kKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEZYBNB9esuwWvBvHd5oKN+kcwRD8L\n"
    "W8ambhGipiR9nk5xOGAURj+k7TcAYA9RzAwmhCEBedY0MK1AExX6esVGSg==\n"
    "-----END PUBLIC KEY-----\n";

struct Published {
  const char* version;
  const char* index;
  const char* signature_base64;
};

constexpr Published kFirst{
    "1.0.0",
    R"({"format": 1, "serial": 1, "expires": "2099-01-01T00:00:00Z", "channels": {"stable": "1.0.0"},)"
    "\n"
    R"( "versions": {"1.0.0": {"linux-x64": {"url": "1.0.0/quillet-1.0.0-linux-x64.zip", "sha256": )"
    R"("15c2914ee85aad77ff9c93bec6be961ab17780917ba31857a71d8f7cc959a01c", "size": 16}}}})"
    "\n",
    "MEQCICWuXIhguuTTW8e9BcOdysrUckRMtR9g/llGBornPiMRAiAkaAIwt/XxYDwWPAO1YfEjvuE6Z7PEXYjKf46VFiWcvg=="};
constexpr Published kSecond{
    "2.0.0",
    R"({"format": 1, "serial": 2, "expires": "2099-01-01T00:00:00Z", "channels": {"stable": "2.0.0"},)"
    "\n"
    R"( "versions": {"2.0.0": {"linux-x64": {"url": "2.0.0/quillet-2.0.0-linux-x64.zip", "sha256": )"
    R"("b7f8b465ce552352350707d3e52af4ae14fc1dbe1de4faecfab80b7c9e189601", "size": 16}}}})"
    "\n",
    "MEYCIQDiAyRzlr4+xiWPOUT5aCeMdwjwkHZfNr7dXCgZiohm+AIhAPKAfPFfMCvdAV+XwtyIL3RuVkxaWK7sTzmdo0+Rs2Mg"};

std::string signature_of(const Published& published) {
  const std::optional<std::vector<uint8_t>> der = bytes_from_base64(published.signature_base64);
  return std::string(der->begin(), der->end());
}

// The publisher's folder of one index: its archive, index.json and the raw DER signature.
std::string publish(const TempDir& dir, const Published& published) {
  const std::filesystem::path folder = dir.path() / ("serial-" + std::string(published.version));
  std::filesystem::create_directories(folder / published.version);
  write_bytes(folder / published.version / ("quillet-" + std::string(published.version) + "-linux-x64.zip"),
              "archive of " + std::string(published.version));
  write_bytes(folder / "index.json", published.index);
  write_bytes(folder / "index.json.sig", signature_of(published));
  return folder.string();
}

// Fails the replacement whose rename is the `fault_at`-th from now (counted from 1);
// counts them all.
int renames = 0;
int fault_at = 0;
std::optional<platform::AtomicWriteFault> rename_fault;
void at_rename() {
  if (++renames == fault_at) rename_fault.emplace(platform::AtomicWriteStep::Rename);
}

Status mirror(const std::string& source, const std::string& directory, const Installation& paths) {
  std::string printed;
  const Output output = [&](platform::StdStream, std::string_view text) {
    printed += text;
    return Status::success();
  };
  return mirror_release_index(MirrorCommand{directory, {}, std::nullopt, source, true}, paths, output,
                              install::ProgressStyle::Quiet);
}

// The mirror's index and signature verify as a pair under the key; which index it is.
std::string verified_index(const std::string& directory) {
  const std::string path = platform::path_join(directory, "index.json");
  const install::Location location{install::Location::Kind::file, install::file_url(path), path};
  Result<install::ReleaseIndex> index = install::read_release_index_file(location);
  EXPECT_TRUE(index.ok()) << index.error().one_line();
  if (!index) return "";
  Result<install::TrustedKey> key = install::trusted_key_from_pem(kKeyPem, "test");
  EXPECT_TRUE(key.ok());
  const install::TrustedKey keys[] = {*key};
  Result<install::IndexVerdict> verdict =
      install::verify_release_index(*index, read_bytes(path + ".sig"), keys, {}, install::IndexUse::earlier_index,
                                    install::current_utc_time());
  EXPECT_TRUE(verdict.ok()) << verdict.error().one_line();
  return index->bytes();
}

TEST(MirrorSwap, EveryFailedRenameLeavesAPairThatVerifies) {
  TempDir dir;
  const Installation paths = installation_at(dir.str());
  const std::string first = publish(dir, kFirst);
  const std::string second = publish(dir, kSecond);
  const platform::AtomicWriteStall counting(platform::AtomicWriteStep::Rename, at_rename);

  // The kept index, its signature, the list, the signature of both, the index, its signature.
  constexpr int kRenames = 6;
  for (int fault = 1; fault <= kRenames + 1; ++fault) {
    SCOPED_TRACE("rename " + std::to_string(fault) + " fails");
    const std::string directory = dir.str("mirror-" + std::to_string(fault));
    fault_at = 0;
    ASSERT_TRUE(mirror(first, directory, paths).ok());
    EXPECT_EQ(verified_index(directory), kFirst.index);

    renames = 0;
    fault_at = fault;
    const Status failed = mirror(second, directory, paths);
    rename_fault.reset();
    if (fault > kRenames) {
      // No such rename: the table above is every one the run makes.
      ASSERT_TRUE(failed.ok()) << failed.error().one_line();
      EXPECT_EQ(renames, kRenames);
    } else {
      EXPECT_FALSE(failed.ok());
      const std::string held = verified_index(directory);
      EXPECT_TRUE(held == kFirst.index || held == kSecond.index) << held;
      fault_at = 0;
      ASSERT_TRUE(mirror(second, directory, paths).ok());
    }
    // Byte for byte the publisher's, with the replaced index kept and listed.
    EXPECT_EQ(read_bytes(platform::path_join(directory, "index.json")), kSecond.index);
    EXPECT_EQ(read_bytes(platform::path_join(directory, "index.json.sig")), signature_of(kSecond));
    EXPECT_EQ(read_bytes(platform::path_join(directory, "index-1.json")), kFirst.index);
    EXPECT_EQ(read_bytes(platform::path_join(directory, "index-1.json.sig")), signature_of(kFirst));
    EXPECT_NE(read_bytes(platform::path_join(directory, "index-history.txt")).find("\nindex-1.json\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace quillet::commands
