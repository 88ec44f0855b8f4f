#pragma once
// Reading records out of parsed JSON values, with one error text per failure.
//
// A record is described by a field table (`RecordSpec`): each field has its key, its position in
// the array form (its index in the table), a reader for its value and whether it is required in
// the object form and/or in the array form. A field that is not read keeps the value the
// record's default constructor gives it, so defaults live in the member initialisers.
//
//   struct Target { std::string host; std::uint16_t port = 0; };
//   const support::RecordSpec<Target> target_spec{
//       "Target", {support::field("host", &Target::host, support::Required::yes),
//                  support::field("port", &Target::port, support::Required::yes)}};
//   auto target = support::read_record(value, target_spec);  // expected<Target, std::string>
//
// Reading rules:
// - An object is read by key, in ascending byte order of the keys (the order in which
//   nlohmann::json keeps them). Keys compare byte for byte; a key naming no field is skipped
//   with its value. The first value that fails to convert ends the reading with its text.
//   A key repeated in the JSON text arrives once, with its last value (the parser keeps the
//   last one). Afterwards the first required field in table order that did not occur fails
//   with "missing field `key`".
// - An array is read by position. A required field (Required::yes or Required::in_array)
//   beyond the array's end fails with "invalid length N, expected struct Name with M elements";
//   an array longer than the table fails with "invalid length N, expected fewer elements in
//   array" once the fields it covers have been read.
// - Any other value fails with "invalid type: <value>, expected struct Name".
// - Errors from nested records and lists are passed up unchanged (no key path).
//
// Every function here is pure, keeps no state, may run on any thread and never throws on bad
// input (only std::bad_alloc can escape).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace support {

template <class T>
using JsonRead = std::expected<T, std::string>;

// ---- Error texts ----------------------------------------------------------------------------

// The description of a found value used in the error texts: "null", "boolean `true`",
// "integer `-5`", "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);
// "invalid type: <description of found>, expected <expected>"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);
// "invalid value: <description of found>, expected <expected>"
std::string invalid_value(const nlohmann::json& found, std::string_view expected);
// "invalid length <length>, expected <expected>"
std::string invalid_length(std::size_t length, std::string_view expected);
// "missing field `<key>`"
std::string missing_field(std::string_view key);

// The decimal text of a double as the value descriptions show it: the shortest digits that
// read back as the same double, written without an exponent, keeping ".0" for whole values
// ("1.5", "2.0", "-0.0", "0.0001", "1e300" as a 1 followed by 300 zeros and ".0"). Not finite:
// "NaN", "inf", "-inf".
std::string format_shortest_double(double value);

// ---- Readers of single values ---------------------------------------------------------------

JsonRead<bool> read_bool(const nlohmann::json& value);           // expects "a boolean"
JsonRead<std::string> read_string(const nlohmann::json& value);  // expects "a string"
JsonRead<std::optional<std::string>> read_optional_string(
    const nlohmann::json& value);  // null or "a string"
JsonRead<std::vector<std::string>> read_string_list(const nlohmann::json& value);  // "a sequence"
JsonRead<std::int32_t> read_i32(const nlohmann::json& value);                      // "i32"
JsonRead<std::uint16_t> read_u16(const nlohmann::json& value);                     // "u16"

// The reader picked by a member's type in `field()`.
template <class T>
struct ValueReader;  // no reader for this type: use field_with() or nested()/nested_list()
template <>
struct ValueReader<bool> {
    static JsonRead<bool> read(const nlohmann::json& v) { return read_bool(v); }
};
template <>
struct ValueReader<std::string> {
    static JsonRead<std::string> read(const nlohmann::json& v) { return read_string(v); }
};
template <>
struct ValueReader<std::optional<std::string>> {
    static JsonRead<std::optional<std::string>> read(const nlohmann::json& v) {
        return read_optional_string(v);
    }
};
template <>
struct ValueReader<std::vector<std::string>> {
    static JsonRead<std::vector<std::string>> read(const nlohmann::json& v) {
        return read_string_list(v);
    }
};
template <>
struct ValueReader<std::int32_t> {
    static JsonRead<std::int32_t> read(const nlohmann::json& v) { return read_i32(v); }
};
template <>
struct ValueReader<std::uint16_t> {
    static JsonRead<std::uint16_t> read(const nlohmann::json& v) { return read_u16(v); }
};

// ---- Record tables --------------------------------------------------------------------------

enum class Required {
    no,        // absent in either form: keeps its default
    yes,       // required in the object form and in the array form
    in_array,  // absent from an object: default; but the array form must reach it
};

template <class R>
struct FieldSpec {
    std::string key;
    Required required = Required::no;
    // Converts the value and stores it into the record; an error text on failure.
    std::function<std::optional<std::string>(const nlohmann::json&, R&)> read;
};

template <class R>
struct RecordSpec {
    // Used in "struct <name>" and "struct <name> with N elements".
    std::string name;
    // In array-form order.
    std::vector<FieldSpec<R>> fields;
};

namespace detail {
template <class R, class M, class Reader>
FieldSpec<R> make_field(std::string key, M R::*member, Required required, Reader reader) {
    return FieldSpec<R>{std::move(key), required,
                        [member, reader = std::move(reader)](
                            const nlohmann::json& value, R& record) -> std::optional<std::string> {
                            auto read = reader(value);
                            if (!read) return std::move(read.error());
                            record.*member = std::move(*read);
                            return std::nullopt;
                        }};
}
}  // namespace detail

// A field whose reader is chosen by the member's type (see ValueReader).
template <class R, class M>
FieldSpec<R> field(std::string key, M R::*member, Required required = Required::no) {
    return detail::make_field(std::move(key), member, required,
                              [](const nlohmann::json& v) { return ValueReader<M>::read(v); });
}

// A field with its own reader: any callable `const nlohmann::json&` -> JsonRead<M>.
template <class R, class M, class Reader>
FieldSpec<R> field_with(std::string key, M R::*member, Reader reader,
                        Required required = Required::no) {
    return detail::make_field(std::move(key), member, required, std::move(reader));
}

template <class R>
JsonRead<R> read_record(const nlohmann::json& value, const RecordSpec<R>& spec);
template <class R>
JsonRead<std::vector<R>> read_record_list(const nlohmann::json& value, const RecordSpec<R>& spec);

// A nested record; its field table is copied into the field.
template <class R, class M>
FieldSpec<R> nested(std::string key, M R::*member, RecordSpec<M> spec,
                    Required required = Required::no) {
    return detail::make_field(
        std::move(key), member, required,
        [spec = std::move(spec)](const nlohmann::json& v) { return read_record(v, spec); });
}

// A list of nested records: a JSON array ("a sequence") whose elements are read with `spec`.
template <class R, class M>
FieldSpec<R> nested_list(std::string key, std::vector<M> R::*member, RecordSpec<M> spec,
                         Required required = Required::no) {
    return detail::make_field(
        std::move(key), member, required,
        [spec = std::move(spec)](const nlohmann::json& v) { return read_record_list(v, spec); });
}

// ---- Reading --------------------------------------------------------------------------------

template <class R>
JsonRead<R> read_record(const nlohmann::json& value, const RecordSpec<R>& spec) {
    static_assert(std::is_default_constructible_v<R>, "records take their defaults from R{}");
    R record{};
    const auto& fields = spec.fields;
    if (value.is_object()) {
        // nlohmann::json keeps object members in a std::map<std::string, ...>, whose order is
        // ascending byte order, so iterating it visits keys the way the rules require.
        std::vector<bool> seen(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                if (auto error = fields[i].read(member, record)) return std::unexpected(*error);
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!seen[i] && fields[i].required == Required::yes) {
                return std::unexpected(missing_field(fields[i].key));
            }
        }
        return record;
    }
    if (value.is_array()) {
        const std::size_t length = value.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < length) {
                if (auto error = fields[i].read(value[i], record)) return std::unexpected(*error);
            } else if (fields[i].required != Required::no) {
                return std::unexpected(invalid_length(length, "struct " + spec.name + " with " +
                                                                  std::to_string(fields.size()) +
                                                                  " elements"));
            }
        }
        if (length > fields.size()) {
            return std::unexpected(invalid_length(length, "fewer elements in array"));
        }
        return record;
    }
    return std::unexpected(invalid_type(value, "struct " + spec.name));
}

template <class R>
JsonRead<std::vector<R>> read_record_list(const nlohmann::json& value, const RecordSpec<R>& spec) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<R> records;
    records.reserve(value.size());
    for (const auto& element : value) {
        auto record = read_record(element, spec);
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace support
