#include "host/memory_registry.hpp"

#include <utility>

#include "host/text.hpp"

namespace host::registry {
namespace {

// Windows compares registry names by upper-casing each UTF-16 unit.
std::u16string fold_name(std::u16string_view name) {
    std::u16string out(name);
    for (auto& c : out) {
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<char16_t>(text::simple_upper(c));
    }
    return out;
}

std::u16string fold_path(const std::vector<std::u16string>& key_path) {
    std::u16string out;
    for (const auto& name : key_path) {
        if (!out.empty())
            out += u'\\';
        out += fold_name(name);
    }
    return out;
}

}  // namespace

Status MemoryBackend::transact(const Call& call, const std::function<Status(Node& root)>& f) {
    if (Status status = fault(call); status != kSuccess)
        return status;
    std::lock_guard lock(mutex_);
    if (!call.writes())
        return f(root_);
    Node copy = root_;
    Status status = f(copy);
    if (status == kSuccess)
        root_ = std::move(copy);
    return status;
}

Status MemoryBackend::fault(const Call& call) const {
    std::lock_guard lock(mutex_);
    const std::u16string key = fold_path(call.key_path);
    for (const auto& f : faults_) {
        if (f.op != call.op || f.key != key)
            continue;
        if (f.index && *f.index != call.index)
            continue;
        if (f.value && *f.value != fold_name(call.value_name))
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

Status MemoryBackend::edit(const std::function<Status(Node& root)>& f) {
    std::lock_guard lock(mutex_);
    Node copy = root_;
    Status status = f(copy);
    if (status == kSuccess)
        root_ = std::move(copy);
    return status;
}

Node MemoryBackend::snapshot() const {
    std::lock_guard lock(mutex_);
    return root_;
}

ScopedBackend::ScopedBackend(std::shared_ptr<Backend> backend)
    : saved_(replace_backend(std::move(backend))) {}

ScopedBackend::~ScopedBackend() {
    replace_backend(std::move(saved_));
}

}  // namespace host::registry
