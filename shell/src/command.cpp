/*
 * Gives each command call a single answer and words the errors for bad arguments. A Reply carries
 * a flag that the first of ok, ok_text and error claims; later answers are dropped, and a Reply
 * destroyed unclaimed rejects the call. The functions in detail look up an argument and throw
 * ArgError with a text that names the command and the key.
 */
#include "shell/command.hpp"

#include <fmt/format.h>

#include <utility>

#include "host/json_text.hpp"
#include "host/log.hpp"

namespace shell {

std::string to_json_text(const Json& value) {
    // Invalid UTF-8 in a string becomes the replacement character; the library's default would
    // throw here, and the answer would be lost.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Reply::Reply(std::shared_ptr<Responder> responder)
    : responder_(std::move(responder)), answered_(std::make_unique<std::atomic<bool>>(false)) {}

// Moving empties both pointers, which is how claim and the destructor know that a moved-from Reply
// has nothing to answer. The flag lives on the heap because an atomic cannot be moved.
Reply::Reply(Reply&& other) noexcept
    : responder_(std::move(other.responder_)), answered_(std::move(other.answered_)) {}

Reply::~Reply() {
    if (!responder_ || !answered_ || answered_->load())
        return;
    try {
        error("the command ended without an answer");
    } catch (...) {
        // A destructor must not throw; the page side is gone anyway.
    }
}

bool Reply::claim() noexcept {
    if (!responder_ || !answered_)
        return false;
    bool expected = false;
    // The exchange is atomic, so when two threads answer at once exactly one gets true.
    if (answered_->compare_exchange_strong(expected, true))
        return true;
    host::log::debug("a second answer to one command call was dropped");
    return false;
}

void Reply::ok(const Json& value) {
    if (claim())
        responder_->resolve(to_json_text(value));
}

void Reply::ok_text(std::string json_text) {
    if (claim())
        responder_->resolve(std::move(json_text));
}

void Reply::error(std::string_view text) {
    if (claim())
        responder_->reject(to_json_text(Json(std::string(text))));
}

bool Reply::answered() const noexcept {
    return answered_ && answered_->load();
}

std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

// A handler returns false for a command it does not know. If it has already answered or moved the
// reply away, this error has no effect.
void deliver(const Handler& handler, Invoke invoke) {
    if (!handler(invoke))
        invoke.reply.error(not_found_text(invoke.command));
}

namespace detail {
namespace {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
    // For key "path" of command "save" a missing key reads: invalid args `path` for command
    // `save`: command save missing required key path.
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string describe(const Json& v) {
    return host::json_text::describe(v, to_json_text);
}

}  // namespace

std::string missing_key_text(std::string_view command, std::string_view key) {
    return invalid_args(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return invalid_args(
        command, key,
        fmt::format("command {} expected a value for key {} but the call carried a byte payload", command,
                    key));
}

std::string type_text(std::string_view command, std::string_view key, const Json& found,
                      std::string_view expected) {
    return invalid_args(command, key,
                        fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

void throw_arg(std::string text) {
    throw ArgError(std::move(text));
}

// The result points into invoke.args, so it is valid only while the Invoke lives unchanged. A key
// present with the value null gives a pointer to that null, not nullptr. Args that are no object
// count as lacking the key.
const Json* find_key(const Invoke& invoke, std::string_view key, bool optional) {
    const Json* args = std::get_if<Json>(&invoke.args);
    // A byte payload is refused even for an optional key: it is not an
    // absent argument but a call of the wrong shape.
    if (!args)
        throw_arg(bytes_payload_text(invoke.command, key));
    if (args->is_object()) {
        auto it = args->find(key);
        if (it != args->end())
            return &*it;
    }
    if (optional)
        return nullptr;
    throw_arg(missing_key_text(invoke.command, key));
}

}  // namespace detail
}  // namespace shell
