// Env entries that no environment can hold are refused before anything starts.
#include <gtest/gtest.h>

#include "commands/forward.h"

namespace quillet::commands {
namespace {

TEST(EnvEntries, WhatNoEnvironmentCanHoldIsRefused) {
  const std::string bad_name = "': a name must not be empty or hold '=' or a NUL character";
  const std::string nul_value = "': its value holds a NUL character";
  const struct {
    std::string name;
    std::string value;
    std::string message;  // empty when the entry is fine
  } cases[] = {
      {"PATH", "C:\\tc\\bin", ""},
      {"EMPTY", "", ""},
      {"Text", "ünï = €", ""},
      {"", "value", "Cannot set the environment variable '" + bad_name},
      {"A=B", "value", "Cannot set the environment variable 'A=B" + bad_name},
      {"=C:", "C:\\", "Cannot set the environment variable '=C:" + bad_name},
      {std::string("NUL\0IN", 6), "value", "Cannot set the environment variable '" + std::string("NUL\0IN", 6) + bad_name},
      // In a Windows block the rest of the value would become a variable of its own.
      {"INJECT", std::string("x\0EXTRA=injected", 16), "Cannot set the environment variable 'INJECT" + nul_value},
      {"TRAILING", std::string("x\0", 2), "Cannot set the environment variable 'TRAILING" + nul_value},
  };
  for (const auto& c : cases) {
    const Status checked = check_env_entries(StringMap{{"FINE", "x"}, {c.name, c.value}});
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << c.name;
    } else {
      ASSERT_FALSE(checked.ok()) << c.name;
      EXPECT_EQ(checked.error().messages(), std::vector<std::string>{c.message});
    }
  }
}

}  // namespace
}  // namespace quillet::commands
