#include "platform/windows_proxy.h"

namespace quillet::platform {

bool needs_detection(const WindowsProxySettings& settings) {
  return settings.auto_detect && settings.proxy.empty() && settings.auto_config_url.empty();
}

WindowsProxyChoice windows_proxy_choice(const WindowsProxySettings& settings) {
  using Route = WindowsProxyChoice::Route;
  if (!settings.proxy.empty()) return {Route::Automatic, settings.proxy, true};
  if (!settings.auto_config_url.empty() || (needs_detection(settings) && settings.detected.value_or(false))) {
    return {Route::Automatic, "", true};
  }
  if (!settings.machine_proxy.empty()) return {Route::Machine, settings.machine_proxy, true};
  return {Route::Automatic, "", false};
}

}  // namespace quillet::platform
