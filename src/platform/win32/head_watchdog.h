// A bound on an answer's head that WinHTTP itself does not keep under Wine.
//
// Windows' WinHTTP ends a head longer than WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE,
// or one not complete within WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT. Wine 8's reads
// the head whole inside WinHttpSendRequest and keeps neither: the timeout holds for
// each read alone, so a header line now and then keeps it waiting for ever, and
// against headers without end it grows by some 170 MB a second. It sends no status
// callback while it reads them, and neither WinHttpCloseHandle from another thread
// nor the asynchronous mode stops it; only the end of the connection does.
//
// So while a request awaits its head, a thread watches the clock (the head's part of
// PaceRule) and the process's committed memory, and past either bound it shuts the
// request's socket down: the socket whose addresses are those that
// WINHTTP_OPTION_CONNECTION_INFO reports. The head then ends as a broken one, and
// the watchdog's verdict replaces whatever WinHTTP made of it.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "platform/download_rules.h"
#include "platform/http_attempt.h"
#include "platform/win32/unique_handle.h"

namespace quillet::platform {

// Memory the process may commit while it awaits a head (Wine holds each header
// byte several times over); a TLS handshake takes a few MiB of it.
inline constexpr size_t kHeadMemoryBound = size_t{32} << 20;

class HeadWatchdog {
 public:
  // Starts watching `request`, whose head `pace` times.
  HeadWatchdog(HINTERNET request, PaceRule& pace);
  // Stops the watch (the head came or the request failed) and waits for its thread.
  ~HeadWatchdog();
  HeadWatchdog(const HeadWatchdog&) = delete;
  HeadWatchdog& operator=(const HeadWatchdog&) = delete;

  // Stops the watch and says why it cut the head, when it did.
  std::optional<AttemptEnd> stop();

 private:
  static DWORD WINAPI run(void* self);
  void watch();
  // Shuts the request's socket down; false when it is not found.
  bool cut();

  HINTERNET request_;
  PaceRule& pace_;
  UniqueHandle stop_event_;
  UniqueHandle thread_;
  std::optional<AttemptEnd> verdict_;
};

}  // namespace quillet::platform
