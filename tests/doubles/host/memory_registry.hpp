#pragma once
// Test doubles of the registry: an in-memory hive with fault injection and a
// scoped switch of the backend. Test programs get them through
// "host/registry.hpp"; the product never links them.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/registry.hpp"

namespace host::registry {

// An in-memory hive for tests, with fault injection. Key paths given to the
// injectors are names separated by "\" below HKEY_CURRENT_USER, matched
// case-insensitively.
class MemoryBackend : public Backend {
  public:
    // Answers the status of a fault injected for the call, else runs it.
    Status transact(const Call& call, const std::function<Status(Node& root)>& f) override;

    // Every `op` on the key answers `status`.
    void fail(Operation op, std::u16string_view key_path, Status status);
    // The enumeration of the key's subkeys answers `status` at `index`.
    void fail_enum_at(std::u16string_view key_path, std::uint32_t index, Status status);
    // Queries of the value `value_name` of the key answer `status`.
    void fail_query(std::u16string_view key_path, std::u16string_view value_name, Status status);

    // Changes the hive directly, as no registry call could (a key beyond
    // Windows' limits, as a damaged or foreign hive may hold).
    Status edit(const std::function<Status(Node& root)>& f);

    // A copy of the hive, for checks.
    Node snapshot() const;

  private:
    struct Fault {
        Operation op;
        std::u16string key;  // folded path
        std::optional<std::uint32_t> index;
        std::optional<std::u16string> value;  // folded name
        Status status;
    };
    Status fault(const Call& call) const;

    mutable std::mutex mutex_;
    Node root_;
    std::vector<Fault> faults_;
};

// Puts `backend` in place of the current one for the guard's lifetime
// (process-wide). Handles keep the backend they were opened on.
class ScopedBackend {
  public:
    explicit ScopedBackend(std::shared_ptr<Backend> backend);
    ~ScopedBackend();
    ScopedBackend(const ScopedBackend&) = delete;
    ScopedBackend& operator=(const ScopedBackend&) = delete;

  private:
    std::shared_ptr<Backend> saved_;
};

}  // namespace host::registry
