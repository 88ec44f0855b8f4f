/*
 * Parses JSON text into nlohmann::json with a recursive-descent Reader that moves one position,
 * pos_, through the text. read() calls value_at, which picks the object, array, string, literal or
 * number reader from the next byte. Each reader advances pos_ and returns false on failure. Only
 * the first call to fail records a message and offset, and error_text turns that offset into a
 * line and column. Strings are copied in runs of plain ASCII bytes, and stop only at quotes,
 * backslashes, control bytes or bytes of 0x80 and up, which go to escape decoding or UTF-8
 * checking.
 */
#include "vpn/config_text_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "support/text.h"

namespace vpn {
namespace {

using nlohmann::json;

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::expected<json, std::string> read() {
        // These three bytes are the UTF-8 byte order mark, skipped only at the very start of the
        // text; otherwise reading begins at offset 0.
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        json value;
        // The top level starts at depth 0 and each object or array adds one, so the outermost
        // container is at depth 1.
        if (!value_at(value, 0)) return std::unexpected(error_text());
        skip_space();
        // For "1 2" the value and the space are consumed, and the error is reported at the '2'.
        if (pos_ != text_.size()) {
            fail("trailing characters");
            return std::unexpected(error_text());
        }
        return value;
    }

  private:
    // Always returns false so callers can write `return fail(...)`. A later failure never
    // overwrites the first message or position.
    bool fail(const char* what) {
        if (error_ == nullptr) {
            error_ = what;
            error_pos_ = pos_;
        }
        return false;
    }

    std::string error_text() const {
        std::size_t line = 1;
        std::size_t line_start = 0;
        const std::size_t end = std::min(error_pos_, text_.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        return fmt::format("{} at line {} column {}", error_, line, end - line_start + 1);
    }

    void skip_space() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            // Only the four JSON whitespace bytes are skipped; any other byte ends the run.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    bool value_at(json& out, int depth) {
        skip_space();
        // Empty or whitespace-only text fails here.
        if (pos_ >= text_.size()) return fail("EOF while parsing a value");
        switch (text_[pos_]) {
            case '{':
                return object_at(out, depth + 1);
            case '[':
                return array_at(out, depth + 1);
            case '"': {
                std::string text;
                if (!string_at(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                return literal("true", out, json(true));
            case 'f':
                return literal("false", out, json(false));
            case 'n':
                return literal("null", out, json(nullptr));
            // Anything else, including '-' and digits, goes to number_at, which reports "expected
            // value" when no number starts here.
            default:
                return number_at(out);
        }
    }

    bool literal(std::string_view word, json& out, json value) {
        // substr is clamped at the end of the text, so a cut-off "tru" simply mismatches. "truex"
        // passes here and fails later on the 'x'.
        if (text_.substr(pos_, word.size()) != word) return fail("expected value");
        pos_ += word.size();
        out = std::move(value);
        return true;
    }

    bool object_at(json& out, int depth) {
        // The depth is checked before the bracket is consumed, so the error points at the bracket.
        // With a limit of 128, the 129th nested container is refused.
        if (depth > kMaxConfigDepth) return fail("recursion limit exceeded");
        ++pos_;
        out = json::object();
        auto& members = out.get_ref<json::object_t&>();
        skip_space();
        // An empty object is handled before the loop so "{}" needs no key. A trailing comma, as in
        // {"a":1,}, reaches '}' at the key check and fails there.
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_space();
            if (pos_ >= text_.size()) return fail("EOF while parsing an object");
            if (text_[pos_] != '"') return fail("key must be a string");
            std::string key;
            if (!string_at(key)) return false;
            skip_space();
            if (pos_ >= text_.size() || text_[pos_] != ':') return fail("expected `:`");
            ++pos_;
            json value;
            if (!value_at(value, depth)) return false;
            // A repeated key keeps its last value: {"a":1,"a":2} gives a = 2.
            members.insert_or_assign(std::move(key), std::move(value));
            skip_space();
            if (pos_ >= text_.size()) return fail("EOF while parsing an object");
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `}`");
        }
    }

    bool array_at(json& out, int depth) {
        if (depth > kMaxConfigDepth) return fail("recursion limit exceeded");
        ++pos_;
        out = json::array();
        auto& elements = out.get_ref<json::array_t&>();
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            json value;
            // Passing depth unchanged is enough, because value_at adds one only when the element
            // is itself a container. "[1,]" fails here with "expected value" at the ']'.
            if (!value_at(value, depth)) return false;
            elements.push_back(std::move(value));
            skip_space();
            if (pos_ >= text_.size()) return fail("EOF while parsing a list");
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return fail("expected `,` or `]`");
        }
    }

    bool hex4(std::uint32_t& out) {
        // pos_ never exceeds the text size, so this subtraction cannot wrap.
        if (text_.size() - pos_ < 4) return fail("invalid escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            std::uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return fail("invalid escape");
            }
            // Builds the value big-endian, one hex digit at a time: "00e9" gives 0xE9. On a bad
            // digit pos_ stays at the first of the four.
            out = out * 16 + digit;
        }
        pos_ += 4;
        return true;
    }

    bool escape_at(std::string& out) {
        // pos_ is just past the backslash.
        if (pos_ >= text_.size()) return fail("EOF while parsing a string");
        const char c = text_[pos_++];
        switch (c) {
            case '"':
                out.push_back('"');
                return true;
            case '\\':
                out.push_back('\\');
                return true;
            case '/':
                out.push_back('/');
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                // Steps back so the error points at the bad escape letter, not past it.
                --pos_;
                return fail("invalid escape");
        }
        std::uint32_t unit = 0;
        if (!hex4(unit)) return false;
        // A low surrogate may appear only as the second half of a pair.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate");
            pos_ += 2;
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        support::append_utf8(out, static_cast<char32_t>(unit));
        return true;
    }

    bool string_at(std::string& out) {
        ++pos_;  // the opening quotation mark
        while (true) {
            // Fast path that scans a run of printable ASCII bytes and appends the run with one
            // append, instead of one byte at a time.
            const std::size_t run_start = pos_;
            while (pos_ < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[pos_]);
                if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
                ++pos_;
            }
            out.append(text_.data() + run_start, pos_ - run_start);
            if (pos_ >= text_.size()) return fail("EOF while parsing a string");
            const auto b = static_cast<unsigned char>(text_[pos_]);
            if (b == '"') {
                ++pos_;
                return true;
            }
            if (b == '\\') {
                ++pos_;
                if (!escape_at(out)) return false;
                continue;
            }
            // Raw bytes below 0x20 must be written as escapes.
            if (b < 0x20) return fail("control character in a string");
            const support::Utf8Step step = support::decode_utf8_at(text_, pos_);
            // A valid multi-byte sequence is copied unchanged, step.length bytes at once.
            if (!step.valid) return fail("invalid UTF-8");
            out.append(text_.data() + pos_, step.length);
            pos_ += step.length;
        }
    }

    // Consumes a run of ASCII digits and reports whether at least one was present.
    bool digits() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    // The power of ten of the number's first significant digit, saturated; for a text that
    // passed the number grammar.
    static long long decimal_magnitude(std::string_view number) {
        // Example: "1.5e-400" has mantissa "1.5" and exponent -400; its whole part "1" gives 1 - 0
        // - 1 - 400 = -400. "0.00012e3" has no nonzero whole digit, and its fraction's first
        // nonzero digit is at index 3, giving -3 - 1 + 3 = -1.
        const std::size_t exp_at = number.find_first_of("eE");
        const std::string_view mantissa = number.substr(0, exp_at);
        long long exponent = 0;
        if (exp_at != std::string_view::npos) {
            std::size_t i = exp_at + 1;
            const bool minus = i < number.size() && number[i] == '-';
            if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
            for (; i < number.size(); ++i) {
                // Saturates at one billion, so an exponent with many digits cannot overflow long
                // long.
                exponent = std::min<long long>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
            }
            if (minus) exponent = -exponent;
        }
        const std::size_t point = mantissa.find('.');
        // Takes the digits before the point, after any leading minus: "-120" gives "120", whose
        // magnitude is 3 - 0 - 1 = 2.
        const std::string_view whole = mantissa.substr(
            mantissa.starts_with('-') ? 1 : 0, point == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : point - (mantissa.starts_with('-') ? 1 : 0));
        const std::size_t first_whole = whole.find_first_not_of('0');
        if (first_whole != std::string_view::npos) {
            return static_cast<long long>(whole.size() - first_whole) - 1 + exponent;
        }
        // A zero returns a very negative magnitude, so it counts as too small rather than too
        // large.
        if (point == std::string_view::npos) return -1'000'000'000;  // zero
        const std::string_view fraction = mantissa.substr(point + 1);
        const std::size_t first_fraction = fraction.find_first_not_of('0');
        if (first_fraction == std::string_view::npos) return -1'000'000'000;
        return -static_cast<long long>(first_fraction) - 1 + exponent;
    }

    // The grammar is an optional minus, then either a single 0 or a run of digits, then an
    // optional fraction and exponent. "01" reads as 0, and the '1' is then left for the caller to
    // reject.
    bool number_at(json& out) {
        const std::size_t start = pos_;
        const bool negative = text_[pos_] == '-';
        if (negative) ++pos_;
        if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
            // pos_ is reset so the error points at the number's start; for "-x" that is the '-'.
            pos_ = start;
            return fail("expected value");
        }
        if (text_[pos_] == '0') {
            ++pos_;
        } else {
            digits();
        }
        bool integral = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            integral = false;
            if (!digits()) return fail("invalid number");
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            integral = false;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!digits()) return fail("invalid number");
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        // Plain integers first try 64 bits: signed when negative, unsigned otherwise.
        // 18446744073709551616 is out of range for uint64_t and falls through to double.
        if (integral) {
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    out = value;
                    return true;
                }
            } else {
                std::uint64_t value = 0;
                if (std::from_chars(first, last, value).ec == std::errc()) {
                    out = value;
                    return true;
                }
            }
        }
        double value = 0;
        const auto result = std::from_chars(first, last, value);
        // A magnitude too small for a double reads as zero, as strtod gives; too large is an
        // error (from_chars leaves `value` alone in both cases, so the text decides which).
        if (result.ec == std::errc::result_out_of_range) {
            // A negative magnitude means underflow, so the result is zero with the text's sign:
            // "-1e-400" gives -0.0, while "1e400" has magnitude 400 and is an error.
            if (decimal_magnitude(std::string_view(first, last - first)) < 0) {
                out = negative ? -0.0 : 0.0;
                return true;
            }
            pos_ = start;
            return fail("number out of range");
        }
        if (result.ec != std::errc() || !std::isfinite(value)) {
            pos_ = start;
            return fail("number out of range");
        }
        out = value;
        return true;
    }

    // A view into the caller's text, which must outlive the Reader; read_config_text keeps the
    // Reader only for the length of the call.
    std::string_view text_;
    std::size_t pos_ = 0;
    // Points at the string literal given to the first fail; null means no error so far.
    const char* error_ = nullptr;
    std::size_t error_pos_ = 0;
};

}  // namespace

// Each call builds a fresh Reader, so no state carries over between texts.
std::expected<json, std::string> read_config_text(std::string_view text) {
    return Reader(text).read();
}

}  // namespace vpn
