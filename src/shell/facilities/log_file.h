#pragma once
// The log facility's file: owner-only (0600, in a 0700 folder) and close-on-exec, so neither
// another user nor a child process can read what the shell logs. When a record would take the
// file past its size limit, the file becomes "<name>.1<ext>" (replacing an older one) and a new
// file is begun.

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <filesystem>
#include <mutex>

#include "platform/unique_fd.h"

namespace shell {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens (creating its folder and the file as needed); throws spdlog::spdlog_ex with the
    // system's text when it cannot.
    LogFileSink(std::filesystem::path file, std::size_t max_size);

    // "Velmorian.log" → "Velmorian.1.log".
    static std::filesystem::path backup_name(const std::filesystem::path& file);

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}  // every record goes to the kernel at once

  private:
    void open();
    void rotate();

    std::filesystem::path file_;
    std::size_t max_size_;
    std::size_t size_ = 0;
    platform::UniqueFd fd_;
};

}  // namespace shell
