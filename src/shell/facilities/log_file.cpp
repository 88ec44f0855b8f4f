/*
 * Writes each formatted record straight to a file descriptor with write(2), counting the file's
 * size itself and rotating to the backup name before a record that would take the file past
 * max_size. The count starts from fstat at each open, so an existing file goes on from its current
 * length. base_sink's mutex serialises sink_it_, so size_ and fd_ are changed by one thread at a
 * time.
 */
#include "shell/facilities/log_file.h"

#include <fmt/format.h>
#include <spdlog/common.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/private_files.h"

namespace shell {

LogFileSink::LogFileSink(std::filesystem::path file, std::size_t max_size)
    : file_(std::move(file)), max_size_(max_size) {
    if (auto folder = platform::make_private_folder(file_.parent_path()); !folder)
        throw spdlog::spdlog_ex(
            fmt::format("{}: {}", file_.parent_path().string(), folder.error()));
    open();
}

std::filesystem::path LogFileSink::backup_name(const std::filesystem::path& file) {
    auto name = file.stem();
    name += ".1";
    name += file.extension();
    return file.parent_path() / name;
}

void LogFileSink::open() {
    auto fd = platform::open_private_log(file_);
    if (!fd) throw spdlog::spdlog_ex(fmt::format("{}: {}", file_.string(), fd.error()));
    fd_ = std::move(*fd);
    struct stat st {};
    // A failed fstat counts the file as empty.
    size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

void LogFileSink::rotate() {
    // A failed rename leaves the full file in place: better a file past its limit than no log.
    std::error_code ec;
    // rename replaces an existing backup; whether it succeeds or not, open() then opens file_
    // again, as a new file or the same full one.
    std::filesystem::rename(file_, backup_name(file_), ec);
    open();
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    // An empty file always takes the record, so a record larger than the limit cannot rotate again
    // and again; e.g. limit 1000, size 900, record 200 rotates first.
    if (size_ > 0 && size_ + formatted.size() > max_size_) rotate();
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_.get(), data, left);
        // Interrupted writes are retried and short writes continue with the remainder.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses the record, not the program
        data += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::size_t>(n);
    }
}

}  // namespace shell
