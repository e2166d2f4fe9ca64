// Shared by the Delphi tests: a scratch directory for the files that registry values
// name (IDE executables, loader DLLs), and an in-memory registry to lay out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "delphi/versions.h"
#include "platform/memory_registry.h"
#include "platform/path.h"
#include "support/ordered_map.h"

namespace quillet {

// Variable sets print as NAME=VALUE lines in failure messages.
inline void PrintTo(const StringMap& map, std::ostream* out) {
  for (const auto& [name, value] : map) *out << "\n  " << name << "=" << value;
}

}  // namespace quillet

namespace quillet::delphi {

// Versions print as their product names in failure messages.
inline void PrintTo(VersionRow version, std::ostream* out) { *out << version.info().product_name; }

}  // namespace quillet::delphi

namespace quillet::delphi::testing_support {

// The version of a product name ("Delphi 12"): tests name versions as people do,
// not by their place in the table.
inline VersionRow version_named(std::string_view product_name) {
  for (VersionRow row : kAllVersionRows) {
    if (row.info().product_name == product_name) return row;
  }
  ADD_FAILURE() << "no version is named " << product_name;
  return kAllVersionRows.front();
}

namespace fs = std::filesystem;

class DelphiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("quillet-delphi-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::temp_directory_path() / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A path in the scratch directory, with this platform's separators; nothing is made.
  std::string path(std::string_view relative) const {
    std::string result = dir_.string();
    size_t start = 0;
    while (start <= relative.size()) {
      size_t end = relative.find('/', start);
      if (end == std::string_view::npos) end = relative.size();
      result = platform::path_join(result, relative.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }

  // Creates a file (and its directories) in the scratch directory; returns its path.
  std::string file(std::string_view relative) const {
    const std::string result = path(relative);
    fs::create_directories(fs::path(result).parent_path());
    std::ofstream(result) << "x";
    return result;
  }

  fs::path dir_;
  platform::MemoryRegistry registry_;
};

}  // namespace quillet::delphi::testing_support
