#include "platform/windows_proxy.h"

namespace quillet::platform {

bool needs_detection(const WindowsProxySettings& settings) {
  return settings.auto_detect && settings.proxy.empty() && settings.auto_config_url.empty();
}

WindowsProxyChoice windows_proxy_choice(const WindowsProxySettings& settings) {
  using Route = WindowsProxyChoice::Route;
  if (!settings.proxy.empty()) return {Route::Automatic, settings.proxy};
  if (!settings.auto_config_url.empty() || (needs_detection(settings) && settings.detected.value_or(false))) {
    return {Route::Automatic, ""};
  }
  if (!settings.machine_proxy.empty()) return {Route::Machine, settings.machine_proxy};
  return {Route::Automatic, ""};
}

}  // namespace quillet::platform
