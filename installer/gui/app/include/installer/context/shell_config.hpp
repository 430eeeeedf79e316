#pragma once
// The application context in the shell's own terms: the window, the embedded
// wizard served by path, the policy header, the permission check and the
// default icon.
#include <memory>

#include "installer/context/app_context.hpp"
#include "shell/app.hpp"

namespace installer {

// The embedded files as the shell asks for them: a key's bytes with the
// content type of its extension; nothing for a missing key or a stream that
// does not decompress. `owner` keeps `assets` alive as long as the source.
shell::AssetSource embedded_asset_source(const EmbeddedAssetSet& assets,
                                         std::shared_ptr<const void> owner = {});

shell::AppConfig shell_config(std::shared_ptr<const ApplicationContext> context);

// Builds the application context from the embedded assets and turns it into
// the shell's configuration (start-up runs this on its 8 MiB-stack thread).
shell::AppConfig build_shell_config();

}  // namespace installer
