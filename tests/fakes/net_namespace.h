#pragma once
// A throw-away network namespace for tests (needs root and `ip`): loopback up, and the subnet
// 10.77.0.0/24 routed onto loopback, so packets to 10.77.0.2 loop back to a host that does not
// own that address and are dropped — a destination that never answers.
//
// enter() moves only the calling thread into the namespace; threads it starts afterwards
// (thread pools created later) are in it too. Sockets stay in the namespace they were made in.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fakes {

class NetNamespace {
  public:
    static constexpr const char* kDroppedAddress = "10.77.0.2";

    NetNamespace() {
        static std::atomic<int> counter{0};
        name_ = "vmtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        if (!run("ip netns add " + name_)) {
            reason_ = "cannot create a network namespace with `ip netns add` (needs root)";
            return;
        }
        created_ = true;
        if (!run("ip -n " + name_ + " link set lo up") ||
            !run("ip -n " + name_ + " route add 10.77.0.0/24 dev lo")) {
            reason_ = "cannot configure loopback in the test namespace";
            return;
        }
        fd_ = ::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) reason_ = "cannot open /run/netns/" + name_;
    }
    ~NetNamespace() {
        leave();
        if (fd_ >= 0) ::close(fd_);
        if (created_) run("ip netns del " + name_);
    }
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // Empty when usable, else why not.
    const std::string& unusable_reason() const { return reason_; }
    const std::string& name() const { return name_; }

    bool enter() {
        if (fd_ < 0) return false;
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home_ < 0) return false;
        return ::setns(fd_, CLONE_NEWNET) == 0;
    }
    void leave() {
        if (home_ < 0) return;
        (void)::setns(home_, CLONE_NEWNET);
        ::close(home_);
        home_ = -1;
    }
    // Writes a sysctl of the namespace; the calling thread must have entered it.
    static bool write_sysctl(const std::string& path, const std::string& value) {
        std::ofstream out("/proc/sys/" + path);
        out << value;
        out.flush();
        return static_cast<bool>(out);
    }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string name_;
    std::string reason_;
    bool created_ = false;
    int fd_ = -1;
    int home_ = -1;
};

}  // namespace fakes
