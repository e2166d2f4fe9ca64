#include "cli/dispatch_table.h"

#include <string>
#include <type_traits>

#include "delphi/commands.h"
#include "platform/registry.h"
#include "toolchain/forward.h"
#include "toolchain/which.h"

namespace quillet::cli {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

Status not_available(const std::string& command) {
  return Error("'" + command + "' is not available in this build yet");
}

Status handle_toolchain(ToolchainCommand command, const ShimPaths&) {
  return std::visit(Overloaded{
                        [](ToolchainCommand::Add&) { return not_available("toolchain add"); },
                        [](ToolchainCommand::Default&) { return not_available("toolchain default"); },
                        [](ToolchainCommand::Remove&) { return not_available("toolchain remove"); },
                        [](ToolchainCommand::List&) { return not_available("toolchain list"); },
                        [](ToolchainCommand::Gc&) { return not_available("toolchain gc"); },
                    },
                    command.subcommand);
}

Status handle_delphi(DelphiCommand command, const ShimPaths& paths) {
  const std::unique_ptr<platform::Registry> registry = platform::system_registry();
  return std::visit(Overloaded{
                        [&](DelphiCommand::Enable&) { return delphi::delphi_enable(paths, *registry); },
                        [&](DelphiCommand::Disable&) { return delphi::delphi_disable(*registry); },
                        [&](DelphiCommand::List&) { return delphi::delphi_list(paths, *registry); },
                        [&](DelphiCommand::Resolve& c) { return delphi::delphi_resolve(paths, *registry, c); },
                    },
                    command.subcommand);
}

}  // namespace

Status handle_forward(ForwardRequest request, const ShimPaths& paths) { return toolchain::forward(request, paths); }

Status handle_own_command(ShimCli command, const ShimPaths& paths) {
  return std::visit(Overloaded{
                        [&](ShimCommand::Toolchain& c) { return handle_toolchain(std::move(c.subcommand), paths); },
                        [&](ShimCommand::Which& c) { return toolchain::which(c.name, paths); },
                        [&](ShimCommand::Delphi& c) { return handle_delphi(std::move(c.subcommand), paths); },
                    },
                    command.subcommand.subcommand);
}

}  // namespace quillet::cli
