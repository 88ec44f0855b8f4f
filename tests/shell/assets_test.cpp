#include "shell/assets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>

namespace {

std::vector<shell::EmbeddedAsset> sample() {
    return {{"/index.html", "text/html", nullptr, 0, ""},
            {"/assets/index-abc.js", "text/javascript", nullptr, 0, "AAA="},
            {"/assets/logo.svg", "image/svg+xml", nullptr, 0, ""}};
}

TEST(Assets, ResolvesFilesAndSendsExtensionlessRoutesToThePage) {
    const auto assets = sample();
    struct Case {
        const char* path;
        const char* expected;  // nullptr: not found
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/settings", "/index.html"},  // a client-side route
        {"/servers/de", "/index.html"},
        {"/assets/missing.js", nullptr},  // has an extension: a real miss
        {"/favicon.ico", nullptr},
        {"/assets/index-abc.js/", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* asset = shell::resolve_asset(assets, c.path);
        if (!c.expected) {
            EXPECT_EQ(asset, nullptr) << c.path;
        } else {
            ASSERT_NE(asset, nullptr) << c.path;
            EXPECT_EQ(asset->path, c.expected) << c.path;
        }
    }
}

TEST(Assets, NoPageWithoutAnIndex) {
    const std::vector<shell::EmbeddedAsset> none;
    EXPECT_EQ(shell::resolve_asset(none, "/"), nullptr);
    EXPECT_EQ(shell::resolve_asset(none, "/settings"), nullptr);
}

TEST(Assets, PolicyAdmitsOwnFilesOriginsAndScriptHashesOnly) {
    const auto csp = shell::content_security_policy(
        {"https://api.example:8443", "https://ip.example"}, {"sha256-AAA=", "sha256-BBB="});
    EXPECT_EQ(csp,
              "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src 'self' data: https:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "connect-src 'self' https://api.example:8443 https://ip.example");
}

TEST(Assets, ContextCarriesTheEmbeddedScriptHashes) {
    shell::AppConfig config;
    config.identifier = "io.velmorian.test";
    config.windows.push_back({});
    auto context = shell::make_context(config);
    ASSERT_TRUE(context);
    for (const auto& asset : *context->assets) {
        if (asset.path.ends_with(".js")) {
            EXPECT_FALSE(asset.sha256_base64.empty()) << asset.path;
            EXPECT_NE(context->content_security_policy.find("'sha256-" +
                                                            std::string(asset.sha256_base64) + "'"),
                      std::string::npos);
        }
    }
    config.identifier.clear();
    EXPECT_FALSE(shell::make_context(config));
}

// How many of the whole pages in [begin, end) are mapped into this process right now.
int mapped_pages(const unsigned char* begin, const unsigned char* end) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    int mapped = 0;
    for (auto at = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
         at + page <= reinterpret_cast<std::uintptr_t>(end); at += page) {
        std::uint64_t entry = 0;
        if (::pread(pagemap, &entry, sizeof entry, static_cast<off_t>(at / page * sizeof entry)) !=
            static_cast<ssize_t>(sizeof entry))
            ADD_FAILURE() << "cannot read the page map";
        mapped += static_cast<int>(entry >> 63);
    }
    ::close(pagemap);
    return mapped;
}

unsigned checksum(const std::vector<shell::EmbeddedAsset>& assets) {
    unsigned sum = 0;
    for (const auto& a : assets) sum = std::accumulate(a.brotli, a.brotli + a.brotli_size, sum);
    return sum;
}

TEST(Assets, EmbeddedFilesGiveUpTheirPagesAndReadTheSameAfterwards) {
    const auto& assets = shell::embedded_assets();
    if (assets.empty()) GTEST_SKIP() << "this build carries no front end";
    const unsigned char* begin = assets.front().brotli;
    const unsigned char* end = begin;
    for (const auto& a : assets) {
        begin = std::min(begin, a.brotli);
        end = std::max(end, a.brotli + a.brotli_size);
    }
    const unsigned before = checksum(assets);
    const int pages = mapped_pages(begin, end);
    ASSERT_GT(pages, 0);

    shell::release_asset_pages(assets);
    EXPECT_EQ(mapped_pages(begin, end), 0) << "of " << pages << " pages";
    EXPECT_EQ(checksum(assets), before);
    EXPECT_EQ(mapped_pages(begin, end), pages);
}

TEST(Assets, FilesOutsideTheExecutablesReadOnlyDataKeepTheirBytes) {
    // Writable memory would come back zero-filled: such files are left alone.
    std::vector<unsigned char> heap(4 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 7);
    static unsigned char writable[3 * 4096];
    std::fill(std::begin(writable), std::end(writable), 9);
    const std::vector<shell::EmbeddedAsset> assets{
        {"/a.js", "text/javascript", heap.data(), heap.size(), ""},
        {"/b.js", "text/javascript", writable, sizeof writable, ""}};
    for (const auto& one : assets) {
        shell::release_asset_pages({one});
        EXPECT_EQ(std::count(one.brotli, one.brotli + one.brotli_size, one.brotli[0]),
                  static_cast<long>(one.brotli_size))
            << one.path;
    }
    EXPECT_EQ(heap[0], 7);
    EXPECT_EQ(writable[0], 9);
}

}  // namespace
