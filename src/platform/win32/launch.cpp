#include "platform/launch.h"

#include <windows.h>

#include "platform/environment_block.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/name_case.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"
#include "platform/windows_command_line.h"

namespace quillet::platform {

namespace {

// The console sends Ctrl+C and Ctrl+Break to every process attached to it. The
// child decides what they mean; the shim stays to pass on its exit code. (A NULL
// handler would do the same but is inherited, and the child would ignore them too.)
BOOL WINAPI leave_interrupts_to_child(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// This process's environment with `env` set in order, as CreateProcessW expects it.
Result<std::wstring> environment_block(const StringMap& env) {
  const UniqueEnvironmentStrings inherited(GetEnvironmentStringsW());
  if (!inherited.valid()) return last_os_error();
  const wchar_t* end = inherited.get();
  while (*end != L'\0') end += wcslen(end) + 1;
  const std::u16string block = windows_environment_block(
      std::u16string_view(reinterpret_cast<const char16_t*>(inherited.get()), static_cast<size_t>(end - inherited.get())),
      env, upper_case_name);
  return std::wstring(block.begin(), block.end());
}

Result<std::wstring> system_cmd_exe() {
  Result<std::wstring> directory =
      fill_growing_buffer([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
  if (!directory) return std::move(directory).error();
  return *directory + L"\\cmd.exe";
}

// Whether Windows would run the file through cmd.exe: a .bat or .cmd name, in any
// case, and also with the trailing dots or spaces that file names lose.
bool is_batch_file(std::string_view path) {
  const size_t end = path.find_last_not_of(". ");
  if (end == std::string_view::npos || end < 3) return false;
  const std::string_view extension = path.substr(end - 3, 4);
  return equals_ignoring_ascii_case(extension, ".bat") || equals_ignoring_ascii_case(extension, ".cmd");
}

// Arguments come as WTF-8 (process_arguments): each UTF-16 unit goes on as it came.
std::u16string utf16(std::string_view text) { return wtf8_to_utf16(text); }

// A job that ends `process` when its last handle closes, that is when this process
// ends, even by TerminateProcess: an IDE's stop button or a CI timeout that ends the
// shim must not leave the toolchain's program running. Processes that the child
// starts in turn stay outside the job (silent breakaway), so a program that leaves a
// server running keeps it. The job is a safeguard, not a condition of the launch:
// where it cannot be had (Windows before 8 refuses a job inside another one), the
// child runs without it and an invalid handle is returned.
// https://learn.microsoft.com/windows/win32/procthread/job-objects
UniqueHandle job_that_ends_with_this_process(HANDLE process) {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return UniqueHandle();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job.get(), process)) {
    return UniqueHandle();
  }
  return job;
}

}  // namespace

Error run_program_and_exit(const std::string& program, const std::vector<std::string>& args, const StringMap& env) {
  std::vector<std::u16string> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& arg : args) wide_args.push_back(utf16(arg));

  std::wstring application;
  std::u16string line;
  if (is_batch_file(program)) {
    Result<std::wstring> cmd_exe = system_cmd_exe();
    if (!cmd_exe) return std::move(cmd_exe).error();
    Result<std::u16string> batch_line = batch_file_command_line(
        std::u16string_view(reinterpret_cast<const char16_t*>(cmd_exe->data()), cmd_exe->size()), utf16(program),
        wide_args);
    if (!batch_line) return std::move(batch_line).error();
    application = std::move(*cmd_exe);
    line = std::move(*batch_line);
  } else {
    application = widen(program);
    line = windows_command_line(utf16(program), wide_args);
  }
  if (Status fits = check_command_line_length(line); !fits) return std::move(fits).error();
  std::wstring command_line(line.begin(), line.end());

  std::wstring block;
  if (!env.empty()) {
    Result<std::wstring> built = environment_block(env);
    if (!built) return std::move(built).error();
    block = std::move(*built);
  }

  // Installed before the child exists, so that no interrupt can end the shim alone.
  SetConsoleCtrlHandler(leave_interrupts_to_child, TRUE);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, block.empty() ? nullptr : block.data(), nullptr,
                      &startup, &started)) {
    Error error = last_os_error();
    SetConsoleCtrlHandler(leave_interrupts_to_child, FALSE);
    return error;
  }
  DWORD exit_code = 0;
  {
    const UniqueHandle process(started.hProcess);
    const UniqueHandle thread(started.hThread);
    // Held while the child runs: if this process ends meanwhile, however it ends, the
    // system closes it and the child goes with it. Assigned while the child is still
    // suspended, so that it has run nothing outside the job.
    const UniqueHandle job = job_that_ends_with_this_process(process.get());
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      Error error = last_os_error();
      TerminateProcess(process.get(), 1);
      return error;
    }
    if (WaitForSingleObject(process.get(), INFINITE) == WAIT_FAILED || !GetExitCodeProcess(process.get(), &exit_code)) {
      return last_os_error();
    }
  }
  exit_process(exit_code);
}

}  // namespace quillet::platform
