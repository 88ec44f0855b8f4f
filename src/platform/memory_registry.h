#pragma once
// An in-memory registry (tests, benchmarks and the synthesised Linux view): keys are created on
// demand by path, sub-keys enumerate in creation order, key names compare ignoring ASCII case as
// the registry does.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_reader.h"
#include "support/text.h"

namespace platform {

class MemoryRegistry : public RegistryReader {
  public:
    struct Node {
        std::map<std::string, RegValue> values;
        std::vector<std::pair<std::u16string, std::shared_ptr<Node>>> children;
        bool unopenable = false;  // open() of this key fails
    };

    // The key at `path` under `hive`, created with its parents when missing.
    Node& key(Hive hive, std::string_view path) {
        Node* node = &root(hive);
        for (auto& part : split(path)) node = &child(*node, utf8_to_utf16(part));
        return *node;
    }
    // A sub-key given by its raw UTF-16 name (for names that are not valid UTF-16).
    static Node& child(Node& parent, const std::u16string& name) {
        for (auto& [n, c] : parent.children)
            if (support::equals_ascii_case_insensitive(n, name)) return *c;
        parent.children.emplace_back(name, std::make_shared<Node>());
        return *parent.children.back().second;
    }

    std::unique_ptr<RegistryKey> open(Hive hive, std::string_view path) const override {
        std::shared_ptr<const Node> anchor = hive == Hive::LocalMachine ? hklm_ : hkcu_;
        const Node* node = anchor.get();
        for (auto& part : split(path)) {
            node = find(*node, utf8_to_utf16(part));
            if (!node) return nullptr;
        }
        if (node->unopenable) return nullptr;
        return std::make_unique<Key>(anchor, node);
    }

  private:
    class Key : public RegistryKey {
      public:
        // The anchor keeps the tree alive for as long as any key of it is open.
        Key(std::shared_ptr<const Node> anchor, const Node* node)
            : anchor_(std::move(anchor)), node_(node) {}
        std::optional<RegValue> value(std::string_view name) const override {
            auto it = node_->values.find(std::string(name));
            if (it == node_->values.end()) return std::nullopt;
            return it->second;
        }
        SubkeyStep subkey(std::size_t index) const override {
            if (index >= node_->children.size()) return {};
            return {SubkeyStep::Status::Ok, node_->children[index].first};
        }
        std::unique_ptr<RegistryKey> open(const std::u16string& name) const override {
            auto* node = find(*node_, name);
            if (!node || node->unopenable) return nullptr;
            return std::make_unique<Key>(anchor_, node);
        }

      private:
        std::shared_ptr<const Node> anchor_;
        const Node* node_;
    };

    static const Node* find(const Node& parent, const std::u16string& name) {
        for (auto& [n, c] : parent.children)
            if (support::equals_ascii_case_insensitive(n, name)) return c.get();
        return nullptr;
    }
    static std::vector<std::string> split(std::string_view path) {
        return split_nonempty(path, '\\');
    }
    Node& root(Hive hive) { return hive == Hive::LocalMachine ? *hklm_ : *hkcu_; }

    std::shared_ptr<Node> hklm_ = std::make_shared<Node>();
    std::shared_ptr<Node> hkcu_ = std::make_shared<Node>();
};

}  // namespace platform
