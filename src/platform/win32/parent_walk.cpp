#include "platform/parent_walk.h"

#include <windows.h>

#include <vector>

#include "platform/file_owner.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/security_functions.h"
#include "platform/win32/unique_handle.h"
#include "platform/win32/wide.h"

namespace quillet::platform {

namespace {

Result<std::string> sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!security_functions().sid_to_string(sid, &text)) return last_os_error();
  const UniqueLocalMemory owned(text);
  return narrow(text);
}

Result<std::string> query_current_user() {
  const SecurityFunctions& security = security_functions();
  if (security.load_error != ERROR_SUCCESS) return os_error(static_cast<int>(security.load_error));
  HANDLE token = nullptr;
  if (!security.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return last_os_error();
  const UniqueHandle owned(token);
  DWORD size = 0;
  security.get_token_information(token, TokenUser, nullptr, 0, &size);
  // Held in pointer-sized units, as the TOKEN_USER at its start wants.
  std::vector<void*> buffer(size / sizeof(void*) + 1);
  if (!security.get_token_information(token, TokenUser, buffer.data(), size, &size)) return last_os_error();
  return sid_text(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

// The SID of the process's user, asked once.
const Result<std::string>& current_user() {
  static const Result<std::string> user = query_current_user();
  return user;
}

// The owner of `path` (of the entry itself, or of what a link leads to): nothing
// where the file system keeps none, or will not say (FAT has no security at all).
Result<std::optional<std::string>> owner_of(const std::string& path, bool follow_links) {
  const UniqueHandle file(CreateFileW(file_api_path(path).c_str(), READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
                                      nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (is_not_found_code(static_cast<int>(code))) return os_error(static_cast<int>(code));
    return std::optional<std::string>();
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = security_functions().get_security_info(file.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                                              &owner, nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return std::optional<std::string>();
  const UniqueLocalMemory owned(descriptor);
  if (owner == nullptr) return std::optional<std::string>();
  Result<std::string> text = sid_text(owner);
  if (!text) return std::move(text).error();
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

ParentWalk::ParentWalk(std::string start_dir) : dir_(std::move(start_dir)) {}

Result<bool> ParentWalk::exists(std::string_view name) { return path_exists(path_join(dir_, name)); }

Result<std::optional<std::string>> ParentWalk::untrusted_owner(std::string_view name) {
  const Result<std::string>& user = current_user();
  if (!user) return user.error();
  const std::string path = path_join(dir_, name);
  const bool is_link = is_reparse_point(GetFileAttributesW(file_api_path(path).c_str()));
  for (const bool follow_links : {false, true}) {
    if (follow_links && !is_link) break;
    Result<std::optional<std::string>> owner = owner_of(path, follow_links);
    if (!owner) return owner;
    if (!is_trusted_owner(*owner, *user, kSystemOwners)) return owner;
  }
  return std::optional<std::string>();
}

Result<std::string> ParentWalk::read(std::string_view name, uint64_t max_bytes) {
  return read_file(path_join(dir_, name), max_bytes);
}

bool ParentWalk::up() {
  std::string parent = path_parent(dir_);
  if (parent.empty() || parent == dir_) return false;
  dir_ = std::move(parent);
  return true;
}

}  // namespace quillet::platform
