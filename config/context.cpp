#include "config/context.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/url/url.h"

namespace config {

AppContext generated_context(AssetTable assets) {
    AppContext ctx;
    ctx.config = app_config();
    ctx.assets = std::make_shared<const AssetTable>(std::move(assets));
    ctx.package = package_meta();
    ctx.default_icon = &default_window_icon();
    ctx.catalogue = std::make_shared<const grants::PermissionCatalogue>(grants::build_permission_catalogue());
    auto command_grants = grants::resolve_grants(*ctx.catalogue, grants::shell_grant_rule());
    if (!command_grants) {
        // The grant texts are fixed data of the program: a failure is a build fault.
        std::fprintf(stderr, "command grants: %s\n", command_grants.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    ctx.grants = std::make_shared<const grants::CommandGrants>(std::move(*command_grants));
    ctx.global_api_scripts = {webshell::page_api_script()};
    return ctx;
}

namespace {

webshell::GrantCheck grant_check(const AppContext& ctx) {
    return [table = ctx.grants](std::string_view key, std::string_view window_label,
                                std::string_view webview_label, const webshell::CallOrigin& origin) {
        if (origin.local)
            return grants::allowed(*table, key, window_label, webview_label, grants::PageOrigin::local_page());
        // A remote caller whose address does not parse matches no grant.
        auto address = url::parse_url(origin.address);
        if (!address) return false;
        return grants::allowed(*table, key, window_label, webview_label,
                               grants::PageOrigin::remote(std::move(*address)));
    };
}

}  // namespace

webshell::Context webshell_context(AppContext context) {
    webshell::Context out;
    out.identifier = context.config.identifier;
    out.name = context.package.name;
    out.version = context.package.version.text();
    const DefaultWindowIcon& icon = *context.default_icon;
    out.default_icon_rgba.assign(icon.rgba.begin(), icon.rgba.end());
    out.default_icon_size = icon.width;
    out.assets = [assets = context.assets](std::string_view path) -> std::optional<webshell::Asset> {
        auto page = assets->serve(path);
        if (!page) {
            std::fprintf(stderr, "embedded page %.*s: %s\n", static_cast<int>(path.size()), path.data(),
                         page.error().message.c_str());
            return std::nullopt;
        }
        return webshell::Asset{std::move(page->bytes), std::move(page->mime_type)};
    };
    out.grants = grant_check(context);
    out.global_api_scripts = std::move(context.global_api_scripts);
    return out;
}

}  // namespace config
