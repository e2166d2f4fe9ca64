// Files that are not regular files: reading them would block (a FIFO with no
// writer) or never end (/dev/zero). They are refused before their content is read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "config/model.h"
#include "platform/files.h"
#include "store_test_support.h"

namespace quillet::config {
namespace {

using test_support::TempDir;

TEST(ConfigFileKinds, WhatIsNotARegularFileIsRefusedWithThePath) {
  TempDir dir;
  const std::string fifo = dir.str("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir.str("zero.json");
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string directory_link = dir.str("dir.json");
  std::filesystem::create_directory_symlink(dir.path(), directory_link);

  for (const std::string& path : {fifo, zero, directory_link}) {
    const Result<ToolchainConfig> config = ToolchainConfig::load(path);
    ASSERT_FALSE(config.ok()) << path;
    EXPECT_EQ(config.error().messages(),
              (std::vector<std::string>{"Failed to read config file: " + path, "not a regular file"}));
  }
}

// A link to a regular file is read through.
TEST(ConfigFileKinds, ALinkToARegularFileIsRead) {
  TempDir dir;
  test_support::write_bytes(dir.str("real.json"), R"({"default_toolchain": "a", "toolchains": {}})");
  std::filesystem::create_symlink(dir.str("real.json"), dir.str("toolchains.json"));
  const Result<ToolchainConfig> config = ToolchainConfig::load(dir.str("toolchains.json"));
  ASSERT_TRUE(config.ok()) << config.error().one_line();
  EXPECT_EQ(config->default_toolchain.str(), "a");
}

// The cap holds while reading too, for files whose size says nothing (/proc).
TEST(ConfigFileKinds, TheCapHoldsForFilesThatReportNoSize) {
  const Result<std::string> status = platform::read_file("/proc/self/status", 16);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "the file is larger than the limit of 16 bytes");
  const Result<std::string> whole = platform::read_file("/proc/self/status", 1 << 20);
  ASSERT_TRUE(whole.ok()) << whole.error().one_line();
  EXPECT_NE(whole->find("Name:"), std::string::npos);
}

}  // namespace
}  // namespace quillet::config
