#include "install/entry_rules.h"

#include <algorithm>
#include <unordered_map>

#include "platform/path.h"
#include "support/text.h"

namespace quillet::install {

namespace {

// Unix file types of the mode's high bits (inode(7)).
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeRegular = 0100000;
constexpr uint32_t kTypeDirectory = 0040000;
constexpr uint32_t kTypeLink = 0120000;
// MS-DOS attributes in the low byte and, from NTFS, FILE_ATTRIBUTE_REPARSE_POINT.
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosReparsePoint = 0x400;
constexpr unsigned kMadeByUnix = 3;

// Device names that Windows opens whatever folder or extension follows them:
// "Naming Files, Paths, and Namespaces" lists COM0-9, LPT0-9 and the superscript
// digits ¹ ² ³ after COM and LPT besides CON, PRN, AUX and NUL.
bool is_reserved_device(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = ascii_lower(base);
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  if (lower.size() < 4 || (lower.compare(0, 3, "com") != 0 && lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view digit = std::string_view(lower).substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

Error refused(const ZipEntry& entry, const std::string& problem) {
  return Error("The archive's entry " + quoted_entry_name(entry.name) + " " + problem);
}

bool is_folder_name(std::string_view name) { return !name.empty() && name.back() == '/'; }

// The key under which two entries would be one file: a folder's name without its
// '/', letter case folded as this platform's file systems fold it.
std::string name_key(std::string_view name) {
  if (is_folder_name(name)) name.remove_suffix(1);
  return platform::name_case_key(name);
}

// Why two entries of one key cannot both be written.
Error twins_error(const ZipEntry& first, const ZipEntry& second) {
  if (first.name == second.name) return refused(second, "appears twice");
  const std::string both =
      "The archive's entries " + quoted_entry_name(first.name) + " and " + quoted_entry_name(second.name);
  if (is_folder_name(first.name) == is_folder_name(second.name)) {
    return Error(both + " differ only in letter case: on Windows they are one file");
  }
  const std::string_view a = std::string_view(first.name).substr(0, first.name.size() - is_folder_name(first.name));
  const std::string_view b = std::string_view(second.name).substr(0, second.name.size() - is_folder_name(second.name));
  if (a == b) return Error(both + " are a file and a folder of one name");
  return Error(both + " are a file and a folder whose names differ only in letter case: on Windows they are one");
}

}  // namespace

std::optional<std::string> entry_name_problem(std::string_view name) {
  if (name.empty() || name == "/") return "has an empty name";
  if (name.size() > kMaxEntryNameBytes) {
    return "has a name of " + std::to_string(name.size()) + " bytes, longer than the " +
           std::to_string(kMaxEntryNameBytes) + " that an entry's name may have";
  }
  if (!is_valid_utf8(name)) return "has a name that is not UTF-8 text";
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "holds a control character";
  }
  if (name.starts_with("//") || name.starts_with("\\\\")) return "is a UNC path";
  if (name.front() == '/') return "is an absolute path";
  const bool drive_letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && name[1] == ':' && drive_letter) {
    return "has a drive prefix";
  }
  if (name.find('\\') != std::string_view::npos) return "holds a backslash";
  if (name.find(':') != std::string_view::npos) return "holds a colon (on Windows, the name of a data stream)";
  if (name.find_first_of("<>\"|?*") != std::string_view::npos) {
    return "holds a character that Windows does not allow in names";
  }
  std::string_view path = name;
  if (path.back() == '/') path.remove_suffix(1);
  if (const size_t components = static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1;
      components > kMaxEntryComponents) {
    return "has " + std::to_string(components) + " components, more than the " +
           std::to_string(kMaxEntryComponents) + " that an entry's name may have";
  }
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view component = path.substr(0, slash);
    if (component.empty()) return "has an empty component";
    if (component == "..") return "has a \"..\" component";
    // Win32 path parsing trims a final dot or space, so the name would be another.
    if (component.back() == '.' || component.back() == ' ') return "has a component that ends in a dot or a space";
    if (is_reserved_device(component)) return "has a component that Windows reserves for a device";
    if (slash == std::string_view::npos) return std::nullopt;
    path.remove_prefix(slash + 1);
  }
}

EntryKind entry_kind(const ZipEntry& entry) {
  const bool folder_name = !entry.name.empty() && entry.name.back() == '/';
  const uint32_t mode = entry.external_attributes >> 16;
  // Some writers (Python's zipfile.writestr among them) store a Unix entry's
  // permissions without its type bits; such an entry is read by its name, as Info-ZIP's
  // unzip reads it.
  if ((entry.version_made_by >> 8) == kMadeByUnix && (mode & kTypeMask) != 0) {
    switch (mode & kTypeMask) {
      case kTypeRegular:
        return folder_name ? EntryKind::Other : EntryKind::File;
      case kTypeDirectory:
        return folder_name ? EntryKind::Folder : EntryKind::Other;
      case kTypeLink:
        return EntryKind::Link;
      default:
        return EntryKind::Other;
    }
  }
  if (entry.external_attributes & kDosReparsePoint) return EntryKind::Link;
  const bool dos_folder = (entry.external_attributes & kDosDirectory) != 0;
  if (folder_name) return EntryKind::Folder;
  return dos_folder ? EntryKind::Other : EntryKind::File;
}

bool entry_is_executable(const ZipEntry& entry) {
  return (entry.version_made_by >> 8) == kMadeByUnix && ((entry.external_attributes >> 16) & 0111) != 0;
}

Status check_entries(const std::vector<ZipEntry>& entries, std::string_view required_file) {
  for (const ZipEntry& entry : entries) {
    if (std::optional<std::string> problem = entry_name_problem(entry.name)) return refused(entry, *problem);
    switch (entry_kind(entry)) {
      case EntryKind::File:
      case EntryKind::Folder:
        break;
      case EntryKind::Link:
        return refused(entry, "is a link");
      case EntryKind::Other:
        return refused(entry, "is neither a plain file nor a folder");
    }
    if (entry.flags & kFlagEncrypted) return refused(entry, "is encrypted");
    if (entry.method != kMethodStored && entry.method != kMethodDeflated) {
      return refused(entry, "uses compression method " + std::to_string(entry.method) +
                                "; only stored and deflated are supported");
    }
  }

  // Each key made once (on Windows a call into the system); the map holds views of
  // them, which stay put since `keys` never grows past what it reserves.
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  std::unordered_map<std::string_view, const ZipEntry*> by_key;
  by_key.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    keys.push_back(name_key(entry.name));
    const auto [existing, added] = by_key.emplace(keys.back(), &entry);
    if (!added) return twins_error(*existing->second, entry);
  }
  bool required_found = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& entry = entries[i];
    const std::string_view key = keys[i];
    for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
      const auto parent = by_key.find(key.substr(0, slash));
      if (parent != by_key.end() && entry_kind(*parent->second) == EntryKind::File) {
        return refused(entry, "lies under " + quoted_entry_name(parent->second->name) + ", which is a file");
      }
    }
    if (entry.name == required_file && entry_kind(entry) == EntryKind::File) required_found = true;
  }
  if (!required_found) {
    return Error("The archive holds no file " + quoted_entry_name(required_file) +
                 ": it is not a toolchain for this platform");
  }
  return Status::success();
}

}  // namespace quillet::install
