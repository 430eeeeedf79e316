#pragma once
// The current user's registry, shaped after the Win32 calls (RegOpenKeyExW,
// RegCreateKeyExW, RegEnumKeyExW, RegQueryValueExW, RegSetValueExW,
// RegDeleteValueW, RegDeleteTreeW, RegCloseKey): names are UTF-16, value data
// are raw bytes (UTF-16LE for the string types), and every call answers a
// Win32 status code instead of throwing, so callers keep the Windows rules
// for enumeration, buffer sizes and decoding.
//
// Key and value names compare case-insensitively (per UTF-16 unit, upper-case
// mapping, as Windows does) and keep the case they were created with.
//
// On Linux the hive is one JSON file in the host prefix
// ($TOVRANE_HOST_ROOT/user-registry.json), read and replaced atomically under
// a lock file, so that separate processes see each other's changes. Tests can
// put another backend in its place (replace_backend).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::registry {

// Win32 status codes (LSTATUS).
using Status = std::int32_t;
inline constexpr Status kSuccess = 0;
inline constexpr Status kFileNotFound = 2;
inline constexpr Status kAccessDenied = 5;
inline constexpr Status kInvalidHandle = 6;
inline constexpr Status kInvalidParameter = 87;
inline constexpr Status kMoreData = 234;
inline constexpr Status kNoMoreItems = 259;
inline constexpr Status kBadDb = 1009;
inline constexpr Status kCantRead = 1012;
inline constexpr Status kCantWrite = 1013;
inline constexpr Status kKeyDeleted = 1018;

// "<system message> (os error N)" with the Windows message of the code.
std::string status_text(Status status);

// Value types (REG_*).
using ValueType = std::uint32_t;
inline constexpr ValueType kRegNone = 0;
inline constexpr ValueType kRegSz = 1;
inline constexpr ValueType kRegExpandSz = 2;
inline constexpr ValueType kRegBinary = 3;
inline constexpr ValueType kRegDword = 4;
inline constexpr ValueType kRegDwordBigEndian = 5;
inline constexpr ValueType kRegLink = 6;
inline constexpr ValueType kRegMultiSz = 7;
inline constexpr ValueType kRegQword = 11;

// Access rights (REGSAM).
using Access = std::uint32_t;
inline constexpr Access kKeyQueryValue = 0x0001;
inline constexpr Access kKeySetValue = 0x0002;
inline constexpr Access kKeyCreateSubKey = 0x0004;
inline constexpr Access kKeyEnumerateSubKeys = 0x0008;
inline constexpr Access kKeyNotify = 0x0010;
inline constexpr Access kDelete = 0x00010000;
inline constexpr Access kReadControl = 0x00020000;
inline constexpr Access kKeyRead =
    kReadControl | kKeyQueryValue | kKeyEnumerateSubKeys | kKeyNotify;               // 0x20019
inline constexpr Access kKeyWrite = kReadControl | kKeySetValue | kKeyCreateSubKey;  // 0x20006
inline constexpr Access kKeyAllAccess = 0xF003F;

// A key handle (HKEY). The predefined kCurrentUser needs no opening or closing.
struct Key {
    std::uint64_t value = 0;
    friend bool operator==(Key, Key) = default;
};
inline constexpr Key kCurrentUser{0x80000001};

// RegOpenKeyExW: opens `sub_key` (names separated by "\"; empty opens the
// key itself again) below `parent`. kFileNotFound when it does not exist.
Status open_key(Key parent, std::u16string_view sub_key, Access access, Key& result);

// The limits Windows sets: a new key name holds at most 255 UTF-16 units and
// a key lies at most 512 levels below the hive's root; a value name holds at
// most 16,383 units. Creating beyond them answers kInvalidParameter. A hive
// file nested deeper than any write can make is kBadDb.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// RegCreateKeyExW: opens the key, creating it and any missing parent first.
// `created` (optional) tells whether the key is new.
Status create_key(Key parent, std::u16string_view sub_key, Access access, Key& result,
                  bool* created = nullptr);

// RegEnumKeyExW: the name of the subkey at `index`. `name_size` is the size
// of `name` in UTF-16 units on entry and the name's length (without the
// terminating NUL) on success. kMoreData when the name and its NUL do not fit,
// kNoMoreItems past the last subkey.
Status enum_key(Key key, std::uint32_t index, char16_t* name, std::uint32_t& name_size);

// RegQueryValueExW: the type, the data and the data's size in bytes. With
// `data` null only the type and size are answered; when `*data_size` is too
// small the answer is kMoreData with the size needed in `*data_size`.
// kFileNotFound when there is no such value. Any pointer may be null.
Status query_value(Key key, std::u16string_view name, ValueType* type, std::uint8_t* data,
                   std::uint32_t* data_size);

// RegSetValueExW: creates or replaces the value with these raw bytes.
Status set_value(Key key, std::u16string_view name, ValueType type, const std::uint8_t* data,
                 std::uint32_t size);

// RegDeleteValueW.
Status delete_value(Key key, std::u16string_view name);

// RegDeleteTreeW: deletes `sub_key` with all its subkeys and values; with an
// empty `sub_key`, deletes the key's subkeys and values but keeps the key.
Status delete_tree(Key parent, std::u16string_view sub_key);

// RegCloseKey.
Status close_key(Key key);

// Closes its key when it goes out of scope.
class KeyGuard {
  public:
    KeyGuard() = default;
    explicit KeyGuard(Key key) : key_(key) {}
    ~KeyGuard() { reset(); }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;
    Key get() const { return key_; }
    // For the result argument of open_key / create_key.
    Key& out() {
        reset();
        return key_;
    }
    void reset();

  private:
    Key key_{};
};

// UTF-16 helpers for the W calls.
std::u16string to_utf16(std::string_view utf8);                 // invalid UTF-8 becomes U+FFFD
std::optional<std::string> to_utf8(std::u16string_view utf16);  // none for an unpaired surrogate
std::string to_utf8_lossy(std::u16string_view utf16);           // unpaired surrogates become U+FFFD

// Convenience writers: a string value as UTF-16LE with its terminating NUL, a
// DWORD as four little-endian bytes.
Status set_string_value(Key key, std::u16string_view name, std::string_view utf8, ValueType type = kRegSz);
Status set_dword_value(Key key, std::u16string_view name, std::uint32_t value);

// ---- Backends ----------------------------------------------------------

struct Value {
    std::u16string name;
    ValueType type = kRegNone;
    std::vector<std::uint8_t> data;
};

// One key with its subkeys and values, in creation order (the enumeration
// order).
struct Node {
    std::u16string name;
    std::vector<Node> subkeys;
    std::vector<Value> values;
};

// The registry call a transaction serves.
enum class Operation { Open, Create, EnumKey, QueryValue, SetValue, DeleteValue, DeleteTree };

struct Call {
    Operation op;
    // The key the call names: names below the root (for Open, Create and
    // DeleteTree the key opened, created or deleted).
    const std::vector<std::u16string>& key_path;
    std::uint32_t index = 0;           // EnumKey: the enumeration index
    std::u16string_view value_name{};  // QueryValue, SetValue, DeleteValue
    // Create, SetValue, DeleteValue and DeleteTree change the hive.
    bool writes() const noexcept {
        return op == Operation::Create || op == Operation::SetValue || op == Operation::DeleteValue ||
               op == Operation::DeleteTree;
    }
};

// Where the current user's hive lives. transact() runs `f` on the whole hive
// for `call`; when the call writes, the hive is kept when `f` answers
// kSuccess and discarded otherwise. Its answer is that of `f`, or the
// backend's own failure.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual Status transact(const Call& call, const std::function<Status(Node& root)>& f) = 0;
};

// The hive the platform keeps (on Linux the JSON file of the current host
// prefix, located afresh at every call).
std::shared_ptr<Backend> host_file_backend();

// The backend in use: the one put in place by replace_backend, else the host
// file backend.
std::shared_ptr<Backend> current_backend();

// Puts `backend` in place of the current one (process-wide; null: back to the
// host file backend) and answers the one it replaces. Handles keep the
// backend they were opened on.
std::shared_ptr<Backend> replace_backend(std::shared_ptr<Backend> backend);

// The names of a key path, split at "\" (empty names skipped).
std::vector<std::u16string> split_key_path(std::u16string_view key_path);

}  // namespace host::registry
