#pragma once
// Starts tools/dev-service on free ports for one test process and stops it at the end. The CA
// and keys are made in a private folder for this process.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace facility_test {

class DevService {
  public:
    DevService() {
        dir_ =
            std::filesystem::temp_directory_path() / ("dev-service-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        int out[2];
        if (::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string server =
                std::string(VELMORIAN_SOURCE_DIR) + "/tools/dev-service/server.mjs";
            ::execlp("node", "node", server.c_str(), "--state", dir_.c_str(), "--api-port", "0",
                     "--ip-port", "0", "--panel-port", "0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        FILE* in = ::fdopen(out[0], "r");
        char line[4096];
        if (in && std::fgets(line, sizeof line, in)) {
            auto ready = nlohmann::json::parse(line, nullptr, false);
            if (ready.is_object() && ready.value("ready", false)) {
                api_port = ready["ports"]["api"].get<int>();
                ip_port = ready["ports"]["ip"].get<int>();
                ca_file = ready["caFile"].get<std::string>();
            }
        }
        if (in) std::fclose(in);
    }
    ~DevService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::filesystem::remove_all(dir_);
    }
    bool ready() const { return api_port > 0; }
    std::string api(const std::string& path = "") const {
        return "https://127.0.0.1:" + std::to_string(api_port) + path;
    }

    int api_port = 0;
    int ip_port = 0;
    std::string ca_file;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

}  // namespace facility_test
