// URL parser figures: time and heap allocations per parse, for a typical share link and for the
// differential test's corpus. Prints figures only; never fails on timing.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "support/url.h"

namespace {
// Counts every call of the replaced global operator new; relaxed order is enough because only the
// total is read, between measurements.
std::atomic<std::size_t> g_allocations{0};
}

// A request for zero bytes asks malloc for one byte, so a distinct non-null pointer still comes
// back; a failed malloc throws as operator new must.
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both forms free the block, matching the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Takes one time and one allocation count around all rounds and divides each by inputs × rounds;
// for example, 1 input and 200000 rounds divide by 200000. Both counts are taken before printf
// runs, so its own allocations are left out.
template <typename F>
void measure(const char* name, std::size_t inputs, int rounds, F&& body) {
    const std::size_t before = g_allocations.load();
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const double count = static_cast<double>(inputs) * rounds;
    std::printf("%-34s %9.0f ns/parse %6.1f allocations/parse\n", name,
                std::chrono::duration<double, std::nano>(elapsed).count() / count,
                static_cast<double>(g_allocations.load() - before) / count);
}

}  // namespace

int main() {
    const std::string link =
        "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?security=reality&"
        "sni=www.example.org&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba8&"
        "type=tcp&flow=xtls-rprx-vision#Server%201";
    std::size_t sink = 0;
    measure("share link: parse_url", 1, 200000, [&] {
        const auto url = support::parse_url(link);
        sink += url ? url->host->size() : 0;
    });
    // Its figure minus the plain parse_url figure gives the cost of reading the query.
    measure("share link: parse_url + query", 1, 200000, [&] {
        const auto url = support::parse_url(link);
        sink += url ? support::parse_form_urlencoded(*url->query).size() : 0;
    });

    std::vector<std::string> corpus;
    // Empty lines and lines starting with '#' or '"' are skipped; every other line is one input.
    std::ifstream file(std::string(VELMORIAN_SOURCE_DIR) + "/tests/support/data/url_corpus.txt");
    for (std::string line; std::getline(file, line);) {
        if (!line.empty() && line[0] != '#' && line[0] != '"') corpus.push_back(line);
    }
    // Passing corpus.size() as inputs gives the figures per corpus entry, not per pass over the
    // corpus.
    measure("test corpus: parse_url", corpus.size(), 200, [&] {
        for (const auto& input : corpus) sink += support::parse_url(input).has_value();
    });
    std::printf("(%zu corpus inputs)\n", corpus.size());
    // Exits non-zero only when nothing was counted, and using the sum keeps the parse calls from
    // being dropped.
    return sink == 0 ? 1 : 0;
}
