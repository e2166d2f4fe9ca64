#include "support/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

std::vector<std::string> keys_of(const StringMap& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.key);
  return keys;
}

// Small maps are searched linearly and larger ones through the index: both must
// keep order, replace in place and remove without disturbing the rest.
TEST(OrderedMap, KeepsOrderAcrossSizes) {
  for (int count : {3, 8, 9, 40, 1000}) {
    StringMap map;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
      const std::string key = "k" + std::to_string((i * 7919) % count);
      EXPECT_TRUE(map.insert_or_replace(key, "v"));
      expected.push_back(key);
    }
    EXPECT_FALSE(map.insert_or_replace(expected[1], "replaced"));
    EXPECT_EQ(*map.find(expected[1]), "replaced");
    EXPECT_EQ(keys_of(map), expected) << count;

    EXPECT_TRUE(map.erase(expected[0]));
    EXPECT_FALSE(map.erase(expected[0]));
    expected.erase(expected.begin());
    EXPECT_EQ(keys_of(map), expected) << count;
    for (const std::string& key : expected) ASSERT_NE(map.find(key), nullptr) << key;
    EXPECT_EQ(map.find("absent"), nullptr);

    EXPECT_TRUE(map.insert_or_replace("k0", "again"));
    EXPECT_EQ(map.at_index(map.size() - 1).key, "k0");
  }
}

struct CaseInsensitiveHash {
  size_t operator()(const std::string& s) const {
    size_t h = 0;
    for (char c : s) h = h * 31 + static_cast<size_t>(std::tolower(static_cast<unsigned char>(c)));
    return h;
  }
};
struct CaseInsensitiveEq {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  }
};

TEST(OrderedMap, ReplacingKeepsTheStoredKeySpelling) {
  OrderedMap<std::string, int, CaseInsensitiveHash, CaseInsensitiveEq> map;
  for (int i = 0; i < 20; ++i) map.insert_or_replace("name" + std::to_string(i), i);
  map.insert_or_replace("Stable", 1);
  map.insert_or_replace("STABLE", 2);
  ASSERT_NE(map.find_entry("stable"), nullptr);
  EXPECT_EQ(map.find_entry("stable")->key, "Stable");
  EXPECT_EQ(map.find_entry("stable")->value, 2);
  EXPECT_EQ(map.size(), 21u);
}

}  // namespace
}  // namespace quillet
