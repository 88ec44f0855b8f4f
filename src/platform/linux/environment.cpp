/*
 * Copies environ once into owned strings with a null-terminated pointer array and publishes it
 * through an atomic pointer. Until then, readers fall back to the live environ.
 */
#include "platform/environment.h"

#include <atomic>
#include <string_view>

extern char** environ;

namespace platform {
namespace {

struct Copy {
    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

Copy take_copy() {
    Copy copy;
    for (char** entry = environ; entry && *entry; ++entry) copy.entries.emplace_back(*entry);
    for (auto& entry : copy.entries) copy.pointers.push_back(entry.data());
    copy.pointers.push_back(nullptr);
    return copy;
}

std::atomic<const Copy*> kept{nullptr};

}  // namespace

void keep_start_environment() {
    // The function-local static takes the copy only on the first call, so any later call offers
    // the same object and the compare-exchange leaves it in place.
    static const Copy copy = take_copy();
    const Copy* expected = nullptr;
    kept.compare_exchange_strong(expected, &copy, std::memory_order_acq_rel);
}

char* const* start_environment() {
    if (const Copy* copy = kept.load(std::memory_order_acquire)) return copy->pointers.data();
    return environ;
}

std::vector<std::pair<std::string, std::string>> start_environment_entries() {
    std::vector<std::pair<std::string, std::string>> out;
    for (char* const* entry = start_environment(); *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // An entry without '=' is skipped. For "A=b=c" the split at the first '=' gives ("A",
        // "b=c").
        if (equals == std::string_view::npos) continue;
        out.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return out;
}

}  // namespace platform
