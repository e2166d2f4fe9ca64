#include "config/config_writer.h"

#include "config/json_writer.h"

namespace quillet::config {

namespace {

void write_kind(JsonWriter& writer, const ToolchainKind& kind) {
  if (const auto* managed = std::get_if<Managed>(&kind)) {
    writer.key("type");
    writer.string("managed");
    writer.key("channel");
    writer.string(managed->channel);
    writer.key("version");
    writer.string(managed->version);
    if (managed->arch) {
      writer.key("arch");
      writer.string(arch_text(*managed->arch));
    }
    if (managed->pinned) {
      writer.key("pinned");
      writer.boolean(true);
    }
    writer.members(managed->extra);
  } else if (const auto* local = std::get_if<Local>(&kind)) {
    writer.key("type");
    writer.string("local");
    writer.key("path");
    writer.string(local->path);
    writer.members(local->extra);
  } else if (const auto* alias = std::get_if<Alias>(&kind)) {
    writer.key("type");
    writer.string("alias");
    writer.key("target");
    writer.string(alias->target);
    writer.members(alias->extra);
  } else {
    writer.members(std::get<Unknown>(kind).members);
  }
}

void write_toolchain(JsonWriter& writer, const Toolchain& toolchain) {
  writer.begin_object();
  write_kind(writer, toolchain.kind);
  if (toolchain.command) {
    writer.key("command");
    writer.string(*toolchain.command);
  }
  if (!toolchain.env.empty()) {
    writer.key("env");
    writer.begin_object();
    for (const auto& [name, value] : toolchain.env) {
      writer.key(name);
      writer.string(value);
    }
    writer.end_object();
  }
  if (toolchain.description) {
    writer.key("description");
    writer.string(*toolchain.description);
  }
  writer.end_object();
}

}  // namespace

std::string config_text(const ToolchainConfig& config) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("default_toolchain");
  writer.string(config.default_toolchain.str());
  writer.key("toolchains");
  writer.begin_object();
  for (const auto& [name, toolchain] : config.toolchains) {
    writer.key(name.str());
    write_toolchain(writer, toolchain);
  }
  writer.end_object();
  writer.members(config.extra);
  writer.end_object();
  return std::move(writer).take();
}

}  // namespace quillet::config
