// Runs toolchain gc as its preview foretells: the preview first, which must change
// nothing and name exactly what the run then deletes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "commands/gc.h"
#include "silent_output.h"

namespace quillet::test_support {

// What gc deletes in: the entries of `toolchains` and of its .incoming, named
// relative to `toolchains` with "/"; the holding folder counts as one entry.
inline std::set<std::string> gc_entries(const std::filesystem::path& toolchains) {
  std::set<std::string> entries;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(toolchains, ignored)) {
    entries.insert(entry.path().filename().string());
  }
  const std::filesystem::path incoming = toolchains / ".incoming";
  if (std::filesystem::is_directory(std::filesystem::symlink_status(incoming, ignored))) {
    for (const auto& entry : std::filesystem::directory_iterator(incoming, ignored)) {
      entries.insert(".incoming/" + entry.path().filename().string());
    }
  }
  return entries;
}

// The entries a preview's lines name, as gc_entries names them; a line that is not
// "Would delete PATH: REASON" under `toolchains` fails the test.
inline std::set<std::string> previewed_entries(const std::string& text, const std::filesystem::path& toolchains) {
  std::set<std::string> named;
  if (text == "Nothing to delete\n") return named;
  const std::string prefix = "Would delete " + toolchains.string();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    const size_t reason = line.find(": ", prefix.size());
    if (!line.starts_with(prefix) || reason == std::string::npos || reason <= prefix.size() + 1) {
      ADD_FAILURE() << "not a line of the preview: " << line;
      continue;
    }
    std::string relative = line.substr(prefix.size() + 1, reason - prefix.size() - 1);
    for (char& c : relative) {
      if (c == '\\') c = '/';
    }
    named.insert(relative);
  }
  return named;
}

// collect_garbage after its preview. The preview must leave every entry as it was,
// end as the run ends (success, or the same error), and name exactly the entries
// that the run deletes, save those in `kept_anyway`: what gc tries and cannot move
// or delete (a directory in use), which no preview can foresee.
inline Status collect_garbage_as_previewed(const commands::Installation& paths,
                                           const std::set<std::string>& kept_anyway = {}) {
  const std::filesystem::path toolchains = std::filesystem::path(paths.root_dir) / "toolchains";
  const std::set<std::string> before = gc_entries(toolchains);
  std::string preview;
  const Status previewed = commands::preview_garbage(paths, [&](platform::StdStream stream, std::string_view text) {
    EXPECT_EQ(stream, platform::StdStream::Out) << text;
    preview += text;
    return Status::success();
  });
  EXPECT_EQ(gc_entries(toolchains), before) << "the preview changed what gc deletes in";

  Status collected = commands::collect_garbage(paths, silent_output());
  EXPECT_EQ(previewed.ok(), collected.ok());
  if (!previewed.ok() && !collected.ok()) {
    EXPECT_EQ(previewed.error().one_line(), collected.error().one_line());
  }
  // A failure before the decision (no configuration, what stands in a folder's
  // place) lists nothing, and the run then deletes nothing either.
  if (!previewed.ok() && preview.empty()) {
    EXPECT_EQ(gc_entries(toolchains), before);
    return collected;
  }
  const std::set<std::string> after = gc_entries(toolchains);
  std::set<std::string> deleted = kept_anyway;
  for (const std::string& entry : before) {
    if (after.count(entry) == 0) deleted.insert(entry);
  }
  EXPECT_EQ(previewed_entries(preview, toolchains), deleted) << preview;
  return collected;
}

}  // namespace quillet::test_support
