#include "platform/memory_registry.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

using Root = RegistryRoot;

int code_of(const Error& error) { return error.os_code().value_or(-1); }

TEST(MemoryRegistry, OpensExistingKeysOnlyAndComparesNamesWithoutCase) {
  MemoryRegistry registry;
  registry.create_key(Root::CurrentUser, "Software\\Embarcadero\\BDS\\23.0");

  EXPECT_TRUE(registry.open_key(Root::CurrentUser, "software\\EMBARCADERO\\bds\\23.0", RegistryAccess::Read));
  auto missing = registry.open_key(Root::CurrentUser, "Software\\Embarcadero\\BDS\\22.0", RegistryAccess::Read);
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), 2);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(missing.error().message(), registry_error(2).message());
  // The roots are separate trees, and a failed open creates nothing.
  EXPECT_FALSE(registry.open_key(Root::LocalMachine, "Software", RegistryAccess::Read));
  EXPECT_FALSE(registry.open_key(Root::CurrentUser, "Software\\Embarcadero\\BDS\\22.0", RegistryAccess::Read));
}

TEST(MemoryRegistry, EnumeratesInInsertionOrderUntilNoMoreItems) {
  MemoryRegistry registry;
  registry.create_key(Root::CurrentUser, "K\\b");
  registry.create_key(Root::CurrentUser, "K\\a");
  registry.set_string(Root::CurrentUser, "K", "second", "2");
  registry.set_string(Root::CurrentUser, "K", "first", "1");
  auto key = registry.open_key(Root::CurrentUser, "K", RegistryAccess::Read);
  ASSERT_TRUE(key);

  EXPECT_EQ(*(*key)->subkey_name(0), u"b");
  EXPECT_EQ(*(*key)->subkey_name(1), u"a");
  auto end = (*key)->subkey_name(2);
  ASSERT_FALSE(end);
  EXPECT_EQ(code_of(end.error()), 259);
  EXPECT_FALSE(end.error().is_not_found());

  EXPECT_EQ((*key)->value_at(0)->name, u"second");
  EXPECT_EQ((*key)->value_at(1)->name, u"first");
  EXPECT_EQ(code_of((*key)->value_at(2).error()), 259);
}

TEST(MemoryRegistry, WritesNeedAllAccessAndStoreTheTerminatingNul) {
  MemoryRegistry registry;
  registry.create_key(Root::CurrentUser, "K");
  auto read_only = registry.open_key(Root::CurrentUser, "K", RegistryAccess::Read);
  ASSERT_TRUE(read_only);
  Status refused = (*read_only)->set_string_value("Quillet", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(code_of(refused.error()), 5);
  EXPECT_EQ(refused.error().message(), registry_error(5).message());
  EXPECT_EQ(code_of((*read_only)->delete_value("Quillet").error()), 5);

  auto writable = registry.open_key(Root::CurrentUser, "K", RegistryAccess::AllAccess);
  ASSERT_TRUE(writable);
  ASSERT_TRUE((*writable)->set_string_value("Quillet", "C:\\ä"));
  const RegistryValue expected{kRegSz, {'C', 0, ':', 0, '\\', 0, 0xE4, 0, 0, 0}};
  EXPECT_EQ((*writable)->query_value("quillet")->data, expected.data);
  EXPECT_EQ((*writable)->query_value("Quillet")->type, kRegSz);

  ASSERT_TRUE((*writable)->delete_value("QUILLET"));
  auto gone = (*writable)->delete_value("Quillet");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is_not_found());
  EXPECT_EQ(code_of((*writable)->query_value("Quillet").error()), 2);
}

TEST(MemoryRegistry, DeniedKeysRefuseTheDeniedAccess) {
  MemoryRegistry registry;
  registry.deny(Root::CurrentUser, "Locked\\Writes", RegistryAccess::AllAccess);
  registry.deny(Root::CurrentUser, "Locked\\Everything", RegistryAccess::Read);

  EXPECT_TRUE(registry.open_key(Root::CurrentUser, "Locked\\Writes", RegistryAccess::Read));
  EXPECT_EQ(code_of(registry.open_key(Root::CurrentUser, "Locked\\Writes", RegistryAccess::AllAccess).error()), 5);
  auto parent = registry.open_key(Root::CurrentUser, "Locked", RegistryAccess::Read);
  ASSERT_TRUE(parent);
  EXPECT_EQ(code_of((*parent)->open_subkey("Everything", RegistryAccess::Read).error()), 5);
  EXPECT_EQ(*(*parent)->subkey_name(1), u"Everything");
}

TEST(RegistryErrors, CarryTheWindowsCodeAndItsNotFoundKind) {
  EXPECT_TRUE(registry_error(222).message().ends_with(" (os error 222)")) << registry_error(222).message();
  EXPECT_EQ(registry_error(222).os_code(), 222);
  for (int code : {2, 3, 15, 53, 67}) EXPECT_TRUE(registry_error(code).is_not_found()) << code;
  for (int code : {5, 222, 259}) EXPECT_FALSE(registry_error(code).is_not_found()) << code;
}

}  // namespace
}  // namespace quillet::platform
