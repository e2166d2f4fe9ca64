// Registering the default toolchain's loader DLL as an expert of every IDE
// environment, removing it, and reporting the state of each registration.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "output/output.h"
#include "delphi/discovery.h"
#include "platform/registry.h"
#include "support/ordered_map.h"
#include "support/result.h"

namespace quillet::delphi {

// The loader DLLs of one toolchain, for 32-bit and for 64-bit IDEs.
struct LoaderPaths {
  std::string x86;
  std::string x64;
  friend bool operator==(const LoaderPaths&, const LoaderPaths&) = default;
};

// The loader DLLs below a toolchain directory: QuilletLoader.dll in each architecture's
// extensions directory (extension_file_path).
LoaderPaths loader_paths_in(std::string_view toolchain_dir, const StringMap& env);

// The loader that an IDE of `arch` loads.
const std::string& loader_for(const LoaderPaths& loaders, IdeArch arch);

// Writes the loader path into the "Experts" key of every environment; the failures of
// single environments are collected into one error.
Status enable_experts(const platform::Registry& registry, const LoaderPaths& loaders);

// Deletes the registration from every environment; a missing one is no failure.
Status disable_experts(const platform::Registry& registry);

// Works out the state of every environment and hands each to `each` as soon as it is
// known; stops at the first failure of `each`, and returns it.
Status for_each_expert_state(const platform::Registry& registry, const LoaderPaths& loaders,
                             const std::function<Status(const DelphiEnvironment&)>& each);

// Writes each listing line (with its newline) to standard output as soon as its
// environment's state is known; stops at the first line not written.
Status list_experts(const platform::Registry& registry, const LoaderPaths& loaders, const Output& output);

// Whether a registered path names the expected loader: the same file when both exist,
// else the same text up to letter case, separators and trailing separators.
bool same_loader_path(std::string_view registered, std::string_view expected);

// The listing line of one environment, with its newline.
std::string expert_line(const DelphiEnvironment& environment);

}  // namespace quillet::delphi
