#pragma once
// The application context compiled into the program: configuration, package
// facts, default window icon, embedded pages, command grants and the window
// shell's page-API script. Built once at start and handed to the window shell,
// which owns it and only reads it.
//
//   config::AppContext ctx = config::generated_context(config::AssetTable::generated());
//   webshell::run(config::webshell_context(std::move(ctx)), handler, setup);

#include <memory>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/icon.h"
#include "config/package.h"
#include "config/grants/grants.h"
#include "platform/webshell/webshell.h"

namespace config {

struct AppContext {
    AppConfig config;
    PackageMeta package;
    const DefaultWindowIcon* default_icon = nullptr;  // static data
    bool app_icon = false;                            // none
    std::shared_ptr<const AssetTable> assets;         // moved into a cell of its own
    std::shared_ptr<const grants::PermissionCatalogue> catalogue;
    std::shared_ptr<const grants::CommandGrants> grants;
    // The window shell's page API, put into every page; exactly one script.
    std::vector<std::string> global_api_scripts;
};

// Builds the context from the fixed data and the embedded pages. A built-in
// text that does not parse is a fatal fault (the process aborts).
AppContext generated_context(AssetTable assets);

// The window shell's view of the context: identity, icon pixels, the page
// source (decompressing on request; an unknown path gives "/index.html"), the
// grant check and the global page-API scripts.
webshell::Context webshell_context(AppContext context);

}  // namespace config
