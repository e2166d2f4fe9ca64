#include "platform/http_attempt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "platform/download_help.h"
#include "platform/download_rules.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/fetch_helper_run.h"
#include "platform/posix/fetch_protocol.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "support/text.h"

extern char** environ;

namespace quillet::platform {
namespace {

namespace protocol = fetch_protocol;

constexpr size_t kMaxErrorText = 16 * 1024;

AttemptEnd end_with(AttemptEnd::Kind kind, Error error) { return AttemptEnd{kind, std::move(error)}; }

Result<HttpHead> parse_head(std::string_view text) {
  HttpHead head;
  size_t line_end = text.find('\n');
  const std::string_view first = text.substr(0, line_end);
  if (!first.starts_with(protocol::kStatus)) return Error("quillet-fetch wrote no status line");
  const std::string_view number = first.substr(protocol::kStatus.size());
  if (std::from_chars(number.data(), number.data() + number.size(), head.status).ec != std::errc()) {
    return Error("quillet-fetch wrote a bad status line");
  }
  const std::pair<std::string_view, std::string HttpHead::*> fields[] = {
      {protocol::kLocation, &HttpHead::location},
      {protocol::kEtag, &HttpHead::etag},
      {protocol::kLastModified, &HttpHead::last_modified},
      {protocol::kAcceptRanges, &HttpHead::accept_ranges},
      {protocol::kContentRange, &HttpHead::content_range},
      {protocol::kContentLength, &HttpHead::content_length},
      {protocol::kTransferEncoding, &HttpHead::transfer_encoding},
      {protocol::kProxy, &HttpHead::proxy},
  };
  while (line_end != std::string_view::npos && line_end + 1 < text.size()) {
    const size_t start = line_end + 1;
    line_end = text.find('\n', start);
    const std::string_view line = text.substr(start, line_end - start);
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    for (const auto& [name, field] : fields) {
      if (line.substr(0, colon) == name) head.*field = std::string(line.substr(colon + 2));
    }
    if (line.substr(0, colon) == protocol::kProxyAnswer) head.proxy_answered = true;
  }
  return head;
}

// The helper, started with its standard output and error on pipes of ours.
class Helper {
 public:
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  Status start(const std::string& program, const std::vector<std::string>& args) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return last_os_error();
    out_ = UniqueFd(out[0]);
    UniqueFd out_write(out[1]);
    if (pipe2(err, O_CLOEXEC) != 0) return last_os_error();
    err_ = UniqueFd(err[0]);
    UniqueFd err_write(err[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int failure = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failure != 0) {
      pid_ = -1;
      return os_error(failure);
    }
    return Status::success();
  }

  int out() const { return out_.get(); }
  int err() const { return err_.get(); }
  void close_out() { out_.reset(); }
  void close_err() { err_.reset(); }

  // The exit status as waitpid gives it.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  UniqueFd out_;
  UniqueFd err_;
};

}  // namespace

AttemptEnd http_get(const HttpRequest& request, HttpReceiver& receiver) {
  const std::string program = fetch_helper_path();
  Helper helper;
  if (Status started = helper.start(program, {request.url, std::to_string(request.offset), request.if_range});
      !started) {
    return end_with(AttemptEnd::Kind::Refused,
                    std::move(started)
                        .error()
                        .context("Failed to start the download helper " + program)
                        .with_help("quillet downloads through quillet-fetch, which belongs beside it in its bin "
                                   "folder: reinstall quillet from its release archive."));
  }

  // The helper keeps no time: the pace is judged here, on the bytes as they come
  // through the pipe, and a helper that does not keep it is ended (by Helper's
  // destructor) at once.
  PaceRule pace(PaceRule::Clock::now(), request.stall_timeout);
  std::string head_text;
  bool in_body = false;
  std::string errors;
  char buffer[64 * 1024];
  while (helper.out() >= 0 || helper.err() >= 0) {
    pollfd fds[2] = {{helper.out(), POLLIN, 0}, {helper.err(), POLLIN, 0}};
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pace.next_deadline() - PaceRule::Clock::now());
    const int ready = poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      return end_with(AttemptEnd::Kind::Refused, last_os_error().context("Failed to wait for quillet-fetch"));
    }
    if (ready == 0) {
      if (std::optional<std::string> stall = pace.stall(PaceRule::Clock::now())) {
        return end_with(AttemptEnd::Kind::Stalled, Error(std::move(*stall)));
      }
      continue;
    }
    if (fds[1].revents != 0) {
      const ssize_t got = read(helper.err(), buffer, sizeof buffer);
      if (got > 0) {
        errors.append(buffer, static_cast<size_t>(got));
        if (errors.size() > kMaxErrorText) errors.erase(0, errors.size() - kMaxErrorText);
      } else if (got == 0 || errno != EINTR) {
        helper.close_err();
      }
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = read(helper.out(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      helper.close_out();
      continue;
    }
    std::string_view bytes(buffer, static_cast<size_t>(got));
    if (!in_body) {
      head_text.append(bytes);
      const size_t end = head_text.find("\n\n");
      if (end == std::string::npos) {
        if (head_text.size() > kMaxHeadBytes) {
          return end_with(AttemptEnd::Kind::Refused, Error("quillet-fetch wrote a head without end"));
        }
        continue;
      }
      Result<HttpHead> head = parse_head(std::string_view(head_text).substr(0, end + 1));
      if (!head) return end_with(AttemptEnd::Kind::Refused, std::move(head).error());
      pace.headers_arrived(PaceRule::Clock::now());
      Result<bool> wanted = receiver.head(*head);
      if (!wanted) return end_with(AttemptEnd::Kind::Stopped, std::move(wanted).error());
      if (!*wanted) return AttemptEnd{};  // the helper is ended by Helper's destructor
      in_body = true;
      bytes = std::string_view(head_text).substr(end + 2);
    }
    if (!bytes.empty()) {
      pace.bytes_arrived(PaceRule::Clock::now(), bytes.size());
      Result<bool> more = receiver.body(bytes);
      if (!more) return end_with(AttemptEnd::Kind::Stopped, std::move(more).error());
      if (!*more) return AttemptEnd{};
    }
    head_text.clear();
    if (std::optional<std::string> stall = pace.stall(PaceRule::Clock::now())) {
      return end_with(AttemptEnd::Kind::Stalled, Error(std::move(*stall)));
    }
  }

  const int status = helper.wait();
  // The helper's last line: its result.
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  const size_t line_start = errors.rfind('\n') == std::string::npos ? 0 : errors.rfind('\n') + 1;
  const std::string_view last = std::string_view(errors).substr(line_start);
  if (!last.starts_with(protocol::kResultPrefix)) {
    const std::string how = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return end_with(
        AttemptEnd::Kind::Refused,
        Error("the download helper " + program + " failed (" + how + ")" +
              (errors.empty() ? "" : ": " + escape_controls(errors)))
            .with_help("quillet-fetch needs libcurl with OpenSSL (Debian and Ubuntu: the libcurl4 package)."));
  }
  const std::string_view rest = last.substr(protocol::kResultPrefix.size());
  const std::string_view word = rest.substr(0, rest.find(' '));
  const std::string message(rest.size() > word.size() ? rest.substr(word.size() + 1) : std::string_view());
  if (word == protocol::kFinished) {
    if (!in_body) return end_with(AttemptEnd::Kind::Network, Error("the server's answer ended in its headers"));
    return AttemptEnd{};
  }
  const bool retried = word == protocol::kNetwork || word == protocol::kProxyFailed;
  // libcurl's message may quote what the server sent.
  Error error(escape_controls(message.empty() ? std::string(word) : message));
  if (word == protocol::kCertificate) error = std::move(error).with_help(certificate_help());
  if (word == protocol::kProxyFailed) error = std::move(error).with_help(proxy_failure_help(request.url, ""));
  return end_with(retried ? AttemptEnd::Kind::Network : AttemptEnd::Kind::Refused, std::move(error));
}

}  // namespace quillet::platform
