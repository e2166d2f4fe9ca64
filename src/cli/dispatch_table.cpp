#include "cli/dispatch_table.h"

#include <memory>

#include "commands/add.h"
#include "commands/default_toolchain.h"
#include "commands/gc.h"
#include "commands/list.h"
#include "commands/remove.h"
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

Status handle_toolchain(ToolchainCommand command, const ShimPaths& paths) {
  const commands::Output output = commands::standard_output();
  return std::visit(Overloaded{
                        [&](ToolchainCommand::Add& c) { return commands::add_toolchain(c.subcommand, paths, output); },
                        [&](ToolchainCommand::Default& c) { return commands::default_toolchain(c.name, paths, output); },
                        [&](ToolchainCommand::Remove& c) { return commands::remove_toolchain(c.name, paths, output); },
                        [&](ToolchainCommand::List&) { return commands::list_toolchains(paths, output); },
                        [&](ToolchainCommand::Gc&) { return commands::collect_garbage(paths, output); },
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
