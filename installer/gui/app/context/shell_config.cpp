/*
 * Translates the application context into the configuration the shell works with. Window settings
 * are carried over field by field, and assets and permission checks are handed over as callbacks.
 * Those callbacks run after the function has returned, so they share ownership of the context.
 */
#include "installer/context/shell_config.hpp"

#include <utility>

#include "shell/web_rules.hpp"

namespace installer {

// The callback holds the set by reference only. The owner must therefore keep the set alive, and
// capturing it ties the two lifetimes together.
shell::AssetSource embedded_asset_source(const EmbeddedAssetSet& assets, std::shared_ptr<const void> owner) {
    return [&assets, owner = std::move(owner)](std::string_view key) -> std::optional<shell::Asset> {
        auto bytes = assets.get(key);
        if (!bytes)
            return std::nullopt;
        return shell::Asset{std::move(*bytes), shell::web::content_type_for(key)};
    };
}

shell::AppConfig shell_config(std::shared_ptr<const ApplicationContext> context) {
    shell::AppConfig config;
    for (const auto& w : context->settings.windows) {
        shell::WindowSettings window;
        window.label = w.label;
        window.title = w.title;
        window.start_page = w.url;
        window.width = w.width;
        window.height = w.height;
        window.centered = w.center;
        window.resizable = w.resizable;
        window.visible = w.visible;
        window.decorations = w.decorations;
        window.has_background = true;
        window.background[0] = w.background_color.r;
        window.background[1] = w.background_color.g;
        window.background[2] = w.background_color.b;
        window.background[3] = w.background_color.a;
        config.windows.push_back(std::move(window));
    }
    // The context owns the asset set, so it is passed as the owner too.
    config.assets = embedded_asset_source(*context->assets, context);
    // Worked out once, for the index page, and stored as the single policy of the configuration.
    config.content_security_policy = content_security_policy(*context->assets, "/index.html");
    // The origin has to equal the shell's own exactly; anything else counts as foreign and is
    // refused by is_allowed.
    config.permissions = [context](std::string_view key, std::string_view label, std::string_view origin) {
        return is_allowed(context->permissions, key, label,
                          origin == shell::web::kOrigin ? CallOrigin::Own : CallOrigin::Foreign);
    };
    for (const auto& script : context->global_scripts.plugin_scripts)
        config.page_scripts.emplace_back(script.source);
    const WindowIcon icon = context->default_icon;
    // The pixels are copied into a vector of the configuration's own. Without pixels the icon is
    // left unset.
    if (!icon.rgba.empty())
        config.icon = shell::Icon{std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end()),
                                  static_cast<int>(icon.width), static_cast<int>(icon.height)};
    return config;
}

shell::AppConfig build_shell_config() {
    // Errors from building the context pass through to the caller. The shared pointer made here
    // lives on in the callbacks.
    return shell_config(std::make_shared<const ApplicationContext>(build_app_context(embedded_assets())));
}

}  // namespace installer
