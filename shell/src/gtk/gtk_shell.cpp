// The shell on GTK 3 and WebKitGTK 4.1: one GtkWindow with one web view per
// configured window, the program's origin served through a custom URI
// scheme, the bridge's page script injected for that origin only. What is
// called, served and loaded is the bridge's decision; this file only carries
// out window primitives and hands the web view's events to it.
#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "host/log.hpp"
#include "host/native.hpp"
#include "host/text.hpp"
#include "platform_log.hpp"
#include "shell/bridge.hpp"
#include "shell/web_rules.hpp"

namespace shell {
namespace {

// Work handed to the GTK main thread from any thread.
void post_main(std::function<void()> fn) {
    // Default priority puts the task level with input events instead of behind redrawing, where
    // plain idle work would wait. The function lives on the heap until GLib calls the destroy
    // callback, after its single run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Exceptions stop here because they must not unwind through GLib's C frames.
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

// Takes ownership of a string allocated by GLib. Null is accepted and gives an empty string.
std::string take_string(char* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Ends the process at once: closing the window ends the program even while
// background tasks run, and nothing of theirs must run on after the window.
[[noreturn]] void end_process(int code) {
    // _exit skips destructors, exit handlers and the flushing of stdio buffers, so log lines still
    // buffered would be lost without this.
    std::fflush(nullptr);
    ::_exit(code);
}

// The last button press seen by the web view. The coordinates are relative to the screen, as
// gtk_window_begin_move_drag expects them.
struct Press {
    bool down = false;
    guint button = 0;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
};

// Signal handlers and the fallback timer hold this struct's address as their user data. It
// therefore stays in windows_ after its window is destroyed, and a null `window` marks it as
// closed. Code that gets a Window from a callback has to check that pointer before using the
// widget.
struct Window {
    WindowSettings settings;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    Press press;
    // GLib source id of the pending timer, or 0 when none is pending.
    guint fallback_timer = 0;
    // Set at the first finished load, so that later loads do not arm the timer again.
    bool loaded = false;
};

// The page's side of one call: answers go back through the script message
// reply, always on the main thread.
class ScriptReply : public Responder {
  public:
    // Takes references of its own, because a command may answer long after the signal handler that
    // supplied both objects has returned.
    ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~ScriptReply() override {
        // The last owner may let go on a worker thread, while these objects belong to the main
        // thread. The pointers are copied out because the posted task runs when this object no
        // longer exists.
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
        // Each answer holds its own pair of references, so the posted task stays valid even if
        // this object is destroyed before the task runs.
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
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // TRUE tells WebKit that the signal is handled, which keeps its own menu from opening; the
    // script dialog handler below works the same way.
    return TRUE;
}
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    return TRUE;
}
gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer window) {
    static_cast<Window*>(window)->press = Press{true, e->button, e->x_root, e->y_root, e->time};
    // FALSE passes the event on, so the page still gets its click.
    return FALSE;
}
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer window) {
    // The other fields keep the old press; start_drag looks at `down` before it uses them.
    static_cast<Window*>(window)->press.down = false;
    return FALSE;
}
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window);

// Joins two roles: the program configures and runs it as a Builder, and the bridge it owns calls
// back into it as a Backend. WebKit and GTK enter through the static handlers, which get either
// the shell or a Window as their user data; those with a Window reach the shell through current_.
class GtkShell : public Builder, public Backend {
  public:
    // The bridge receives a reference to a shell still being constructed; its constructor stores
    // it without calling it.
    GtkShell() : bridge_(*this) {}

    void plugin(Plugin plugin) override { bridge_.plugin(plugin); }
    void manage(std::string name, std::shared_ptr<const void> value) override {
        bridge_.manage(std::move(name), std::move(value));
    }
    void setup(SetupHook hook) override { bridge_.setup(std::move(hook)); }
    void invoke_handler(Handler handler) override { bridge_.invoke_handler(std::move(handler)); }
    int run(AppConfig config) override;

    // The bridge's window primitives, on the main thread.
    void post(std::function<void()> task) override { post_main(std::move(task)); }
    // Before run() sets main_thread_ it holds the id of no thread, so this is false for each
    // caller.
    bool on_window_thread() const override { return std::this_thread::get_id() == main_thread_; }
    bool is_open(std::string_view label) override { return find_window(label) != nullptr; }
    bool show(std::string_view label) override;
    bool hide(std::string_view label) override;
    bool minimize(std::string_view label) override;
    bool close(std::string_view label) override;
    bool set_closable(std::string_view label, bool closable) override;
    bool set_title(std::string_view label, std::string_view title) override;
    bool toggle_maximize(std::string_view label) override;
    bool start_drag(std::string_view label) override;
    std::optional<WindowFacts> facts(std::string_view label) override;
    std::string page_address(std::string_view label) override;
    void run_script(std::string_view label, std::string_view script) override;
    std::optional<std::string> pick(std::string_view title, bool folder) override;
    bool message_box(std::string_view label, std::string_view text, bool with_cancel) override;
    std::optional<std::string> open_address(std::string_view address) override;

  private:
    void create_window(const WindowSettings& settings);
    Window* find_window(std::string_view label);
    void show_window(Window& w);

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

    Bridge bridge_;
    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;
    // Counts hidden windows too. create_window raises it, on_destroy lowers it, and the process
    // ends when it reaches zero.
    std::size_t open_windows_ = 0;
    static GtkShell* current_;
};

GtkShell* GtkShell::current_ = nullptr;

// The thread that calls this becomes the window thread. It does not return normally: it throws
// ShellError before the main loop starts, or the process ends.
int GtkShell::run(AppConfig config) {
    forward_platform_logs();
    bridge_.configure(std::move(config));
    const AppConfig& settings = bridge_.config();
    main_thread_ = std::this_thread::get_id();
    if (!settings.allow_automation) {
        // WebKit opens a remote inspector for anyone on the given address
        // when these are set; the product's window is never inspected.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // The check variant reports a missing display as a result, where gtk_init would end the
    // process; the caller gets an exception it can show.
    if (!gtk_init_check(nullptr, nullptr))
        throw ShellError("cannot open the display (GTK could not be initialised)");
    // Set before the first window is created, since the windows' handlers depend on it.
    current_ = this;

    // An ephemeral context keeps cookies, caches and page storage in memory, so nothing of them is
    // left on disk.
    context_ = webkit_web_context_new_ephemeral();
    // Has to precede create_window, which already starts loading an address of this scheme.
    webkit_web_context_register_uri_scheme(context_, std::string(web::kScheme).c_str(), on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Without this WebKit would treat the program's own pages as insecure content.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(web::kScheme).c_str());
    // Automation needs two switches: the context allows it here, and create_window marks each view
    // as controlled by it.
    if (settings.allow_automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    if (settings.windows.empty())
        throw ShellError("the application has no window to open");
    for (const auto& window : settings.windows) create_window(window);

    // The windows exist by now, so the setup hook can change their titles. Events it emits wait
    // until gtk_main begins to run posted tasks.
    bridge_.run_setup();
    gtk_main();
    // Closing the last window already ends the process in on_destroy; this covers a main loop left
    // in another way.
    end_process(0);
}

void GtkShell::create_window(const WindowSettings& settings) {
    const AppConfig& config = bridge_.config();
    auto w = std::make_unique<Window>();
    w->settings = settings;
    // The address stays the same when the unique_ptr is moved into windows_ at the end, so the
    // handlers can be given it now.
    Window* self = w.get();

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (settings.centered)
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // The pixel data must hold exactly four bytes per pixel, 4096 for an icon of 32 by 32;
    // otherwise the pixbuf would read beyond it. An icon that does not match is left out.
    if (config.icon && config.icon->width > 0 &&
        config.icon->rgba.size() == static_cast<std::size_t>(config.icon->width) * config.icon->height * 4) {
        // The pixbuf points at the icon's own bytes and copies nothing, so those bytes must
        // outlive it. The last size is the length of one row in bytes.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(config.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                     config.icon->width, config.icon->height,
                                                     config.icon->width * 4, nullptr, nullptr);
        gtk_window_set_icon(window, pixbuf);
        g_object_unref(pixbuf);
    }

    w->content = webkit_user_content_manager_new();
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(web_settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
    // The context, the content manager and the automation flag can be set only while the view is
    // being constructed, hence g_object_new with properties instead of setters afterwards.
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->content, "settings",
        web_settings, "is-controlled-by-automation", config.allow_automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_settings);
    // A size request is a minimum. It gives a window that cannot be resized its size, and keeps a
    // resizable one from shrinking below the configured size.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<int>(settings.width),
                                static_cast<int>(settings.height));
    if (settings.has_background) {
        // Channels go from 0..255 to 0..1, so 51 becomes 0.2.
        const GdkRGBA colour{settings.background[0] / 255.0, settings.background[1] / 255.0,
                             settings.background[2] / 255.0, settings.background[3] / 255.0};
        webkit_web_view_set_background_color(w->view, &colour);
    }

    // The bridge exists only in pages of the program's own origin, in the
    // top frame.
    const std::string script = bridge_.page_script(settings.label);
    const std::string pattern = std::string(web::kOrigin) + "/*";
    // WebKit reads this list up to the null entry.
    const gchar* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->content, user_script);
    webkit_user_script_unref(user_script);
    // The variant with reply gives on_message an object that can be answered later, from a posted
    // task. The name registered here must equal the detail after "::" in the signal below.
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "tovrane", nullptr);
    g_signal_connect(w->content, "script-message-with-reply-received::tovrane", G_CALLBACK(on_message), self);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), self);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), self);
    g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), self);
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
    // Creates the underlying GDK window even for a window that starts hidden.
    gtk_widget_realize(w->window);
    ++open_windows_;
    if (settings.visible)
        gtk_widget_show(w->window);
    // Loading starts after the signals are connected, so the policy check and the load handlers
    // see the first page too.
    webkit_web_view_load_uri(w->view, web::own_url(settings.start_page).c_str());
    windows_.push_back(std::move(w));
}

// Skips closed windows, so their labels count as unknown. If two open windows share a label, the
// one created first is found.
Window* GtkShell::find_window(std::string_view label) {
    for (auto& w : windows_)
        if (w->window && w->settings.label == label)
            return w.get();
    return nullptr;
}

void GtkShell::show_window(Window& w) {
    // The window is being shown, so the fallback has no more work. The id is cleared because
    // removing a source twice is an error in GLib.
    if (w.fallback_timer) {
        g_source_remove(w.fallback_timer);
        w.fallback_timer = 0;
    }
    gtk_widget_show(w.window);
    gtk_window_present(GTK_WINDOW(w.window));
}

// Here and in the methods below, the result tells whether an open window has this label, not
// whether the window manager did what was asked.
bool GtkShell::show(std::string_view label) {
    Window* w = find_window(label);
    if (w)
        show_window(*w);
    return w != nullptr;
}

bool GtkShell::hide(std::string_view label) {
    Window* w = find_window(label);
    if (w)
        gtk_widget_hide(w->window);
    return w != nullptr;
}

bool GtkShell::minimize(std::string_view label) {
    Window* w = find_window(label);
    if (w)
        gtk_window_iconify(GTK_WINDOW(w->window));
    return w != nullptr;
}

// Works like the window's close button: GTK sends a delete event from the main loop, so the window
// still exists on return. Its destruction then reaches on_destroy.
bool GtkShell::close(std::string_view label) {
    Window* w = find_window(label);
    if (w)
        gtk_window_close(GTK_WINDOW(w->window));
    return w != nullptr;
}

bool GtkShell::set_closable(std::string_view label, bool closable) {
    Window* w = find_window(label);
    // This is a hint to the window manager about the close button; close() does not consult it.
    if (w)
        gtk_window_set_deletable(GTK_WINDOW(w->window), closable);
    return w != nullptr;
}

bool GtkShell::set_title(std::string_view label, std::string_view title) {
    Window* w = find_window(label);
    if (w)
        gtk_window_set_title(GTK_WINDOW(w->window), std::string(title).c_str());
    return w != nullptr;
}

bool GtkShell::toggle_maximize(std::string_view label) {
    Window* w = find_window(label);
    if (!w)
        return false;
    GtkWindow* window = GTK_WINDOW(w->window);
    // A window that cannot be resized is left as it is, and the call still succeeds.
    if (gtk_window_get_resizable(window)) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    }
    return true;
}

bool GtkShell::start_drag(std::string_view label) {
    Window* w = find_window(label);
    if (!w)
        return false;
    // The message from the page arrives after the press, so the button may be up again; then
    // nothing moves. The window manager needs the position and time of the real press to take over
    // the pointer.
    if (w->press.down && w->press.button == 1)
        gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, static_cast<int>(w->press.x_root),
                                   static_cast<int>(w->press.y_root), w->press.time);
    return true;
}

std::optional<WindowFacts> GtkShell::facts(std::string_view label) {
    Window* w = find_window(label);
    if (!w)
        return std::nullopt;
    GtkWindow* window = GTK_WINDOW(w->window);
    WindowFacts facts;
    // GTK gives null for a window without a title, and a std::string must not be built from null.
    facts.title = gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    facts.visible = gtk_widget_get_visible(w->window);
    facts.decorated = gtk_window_get_decorated(window);
    facts.resizable = gtk_window_get_resizable(window);
    facts.scale_factor = gtk_widget_get_scale_factor(w->window);
    // These are logical pixels; the bridge multiplies them by scale_factor when it answers
    // inner_size.
    gtk_window_get_size(window, &facts.width, &facts.height);
    return facts;
}

// A closed window or a view without an address gives an empty string. That is no address of the
// program's origin, so the bridge refuses calls and sends no events for it.
std::string GtkShell::page_address(std::string_view label) {
    Window* w = find_window(label);
    const char* uri = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    return uri ? uri : "";
}

// The length is passed because a string_view need not end in a null character. With no callback
// given, the outcome of the script, including an error in it, is not reported here.
void GtkShell::run_script(std::string_view label, std::string_view script) {
    if (Window* w = find_window(label); w && w->view)
        webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::optional<std::string> GtkShell::pick(std::string_view title, bool folder) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        std::string(title).c_str(), nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_default_size(GTK_WINDOW(dialog), 760, 520);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    std::optional<std::string> chosen;
    // gtk_dialog_run runs a main loop of its own. Posted tasks, timers and further page calls are
    // handled while the dialog is open, so other methods of this shell may run before it returns.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // The name is null when the choice has no local path; it becomes an empty string here and
        // an empty result below.
        const std::string native = take_string(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        if (!native.empty())
            chosen = host::text::lossy_utf8(host::from_native(std::filesystem::path(native)));
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

bool GtkShell::message_box(std::string_view label, std::string_view text, bool with_cancel) {
    Window* w = find_window(label);
    // The text goes through "%s" so that a percent sign in it is not read as a format directive.
    // If the label has no open window, the dialog has no parent.
    GtkWidget* dialog = gtk_message_dialog_new(
        w ? GTK_WINDOW(w->window) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
        with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", std::string(text).c_str());
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    // Closing the dialog by other means than its OK button counts as a refusal.
    return response == GTK_RESPONSE_OK;
}

// An empty result means success; otherwise it holds the reason for the failure.
std::optional<std::string> GtkShell::open_address(std::string_view address) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(std::string(address).c_str(), nullptr, &error))
        return std::nullopt;
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

void GtkShell::on_destroy(GtkWidget*, gpointer window) {
    auto* w = static_cast<Window*>(window);
    // Cleared first, because the widget is going away and the remaining callbacks and find_window
    // test this pointer. The struct itself stays.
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

// Hands the driver a view that already exists instead of making one. With no open window there is
// nothing to hand over.
WebKitWebView* GtkShell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    for (auto& w : static_cast<GtkShell*>(self)->windows_)
        if (w->window)
            return w->view;
    return nullptr;
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer window) {
    auto* w = static_cast<Window*>(window);
    host::log::error("the page's web process ended");
    // A hidden window waits for its page to show it, and a page without a process can no longer do
    // that.
    if (GtkShell::current_ && w->window && !gtk_widget_get_visible(w->window))
        GtkShell::current_->show_window(*w);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // An empty result covers both a refused address and a missing asset; either way the request
    // fails with an error instead of a response.
    auto served = shell->bridge_.serve(uri ? uri : "", path ? path : "");
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri ? uri : "");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const Asset& asset = served->asset;
    // g_bytes_new copies the data, so WebKit can go on reading the stream after `served` is gone.
    GBytes* bytes = g_bytes_new(asset.data.data(), asset.data.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset.data.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : served->headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The response takes ownership of the headers, which is why they are not released with the
    // other objects below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    // A response decision is of another type, and the navigation cast below would not fit it.
    // FALSE leaves it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        current_->bridge_.open_new_window(uri, webkit_navigation_action_is_user_gesture(action));
        // The request for a new window is refused whatever the bridge did with the address, so no
        // second view appears.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // Here FALSE lets the load go ahead by default, while TRUE below tells WebKit that the
    // decision, a refusal, has been made.
    if (current_->bridge_.may_load(uri))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
    auto* w = static_cast<Window*>(window);
    // Reacts to the first finished load alone. WebKit also reports a failed load as finished, and
    // if on_load_failed has made the window visible by then, no timer is started.
    if (event != WEBKIT_LOAD_FINISHED || !current_ || w->loaded || !w->window)
        return;
    w->loaded = true;
    if (gtk_widget_get_visible(w->window))
        return;
    // The page shows the window itself; if it has not done so a few seconds
    // after loading, something went wrong in it and the shell shows the
    // window, so that the user can see and close it.
    const guint ms = static_cast<guint>(current_->bridge_.config().fallback_show_seconds * 1000);
    // The configured seconds are converted to milliseconds, 3 to 3000. The callback may fire after
    // the window is closed; the Window struct still exists then, and its null pointer stops the
    // callback.
    w->fallback_timer = g_timeout_add(
        ms,
        [](gpointer window) -> gboolean {
            auto* w = static_cast<Window*>(window);
            // Cleared before show_window, which would otherwise remove the very source that is
            // running.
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
    // A navigation refused in on_decide_policy can also end up here. That is a decision and not a
    // broken page, so it is neither logged as a failure nor a reason to show the window.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    host::log::error("the page {} failed to load: {}", uri ? uri : "",
                     error ? error->message : "unknown error");
    // A page that did not load cannot show its window, so the shell does it and the user sees what
    // happened.
    if (current_ && w->window && !gtk_widget_get_visible(w->window))
        current_->show_window(*w);
    return FALSE;
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer window) {
    if (!current_)
        return FALSE;
    auto* w = static_cast<Window*>(window);
    auto responder = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
    // The label comes from the Window bound to this signal, not from the message, so a page cannot
    // pose as another window.
    current_->bridge_.on_message(w->settings.label, take_string(jsc_value_to_string(value)),
                                 std::move(responder));
    // TRUE tells WebKit that the reply is taken care of, even though the answer may be sent later.
    return TRUE;
}

}  // namespace

std::unique_ptr<Builder> make_gtk_builder() {
    return std::make_unique<GtkShell>();
}

}  // namespace shell
