#include "platform/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/unique_handle.h"

namespace quillet::platform {
namespace {

// A scratch key under HKEY_CURRENT_USER, made and removed by the test itself (the
// program never creates keys).
class Win32RegistryTest : public testing::Test {
 protected:
  static constexpr const wchar_t* kScratch = L"Software\\QuilletRegistryTest";

  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    key_.reset(key);
  }
  void TearDown() override {
    key_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
  }

  void create_subkey(const std::wstring& name) {
    HKEY subkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_.get(), name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &subkey, nullptr),
              ERROR_SUCCESS);
    const UniqueRegistryKey closed_on_return(subkey);
  }

  void set_raw(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetValueExW(key_.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }

  std::unique_ptr<RegistryKey> open(RegistryAccess access) {
    auto key = system_registry()->open_key(RegistryRoot::CurrentUser, "Software\\QuilletRegistryTest", access);
    EXPECT_TRUE(key) << key.error().one_line();
    return key ? std::move(*key) : nullptr;
  }

  UniqueRegistryKey key_;
};

TEST_F(Win32RegistryTest, EnumeratesLongNamesAndLargeValuesUntilNoMoreItems) {
  const std::wstring long_key(255, L'k');
  const std::wstring long_name(2000, L'n');
  const std::wstring long_data(5000, L'd');
  create_subkey(L"short");
  create_subkey(long_key);
  set_raw(long_name, REG_SZ, long_data.c_str(), static_cast<DWORD>((long_data.size() + 1) * 2));

  auto key = open(RegistryAccess::Read);
  ASSERT_TRUE(key);
  std::vector<std::u16string> names;
  for (uint32_t i = 0;; ++i) {
    auto name = key->subkey_name(i);
    if (!name) {
      EXPECT_EQ(name.error().os_code(), kErrorNoMoreItems);
      break;
    }
    names.push_back(*name);
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE((names[0] == u"short" && names[1].size() == 255) || (names[1] == u"short" && names[0].size() == 255));

  auto value = key->value_at(0);
  ASSERT_TRUE(value) << value.error().one_line();
  EXPECT_EQ(value->name, std::u16string(2000, u'n'));
  EXPECT_EQ(value->value.type, static_cast<uint32_t>(REG_SZ));
  EXPECT_EQ(value->value.data.size(), (long_data.size() + 1) * 2);
  EXPECT_EQ(key->value_at(1).error().os_code(), kErrorNoMoreItems);

  auto queried = key->query_value(std::string(2000, 'n'));
  ASSERT_TRUE(queried);
  EXPECT_EQ(queried->utf16_units(), std::u16string(5000, u'd') + u'\0');
}

TEST_F(Win32RegistryTest, WritesStringsWithTheirTerminatorAndDeletesThem) {
  auto key = open(RegistryAccess::AllAccess);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->set_string_value("Quillet", "C:\\Q\\x64\\QuilletLoader.dll \xE2\x82\xAC"));

  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key_.get(), L"Quillet", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  const std::wstring expected = L"C:\\Q\\x64\\QuilletLoader.dll \u20AC";
  EXPECT_EQ(size, (expected.size() + 1) * sizeof(wchar_t));
  std::wstring stored(size / sizeof(wchar_t), L'\0');
  RegQueryValueExW(key_.get(), L"Quillet", nullptr, &type, reinterpret_cast<BYTE*>(stored.data()), &size);
  EXPECT_EQ(stored, expected + L'\0');

  ASSERT_TRUE(key->delete_value("quillet"));
  auto gone = key->delete_value("Quillet");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_not_found());
  EXPECT_TRUE(key->query_value("Quillet").error().is_not_found());
}

TEST_F(Win32RegistryTest, MissingKeysAndReadOnlyKeysFailWithWindowsCodes) {
  auto missing = system_registry()->open_key(RegistryRoot::CurrentUser, "Software\\QuilletRegistryTest\\none",
                                             RegistryAccess::Read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), kErrorFileNotFound);
  EXPECT_TRUE(missing.error().message().ends_with(" (os error 2)")) << missing.error().message();

  auto read_only = open(RegistryAccess::Read);
  ASSERT_TRUE(read_only);
  auto refused = read_only->set_string_value("Quillet", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), kErrorAccessDenied);
}

}  // namespace
}  // namespace quillet::platform
