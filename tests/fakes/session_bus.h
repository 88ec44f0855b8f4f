#pragma once
// A private D-Bus session for one test process: its own dbus-daemon, named in
// DBUS_SESSION_BUS_ADDRESS. Start it before the process's first D-Bus use (GLib keeps one
// session connection per process); the daemon ends with the object.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fakes {

class PrivateSessionBus {
  public:
    PrivateSessionBus() {
        std::string out;
        if (FILE* p =
                ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p)) out += buf;
            ::pclose(p);
        }
        const auto nl = out.find('\n');
        if (nl == std::string::npos) return;
        address_ = out.substr(0, nl);
        pid_ = std::atoi(out.c_str() + nl + 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }
    int pid() const { return pid_; }

  private:
    std::string address_;
    int pid_ = 0;
};

}  // namespace fakes
