#include "delphi/extensions.h"

#include "platform/path.h"

namespace quillet::delphi {

std::string extension_file_path(std::string_view toolchain_dir, const StringMap& env, IdeArch arch,
                                std::string_view file_name) {
  const std::string* extensions = env.find("QUILLET_EXTENSIONS_DIR");
  const std::string directory = platform::path_join(toolchain_dir, extensions ? *extensions : "delphi");
  return platform::path_join(platform::path_join(directory, ide_arch_text(arch)), file_name);
}

}  // namespace quillet::delphi
