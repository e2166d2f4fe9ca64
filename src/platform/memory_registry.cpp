#include "platform/memory_registry.h"

#include "support/text.h"

namespace quillet::platform {

struct MemoryRegistry::Node {
  std::u16string name;
  std::vector<std::unique_ptr<Node>> children;
  std::vector<NamedRegistryValue> values;
  bool deny_read = false;
  bool deny_write = false;
};

namespace {

using Node = MemoryRegistry::Node;

// Registry names compare without regard to letter case.
bool same_name(std::u16string_view a, std::u16string_view b) { return equals_ignoring_ascii_case(a, b); }

std::vector<std::u16string> path_components(std::string_view path) {
  std::vector<std::u16string> components;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(utf8_to_utf16(path.substr(start, end - start)));
    start = end + 1;
  }
  return components;
}

Node* child(const Node& node, std::u16string_view name) {
  for (const auto& c : node.children) {
    if (same_name(c->name, name)) return c.get();
  }
  return nullptr;
}

NamedRegistryValue* find_value(Node& node, std::u16string_view name) {
  for (NamedRegistryValue& v : node.values) {
    if (same_name(v.name, name)) return &v;
  }
  return nullptr;
}

// Walks `path` below `node`, refusing as Windows does: a missing key is error 2, a
// key that denies the requested access is error 5.
Result<Node*> walk(Node* node, std::string_view path, RegistryAccess access) {
  for (const std::u16string& name : path_components(path)) {
    node = child(*node, name);
    if (node == nullptr) return registry_error(kErrorFileNotFound);
  }
  if (node->deny_read || (access == RegistryAccess::AllAccess && node->deny_write)) {
    return registry_error(kErrorAccessDenied);
  }
  return node;
}

class MemoryKey : public RegistryKey {
 public:
  MemoryKey(Node* node, RegistryAccess access) : node_(node), access_(access) {}

  Result<std::unique_ptr<RegistryKey>> open_subkey(std::string_view path, RegistryAccess access) const override {
    Result<Node*> node = walk(node_, path, access);
    if (!node) return std::move(node).error();
    return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(*node, access));
  }

  Result<std::u16string> subkey_name(uint32_t index) const override {
    if (index >= node_->children.size()) return registry_error(kErrorNoMoreItems);
    return node_->children[index]->name;
  }

  Result<NamedRegistryValue> value_at(uint32_t index) const override {
    if (index >= node_->values.size()) return registry_error(kErrorNoMoreItems);
    return node_->values[index];
  }

  Result<RegistryValue> query_value(std::string_view name) const override {
    const NamedRegistryValue* value = find_value(*node_, utf8_to_utf16(name));
    if (value == nullptr) return registry_error(kErrorFileNotFound);
    return value->value;
  }

  Status set_string_value(std::string_view name, std::string_view text) override {
    if (access_ != RegistryAccess::AllAccess) return registry_error(kErrorAccessDenied);
    RegistryValue value{kRegSz, registry_string_data(text)};
    std::u16string wide_name = utf8_to_utf16(name);
    if (NamedRegistryValue* existing = find_value(*node_, wide_name)) {
      existing->value = std::move(value);
    } else {
      node_->values.push_back(NamedRegistryValue{std::move(wide_name), std::move(value)});
    }
    return Status::success();
  }

  Status delete_value(std::string_view name) override {
    if (access_ != RegistryAccess::AllAccess) return registry_error(kErrorAccessDenied);
    const std::u16string wide_name = utf8_to_utf16(name);
    for (auto it = node_->values.begin(); it != node_->values.end(); ++it) {
      if (same_name(it->name, wide_name)) {
        node_->values.erase(it);
        return Status::success();
      }
    }
    return registry_error(kErrorFileNotFound);
  }

 private:
  Node* node_;
  RegistryAccess access_;
};

}  // namespace

std::vector<uint8_t> registry_string_data(std::string_view text) {
  std::u16string wide = utf8_to_utf16(text);
  wide.push_back(u'\0');
  std::vector<uint8_t> data;
  data.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    data.push_back(static_cast<uint8_t>(unit & 0xFF));
    data.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return data;
}

MemoryRegistry::MemoryRegistry()
    : current_user_(std::make_unique<Node>()), local_machine_(std::make_unique<Node>()) {}

MemoryRegistry::~MemoryRegistry() = default;
MemoryRegistry::MemoryRegistry(MemoryRegistry&&) noexcept = default;
MemoryRegistry& MemoryRegistry::operator=(MemoryRegistry&&) noexcept = default;

Result<std::unique_ptr<RegistryKey>> MemoryRegistry::open_key(RegistryRoot root, std::string_view path,
                                                              RegistryAccess access) const {
  Node* top = root == RegistryRoot::CurrentUser ? current_user_.get() : local_machine_.get();
  Result<Node*> node = walk(top, path, access);
  if (!node) return std::move(node).error();
  return std::unique_ptr<RegistryKey>(std::make_unique<MemoryKey>(*node, access));
}

MemoryRegistry::Node* MemoryRegistry::find(RegistryRoot root, std::string_view path) const {
  Node* node = root == RegistryRoot::CurrentUser ? current_user_.get() : local_machine_.get();
  for (const std::u16string& name : path_components(path)) {
    node = child(*node, name);
    if (node == nullptr) return nullptr;
  }
  return node;
}

void MemoryRegistry::create_key(RegistryRoot root, std::string_view path) {
  Node* node = root == RegistryRoot::CurrentUser ? current_user_.get() : local_machine_.get();
  for (std::u16string& name : path_components(path)) {
    Node* next = child(*node, name);
    if (next == nullptr) {
      node->children.push_back(std::make_unique<Node>());
      next = node->children.back().get();
      next->name = std::move(name);
    }
    node = next;
  }
}

void MemoryRegistry::set_value(RegistryRoot root, std::string_view key_path, std::u16string name,
                               RegistryValue value) {
  create_key(root, key_path);
  Node* node = find(root, key_path);
  if (NamedRegistryValue* existing = find_value(*node, name)) {
    existing->value = std::move(value);
  } else {
    node->values.push_back(NamedRegistryValue{std::move(name), std::move(value)});
  }
}

void MemoryRegistry::set_string(RegistryRoot root, std::string_view key_path, std::string_view name,
                                std::string_view text, uint32_t type) {
  set_value(root, key_path, utf8_to_utf16(name), RegistryValue{type, registry_string_data(text)});
}

void MemoryRegistry::deny(RegistryRoot root, std::string_view key_path, RegistryAccess access) {
  create_key(root, key_path);
  Node* node = find(root, key_path);
  if (access == RegistryAccess::Read) {
    node->deny_read = true;
  } else {
    node->deny_write = true;
  }
}

std::optional<RegistryValue> MemoryRegistry::value(RegistryRoot root, std::string_view key_path,
                                                   std::string_view name) const {
  Node* node = find(root, key_path);
  if (node == nullptr) return std::nullopt;
  const NamedRegistryValue* value = find_value(*node, utf8_to_utf16(name));
  if (value == nullptr) return std::nullopt;
  return value->value;
}

std::vector<std::string> MemoryRegistry::value_names(RegistryRoot root, std::string_view key_path) const {
  std::vector<std::string> names;
  if (Node* node = find(root, key_path)) {
    for (const NamedRegistryValue& v : node->values) names.push_back(utf16_to_utf8_lossy(v.name));
  }
  return names;
}

}  // namespace quillet::platform
