// Links among the trusted keys: followed to a key, and never a way to trust nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "install/trusted_keys.h"
#include "store_test_support.h"
#include "trust_test_keys.h"

namespace quillet::install {
namespace {

TEST(TrustedKeysLinks, FollowsALinkToAKeyAndStopsAtOneThatLeadsNowhere) {
  test_support::TempDir root;
  const std::filesystem::path shared = root.path() / "shared";
  const std::filesystem::path folder = root.path() / "trusted-keys";
  std::filesystem::create_directories(shared);
  std::filesystem::create_directories(folder);
  test_support::write_bytes(shared / "publisher.pem", test_support::kFirstKeyPem);
  std::filesystem::create_symlink(shared / "publisher.pem", folder / "publisher.pem");
  Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
  ASSERT_TRUE(keys.ok()) << keys.error().one_line();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].id, test_support::kFirstKeyId);

  std::filesystem::create_symlink(shared / "gone.pem", folder / "gone.pem");
  Result<std::vector<TrustedKey>> broken = trusted_keys(root.str());
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "Failed to read the trusted key " + (folder / "gone.pem").string());
}

TEST(TrustedKeysLinks, StopsAtAFolderLinkThatLeadsNowhereOrAFifo) {
  {
    // A share that is not connected: its keys are not trusted, and nothing runs.
    test_support::TempDir root;
    std::filesystem::create_directory_symlink(root.path() / "share" / "keys", root.path() / "trusted-keys");
    Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), "Failed to read the folder of trusted keys " + root.str("trusted-keys"));
  }
  {
    // A FIFO is refused without being opened for a read that would wait.
    test_support::TempDir root;
    std::filesystem::create_directories(root.path() / "trusted-keys");
    ASSERT_EQ(mkfifo((root.path() / "trusted-keys" / "fifo.pem").c_str(), 0600), 0);
    Result<std::vector<TrustedKey>> keys = trusted_keys(root.str());
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error().message(), "Failed to read the trusted key " +
                                          (root.path() / "trusted-keys" / "fifo.pem").string());
  }
}

}  // namespace
}  // namespace quillet::install
