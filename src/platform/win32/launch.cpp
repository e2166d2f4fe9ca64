#include "platform/launch.h"

#include <windows.h>

#include <atomic>
#include <memory>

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

// Set when the console closes, or the user logs off or the system shuts down: the
// default handler then ends this process, and the child, which the same event ends,
// must not be taken for one that ended by itself (see let_the_job_close_quietly).
std::atomic<bool> console_ending{false};

// The console sends Ctrl+C and Ctrl+Break to every process attached to it. The
// child decides what they mean; the shim stays to pass on its exit code. (A NULL
// handler would do the same but is inherited, and the child would ignore them too.)
BOOL WINAPI leave_interrupts_to_child(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  console_ending = true;
  return FALSE;
}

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

// A job that ends every process in it when its last handle closes while the child
// runs, that is when this process is ended, even by TerminateProcess or a closed
// console: an IDE's stop button or a CI timeout that ends the shim must not leave the
// toolchain's program running, nor what it started (the real program behind a .cmd file's cmd.exe, or a
// helper). A process that asks to leave (CREATE_BREAKAWAY_FROM_JOB) may, so that a
// server started on purpose stays. The job is a safeguard, not a condition of the
// launch: where it cannot be had, the child runs without it and an invalid handle is
// returned.
// https://learn.microsoft.com/windows/win32/procthread/job-objects
UniqueHandle job_that_ends_with_this_process() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return UniqueHandle();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return UniqueHandle();
  }
  return job;
}

// The attribute list that makes CreateProcessW start the child inside a job, from
// its first instruction on (Windows 10 and later); not valid where the system does
// not know the attribute.
// https://learn.microsoft.com/windows/win32/api/processthreadsapi/nf-processthreadsapi-updateprocthreadattribute
class JobListAttribute {
 public:
  explicit JobListAttribute(HANDLE job) : job_(job) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // The list keeps a pointer to the value, so it points to the member.
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  ~JobListAttribute() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  JobListAttribute(const JobListAttribute&) = delete;
  JobListAttribute& operator=(const JobListAttribute&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE job_;
  std::unique_ptr<char[]> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Child {
  UniqueHandle process;
  UniqueHandle thread;
};

// `command_line` is taken by value: CreateProcessW may write to it, and a second
// attempt needs it unchanged.
Result<Child> create_process(const std::wstring& application, std::wstring command_line, std::wstring& block,
                             DWORD flags, STARTUPINFOW* startup) {
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | flags, block.empty() ? nullptr : block.data(), nullptr, startup,
                      &started)) {
    return last_os_error();
  }
  return Child{UniqueHandle(started.hProcess), UniqueHandle(started.hThread)};
}

// Starts the child, inside `job` when it is valid.
Result<Child> start_child(const std::wstring& application, const std::wstring& command_line, std::wstring& block,
                          HANDLE job) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (job == nullptr) return create_process(application, command_line, block, 0, &startup);
  if (const JobListAttribute attribute(job); attribute.get() != nullptr) {
    STARTUPINFOEXW extended{};
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attribute.get();
    Result<Child> child =
        create_process(application, command_line, block, EXTENDED_STARTUPINFO_PRESENT, &extended.StartupInfo);
    if (child) return child;
  }
  // Windows before 10 does not know the attribute, and Windows before 8 refuses a job
  // inside the one this process may run in. Then the child starts suspended and is
  // assigned before it runs anything; if the job will not take it, it runs without.
  Result<Child> child = create_process(application, command_line, block, CREATE_SUSPENDED, &startup);
  if (!child) return child;
  AssignProcessToJobObject(job, child->process.get());
  if (ResumeThread(child->thread.get()) == static_cast<DWORD>(-1)) {
    Error error = last_os_error();
    TerminateProcess(child->process.get(), 1);
    return error;
  }
  return child;
}

// Once the child has ended by itself, what it started and left running (a preview
// server, a file watcher, a browser it opened) was meant to outlive it, as it does
// when the program runs without quillet. KILL_ON_JOB_CLOSE would end all of it as
// this process exits, so the job's limits are lifted first and closing it ends
// nothing. cargo's job object does the same on a normal exit. Where the call fails,
// the job keeps its limits: the tree then ends with the shim, as before.
// https://learn.microsoft.com/windows/win32/api/jobapi2/nf-jobapi2-setinformationjobobject
void let_the_job_close_quietly(HANDLE job) {
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION no_limits{};
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &no_limits, sizeof no_limits);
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
  const UniqueHandle job = job_that_ends_with_this_process();
  Result<Child> child = start_child(application, command_line, block, job.get());
  if (!child) {
    SetConsoleCtrlHandler(leave_interrupts_to_child, FALSE);
    return std::move(child).error();
  }
  DWORD exit_code = 0;
  if (WaitForSingleObject(child->process.get(), INFINITE) == WAIT_FAILED ||
      !GetExitCodeProcess(child->process.get(), &exit_code)) {
    return last_os_error();
  }
  if (!console_ending) let_the_job_close_quietly(job.get());
  // The handles are left to the end of the process, which closes them all at once.
  exit_process(exit_code);
}

}  // namespace quillet::platform
