#include "platform/program_swap.h"

#include <windows.h>
#include <msi.h>

#include <optional>

#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/win32/growing_buffer.h"
#include "platform/win32/rename_retry.h"
#include "platform/win32/system_function.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

// The functions of msi.dll that ask Windows Installer what it installed, loaded on
// first use (system_function.h says why).
struct InstallerFunctions {
  decltype(&MsiEnumRelatedProductsW) enum_related_products = nullptr;
  decltype(&MsiGetProductInfoW) get_product_info = nullptr;
  DWORD load_error = ERROR_SUCCESS;
};

const InstallerFunctions& installer_functions() {
  static const InstallerFunctions functions = [] {
    InstallerFunctions loaded;
    const HMODULE module = LoadLibraryExW(L"msi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      loaded.load_error = GetLastError();
      return loaded;
    }
    find_function(module, "MsiEnumRelatedProductsW", loaded.enum_related_products);
    find_function(module, "MsiGetProductInfoW", loaded.get_product_info);
    if (!loaded.enum_related_products || !loaded.get_product_info) loaded.load_error = ERROR_PROC_NOT_FOUND;
    return loaded;
  }();
  return functions;
}

// The product's InstallLocation; nothing when it has none recorded.
Result<std::optional<std::wstring>> install_location(const InstallerFunctions& msi, const wchar_t* product) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    // In characters, without the terminating zero; set to the length needed when the
    // buffer is too small ("MsiGetProductInfoW function", learn.microsoft.com).
    DWORD size = static_cast<DWORD>(value.size());
    const UINT result = msi.get_product_info(product, INSTALLPROPERTY_INSTALLLOCATION, value.data(), &size);
    if (result == ERROR_SUCCESS) {
      value.resize(size);
      if (value.empty()) return std::optional<std::wstring>();
      return std::optional<std::wstring>(std::move(value));
    }
    if (result == ERROR_UNKNOWN_PROPERTY || result == ERROR_UNKNOWN_PRODUCT) return std::optional<std::wstring>();
    if (result != ERROR_MORE_DATA) return os_error(static_cast<int>(result));
    value.resize(size + 1);
  }
}

}  // namespace

const bool kRunningProgramReplaceable = false;

namespace {
constexpr ReleaseProgram kPrograms[] = {{"bin/quillet.exe", ""}};
}  // namespace
const std::span<const ReleaseProgram> kReleasePrograms = kPrograms;
const std::string_view kReleaseArchiveExtension = ".zip";

Status move_file_over(std::string_view from, std::string_view to) {
  const std::wstring wide_from = file_api_path(from);
  const std::wstring wide_to = file_api_path(to);
  const ULONGLONG start = GetTickCount64();
  for (unsigned attempt = 0;;) {
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::success();
    }
    const DWORD code = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide_to.c_str());
    const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (detail::classify_rename_failure(code, false, read_only) != detail::RenameFailure::Transient) {
      return os_error(static_cast<int>(code));
    }
    const std::optional<DWORD> pause = detail::retry_pause_ms(attempt++, GetTickCount64() - start);
    if (!pause) return os_error(static_cast<int>(code));
    Sleep(*pause);
  }
}

Status copy_file_new(std::string_view from, std::string_view to) {
  const std::wstring wide_to = file_api_path(to);
  if (!CopyFileW(file_api_path(from).c_str(), wide_to.c_str(), TRUE)) return last_os_error();
  const UniqueHandle copy(CreateFileW(wide_to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.valid() || !FlushFileBuffers(copy.get())) return last_os_error();
  return Status::success();
}

Result<bool> installed_by_windows_installer(std::string_view upgrade_code, std::string_view root_dir) {
  const InstallerFunctions& msi = installer_functions();
  if (msi.load_error != ERROR_SUCCESS) {
    return os_error(static_cast<int>(msi.load_error)).context("Failed to load msi.dll");
  }
  Result<FileInfo> root = file_info(root_dir);
  if (!root) return std::move(root).error();
  const std::wstring code = widen(upgrade_code);
  for (DWORD index = 0;; ++index) {
    // A product code in braces, and its terminating zero.
    wchar_t product[39] = {};
    const UINT result = msi.enum_related_products(code.c_str(), 0, index, product);
    if (result == ERROR_NO_MORE_ITEMS) return false;
    if (result != ERROR_SUCCESS) {
      return os_error(static_cast<int>(result)).context("Failed to ask Windows Installer for quillet's products");
    }
    Result<std::optional<std::wstring>> location = install_location(msi, product);
    if (!location) {
      return std::move(location).error().context("Failed to ask Windows Installer where " + narrow(product) +
                                                 " is installed");
    }
    if (!*location) continue;
    // A folder that is gone (the product's files were deleted by hand) is no root.
    Result<FileInfo> installed = file_info(narrow(**location));
    if (installed && installed->identity == root->identity) return true;
  }
}

Result<uint32_t> run_windows_installer(std::string_view arguments) {
  Result<std::wstring> system =
      fill_growing_buffer([](wchar_t* buffer, DWORD size) { return GetSystemDirectoryW(buffer, size); });
  if (!system) return std::move(system).error();
  const std::wstring program = *system + L"\\msiexec.exe";
  std::wstring command_line = L"\"" + program + L"\" " + widen(arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // No handle is inherited: the Windows Installer service that msiexec starts outlives
  // it, and would hold this process's output open after both have ended.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return last_os_error().context("Failed to start " + narrow(program));
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return last_os_error();
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code)) return last_os_error();
  return static_cast<uint32_t>(exit_code);
}

}  // namespace quillet::platform
