#pragma once
// The command bridge between the page and the native side: one call from the
// page arrives as an Invoke (name, arguments, a reply that is answered exactly
// once, the application handle). The shell knows nothing of the commands
// themselves; a handler registered with it decides which names it serves.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace shell {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of
// failing, so an answer can always be written.
std::string to_json_text(const Json& value);

// The page side of one call: where its answer goes.
class Responder {
  public:
    virtual ~Responder() = default;
    // The success value as compact JSON text.
    virtual void resolve(std::string json_text) = 0;
    // The rejection value as compact JSON text (the error text as a JSON string).
    virtual void reject(std::string json_text) = 0;
};

// Sends exactly one answer: the first ok() or error() goes to the page, later
// ones are dropped. A reply dropped without an answer rejects the call, so the
// page never waits for an answer that will not come.
class Reply {
  public:
    explicit Reply(std::shared_ptr<Responder> responder);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void ok(const Json& value);
    // A success value that is already compact JSON text.
    void ok_text(std::string json_text);
    void error(std::string_view text);
    bool answered() const noexcept;

  private:
    bool claim() noexcept;

    std::shared_ptr<Responder> responder_;
    std::unique_ptr<std::atomic<bool>> answered_;
};

// The running application as commands and background tasks see it.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends an application-wide event to every page. False when the shell
    // could not send it.
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
    // Opens the folder picker under `title` and blocks until it closes: the
    // chosen folder (a Windows path), or nothing when it was cancelled.
    virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
    // Retitles the window with this label. False when there is no such window
    // or the title could not be set.
    virtual bool set_window_title(std::string_view label, std::string_view title) = 0;
};

// An argument that cannot be decoded. what() is the text the call is rejected with.
class ArgError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Invoke {
    std::string command;
    // A JSON value (null when the page sent no arguments) or a raw byte payload.
    std::variant<Json, Bytes> args;
    Reply reply;
    std::shared_ptr<AppHandle> app;

    // Decodes one argument by key. Supported: std::string, bool,
    // std::vector<std::string>, and std::optional of those. A required key
    // must be present with exactly its JSON type (null is a wrong type);
    // for std::optional an absent key, null or arguments that are not an
    // object count as not given. A byte payload fails every key. Throws ArgError.
    template <class T>
    T arg(std::string_view key) const;
};

// A command handler: true when it took the call (and is now responsible for
// answering it), false when the name is not one of its commands, in which
// case the invoke is left untouched.
using Handler = std::function<bool(Invoke&)>;

// "Command {} not found"
std::string not_found_text(std::string_view command);

// Delivers one call the way the shell does: to the handler, and when the
// handler does not know the name, rejects it with the not-found text.
void deliver(const Handler& handler, Invoke invoke);

namespace detail {
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string type_text(std::string_view command, std::string_view key, const Json& found,
                      std::string_view expected);
[[noreturn]] void throw_arg(std::string text);
const Json* find_key(const Invoke& invoke, std::string_view key, bool optional);

template <class T>
struct Decode;
template <>
struct Decode<std::string> {
    static std::string get(const Invoke& in, std::string_view key, const Json& v) {
        if (!v.is_string())
            throw_arg(type_text(in.command, key, v, "a string"));
        return v.get<std::string>();
    }
};
template <>
struct Decode<bool> {
    static bool get(const Invoke& in, std::string_view key, const Json& v) {
        if (!v.is_boolean())
            throw_arg(type_text(in.command, key, v, "a boolean"));
        return v.get<bool>();
    }
};
template <>
struct Decode<std::vector<std::string>> {
    static std::vector<std::string> get(const Invoke& in, std::string_view key, const Json& v) {
        if (!v.is_array())
            throw_arg(type_text(in.command, key, v, "a sequence"));
        std::vector<std::string> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            if (!item.is_string())
                throw_arg(type_text(in.command, key, item, "a string"));
            out.push_back(item.get<std::string>());
        }
        return out;
    }
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Inner = T;
};
}  // namespace detail

template <class T>
T Invoke::arg(std::string_view key) const {
    if constexpr (detail::IsOptional<T>::value) {
        const Json* v = detail::find_key(*this, key, true);
        if (!v || v->is_null())
            return std::nullopt;
        return detail::Decode<typename detail::IsOptional<T>::Inner>::get(*this, key, *v);
    } else {
        return detail::Decode<T>::get(*this, key, *detail::find_key(*this, key, false));
    }
}

}  // namespace shell
