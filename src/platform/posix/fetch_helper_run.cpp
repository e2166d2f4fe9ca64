#include "platform/posix/fetch_helper_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/posix/fetch_protocol.h"
#include "platform/posix/unique_fd.h"
#include "platform/process.h"
#include "support/text.h"

extern char** environ;

namespace quillet::platform {

namespace {

namespace protocol = fetch_protocol;

// An answer of this use is a line; an error text of the dynamic loader a few.
constexpr size_t kMaxAnswer = 16 * 1024;

constexpr std::string_view kReinstallHelp =
    "quillet runs quillet-fetch, which belongs beside it in its bin folder: reinstall quillet from its release "
    "archive.";

// The child, killed and reaped unless it was waited for.
class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      (void)wait();
    }
  }
  pid_t* pid() { return &pid_; }
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

std::string exit_text(int status) {
  return WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                           : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

std::string fetch_helper_path() {
  const Result<std::string> self = executable_path();
  return path_join(self ? path_parent(*self) : std::string("."), std::string(protocol::kProgram));
}

Result<std::string> run_fetch_helper(const std::vector<std::string>& args, int timeout_ms) {
  const std::string program = fetch_helper_path();
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return last_os_error().context("Failed to start " + program);
  UniqueFd out(out_pipe[0]);
  UniqueFd out_write(out_pipe[1]);
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return last_os_error().context("Failed to start " + program);
  UniqueFd err(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Child child;
  const int failure = posix_spawn(child.pid(), program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    *child.pid() = -1;
    return os_error(failure).context("Failed to start " + program).with_help(std::string(kReinstallHelp));
  }
  out_write.reset();
  err_write.reset();

  std::string texts[2];
  UniqueFd* pipes[2] = {&out, &err};
  char buffer[4096];
  while (out.valid() || err.valid()) {
    pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return last_os_error().context("Failed to wait for " + program);
    if (ready == 0) return Error(program + " did not answer within " + std::to_string(timeout_ms / 1000) + " seconds");
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(pipes[i]->get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        pipes[i]->reset();
        continue;
      }
      texts[i].append(buffer, static_cast<size_t>(got));
      if (texts[i].size() > kMaxAnswer) return Error(program + " wrote more than an answer");
    }
  }
  const int status = child.wait();

  std::string& errors = texts[1];
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  const size_t line_start = errors.rfind('\n') == std::string::npos ? 0 : errors.rfind('\n') + 1;
  const std::string_view last = std::string_view(errors).substr(line_start);
  if (!last.starts_with(protocol::kResultPrefix)) {
    return Error(program + " failed (" + exit_text(status) + ")" + (errors.empty() ? "" : ": " + escape_controls(errors)))
        .with_help("quillet-fetch needs libcurl with OpenSSL (Debian and Ubuntu: the libcurl4 package).");
  }
  const std::string_view rest = last.substr(protocol::kResultPrefix.size());
  const std::string_view word = rest.substr(0, rest.find(' '));
  const std::string message(rest.size() > word.size() ? rest.substr(word.size() + 1) : std::string_view());
  if (word != protocol::kFinished || status != 0) {
    return Error(escape_controls(message.empty() ? std::string(word) : message));
  }
  return std::move(texts[0]);
}

}  // namespace quillet::platform
