// Start at logon for the page: enable, disable, is_enabled (an XDG autostart entry that starts
// this executable with the launch arguments given at start-up, "--minimized").

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/facilities/autostart_entry.h"
#include "shell/facilities/facilities.h"
#include "shell/facilities/store_file.h"

#ifndef VELMORIAN_PRODUCT_NAME
// A build may define the product name; without one, the entry's Name is this default.
#define VELMORIAN_PRODUCT_NAME "Velmorian"
#endif

namespace shell {

namespace fs = std::filesystem;

std::string desktop_exec_argument(const std::string& arg) {
    // Inside double quotes `"`, '`', '$' and '\' take a backslash; then the whole value gets
    // the string escapes of the format (a backslash is written twice), and '%' is doubled.
    const bool quote =
        arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`=") != std::string::npos;
    // Only empty arguments and arguments with a reserved character are quoted. For example, a b$
    // becomes "a b\$" here and "a b\\$" after the second pass.
    std::string inner;
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) inner += '\\';
        inner += c;
    }
    if (quote) inner = "\"" + inner + "\"";
    // This pass runs over the already quoted text, so the backslashes added above are doubled as
    // well, and a newline becomes the two characters \n.
    std::string out;
    for (char c : inner) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '%')
            out += "%%";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string autostart_entry(const std::string& name, const std::string& exe,
                            const std::vector<std::string>& args, const std::string& icon) {
    std::string exec = desktop_exec_argument(exe);
    // The executable path and every launch argument are escaped the same way and joined with
    // single spaces.
    for (const auto& a : args) exec += " " + desktop_exec_argument(a);
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName={}\nExec={}\nIcon={}\nTerminal=false\n"
        "Hidden=false\nNoDisplay=false\nX-GNOME-Autostart-enabled=true\n",
        name, exec, icon);
}

std::optional<fs::path> autostart_file(const std::string& app_id) {
    fs::path config;
    // Only absolute values count. A relative XDG_CONFIG_HOME falls back to HOME/.config, and
    // without an absolute HOME there is no file. Identifier "org.x" gives
    // "$HOME/.config/autostart/org.x.desktop".
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home == '/')
        config = fs::path(home) / ".config";
    else
        return std::nullopt;
    return config / "autostart" / (app_id + ".desktop");
}

bool autostart_entry_enabled(const std::string& text) {
    std::istringstream in(text);
    bool in_entry = false, seen = false;
    for (std::string line; std::getline(in, line);) {
        // Strips the carriage return of CRLF files so that the exact comparisons below still
        // match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only lines inside a [Desktop Entry] group are checked. A file with no such group reads
        // as disabled, as does one whose group holds Hidden=true or
        // X-GNOME-Autostart-enabled=false.
        if (line.starts_with("[")) {
            in_entry = line == "[Desktop Entry]";
            seen |= in_entry;
            continue;
        }
        if (!in_entry) continue;
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return seen;
}

namespace {

class Autostart final : public Facility {
  public:
    explicit Autostart(std::vector<std::string> args) : args_(std::move(args)) {}
    std::string_view name() const override { return "autostart"; }

    void call(AppHandle& app, FacilityCall&& call) override {
        const auto& op = call.operation;
        if (op != "enable" && op != "disable" && op != "is_enabled")
            return call.reply(std::unexpected(unsupported_operation(name(), op)));
        // Every operation needs the path, so an unknown home folder answers an error before any
        // file is touched.
        auto file = autostart_file(app.app_identifier());
        if (!file)
            return call.reply(
                std::unexpected(std::string("start at logon: no home folder is known")));
        if (op == "is_enabled") {
            std::ifstream in(*file);
            // A file that cannot be opened, an absent one for instance, answers false rather than
            // an error.
            if (!in) return call.reply(false);
            std::stringstream s;
            s << in.rdbuf();
            return call.reply(autostart_entry_enabled(s.str()));
        }
        std::error_code ec;
        if (op == "disable") {
            // The error_code overload does not throw, and removing a file that does not exist sets
            // no error, so disabling twice succeeds.
            fs::remove(*file, ec);
            if (ec)
                return call.reply(std::unexpected(
                    fmt::format("start at logon could not be switched off: {}", ec.message())));
            return call.reply(nullptr);
        }
        // The entry names the resolved path of the running binary, so logon starts this executable
        // with the arguments stored at construction.
        auto exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return call.reply(std::unexpected(
                fmt::format("start at logon: the program's path is unknown: {}", ec.message())));
        // The application identifier also serves as the entry's icon name.
        auto saved = write_text_file(*file, autostart_entry(VELMORIAN_PRODUCT_NAME, exe.string(),
                                                            args_, app.app_identifier()));
        if (!saved)
            return call.reply(
                std::unexpected("start at logon could not be switched on: " + saved.error()));
        call.reply(nullptr);
    }

  private:
    std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Facility> make_autostart_facility(std::vector<std::string> launch_args) {
    return std::make_unique<Autostart>(std::move(launch_args));
}

}  // namespace shell
