// The shell on GTK 3 and WebKitGTK 4.1: one GtkWindow with one web view per
// configured window, the program's origin served from the asset source
// through a custom URI scheme, the bridge script injected for that origin
// only, and every call from the page checked and delivered.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "host/log.hpp"
#include "host/native.hpp"
#include "host/text.hpp"
#include "shell/app.hpp"
#include "shell/platform_log.hpp"
#include "shell/web_rules.hpp"

namespace shell {
namespace {

// Work handed to the GTK main thread from any thread.
void post_main(std::function<void()> fn) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception& e) {
                host::log::error("window task failed: {}", e.what());
            } catch (...) {
                host::log::error("window task failed: unknown exception");
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string take_string(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Ends the process at once: closing the window ends the program even while
// background tasks run, and nothing of theirs must run on after the window.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    ::_exit(code);
}

struct Press {
    bool down = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

struct Window {
    WindowSettings settings;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    Press press;
    guint fallback_timer = 0;
    bool loaded = false;
};

class GtkShell;

class GtkAppHandle : public AppHandle {
  public:
    explicit GtkAppHandle(GtkShell* shell) : shell_(shell) {}
    bool emit(std::string_view event, std::string payload_json) override;
    std::optional<std::string> pick_folder(std::string_view title) override;
    bool set_window_title(std::string_view label, std::string_view title) override;

  private:
    GtkShell* shell_;
};

// The page's side of one call: answers go back through the script message
// reply, always on the main thread.
class ScriptReply : public Responder {
  public:
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ScriptReply() override {
        auto* reply = reply_;
        auto* context = context_;
        post_main([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    void resolve(std::string json_text) override { send(web::answer_text(true, json_text)); }
    void reject(std::string json_text) override { send(web::answer_text(false, json_text)); }

  private:
    void send(std::string text) {
        auto* reply = webkit_script_message_reply_ref(reply_);
        auto* context = JSC_CONTEXT(g_object_ref(context_));
        post_main([reply, context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

// The page's own menus and dialogs only: no native context menu, and alert,
// confirm and prompt show nothing.
// Hands an address the page may open to the system's opener; the failure's
// text, or nothing once it is on its way.
std::optional<std::string> open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
        return std::nullopt;
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;
}
gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer window) {
    static_cast<Window*>(window)->press = Press{true, e->button, e->x_root, e->y_root, e->time};
    return FALSE;
}
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer window) {
    static_cast<Window*>(window)->press.down = false;
    return FALSE;
}
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);

class GtkShell : public Builder {
  public:
    void plugin(Plugin plugin) override { (plugin == Plugin::Opener ? opener_ : dialog_) = true; }
    void manage(std::string name, std::shared_ptr<const void> value) override {
        managed_.emplace_back(std::move(name), std::move(value));
    }
    void setup(SetupHook hook) override { setup_ = std::move(hook); }
    void invoke_handler(Handler handler) override { handler_ = std::move(handler); }
    int run(AppConfig config) override;

    // AppHandle operations, from any thread.
    bool emit(std::string_view event, std::string payload_json);
    std::optional<std::string> pick_folder(std::string_view title);
    bool set_window_title(std::string_view label, std::string_view title);

  private:
    template <class F>
    auto on_main(F fn) -> decltype(fn()) {
        if (std::this_thread::get_id() == main_thread_)
            return fn();
        using T = decltype(fn());
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post_main([promise, fn = std::move(fn)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    fn();
                    promise->set_value();
                } else {
                    promise->set_value(fn());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    void create_window(const WindowSettings& settings);
    Window* find_window(std::string_view label);
    void show_window(Window& w);
    void emit_on_main(const std::string& event, const std::string& payload);
    std::optional<std::string> run_picker(const std::string& title, bool folder);

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer window);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer window);
    static void on_destroy(GtkWidget*, gpointer window);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    friend void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);

    void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
    void run_plugin(Window& caller, const std::string& command, const Json& args, Reply& reply);

    bool opener_ = false;
    bool dialog_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<const void>>> managed_;
    SetupHook setup_;
    Handler handler_;
    AppConfig config_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;
    std::size_t open_windows_ = 0;
    std::shared_ptr<GtkAppHandle> app_;
    static GtkShell* current_;
};

GtkShell* GtkShell::current_ = nullptr;

bool GtkAppHandle::emit(std::string_view event, std::string payload_json) {
    return shell_->emit(event, std::move(payload_json));
}
std::optional<std::string> GtkAppHandle::pick_folder(std::string_view title) {
    return shell_->pick_folder(title);
}
bool GtkAppHandle::set_window_title(std::string_view label, std::string_view title) {
    return shell_->set_window_title(label, title);
}

int GtkShell::run(AppConfig config) {
    forward_platform_logs();
    config_ = std::move(config);
    main_thread_ = std::this_thread::get_id();
    if (!config_.allow_automation) {
        // WebKit opens a remote inspector for anyone on the given address
        // when these are set; the product's window is never inspected.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    if (!gtk_init_check(nullptr, nullptr))
        throw ShellError("cannot open the display (GTK could not be initialised)");
    current_ = this;
    app_ = std::make_shared<GtkAppHandle>(this);

    context_ = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context_, std::string(web::kScheme).c_str(), on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(web::kScheme).c_str());
    if (config_.allow_automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    if (config_.windows.empty())
        throw ShellError("the application has no window to open");
    for (const auto& settings : config_.windows) create_window(settings);

    if (setup_) {
        try {
            setup_(*app_);
        } catch (const std::exception& e) {
            host::log::error("setup hook failed: {}", e.what());
        }
    }
    gtk_main();
    end_process(0);
}

void GtkShell::create_window(const WindowSettings& settings) {
    auto w = std::make_unique<Window>();
    w->settings = settings;
    Window* self = w.get();

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (settings.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (config_.icon && config_.icon->width > 0 &&
        config_.icon->rgba.size() ==
            static_cast<std::size_t>(config_.icon->width) * config_.icon->height * 4) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config_.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     config_.icon->width, config_.icon->height,
                                                     config_.icon->width * 4, nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    w->content = webkit_user_content_manager_new();
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->content, "settings",
        web_settings, "is-controlled-by-automation", config_.allow_automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    if (settings.has_background) {
        const GdkRGBA colour{settings.background[0] / 255.0, settings.background[1] / 255.0,
                             settings.background[2] / 255.0, settings.background[3] / 255.0};
        webkit_web_view_set_background_color(w->view, &colour);
    }

    // The bridge exists only in pages of the program's own origin, in the
    // top frame.
    const std::string script = web::bridge_script(settings.label, opener_, dialog_);
    const std::string pattern = std::string(web::kOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "tovrane", nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::tovrane", G_CALLBACK(on_message), self);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), self);
    // The page's own menus and dialogs only: no native context menu, and
    // alert, confirm and prompt show nothing.
    g_signal_connect(w->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(w->view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self);
    // Presses are remembered so that the page's drag region can start a
    // window move with the real press.
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), self);
    g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), self);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), self);

    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    gtk_widget_show(GTK_WIDGET(w->view));
    gtk_widget_realize(w->window);
    ++open_windows_;
    if (settings.visible)
        gtk_widget_show(w->window);
    webkit_web_view_load_uri(w->view, web::own_url(settings.start_page).c_str());
    windows_.push_back(std::move(w));
}

Window* GtkShell::find_window(std::string_view label) {
    for (auto& w : windows_)
        if (w->window && w->settings.label == label)
            return w.get();
    return nullptr;
}

void GtkShell::show_window(Window& w) {
    if (w.fallback_timer) {
        g_source_remove(w.fallback_timer);
        w.fallback_timer = 0;
    }
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
}

void GtkShell::on_destroy(GtkWidget*, gpointer window) {
    auto* w = static_cast<Window*>(window);
    w->window = nullptr;
    if (current_ && --current_->open_windows_ == 0)
        end_process(0);
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "tovrane-installer");
    webkit_application_info_set_version(info, 0, 1, 4);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver's browsing context is the program's own first window.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    for (auto& w : static_cast<GtkShell*>(self)->windows_)
        if (w->window)
            return w->view;
    return nullptr;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window) {
    auto* w = static_cast<Window*>(window);
    host::log::error("the page's web process ended");
    if (GtkShell::current_ && w->window && !gtk_widget_get_visible(w->window))
        GtkShell::current_->show_window(*w);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<Asset> asset;
    if (uri && web::is_own_origin(uri)) {
        try {
            asset = web::find_asset(shell->config_.assets, webkit_uri_scheme_request_get_path(request));
        } catch (const std::exception& e) {
            host::log::error("serving {} failed: {}", uri, e.what());
        }
    }
    if (!asset) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(asset->data.data(), asset->data.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
    if (!shell->config_.content_security_policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    shell->config_.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No window of the program ever shows another site: a link the user
        // opened in a new window goes to the system's opener.
        if (webkit_navigation_action_is_user_gesture(action) && web::is_opener_address(uri)) {
            if (const auto failure = open_with_system(uri))
                host::log::warn("opening {} failed: {}", uri, *failure);
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (web::is_own_origin(uri) || uri == "about:blank")
        return FALSE;
    host::log::warn("refused to load {} in the window", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    auto* w = static_cast<Window*>(window);
    if (event != WEBKIT_LOAD_FINISHED || !current_ || w->loaded || !w->window)
        return;
    w->loaded = true;
    if (gtk_widget_get_visible(w->window))
        return;
    // The page shows the window itself; if it has not done so a few seconds
    // after loading, something went wrong in it and the shell shows the
    // window, so that the user can see and close it.
    const guint ms = static_cast<guint>(current_->config_.fallback_show_seconds * 1000);
    w->fallback_timer = g_timeout_add(
        ms,
        [](gpointer window) -> gboolean {
            auto* w = static_cast<Window*>(window);
            w->fallback_timer = 0;
            if (w->window && !gtk_widget_get_visible(w->window)) {
                host::log::warn("the page did not show the window; showing it");
                current_->show_window(*w);
            }
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean GtkShell::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                  gpointer window) {
    auto* w = static_cast<Window*>(window);
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    host::log::error("the page {} failed to load: {}", uri ? uri : "",
                     error ? error->message : "unknown error");
    if (current_ && w->window && !gtk_widget_get_visible(w->window))
        current_->show_window(*w);
    return FALSE;
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer window) {
    if (!current_)
        return FALSE;
    current_->handle_message(*static_cast<Window*>(window), value, reply);
    return TRUE;
}

void GtkShell::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* message_reply) {
    Reply reply(std::make_shared<ScriptReply>(message_reply, jsc_value_get_context(value)));
    const char* raw_uri = w.view ? webkit_web_view_get_uri(w.view) : nullptr;
    const std::string uri = raw_uri ? raw_uri : "";
    // Only the program's own pages reach the native side.
    if (!web::is_own_origin(uri)) {
        reply.error("calls are accepted only from the program's own pages");
        return;
    }
    auto message = web::parse_page_message(take_string(jsc_value_to_string(value)));
    if (!message) {
        reply.error("malformed call");
        return;
    }
    if (message->kind == web::PageMessage::Kind::Drag) {
        if (w.window && w.press.down && w.press.button == 1)
            gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, static_cast<int>(w.press.x_root),
                                       static_cast<int>(w.press.y_root), w.press.time);
        reply.ok(nullptr);
        return;
    }
    if (message->command.rfind("plugin:", 0) == 0) {
        const bool allowed = config_.permissions && config_.permissions(message->command, w.settings.label,
                                                                        std::string(web::kOrigin));
        if (!allowed) {
            reply.error(web::not_allowed_text(message->command));
            return;
        }
        const Json* args = std::get_if<Json>(&message->args);
        static const Json kNone;
        try {
            run_plugin(w, message->command, args ? *args : kNone, reply);
        } catch (const std::exception& e) {
            reply.error(e.what());
        }
        return;
    }
    if (!handler_) {
        reply.error(not_found_text(message->command));
        return;
    }
    Invoke invoke{std::move(message->command), std::move(message->args), std::move(reply), app_};
    try {
        deliver(handler_, std::move(invoke));
    } catch (const std::exception& e) {
        host::log::error("command handler failed: {}", e.what());
    }
}

void GtkShell::run_plugin(Window& caller, const std::string& command, const Json& args, Reply& reply) {
    const std::string name = command.substr(7);  // after "plugin:"
    auto string_arg = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object())
            if (auto it = args.find(key); it != args.end() && it->is_string())
                return it->get<std::string>();
        return std::nullopt;
    };
    if (name.rfind("window|", 0) == 0) {
        Window* target = &caller;
        if (auto label = string_arg("label")) {
            target = find_window(*label);
            if (!target) {
                reply.error(fmt::format("window not found: {}", *label));
                return;
            }
        }
        if (!target->window) {
            reply.error("the window is closed");
            return;
        }
        GtkWindow* window = GTK_WINDOW(target->window);
        const std::string op = name.substr(7);
        if (op == "show") {
            show_window(*target);
        } else if (op == "hide") {
            gtk_widget_hide(target->window);
        } else if (op == "minimize") {
            gtk_window_iconify(window);
        } else if (op == "close") {
            reply.ok(nullptr);
            gtk_window_close(window);
            return;
        } else if (op == "set_closable") {
            const bool value = args.is_object() && args.value("value", true);
            gtk_window_set_deletable(window, value);
        } else if (op == "internal_toggle_maximize") {
            if (gtk_window_get_resizable(window)) {
                if (gtk_window_is_maximized(window))
                    gtk_window_unmaximize(window);
                else
                    gtk_window_maximize(window);
            }
        } else if (op == "title") {
            reply.ok(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
            return;
        } else if (op == "is_visible") {
            reply.ok(static_cast<bool>(gtk_widget_get_visible(target->window)));
            return;
        } else if (op == "is_decorated") {
            reply.ok(static_cast<bool>(gtk_window_get_decorated(window)));
            return;
        } else if (op == "is_resizable") {
            reply.ok(static_cast<bool>(gtk_window_get_resizable(window)));
            return;
        } else if (op == "scale_factor") {
            reply.ok(gtk_widget_get_scale_factor(target->window));
            return;
        } else if (op == "inner_size") {
            int width = 0, height = 0;
            gtk_window_get_size(window, &width, &height);
            const int scale = gtk_widget_get_scale_factor(target->window);
            reply.ok(Json{{"width", width * scale}, {"height", height * scale}});
            return;
        } else {
            reply.error(not_found_text(command));
            return;
        }
        reply.ok(nullptr);
        return;
    }
    if (name == "event|listen") {
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string() ||
            !args.contains("handler") || !args["handler"].is_number_integer()) {
            reply.error("invalid args for command plugin:event|listen");
            return;
        }
        reply.ok(args["handler"]);
        return;
    }
    if (name == "event|unlisten") {
        reply.ok(nullptr);
        return;
    }
    if (name == "event|emit" || name == "event|emit_to") {
        auto event = string_arg("event");
        if (!event) {
            reply.error("invalid args for command " + command);
            return;
        }
        const Json payload = args.contains("payload") ? args["payload"] : Json();
        emit_on_main(*event, to_json_text(payload));
        reply.ok(nullptr);
        return;
    }
    if (name == "shell|open" && opener_) {
        auto path = string_arg("path");
        if (!path || !web::is_opener_address(*path)) {
            reply.error("only web, mail and telephone addresses can be opened");
            return;
        }
        if (const auto failure = open_with_system(*path)) {
            reply.error(*failure);
            return;
        }
        reply.ok(nullptr);
        return;
    }
    if (name == "dialog|open" && dialog_) {
        const bool folder = args.is_object() && args.value("directory", false);
        auto chosen = run_picker(string_arg("title").value_or(""), folder);
        reply.ok(chosen ? Json(*chosen) : Json());
        return;
    }
    if ((name == "dialog|message" || name == "dialog|confirm" || name == "dialog|ask") && dialog_) {
        GtkWidget* dialog =
            gtk_message_dialog_new(GTK_WINDOW(caller.window), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                   name == "dialog|message" ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                                   string_arg("message").value_or("").c_str());
        const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        if (name == "dialog|message")
            reply.ok(nullptr);
        else
            reply.ok(response == GTK_RESPONSE_OK);
        return;
    }
    reply.error(not_found_text(command));
}

std::optional<std::string> GtkShell::run_picker(const std::string& title, bool folder) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.c_str(), nullptr, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "_Cancel", GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 520);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        const std::string native = take_string(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (!native.empty())
            chosen = host::text::lossy_utf8(host::from_native(std::filesystem::path(native)));
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void GtkShell::emit_on_main(const std::string& event, const std::string& payload) {
    const std::string script = web::event_script(event, payload);
    for (auto& w : windows_) {
        if (!w->window || !w->view)
            continue;
        const char* uri = webkit_web_view_get_uri(w->view);
        if (!uri || !web::is_own_origin(uri))
            continue;
        webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

bool GtkShell::emit(std::string_view event, std::string payload_json) {
    post_main([this, event = std::string(event), payload = std::move(payload_json)] {
        emit_on_main(event, payload);
    });
    return true;
}

std::optional<std::string> GtkShell::pick_folder(std::string_view title) {
    return on_main([this, title = std::string(title)] { return run_picker(title, true); });
}

bool GtkShell::set_window_title(std::string_view label, std::string_view title) {
    return on_main([this, label = std::string(label), title = std::string(title)] {
        Window* w = find_window(label);
        if (!w || !w->window)
            return false;
        gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
        return true;
    });
}

}  // namespace

std::unique_ptr<Builder> make_builder() {
    return std::make_unique<GtkShell>();
}

}  // namespace shell
