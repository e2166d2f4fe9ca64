// Which proxy quillet.exe's downloads go through: tested here on every platform, since
// Wine's WinHTTP goes direct with WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY whatever the
// user's settings say.
#include "platform/windows_proxy.h"

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

using Route = WindowsProxyChoice::Route;

TEST(WindowsProxy, TheUsersSettingsComeFirstAndTheMachinesProxyWhenTheyNameNone) {
  const struct {
    const char* name;
    WindowsProxySettings settings;
    bool detection_needed;
    Route route;
    std::string shown;
    bool proxied;
  } cases[] = {
      {"nothing set", {}, false, Route::Automatic, "", false},
      {"a proxy of the user's", {false, "", "proxy.example:8080", std::nullopt, "machine.example:3128", ""}, false,
       Route::Automatic, "proxy.example:8080", true},
      {"a script", {false, "http://wpad.example/proxy.pac", "", std::nullopt, "machine.example:3128", ""}, false,
       Route::Automatic, "", true},
      {"detection finds one", {true, "", "", true, "machine.example:3128", ""}, true, Route::Automatic, "", true},
      {"detection finds none", {true, "", "", false, "machine.example:3128", "<local>"}, true, Route::Machine,
       "machine.example:3128", true},
      {"only the machine's", {false, "", "", std::nullopt, "machine.example:3128", ""}, false, Route::Machine,
       "machine.example:3128", true},
      {"detection and a proxy", {true, "", "proxy.example:8080", std::nullopt, "", ""}, false, Route::Automatic,
       "proxy.example:8080", true},
      {"detection finds none, no machine proxy", {true, "", "", false, "", ""}, true, Route::Automatic, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needs_detection(c.settings), c.detection_needed) << c.name;
    const WindowsProxyChoice choice = windows_proxy_choice(c.settings);
    EXPECT_EQ(choice.route, c.route) << c.name;
    EXPECT_EQ(choice.shown, c.shown) << c.name;
    EXPECT_EQ(choice.proxied, c.proxied) << c.name;
  }
}

}  // namespace
}  // namespace quillet::platform
