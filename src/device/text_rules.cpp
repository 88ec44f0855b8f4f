/*
 * Filters UTF-8 text down to its Unicode letters and numbers, walking it one character at a time
 * with GLib and copying each kept character's original bytes unchanged.
 */
#include "device/text_rules.h"

#include <glib.h>

namespace device {
namespace {

bool is_alnum(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
            return true;
        default:
            return g_unichar_isalpha(c);
    }
}

}  // namespace

std::string keep_alnum(std::string_view text) {
    std::string out;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // An invalid (-1) or truncated (-2) sequence is skipped one byte at a time, so the scan
        // picks up again at the next valid character.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (is_alnum(c)) out.append(p, next);
        p = next;
    }
    return out;
}

}  // namespace device
