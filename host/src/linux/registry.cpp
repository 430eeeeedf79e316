/*
 * Serves registry calls on a tree of named nodes that a backend hands to a callback through
 * transact. A call resolves its Key to a copied Handle, checks arguments and access rights, then
 * looks the path up again from the root inside the transaction. The handle table, its counter and
 * the backend override share one mutex, which is released before a transaction starts. Opening and
 * creating put handles into the table, and close_key takes them out.
 */
#include "host/registry.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/text.hpp"

namespace host::registry {
namespace {

using Path = std::vector<std::u16string>;

// Compares UTF-16 unit by unit after simple upper-casing, so "Run" equals "RUN". Units that differ
// and belong to a surrogate pair count as different, since half a pair has no case of its own.
bool same_name(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y)
            continue;
        if (x >= 0xD800 && x <= 0xDFFF)
            return false;
        if (y >= 0xD800 && y <= 0xDFFF)
            return false;
        if (text::simple_upper(x) != text::simple_upper(y))
            return false;
    }
    return true;
}

Node* child(Node& node, std::u16string_view name) {
    for (auto& sub : node.subkeys) {
        if (same_name(sub.name, name))
            return &sub;
    }
    return nullptr;
}

// The key at `path`, with `stored` (if given) receiving the names in their
// stored case.
Node* find(Node& root, const Path& path, Path* stored = nullptr) {
    // An empty path yields the root itself. When a name is missing, `stored` keeps the names
    // matched up to there, so it is only meaningful on success.
    Node* node = &root;
    for (const auto& name : path) {
        node = child(*node, name);
        if (!node)
            return nullptr;
        if (stored)
            stored->push_back(node->name);
    }
    return node;
}

Value* find_value(Node& node, std::u16string_view name) {
    for (auto& value : node.values) {
        if (same_name(value.name, name))
            return &value;
    }
    return nullptr;
}

// Holds names and not a Node pointer, because nodes sit in vectors and move when siblings are
// added or erased. The shared backend keeps a handle on the tree it was opened in, even after
// replace_backend.
struct Handle {
    std::shared_ptr<Backend> backend;
    Path path;  // stored names below the root
    Access access = 0;
};

std::mutex g_mutex;
std::unordered_map<std::uint64_t, Handle> g_handles;
std::uint64_t g_next_handle = 0x1000;
std::shared_ptr<Backend> g_override;

std::optional<Handle> resolve(Key key) {
    // Handled before the lock is taken: current_backend locks the same non-recursive mutex. This
    // key has no table entry and starts at the root with full access.
    if (key == kCurrentUser)
        return Handle{current_backend(), {}, kKeyAllAccess};
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(key.value);
    if (it == g_handles.end())
        return std::nullopt;
    // A copy, so the caller works without the lock and another thread may close the key meanwhile.
    return it->second;
}

Key register_handle(Handle handle) {
    std::lock_guard lock(g_mutex);
    // Values go up by 4 and are not reused after a close; the first one handed out is 0x1004.
    g_next_handle += 4;
    g_handles.emplace(g_next_handle, std::move(handle));
    return Key{g_next_handle};
}

Path concat(const Path& base, std::u16string_view sub_key) {
    Path out = base;
    for (auto& name : split_key_path(sub_key)) out.push_back(std::move(name));
    return out;
}

}  // namespace

Status open_key(Key parent, std::u16string_view sub_key, Access access, Key& result) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    const Path wanted = concat(handle->path, sub_key);
    Path stored;
    Status status = handle->backend->transact(Call{Operation::Open, wanted}, [&](Node& root) {
        // Tells a parent that vanished since it was opened from a sub key that was not there.
        if (!find(root, handle->path))
            return kKeyDeleted;
        return find(root, wanted, &stored) ? kSuccess : kFileNotFound;
    });
    if (status != kSuccess)
        return status;
    result = register_handle(Handle{handle->backend, std::move(stored), access});
    return kSuccess;
}

Status create_key(Key parent, std::u16string_view sub_key, Access access, Key& result, bool* created) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    const Path wanted = concat(handle->path, sub_key);
    Path stored;
    bool made = false;
    Status status = handle->backend->transact(Call{Operation::Create, wanted}, [&](Node& root) {
        // Results are reset on entry, so running the callback again would not add to those of an
        // earlier run.
        stored.clear();
        made = false;
        Node* node = find(root, handle->path, &stored);
        if (!node)
            return kKeyDeleted;
        // Only names below the parent may be created; the parent's own path had to exist above.
        // With the parent at depth 1 and two further names, i runs over 1 and 2.
        for (std::size_t i = handle->path.size(); i < wanted.size(); ++i) {
            Node* next = child(*node, wanted[i]);
            if (!next) {
                // The right to create is asked for only when a name is missing, so opening an
                // existing key this way works without it.
                if ((handle->access & kKeyCreateSubKey) == 0)
                    return kAccessDenied;
                if (wanted[i].size() > kMaxKeyNameLength || wanted.size() > kMaxKeyDepth)
                    return kInvalidParameter;
                node->subkeys.push_back(Node{wanted[i], {}, {}});
                // Taken after push_back, which may have moved the earlier siblings.
                next = &node->subkeys.back();
                made = true;
            }
            stored.push_back(next->name);
            node = next;
        }
        return kSuccess;
    });
    if (status != kSuccess)
        return status;
    if (created)
        *created = made;
    result = register_handle(Handle{handle->backend, std::move(stored), access});
    return kSuccess;
}

Status enum_key(Key key, std::uint32_t index, char16_t* name, std::uint32_t& name_size) {
    auto handle = resolve(key);
    if (!handle)
        return kInvalidHandle;
    if (!name)
        return kInvalidParameter;
    if ((handle->access & kKeyEnumerateSubKeys) == 0)
        return kAccessDenied;
    return handle->backend->transact(Call{Operation::EnumKey, handle->path, index}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        if (index >= node->subkeys.size())
            return kNoMoreItems;
        const std::u16string& found = node->subkeys[index].name;
        // On input name_size counts the terminator, on success it does not: "Run" needs room for 4
        // and reports 3. With too little room it stays unchanged.
        if (found.size() + 1 > name_size)
            return kMoreData;
        std::copy(found.begin(), found.end(), name);
        name[found.size()] = u'\0';
        name_size = static_cast<std::uint32_t>(found.size());
        return kSuccess;
    });
}

Status query_value(Key key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                   std::uint32_t* data_size) {
    auto handle = resolve(key);
    if (!handle)
        return kInvalidHandle;
    if (data && !data_size)
        return kInvalidParameter;
    if ((handle->access & kKeyQueryValue) == 0)
        return kAccessDenied;
    return handle->backend->transact(Call{Operation::QueryValue, handle->path, 0, name}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        const Value* value = find_value(*node, name);
        if (!value)
            return kFileNotFound;
        if (type)
            *type = value->type;
        const auto size = static_cast<std::uint32_t>(value->data.size());
        // Without a buffer only type and size are reported. An 8-byte value read into 4 bytes
        // copies nothing, sets the size to 8 and returns kMoreData, so the caller can try again.
        if (data) {
            if (*data_size < size) {
                *data_size = size;
                return kMoreData;
            }
            std::copy(value->data.begin(), value->data.end(), data);
        }
        if (data_size)
            *data_size = size;
        return kSuccess;
    });
}

Status set_value(Key key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                 std::uint32_t size) {
    auto handle = resolve(key);
    if (!handle)
        return kInvalidHandle;
    if (!data && size > 0)
        return kInvalidParameter;
    if (name.size() > kMaxValueNameLength)
        return kInvalidParameter;
    if ((handle->access & kKeySetValue) == 0)
        return kAccessDenied;
    return handle->backend->transact(Call{Operation::SetValue, handle->path, 0, name}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        std::vector<std::uint8_t> bytes(data, data + size);
        // An existing value is overwritten in place and keeps the spelling of its stored name.
        if (Value* value = find_value(*node, name)) {
            value->type = type;
            value->data = std::move(bytes);
        } else {
            node->values.push_back(Value{std::u16string(name), type, std::move(bytes)});
        }
        return kSuccess;
    });
}

Status delete_value(Key key, std::u16string_view name) {
    auto handle = resolve(key);
    if (!handle)
        return kInvalidHandle;
    // Deleting a value asks for the same right as setting one.
    if ((handle->access & kKeySetValue) == 0)
        return kAccessDenied;
    return handle->backend->transact(Call{Operation::DeleteValue, handle->path, 0, name}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        auto it = std::find_if(node->values.begin(), node->values.end(),
                               [&](const Value& v) { return same_name(v.name, name); });
        if (it == node->values.end())
            return kFileNotFound;
        node->values.erase(it);
        return kSuccess;
    });
}

Status delete_tree(Key parent, std::u16string_view sub_key) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    constexpr Access needed = kDelete | kKeyEnumerateSubKeys | kKeyQueryValue;
    // All three rights must be present on the parent handle; having some of them is not enough.
    if ((handle->access & needed) != needed)
        return kAccessDenied;
    const Path target = concat(handle->path, sub_key);
    return handle->backend->transact(Call{Operation::DeleteTree, target}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        // No names were added by sub_key: the key is emptied but stays itself, which also keeps
        // the root in place.
        if (target.size() == handle->path.size()) {
            node->subkeys.clear();
            node->values.clear();
            return kSuccess;
        }
        // The target is longer than the parent's path here, so it has a last name to cut off; the
        // node holding it is needed to erase it.
        Node* holder = find(root, Path(target.begin(), target.end() - 1));
        if (!holder)
            return kFileNotFound;
        auto it = std::find_if(holder->subkeys.begin(), holder->subkeys.end(),
                               [&](const Node& n) { return same_name(n.name, target.back()); });
        if (it == holder->subkeys.end())
            return kFileNotFound;
        // Takes the whole subtree along. Handles into it stay in the table and yield kKeyDeleted
        // while their path is missing.
        holder->subkeys.erase(it);
        return kSuccess;
    });
}

Status close_key(Key key) {
    // Not in the table, so closing it succeeds and changes nothing.
    if (key == kCurrentUser)
        return kSuccess;
    std::lock_guard lock(g_mutex);
    return g_handles.erase(key.value) ? kSuccess : kInvalidHandle;
}

// ---- Backend selection --------------------------------------------------

std::shared_ptr<Backend> current_backend() {
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return g_override;
    }
    return host_file_backend();
}

std::shared_ptr<Backend> replace_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    // Returns the former override for the caller to put back; a null backend selects the host file
    // again. Handles already open are not redirected.
    return std::exchange(g_override, std::move(backend));
}

}  // namespace host::registry
