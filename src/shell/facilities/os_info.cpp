// Facts about the operating system for the page.

#include <glib.h>
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "shell/facilities/facilities.h"

namespace shell {
namespace {

// Reads /etc/os-release first and /usr/lib/os-release only when the first file cannot be opened or
// lacks the key. A file that fails to open yields no lines. The first `key=` line wins, and one
// pair of quotes is dropped from it: `VERSION_ID="12"` (size 4) gives `12`. An empty string means
// neither file has the key.
std::string os_release_value(const std::string& key) {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with(key + "=")) continue;
            std::string value = line.substr(key.size() + 1);
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
                value = value.substr(1, value.size() - 2);
            return value;
        }
    }
    return {};
}

// "ru_RU.UTF-8" -> "ru-RU"; the C locale has no language tag.
nlohmann::json locale_tag() {
    const gchar* const* names = g_get_language_names();
    if (!names || !names[0]) return nullptr;
    std::string name = names[0];
    // Cuts at the first '.' or '@', so "sr_RS@latin" gives "sr_RS"; with neither present, npos
    // keeps the whole name.
    name = name.substr(0, name.find_first_of(".@"));
    // Answers JSON null rather than a tag.
    if (name.empty() || name == "C" || name == "POSIX") return nullptr;
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

class OsInfo final : public Facility {
  public:
    std::string_view name() const override { return "os"; }
    void call(AppHandle&, FacilityCall&& call) override {
        const auto& op = call.operation;
        if (op == "platform" || op == "os_type") return call.reply("linux");
        if (op == "family") return call.reply("unix");
        if (op == "exe_extension") return call.reply("");
        if (op == "locale") return call.reply(locale_tag());
        if (op == "version") {
            std::string version = os_release_value("VERSION_ID");
            if (version.empty()) {
                struct utsname u {};
                // Falls back to the kernel release when os-release gives no version; a failed
                // uname leaves the text empty.
                if (uname(&u) == 0) version = u.release;
            }
            return call.reply(version);
        }
        call.reply(std::unexpected(unsupported_operation(name(), op)));
    }
};

}  // namespace

std::unique_ptr<Facility> make_os_facility() { return std::make_unique<OsInfo>(); }

}  // namespace shell
