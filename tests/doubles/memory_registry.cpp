/*
 * Keeps a registry as a tree of nodes in memory and lets tests plant failures in it. Work on the
 * tree goes through transact, while fault tells whether a planted failure matches an operation.
 * One mutex guards the tree and the list of faults.
 */
#include "host/memory_registry.hpp"

#include <utility>

#include "host/text.hpp"

namespace host::registry {
namespace {

// Windows compares registry names by upper-casing each UTF-16 unit.
std::u16string fold_name(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out) {
        // Surrogates stay as they are, because half a pair is no character with a case of its own.
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<char16_t>(text::simple_upper(c));
    }
    return out;
}

std::u16string fold_path(const std::vector<std::u16string>& key_path) {
    std::u16string out;
    for (const auto& name : key_path) {
        // The separator goes between names only, so {a, b} folds to A\B and an empty path to an
        // empty string.
        if (!out.empty())
            out += u'\\';
        out += fold_name(name);
    }
    return out;
}

}  // namespace

Status MemoryBackend::transact(bool write, const std::function<Status(Node& root)>& f) {
    std::lock_guard lock(mutex_);
    if (!write)
        return f(root_);
    // A write works on a copy, so a failing status or an exception leaves the tree unchanged. The
    // lock is held while f runs, so f must not call back into this backend.
    Node copy = root_;
    Status status = f(copy);
    if (status == kSuccess)
        root_ = std::move(copy);
    return status;
}

Status MemoryBackend::fault(Operation op, const std::vector<std::u16string>& key_path, std::uint32_t index,
                            std::u16string_view value_name) {
    std::lock_guard lock(mutex_);
    const std::u16string key = fold_path(key_path);
    // The first match in planting order wins: a fault without index or value hides a narrower one
    // planted later for the same operation and key.
    for (const auto& f : faults_) {
        if (f.op != op || f.key != key)
            continue;
        if (f.index && *f.index != index)
            continue;
        if (f.value && *f.value != fold_name(value_name))
            continue;
        return f.status;
    }
    return kSuccess;
}

void MemoryBackend::fail(Operation op, std::u16string_view key_path, Status status) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{op, fold_path(split_key_path(key_path)), std::nullopt, std::nullopt, status});
}

void MemoryBackend::fail_enum_at(std::u16string_view key_path, std::uint32_t index, Status status) {
    std::lock_guard lock(mutex_);
    faults_.push_back(
        Fault{Operation::EnumKey, fold_path(split_key_path(key_path)), index, std::nullopt, status});
}

void MemoryBackend::fail_query(std::u16string_view key_path, std::u16string_view value_name, Status status) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{Operation::QueryValue, fold_path(split_key_path(key_path)), std::nullopt,
                            fold_name(value_name), status});
}

Node MemoryBackend::snapshot() const {
    std::lock_guard lock(mutex_);
    return root_;
}

ScopedBackend::ScopedBackend(std::shared_ptr<Backend> backend)
    : saved_(replace_backend(std::move(backend))) {}

// Nested guards must end in reverse order, since each puts back the backend it replaced.
ScopedBackend::~ScopedBackend() {
    replace_backend(std::move(saved_));
}

}  // namespace host::registry
