/*
 * While a request waits for its head, a second thread looks at the clock and at the process's
 * memory, and ends the request's connection once either passes its bound. The constructor starts
 * that thread, watch() loops on it, and cut() finds the socket by its two addresses among the
 * process's handles. The verdict and the pace rule are shared without a lock, so the owner calls
 * stop(), which waits for the thread, before it reads either.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/head_watchdog.h"

#include <psapi.h>

#include <algorithm>
#include <chrono>

#include "platform/win32/system_function.h"
#include "platform/win32/winhttp_functions.h"

namespace quillet::platform {
namespace {

// What the cut needs of ws2_32.dll, which WinHTTP has loaded already; found on first
// use, from System32 alone (system_function.h says why).
struct SocketFunctions {
  decltype(&getsockname) get_local = nullptr;
  decltype(&getpeername) get_remote = nullptr;
  decltype(&shutdown) shut_down = nullptr;
};

const SocketFunctions& socket_functions() {
  // Filled once and kept for the process, a failed load included; the module is never released, so
  // the pointers stay valid.
  static const SocketFunctions functions = [] {
    SocketFunctions found;
    if (const HMODULE module = LoadLibraryExW(L"ws2_32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
      find_function(module, "getsockname", found.get_local);
      find_function(module, "getpeername", found.get_remote);
      find_function(module, "shutdown", found.shut_down);
    }
    return found;
  }();
  return functions;
}

// In bytes. A later look that fails gives 0, which is never above the base and so counts as no
// growth.
size_t committed_memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.PagefileUsage : 0;
}

// Compares only family, port and address, both sides in network byte order; other families never
// match.
bool same_address(const sockaddr_storage& a, const SOCKADDR_STORAGE& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::equal(std::begin(x.sin6_addr.s6_addr), std::end(x.sin6_addr.s6_addr),
                                                     std::begin(y.sin6_addr.s6_addr));
  }
  return false;
}

// Handles are multiples of four; a process that downloads holds a few hundred.
constexpr UINT_PTR kLastSocketHandle = UINT_PTR{1} << 16;

// The pause between two looks while nothing is due sooner.
constexpr std::chrono::milliseconds kLookInterval{20};

}  // namespace

HeadWatchdog::HeadWatchdog(HINTERNET request, PaceRule& pace)
    : request_(request), pace_(pace), stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Started in the body, when every member it uses is built. Without the event there is no thread,
  // and stop() gives no verdict.
  if (stop_event_.valid()) thread_.reset(CreateThread(nullptr, 0, &HeadWatchdog::run, this, 0, nullptr));
}

HeadWatchdog::~HeadWatchdog() { (void)stop(); }

// May be called again, as the destructor does: with the thread gone, it only returns the verdict.
std::optional<AttemptEnd> HeadWatchdog::stop() {
  if (thread_.valid()) {
    SetEvent(stop_event_.get());
    WaitForSingleObject(thread_.get(), INFINITE);
    thread_.reset();
  }
  return verdict_;
}

DWORD WINAPI HeadWatchdog::run(void* self) {
  static_cast<HeadWatchdog*>(self)->watch();
  return 0;
}

void HeadWatchdog::watch() {
  const size_t base = committed_memory();
  while (true) {
    const PaceRule::Clock::time_point now = PaceRule::Clock::now();
    if (std::optional<std::string> stall = pace_.stall(now)) {
      verdict_ = AttemptEnd{AttemptEnd::Kind::Stalled, Error(std::move(*stall))};
      break;
    }
    // The first comparison keeps the unsigned subtraction from wrapping. From a base of 50 MiB, 82
    // MiB still passes and one byte more cuts.
    if (const size_t committed = committed_memory(); committed > base && committed - base > kHeadMemoryBound) {
      verdict_ = AttemptEnd{AttemptEnd::Kind::Refused,
                            Error("the server's headers were still coming when they had taken " +
                                  std::to_string(kHeadMemoryBound >> 20) + " MiB of memory")};
      break;
    }
    // Rounded up, so that a deadline 0.4 ms away waits 1 ms instead of spinning at 0. The clamp
    // turns a past deadline into 0 and 3 s into 20 ms, so memory is still looked at.
    const auto due = std::chrono::ceil<std::chrono::milliseconds>(pace_.next_deadline() - now);
    const auto wait = std::clamp(due, std::chrono::milliseconds(0), kLookInterval);
    if (WaitForSingleObject(stop_event_.get(), static_cast<DWORD>(wait.count())) == WAIT_OBJECT_0) return;
  }
  // Should the socket not be found, WinHTTP's own bounds are all there is.
  (void)cut();
}

bool HeadWatchdog::cut() {
  const SocketFunctions& sockets = socket_functions();
  if (!sockets.get_local || !sockets.get_remote || !sockets.shut_down) return false;
  WINHTTP_CONNECTION_INFO info{};
  info.cbSize = sizeof info;
  DWORD size = sizeof info;
  if (!winhttp().query_option(request_, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return false;
  // Tries 4, 8 and so on to 65532; a handle that is no connected socket fails one of the two calls
  // and is passed over.
  for (UINT_PTR handle = 4; handle < kLastSocketHandle; handle += 4) {
    const SOCKET candidate = static_cast<SOCKET>(handle);
    sockaddr_storage local{};
    sockaddr_storage remote{};
    int local_size = sizeof local;
    int remote_size = sizeof remote;
    if (sockets.get_local(candidate, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        sockets.get_remote(candidate, reinterpret_cast<sockaddr*>(&remote), &remote_size) != 0) {
      continue;
    }
    if (same_address(local, info.LocalAddress) && same_address(remote, info.RemoteAddress)) {
      // Shut down, not closed: a blocked read ends, while the handle stays WinHTTP's to close.
      return sockets.shut_down(candidate, SD_BOTH) == 0;
    }
  }
  return false;
}

}  // namespace quillet::platform
