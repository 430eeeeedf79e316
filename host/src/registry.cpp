/*
 * Offers registry keys and values through numbered handles and status codes, on a tree of nodes
 * that a Backend holds. A handle stores a path and access rights, not a node: operations on the
 * tree resolve the handle to a copy, then look the path up from the root inside the backend's
 * transact(), so a key that has gone since it was opened is reported as kKeyDeleted. g_mutex
 * guards the handle table and the backend override, not the tree. Names are UTF-16 and matched
 * without regard to case, and the conversion helpers link them and string values to UTF-8.
 */
#include "host/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "host/text.hpp"

namespace host::registry {
namespace {

using Path = std::vector<std::u16string>;

// Compares one UTF-16 unit at a time, so names of different length never match. Surrogates must be
// identical, which makes characters above U+FFFF case-sensitive.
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

// The result points into node.subkeys, so adding or erasing a subkey of that node can invalidate
// it.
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

// Holding the backend by shared_ptr ties an open key to the backend it was opened on, even after
// replace_backend() has chosen another.
struct Handle {
    std::shared_ptr<Backend> backend;
    Path path;  // stored names below the root
    Access access = 0;
};

std::mutex g_mutex;
std::unordered_map<std::uint64_t, Handle> g_handles;
// Raised by 4 before each use, so the first handle is 0x1004. Numbers are not handed out again, so
// a closed handle does not come to mean another key.
std::uint64_t g_next_handle = 0x1000;
std::shared_ptr<Backend> g_override;

// Returns a copy, so the table is not locked during a backend transaction and another thread may
// close the handle meanwhile. kCurrentUser has no table entry: it stands for the root of the
// current backend with full access.
std::optional<Handle> resolve(Key key) {
    if (key == kCurrentUser)
        return Handle{current_backend(), {}, kKeyAllAccess};
    // Taken only after the kCurrentUser case, because current_backend() locks this same
    // non-recursive mutex.
    std::lock_guard lock(g_mutex);
    auto it = g_handles.find(key.value);
    if (it == g_handles.end())
        return std::nullopt;
    return it->second;
}

Key register_handle(Handle handle) {
    std::lock_guard lock(g_mutex);
    g_next_handle += 4;
    g_handles.emplace(g_next_handle, std::move(handle));
    return Key{g_next_handle};
}

// An empty sub_key adds no names, so the result is then base itself.
Path concat(const Path& base, std::u16string_view sub_key) {
    Path out = base;
    for (auto& name : split_key_path(sub_key)) out.push_back(std::move(name));
    return out;
}

// Writes one to four bytes by the size of the code point: U+20AC takes the three-byte form, E2 82
// AC. The caller must pass a valid code point, as surrogates are not checked for here.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-16; an unpaired surrogate becomes U+FFFD, or ends the decoding
// with false when `strict`.
bool decode_utf16(std::u16string_view in, std::string& out, bool strict) {
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (strict)
                return false;
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return true;
}

}  // namespace

std::string status_text(Status status) {
    const char* message = "Unknown error.";
    switch (status) {
        case kSuccess:
            message = "The operation completed successfully.";
            break;
        case kFileNotFound:
            message = "The system cannot find the file specified.";
            break;
        case kAccessDenied:
            message = "Access is denied.";
            break;
        case kInvalidHandle:
            message = "The handle is invalid.";
            break;
        case kInvalidParameter:
            message = "The parameter is incorrect.";
            break;
        case kMoreData:
            message = "More data is available.";
            break;
        case kNoMoreItems:
            message = "No more data is available.";
            break;
        case kBadDb:
            message = "The configuration registry database is corrupt.";
            break;
        case kCantRead:
            message = "The configuration registry key could not be read.";
            break;
        case kCantWrite:
            message = "The configuration registry key could not be written.";
            break;
        case kKeyDeleted:
            message = "Illegal operation attempted on a registry key that has been marked for deletion.";
            break;
        default:
            break;
    }
    // The number is part of the text, so a status without a message of its own can still be told
    // apart.
    return fmt::format("{} (os error {})", message, status);
}

// result is set only on success. The requested access is recorded without a check here; the later
// calls on the handle test it.
Status open_key(Key parent, std::u16string_view sub_key, Access access, Key& result) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    const Path wanted = concat(handle->path, sub_key);
    Path stored;
    Status status = handle->backend->transact(Call{Operation::Open, wanted}, [&](Node& root) {
        // Looked up separately to tell a parent that has gone (kKeyDeleted) from a subkey that is
        // not there (kFileNotFound).
        if (!find(root, handle->path))
            return kKeyDeleted;
        return find(root, wanted, &stored) ? kSuccess : kFileNotFound;
    });
    if (status != kSuccess)
        return status;
    result = register_handle(Handle{handle->backend, std::move(stored), access});
    return kSuccess;
}

// Opens the key, adding whichever levels of the path are missing. The parent handle needs
// kKeyCreateSubKey only if a level has to be made, and `created` reports true if at least one was.
Status create_key(Key parent, std::u16string_view sub_key, Access access, Key& result, bool* created) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    const Path wanted = concat(handle->path, sub_key);
    Path stored;
    bool made = false;
    Status status = handle->backend->transact(Call{Operation::Create, wanted}, [&](Node& root) {
        stored.clear();
        made = false;
        Node* node = find(root, handle->path, &stored);
        if (!node)
            return kKeyDeleted;
        // find() has already walked the parent's part of the path, so only the names added by
        // sub_key remain.
        for (std::size_t i = handle->path.size(); i < wanted.size(); ++i) {
            Node* next = child(*node, wanted[i]);
            if (!next) {
                if ((handle->access & kKeyCreateSubKey) == 0)
                    return kAccessDenied;
                // The limits apply only where a new key would be made; existing levels are walked
                // without this test.
                if (wanted[i].size() > kMaxKeyNameLength || wanted.size() > kMaxKeyDepth)
                    return kInvalidParameter;
                node->subkeys.push_back(Node{wanted[i], {}, {}});
                // Taken after push_back(), which may move the siblings to new storage. `node`
                // itself sits in its parent's list and stays valid.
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

// name_size goes in as the buffer's capacity in UTF-16 units, terminator included, and comes out
// as the length without it: the name Run needs 4 and returns 3. On kMoreData it is left unchanged,
// so the caller has to choose a larger size itself.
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
        // The index is a position in the current list, so deleting a subkey while enumerating
        // shifts the later ones down.
        if (index >= node->subkeys.size())
            return kNoMoreItems;
        const std::u16string& found = node->subkeys[index].name;
        if (found.size() + 1 > name_size)
            return kMoreData;
        std::copy(found.begin(), found.end(), name);
        name[found.size()] = u'\0';
        name_size = static_cast<std::uint32_t>(found.size());
        return kSuccess;
    });
}

// With null data only the type and the size in bytes are reported, which lets a caller size its
// buffer first. The tree may change between two calls, so the second can still return kMoreData.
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
        if (data) {
            // The type has been set by now and the needed size is passed back, but no data is
            // copied.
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
    // Null data is accepted with size 0 and stores an empty value.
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
        // An existing value takes the new type and data but keeps the spelling of its stored name,
        // even if the caller's differs in case.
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

// Removes the named key with everything below it. When sub_key is empty the handle's own key stays
// and only its subkeys and values are removed.
Status delete_tree(Key parent, std::u16string_view sub_key) {
    auto handle = resolve(parent);
    if (!handle)
        return kInvalidHandle;
    // All three rights are required, and only of the parent handle; the keys below carry no rights
    // of their own here.
    constexpr Access needed = kDelete | kKeyEnumerateSubKeys | kKeyQueryValue;
    if ((handle->access & needed) != needed)
        return kAccessDenied;
    const Path target = concat(handle->path, sub_key);
    return handle->backend->transact(Call{Operation::DeleteTree, target}, [&](Node& root) {
        Node* node = find(root, handle->path);
        if (!node)
            return kKeyDeleted;
        if (target.size() == handle->path.size()) {
            node->subkeys.clear();
            node->values.clear();
            return kSuccess;
        }
        // The target is longer than the handle's path at this point, so it has a last name to take
        // off. The key is erased from its parent's list, hence the lookup of the parent.
        Node* holder = find(root, Path(target.begin(), target.end() - 1));
        if (!holder)
            return kFileNotFound;
        auto it = std::find_if(holder->subkeys.begin(), holder->subkeys.end(),
                               [&](const Node& n) { return same_name(n.name, target.back()); });
        if (it == holder->subkeys.end())
            return kFileNotFound;
        holder->subkeys.erase(it);
        return kSuccess;
    });
}

// Closing kCurrentUser does nothing, as it has no table entry. Closing another handle twice gives
// kInvalidHandle the second time.
Status close_key(Key key) {
    if (key == kCurrentUser)
        return kSuccess;
    std::lock_guard lock(g_mutex);
    return g_handles.erase(key.value) ? kSuccess : kInvalidHandle;
}

// A zero key marks an empty guard. Clearing it after the close makes a repeated reset() harmless
// to other handles.
void KeyGuard::reset() {
    if (key_.value != 0)
        close_key(key_);
    key_ = Key{};
}

// Does not reject bad input: each ill-formed part becomes U+FFFD. The reserve suffices because no
// UTF-8 sequence yields more UTF-16 units than it has bytes.
std::u16string to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(utf8[k]); };
    while (i < utf8.size()) {
        const unsigned char b = byte(i);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        // The number of continuation bytes the lead byte calls for. 99 marks a byte that cannot
        // start a sequence, such as 0x80 or 0xC0; it is replaced on its own.
        std::size_t need = b < 0x80                   ? 0
                           : (b >= 0xC2 && b <= 0xDF) ? 1
                           : (b >= 0xE0 && b <= 0xEF) ? 2
                           : (b >= 0xF0 && b <= 0xF4) ? 3
                                                      : 99;
        if (need == 0) {
            cp = b;
        } else if (need != 99) {
            // The mask keeps the lead byte's payload: 5, 4 or 3 bits for 1, 2 or 3 continuation
            // bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
            char32_t value = b & (0x3F >> need);
            std::size_t k = 1;
            for (; k <= need && i + k < utf8.size(); ++k) {
                const unsigned char c = byte(i + k);
                // The allowed range of the second byte rules out overlong
                // forms, surrogates and values above U+10FFFF.
                unsigned char lo = 0x80, hi = 0xBF;
                if (k == 1 && b == 0xE0)
                    lo = 0xA0;
                if (k == 1 && b == 0xED)
                    hi = 0x9F;
                if (k == 1 && b == 0xF0)
                    lo = 0x90;
                if (k == 1 && b == 0xF4)
                    hi = 0x8F;
                if (c < lo || c > hi)
                    break;
                value = (value << 6) | (c & 0x3F);
            }
            // True only if no byte was refused and the text did not end early.
            if (k == need + 1) {
                cp = value;
                len = need + 1;
            } else {
                // The refused byte is not consumed, so it is decoded afresh: E2 82 41 gives one
                // U+FFFD and then the letter A.
                len = k;  // a maximal invalid prefix becomes one U+FFFD
            }
        }
        if (cp >= 0x10000) {
            // The reverse of the pairing in decode_utf16(): 0x1F600 leaves 0xF600, whose upper and
            // lower ten bits give D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

// An unpaired surrogate gives nullopt, and the part decoded before it is dropped.
std::optional<std::string> to_utf8(std::u16string_view utf16) {
    std::string out;
    if (!decode_utf16(utf16, out, true))
        return std::nullopt;
    return out;
}

std::string to_utf8_lossy(std::u16string_view utf16) {
    std::string out;
    decode_utf16(utf16, out, false);
    return out;
}

// Stores the text as UTF-16 with a terminator that counts towards the size: "A" becomes the four
// bytes 41 00 00 00.
Status set_string_value(Key key, std::u16string_view name, std::string_view utf8, ValueType type) {
    std::u16string wide = to_utf16(utf8);
    wide += u'\0';
    std::vector<std::uint8_t> bytes;
    bytes.reserve(wide.size() * 2);
    for (char16_t c : wide) {
        // Low byte first by shifting, so the stored order does not depend on the host's byte
        // order.
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return set_value(key, name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

// Stored low byte first: 0x12345678 becomes 78 56 34 12.
Status set_dword_value(Key key, std::u16string_view name, std::uint32_t value) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                   static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 24)};
    return set_value(key, name, kRegDword, bytes, 4);
}

std::vector<std::u16string> split_key_path(std::u16string_view key_path) {
    std::vector<std::u16string> out;
    std::size_t start = 0;
    while (start <= key_path.size()) {
        std::size_t end = key_path.find(u'\\', start);
        if (end == std::u16string_view::npos)
            end = key_path.size();
        if (end > start)
            out.emplace_back(key_path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// ---- Backend selection --------------------------------------------------

std::shared_ptr<Backend> current_backend() {
    {
        // The inner block releases the lock before host_file_backend() is called.
        std::lock_guard lock(g_mutex);
        if (g_override)
            return g_override;
    }
    return host_file_backend();
}

// Returns the previous override, or null if there was none, so a caller can put it back later.
// Passing null returns to the host file backend for keys opened from kCurrentUser afterwards.
std::shared_ptr<Backend> replace_backend(std::shared_ptr<Backend> backend) {
    std::lock_guard lock(g_mutex);
    return std::exchange(g_override, std::move(backend));
}

}  // namespace host::registry
