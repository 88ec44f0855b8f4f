#include "shell/assets.h"

#include <fmt/format.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace shell {

std::string content_security_policy(const std::vector<std::string>& origins,
                                    const std::vector<std::string>& script_hashes) {
    // Scripts fall under default-src, so the hashes join it: only the page's own files run.
    std::string default_src = "'self'";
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
    const auto last = path.substr(path.rfind('/') + 1);
    if (last.find('.') == std::string_view::npos) return find("/index.html");
    return nullptr;
}

namespace {

struct Span {
    std::uintptr_t begin = 0, end = 0;
    bool read_only = false;
};

// Whether the span lies inside one loaded read-only segment (dropped pages of such a mapping
// come back from its file; in writable or anonymous memory they would come back empty).
bool in_read_only_segment(Span& span) {
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto& s = *static_cast<Span*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
                const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (s.begin >= begin && s.end <= begin + ph.p_memsz) {
                    s.read_only = true;
                    return 1;
                }
            }
            return 0;
        },
        &span);
    return span.read_only;
}

}  // namespace

void release_asset_pages(const std::vector<EmbeddedAsset>& assets) {
    Span span{UINTPTR_MAX, 0};
    for (const auto& asset : assets) {
        if (!asset.brotli || asset.brotli_size == 0) continue;
        const auto at = reinterpret_cast<std::uintptr_t>(asset.brotli);
        span.begin = std::min(span.begin, at);
        span.end = std::max(span.end, at + asset.brotli_size);
    }
    if (span.begin >= span.end || !in_read_only_segment(span)) return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = (span.begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = span.end & ~(page - 1);
    if (first < last) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace shell
