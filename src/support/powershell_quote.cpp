/*
 * Copies the text with each apostrophe doubled, so it's becomes it''s; callers add the enclosing
 * quotes.
 */
#include "support/powershell_quote.h"

namespace support {

std::string ps_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

}  // namespace support
