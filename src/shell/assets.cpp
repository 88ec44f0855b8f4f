/*
 * Builds the page's content security policy and the application context from the configuration and
 * the compiled-in front end, and maps request paths to embedded files. make_context turns each
 * asset's non-empty digest into a "sha256-" source, passes those sources with the configured
 * origins to content_security_policy, and then rejects a configuration that has no identifier or
 * no window.
 */
#include "shell/assets.h"

#include <fmt/format.h>

#include <algorithm>

namespace shell {

std::string content_security_policy(const std::vector<std::string>& origins,
                                    const std::vector<std::string>& script_hashes) {
    // Scripts fall under default-src, so the hashes join it: only the page's own files run.
    std::string default_src = "'self'";
    // Each hash is quoted, so "sha256-abc" turns default-src into "'self' 'sha256-abc'".
    for (const auto& h : script_hashes) default_src += fmt::format(" '{}'", h);
    std::string connect_src = "'self'";
    for (const auto& o : origins) connect_src += " " + o;
    return fmt::format(
        "default-src {}; img-src 'self' data: https:; style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data:; connect-src {}",
        default_src, connect_src);
}

std::expected<Context, std::string> make_context(AppConfig config) {
    Context context;
    context.assets = &embedded_assets();
    std::vector<std::string> hashes;
    for (const auto& asset : *context.assets)
        if (!asset.sha256_base64.empty())
            hashes.push_back("sha256-" + std::string(asset.sha256_base64));
    context.content_security_policy = content_security_policy(config.origins, hashes);
    if (config.identifier.empty()) return std::unexpected("the application identifier is empty");
    if (config.windows.empty()) return std::unexpected("the configuration names no window");
    context.config = std::move(config);
    return context;
}

const EmbeddedAsset* resolve_asset(const std::vector<EmbeddedAsset>& assets,
                                   std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    auto find = [&](std::string_view p) -> const EmbeddedAsset* {
        auto it = std::find_if(assets.begin(), assets.end(),
                               [&](const EmbeddedAsset& a) { return a.path == p; });
        return it == assets.end() ? nullptr : &*it;
    };
    if (auto* exact = find(path)) return exact;
    // With no '/' at all, rfind gives npos and npos + 1 wraps to 0, so the whole path counts as
    // the last segment. For example, "/app/settings" has no dot and gets index.html, while an
    // absent "/app/logo.png" gets nullptr.
    const auto last = path.substr(path.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) return find("/index.html");
    return nullptr;
}

}  // namespace shell
