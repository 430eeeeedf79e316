/*
 * Turns messages from a window's page into answers. A message passes an origin check, is parsed,
 * and goes to a window drag, to a plugin command behind the permission function, or to the
 * program's own handler. Work on windows goes through the Backend. Events travel the other way, as
 * scripts run in the configured windows that are open on the program's origin. The setters just
 * store what they get, and setup, page scripts, serving and events read it later, so configure has
 * to come before windows are created or requests served.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <exception>
#include <future>
#include <type_traits>

#include "host/log.hpp"
#include "shell/web_rules.hpp"

namespace shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kWindowPrefix = "window|";

// The handle given to the setup hook and, inside each Invoke, to command handlers. It holds a
// plain pointer while handlers may keep the shared handle, so the Bridge has to outlive its last
// use.
class BridgeApp : public AppHandle {
  public:
    explicit BridgeApp(Bridge* bridge) : bridge_(bridge) {}
    // True means the event was posted, not that a page has received it: Bridge::emit returns
    // before the scripts run.
    bool emit(std::string_view event, std::string payload_json) override {
        bridge_->emit(std::string(event), std::move(payload_json));
        return true;
    }
    std::optional<std::string> pick_folder(std::string_view title) override {
        return bridge_->pick_folder(title);
    }
    bool set_window_title(std::string_view label, std::string_view title) override {
        return bridge_->set_window_title(label, title);
    }

  private:
    Bridge* bridge_;
};

// A missing key, a value of another type and args that are no object give the same empty result,
// so {"title": 5} counts as no title.
std::optional<std::string> string_arg(const Json& args, const char* key) {
    if (args.is_object())
        if (auto it = args.find(key); it != args.end() && it->is_string())
            return it->get<std::string>();
    return std::nullopt;
}

}  // namespace

// BridgeApp gets the address of a bridge still under construction, which works because its
// constructor just stores the pointer.
Bridge::Bridge(Backend& backend) : backend_(backend), app_(std::make_shared<BridgeApp>(this)) {}

void Bridge::plugin(Plugin plugin) {
    (plugin == Plugin::Opener ? opener_ : dialog_) = true;
}

// Appends without looking at the name, so a second value under the same name is kept beside the
// first. The shared_ptr carries the deleter of the real type, so the value is destroyed properly
// in spite of the void pointer.
void Bridge::manage(std::string name, std::shared_ptr<const void> value) {
    managed_.emplace_back(std::move(name), std::move(value));
}

void Bridge::setup(SetupHook hook) {
    setup_ = std::move(hook);
}

void Bridge::invoke_handler(Handler handler) {
    handler_ = std::move(handler);
}

void Bridge::configure(AppConfig config) {
    config_ = std::move(config);
}

void Bridge::run_setup() {
    if (!setup_)
        return;
    try {
        setup_(*app_);
    } catch (const std::exception& e) {
        host::log::error("setup hook failed: {}", e.what());
    }
}

// The bridge script comes first, so the extra scripts can use the interface it defines. The pieces
// are joined with no separator, so each has to be complete script text, including its last line
// end if it closes with a line comment.
std::string Bridge::page_script(std::string_view label) const {
    std::string script = web::bridge_script(label);
    for (const auto& extra : config_.page_scripts) script += extra;
    return script;
}

// Work for the window thread from any thread, waited for.
template <class F>
auto Bridge::on_window_thread(F fn) -> decltype(fn()) {
    // A task posted from the window thread could not run while that same thread waits in
    // future.get(), so here the function is called directly.
    if (backend_.on_window_thread())
        return fn();
    using T = decltype(fn());
    // The posted task must be copyable to fit in a std::function, and a promise can only be moved,
    // hence the shared pointer.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    backend_.post([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        } catch (...) {
            // The exception travels through the promise and is thrown again by get() in the
            // waiting thread, instead of ending in the window thread's task runner.
            promise->set_exception(std::current_exception());
        }
    });
    return future.get();
}

// The Reply takes the responder before any check, so a path that leaves without answering, even by
// an exception, still gets an error answer from the Reply's destructor.
void Bridge::on_message(std::string_view label, std::string_view text, std::shared_ptr<Responder> responder) {
    Reply reply(std::move(responder));
    // Only the program's own pages reach the native side.
    if (!web::is_own_origin(backend_.page_address(label))) {
        reply.error("calls are accepted only from the program's own pages");
        return;
    }
    auto message = web::parse_page_message(text);
    if (!message) {
        reply.error("malformed call");
        return;
    }
    // A drag is answered with null whether or not the backend really began a move.
    if (message->kind == web::PageMessage::Kind::Drag) {
        backend_.start_drag(label);
        reply.ok(nullptr);
        return;
    }
    if (message->command.starts_with(kPluginPrefix)) {
        // With no permission function configured, plugin commands are refused altogether.
        const bool allowed =
            config_.permissions && config_.permissions(message->command, label, std::string(web::kOrigin));
        if (!allowed) {
            reply.error(web::not_allowed_text(message->command));
            return;
        }
        // A byte payload leaves this pointer null. The plugin then sees a null Json, in which
        // string_arg finds no argument, rather than a variant of the wrong kind.
        const Json* args = std::get_if<Json>(&message->args);
        static const Json kNone;
        // If the plugin had already answered before it threw, the error sent from the handler
        // below is dropped by Reply::claim.
        try {
            run_plugin(label, message->command, args ? *args : kNone, reply);
        } catch (const std::exception& e) {
            reply.error(e.what());
        }
        return;
    }
    if (!handler_) {
        reply.error(not_found_text(message->command));
        return;
    }
    // From here the Invoke owns the reply, so the local one is empty and its destructor does
    // nothing.
    Invoke invoke{std::move(message->command), std::move(message->args), std::move(reply), app_};
    // No answer is sent from the catch block: unwinding destroys the Invoke, and a Reply still
    // unanswered in it rejects the call by itself.
    try {
        deliver(handler_, std::move(invoke));
    } catch (const std::exception& e) {
        host::log::error("command handler failed: {}", e.what());
    }
}

// Acts on the caller's own window unless args carry a "label". Branches that answer for themselves
// return; the others fall through to the single null answer at the end, so a new branch must do
// one or the other.
void Bridge::run_window_command(std::string_view caller, const std::string& command, std::string_view op,
                                const Json& args, Reply& reply) {
    std::string target(caller);
    if (auto label = string_arg(args, "label")) {
        if (!backend_.is_open(*label)) {
            reply.error(fmt::format("window not found: {}", *label));
            return;
        }
        target = *label;
    }
    // A named label has passed the check above; this one catches a caller whose own window has
    // closed.
    if (!backend_.is_open(target)) {
        reply.error("the window is closed");
        return;
    }
    if (op == "show") {
        backend_.show(target);
    } else if (op == "hide") {
        backend_.hide(target);
    } else if (op == "minimize") {
        backend_.minimize(target);
    } else if (op == "close") {
        // Closing the last window may end the process: answer first.
        reply.ok(nullptr);
        backend_.close(target);
        return;
    } else if (op == "set_closable") {
        // An object without "value" means closable. A "value" that is no boolean makes args.value
        // throw, which on_message turns into an error answer.
        backend_.set_closable(target, args.is_object() && args.value("value", true));
    } else if (op == "internal_toggle_maximize") {
        backend_.toggle_maximize(target);
    } else if (op == "title" || op == "is_visible" || op == "is_decorated" || op == "is_resizable" ||
               op == "scale_factor" || op == "inner_size") {
        const auto facts = backend_.facts(target);
        if (!facts) {
            reply.error("the window is closed");
            return;
        }
        // Sizes are scaled from logical to device pixels: a window of 800 by 600 with a scale
        // factor of 2 is answered as width 1600 and height 1200.
        if (op == "title")
            reply.ok(facts->title);
        else if (op == "is_visible")
            reply.ok(facts->visible);
        else if (op == "is_decorated")
            reply.ok(facts->decorated);
        else if (op == "is_resizable")
            reply.ok(facts->resizable);
        else if (op == "scale_factor")
            reply.ok(facts->scale_factor);
        else
            reply.ok(Json{{"width", facts->width * facts->scale_factor},
                          {"height", facts->height * facts->scale_factor}});
        return;
    } else {
        reply.error(not_found_text(command));
        return;
    }
    reply.ok(nullptr);
}

// The prefix is cut off in two steps: "plugin:window|show" becomes "window|show" here and "show"
// for run_window_command. A command of a plugin that was not enabled fails its condition and ends
// at the same "not found" answer as an unknown one.
void Bridge::run_plugin(std::string_view caller, const std::string& command, const Json& args, Reply& reply) {
    const std::string_view name = std::string_view(command).substr(kPluginPrefix.size());
    if (name.starts_with(kWindowPrefix)) {
        run_window_command(caller, command, name.substr(kWindowPrefix.size()), args, reply);
        return;
    }
    if (name == "event|listen") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
            !args.contains("handler") || !args["handler"].is_number_integer()) {
            reply.error("invalid args for command plugin:event|listen");
            return;
        }
        // No listener is recorded on this side. The page gets its handler number back, and
        // emit_now leaves the choice of listeners to the script it runs in the page.
        reply.ok(args["handler"]);
        return;
    }
    if (name == "event|unlisten") {
        reply.ok(nullptr);
        return;
    }
    if (name == "event|emit" || name == "event|emit_to") {
        auto event = string_arg(args, "event");
        if (!event) {
            reply.error("invalid args for command " + command);
            return;
        }
        // string_arg found the event, so args is an object and may be searched for the payload.
        // The contains check is needed because operator[] on a const Json must not be given a
        // missing key. No payload is sent as null.
        const Json payload = args.contains("payload") ? args["payload"] : Json();
        // Runs at once instead of through post, so the event scripts are handed to the windows
        // before the call is answered.
        emit_now(*event, to_json_text(payload));
        reply.ok(nullptr);
        return;
    }
    if (name == "shell|open" && opener_) {
        auto address = string_arg(args, "path");
        if (!address || !web::is_opener_address(*address)) {
            reply.error("only web, mail and telephone addresses can be opened");
            return;
        }
        if (const auto failure = backend_.open_address(*address)) {
            reply.error(*failure);
            return;
        }
        reply.ok(nullptr);
        return;
    }
    if (name == "dialog|open" && dialog_) {
        const bool folder = args.is_object() && args.value("directory", false);
        auto chosen = backend_.pick(string_arg(args, "title").value_or(""), folder);
        // A cancelled dialog is answered with null, not with an error.
        reply.ok(chosen ? Json(*chosen) : Json());
        return;
    }
    // "message" has just an OK button and is answered with null; "confirm" and "ask" add a cancel
    // button and are answered with true or false.
    if ((name == "dialog|message" || name == "dialog|confirm" || name == "dialog|ask") && dialog_) {
        const bool message = name == "dialog|message";
        const bool confirmed =
            backend_.message_box(caller, string_arg(args, "message").value_or(""), !message);
        if (message)
            reply.ok(nullptr);
        else
            reply.ok(confirmed);
        return;
    }
    reply.error(not_found_text(command));
}

// Nothing is returned for a foreign address, for an unknown asset and for an asset source that
// throws; the last is also logged.
std::optional<Bridge::Response> Bridge::serve(std::string_view address, std::string_view path) const {
    if (!web::is_own_origin(address))
        return std::nullopt;
    std::optional<Asset> asset;
    try {
        asset = web::find_asset(config_.assets, path);
    } catch (const std::exception& e) {
        host::log::error("serving {} failed: {}", address, e.what());
    }
    if (!asset)
        return std::nullopt;
    Response response{std::move(*asset), {}};
    // Read from the response because the local asset was moved from one line earlier.
    response.headers.emplace_back("Content-Type", response.asset.content_type);
    if (!config_.content_security_policy.empty())
        response.headers.emplace_back("Content-Security-Policy", config_.content_security_policy);
    return response;
}

bool Bridge::may_load(std::string_view address) const {
    if (web::is_own_origin(address) || address == "about:blank")
        return true;
    host::log::warn("refused to load {} in the window", address);
    return false;
}

// No window is created: the address goes to the system's opener or nowhere. The user gesture is
// required so that a script cannot start other programs by itself.
void Bridge::open_new_window(std::string_view address, bool user_gesture) {
    if (!user_gesture || !web::is_opener_address(address))
        return;
    if (const auto failure = backend_.open_address(address))
        host::log::warn("opening {} failed: {}", address, *failure);
}

void Bridge::emit_now(const std::string& event, const std::string& payload_json) {
    const std::string script = web::event_script(event, payload_json);
    for (const auto& window : config_.windows) {
        // A window whose page is not at the program's origin gets no events, even while it is
        // open.
        if (!backend_.is_open(window.label) || !web::is_own_origin(backend_.page_address(window.label)))
            continue;
        backend_.run_script(window.label, script);
    }
}

// Posted even from the window thread, so emit does not wait and the pages get the event after the
// current task.
void Bridge::emit(std::string event, std::string payload_json) {
    backend_.post(
        [this, event = std::move(event), payload = std::move(payload_json)] { emit_now(event, payload); });
}

// Blocks the calling thread until the user closes the dialog.
std::optional<std::string> Bridge::pick_folder(std::string_view title) {
    return on_window_thread([this, title = std::string(title)] { return backend_.pick(title, true); });
}

bool Bridge::set_window_title(std::string_view label, std::string_view title) {
    return on_window_thread([this, label = std::string(label), title = std::string(title)] {
        return backend_.set_title(label, title);
    });
}

}  // namespace shell
