#pragma once
// Read-only access to a Windows-shaped registry. The device services' selection rules (version
// text, uninstall lists, Steam folder) run over this interface; the Linux build gives a
// synthesised view of the same keys (see make_system_registry), tests an in-memory one.
//
// Every member is callable from any thread; keys are independent objects.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class Hive { LocalMachine, CurrentUser };

// The value types the rules look at; the numbers are the registry's own.
enum class RegType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    DwordBigEndian = 5,
    MultiSz = 7,
    Qword = 11,
};

// A raw value: its type and its bytes as stored (texts are UTF-16LE with their NULs).
struct RegValue {
    RegType type = RegType::None;
    std::vector<std::uint8_t> data;
};

// One step of a sub-key enumeration.
struct SubkeyStep {
    enum class Status { Ok, NoMoreItems, Error } status = Status::NoMoreItems;
    std::u16string name;  // set when status is Ok
};

class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // The raw value with this name, or nothing when it is missing or cannot be read.
    virtual std::optional<RegValue> value(std::string_view name) const = 0;
    // The sub-key at `index` (0-based) in the key's own order.
    virtual SubkeyStep subkey(std::size_t index) const = 0;
    // Opens a sub-key by the name the enumeration gave; nullptr when that fails.
    virtual std::unique_ptr<RegistryKey> open(const std::u16string& name) const = 0;
};

class RegistryReader {
  public:
    virtual ~RegistryReader() = default;
    // Opens `path` (backslash-separated, case as written) under `hive`; nullptr when it fails.
    virtual std::unique_ptr<RegistryKey> open(Hive hive, std::string_view path) const = 0;
};

// Text of a value by the registry text rule: only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ are
// text; UTF-16 decoded with invalid sequences replaced by U+FFFD, trailing NULs removed, inner
// NULs of a multi-string turned into line feeds, environment references left as they are.
// Anything else, or no value, is the empty text.
std::string registry_text(const std::optional<RegValue>& value);

// Helpers for building values (in-memory registries, the synthesised Linux view).
RegValue reg_sz(std::string_view utf8, RegType type = RegType::Sz);
RegValue reg_dword(std::uint32_t value);

// UTF-16 <-> UTF-8. `utf16_to_utf8` fails (nothing) on an unpaired surrogate; the lossy form
// replaces it with U+FFFD.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::string utf16_to_utf8_lossy(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// The non-empty pieces of `text` between `separator`s (key paths, search paths).
std::vector<std::string> split_nonempty(std::string_view text, char separator);

// The registry of this computer. On Linux: a synthesised view (see linux/system_registry.cpp).
std::unique_ptr<RegistryReader> make_system_registry();

}  // namespace platform
