// Process control for the page: exit with a code, and restart (a fresh copy of this executable
// with the same arguments and the environment the user started this one with, started after the
// single-instance key is let go).

#include <fmt/format.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/environment.h"
#include "shell/facilities/facilities.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

class Process final : public Facility {
  public:
    std::string_view name() const override { return "process"; }

    void call(AppHandle& app, FacilityCall&& call) override {
        if (call.operation == "exit") {
            int code = 0;
            if (call.args.is_object() && call.args.contains("code")) {
                const auto& c = call.args["code"];
                if (!c.is_number_integer())
                    return call.reply(
                        std::unexpected("plugin:process|exit: code must be an integer"));
                code = static_cast<int>(c.get<long long>() & 0xff);
            }
            call.reply(nullptr);
            app.exit(code);
            return;
        }
        if (call.operation == "restart") {
            auto& shell = ShellApp::from(app);
            shell.release_single_instance();
            std::vector<char*> argv;
            for (const auto& a : shell.argv()) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            pid_t pid = 0;
            const int err = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(),
                                        platform::start_environment());
            if (err != 0)
                return call.reply(
                    std::unexpected(fmt::format("plugin:process|restart: {}", std::strerror(err))));
            call.reply(nullptr);
            app.exit(0);
            return;
        }
        call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
    }
};

}  // namespace

std::unique_ptr<Facility> make_process_facility() { return std::make_unique<Process>(); }

}  // namespace shell
