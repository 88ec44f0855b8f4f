#include "device/updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <map>

#include "device/async_tools.h"
#include "platform/handover.h"
#include "platform/signature.h"
#include "platform/unique_fd.h"
#include "shell/arguments.h"
#include "vpn/powershell.h"
#include "vpn/state.h"

namespace device {
namespace fs = std::filesystem;
namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte/s for a minute counts as stalled.
constexpr long kStallSeconds = 60;
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr const char* kProgressEvent = "update://progress";
constexpr const char* kSignatureFailed = "Подпись установщика не подтверждена: ";

std::string errno_text(int error) { return std::strerror(error); }

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// One GET with the updater's client settings; the body goes to `on_body` once a final 2xx
// status has arrived (`on_ok` runs first and may refuse it).
struct Transfer {
    std::function<std::optional<std::string>(std::optional<std::uint64_t> total)> on_ok;
    std::function<std::optional<std::string>(const char* data, std::size_t length)> on_body;

    CURL* curl = nullptr;
    long status = 0;
    std::string phrase;
    bool saw_location = false;
    bool got_final = false;
    bool refused_status = false;
    std::optional<std::string> local_error;  // from on_ok / on_body: answered as it is
    char curl_error[CURL_ERROR_SIZE] = {};
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        t.status = 0;
        t.phrase.clear();
        t.saw_location = false;
        if (space != std::string_view::npos) {
            auto rest = line.substr(space + 1);
            t.status = std::strtol(std::string(rest.substr(0, 3)).c_str(), nullptr, 10);
            if (rest.size() > 4) t.phrase = std::string(rest.substr(4));
            while (!t.phrase.empty() && (t.phrase.back() == '\r' || t.phrase.back() == '\n'))
                t.phrase.pop_back();
        }
        return line.size();
    }
    if (line != "\r\n" && line != "\n") {
        if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) t.saw_location = true;
        return line.size();
    }
    // The end of a header block. Informational and followed redirects are not final.
    if (t.status < 200) return line.size();
    if (t.status >= 300 && t.status < 400 && t.saw_location) return line.size();
    t.got_final = true;
    if (t.status < 200 || t.status > 299) {
        t.refused_status = true;
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (auto error = t.on_ok(total)) {
        t.local_error = std::move(error);
        return 0;
    }
    return line.size();
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.got_final || t.refused_status) return 0;
    if (auto error = t.on_body(data, size * count)) {
        t.local_error = std::move(error);
        return 0;
    }
    return size * count;
}

// Runs the transfer; the error text (without the phrase the caller puts in front) or nothing.
std::expected<void, std::string> perform(Transfer& t, const std::string& url,
                                         const UpdaterConfig& config) {
    CurlHandle handle;
    if (!handle.curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
    auto* c = handle.curl;
    t.curl = c;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.curl_error);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    CURLcode code = curl_easy_perform(c);
    t.curl = nullptr;
    if (code == CURLE_OK) return {};
    return std::unexpected(t.curl_error[0] ? std::string(t.curl_error)
                                           : std::string(curl_easy_strerror(code)));
}

// The failure of a finished transfer in the updater's words, or nothing when it succeeded.
std::optional<std::string> transfer_failure(const Transfer& t,
                                            const std::expected<void, std::string>& result) {
    if (t.local_error) return t.local_error;
    if (t.refused_status) return "Сервер вернул " + status_text(t.status, t.phrase);
    if (!result) {
        if (!t.got_final) return "Загрузка не началась: " + result.error();
        return "Обрыв загрузки: " + result.error();
    }
    if (!t.got_final) return "Загрузка не началась: " + std::string("no response");
    return std::nullopt;
}

// The private folder of one download; removed on destruction unless kept.
struct PrivateFolder {
    fs::path path;
    bool keep = false;
    ~PrivateFolder() { remove(); }
    void remove() {
        if (path.empty() || keep) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::expected<std::vector<std::uint8_t>, std::string> fetch_signature(const std::string& url,
                                                                      const UpdaterConfig& config) {
    std::vector<std::uint8_t> body;
    Transfer t;
    t.on_ok = [](std::optional<std::uint64_t>) -> std::optional<std::string> { return {}; };
    t.on_body = [&body](const char* data, std::size_t length) -> std::optional<std::string> {
        if (body.size() + length > kMaxSignatureBytes) return std::string("подпись повреждена");
        body.insert(body.end(), data, data + length);
        return std::nullopt;
    };
    auto result = perform(t, url, config);
    if (auto failure = transfer_failure(t, result)) return std::unexpected(*failure);
    return body;
}

struct Download {
    std::optional<std::string> failure;
    platform::UniqueFd file;
};

Download download(shell::AppHandle& app, const std::string& url, const UpdaterConfig& config,
                  PrivateFolder& folder, fs::path& installer) {
    Download out;
    std::optional<ProgressTracker> progress;
    Transfer t;
    t.on_ok = [&](std::optional<std::uint64_t> total) -> std::optional<std::string> {
        auto pattern = (config.temp_dir / "velmorian-update-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return "Не удалось создать файл: " + errno_text(errno);
        folder.path = pattern;
        installer = folder.path / platform::installer_file_name();
        // Executable for the hand-over; O_NOFOLLOW and O_EXCL: nothing may be planted there.
        out.file.reset(::open(installer.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700));
        if (!out.file) return "Не удалось создать файл: " + errno_text(errno);
        progress.emplace(total);
        return std::nullopt;
    };
    t.on_body = [&](const char* data, std::size_t length) -> std::optional<std::string> {
        std::size_t done = 0;
        while (done < length) {
            auto wrote = ::write(out.file.get(), data + done, length - done);
            if (wrote < 0) {
                if (errno == EINTR) continue;
                return "Ошибка записи: " + errno_text(errno);
            }
            done += static_cast<std::size_t>(wrote);
        }
        if (auto percent = progress->on_chunk(length)) app.emit(kProgressEvent, *percent);
        return std::nullopt;
    };
    auto result = perform(t, url, config);
    out.failure = transfer_failure(t, result);
    if (!out.failure && ::fsync(out.file.get()) != 0) out.failure = errno_text(errno);
    return out;
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

std::int32_t progress_percent(std::optional<std::uint64_t> total, std::uint64_t written) {
    if (!total || *total == 0) return -1;
    double quotient = static_cast<double>(written) / static_cast<double>(*total);
    double percent = std::trunc(quotient * 100.0);
    if (percent >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (percent <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(percent);
}

std::optional<std::int32_t> ProgressTracker::on_chunk(std::size_t length) {
    written_ += length;
    auto percent = progress_percent(total_, written_);
    if (percent == last_sent_) return std::nullopt;
    last_sent_ = percent;
    return percent;
}

std::string status_text(long code, const std::string& server_phrase) {
    static const std::map<long, const char*> kReasons{
        {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {418, "I'm a teapot"}, {429, "Too Many Requests"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
        {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    };
    auto it = kReasons.find(code);
    if (it != kReasons.end()) return std::to_string(code) + " " + it->second;
    if (!server_phrase.empty()) return std::to_string(code) + " " + server_phrase;
    return std::to_string(code);
}

std::string powershell_handover_script(int process_id, const std::string& installer_path) {
    return "Wait-Process -Id " + std::to_string(process_id) +
           " -ErrorAction SilentlyContinue; Start-Sleep -Milliseconds 400; Start-Process "
           "-FilePath '" +
           vpn::ps_quote(installer_path) + "'";
}

std::vector<std::uint8_t> build_update_public_key() {
    std::string_view hex = VELMORIAN_UPDATE_PUBLIC_KEY;
    std::vector<std::uint8_t> key;
    if (hex.size() != 64) return key;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (!high || !low) return {};
        key.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return key;
}

asio::awaitable<std::expected<void, std::string>> download_and_install(shell::AppHandle& app,
                                                                       std::string url,
                                                                       UpdaterConfig config) {
    auto folder = std::make_shared<PrivateFolder>();
    struct Outcome {
        std::optional<std::string> failure;
        platform::UniqueFd file;
        fs::path installer;
    };
    // The transfer and the file writes run on the pool for blocking work; each chunk is written
    // before the next one is read.
    std::function<std::shared_ptr<Outcome>()> job = [&app, url, config, folder] {
        auto outcome = std::make_shared<Outcome>();
        auto result = download(app, url, config, *folder, outcome->installer);
        outcome->failure = std::move(result.failure);
        outcome->file = std::move(result.file);
        if (outcome->failure) return outcome;
        auto signature = fetch_signature(url + ".sig", config);
        if (!signature) {
            outcome->failure = kSignatureFailed + signature.error();
            return outcome;
        }
        auto verified =
            platform::verify_ed25519_file(config.public_key, outcome->file.get(), *signature);
        if (!verified) outcome->failure = kSignatureFailed + verified.error();
        return outcome;
    };
    auto finished = co_await run_blocking_until(app.blocking(),
                                                std::chrono::steady_clock::time_point::max(),
                                                std::move(job));
    auto outcome = std::move(*finished);
    if (outcome->failure) {
        // Removed here, not when the last copy of the folder record goes (that may be later,
        // on the pool's thread).
        folder->remove();
        co_return std::unexpected(*outcome->failure);
    }
    outcome->file.reset();

    if (config.disconnect) co_await config.disconnect();

    auto started = platform::start_installer_after_exit(config.wait_pid, outcome->installer);
    if (!started) {
        folder->remove();
        co_return std::unexpected("Не удалось запустить установщик: " + started.error());
    }
    folder->keep = true;
    app.exit(0);
    co_return std::expected<void, std::string>{};
}

asio::awaitable<shell::Reply> download_and_install_update_command(
    shell::AppHandle& app, const shell::Invocation& invocation) {
    auto url = shell::read_argument<std::string>(invocation, "url");
    if (!url) co_return std::unexpected(url.error());
    UpdaterConfig config;
    config.public_key = build_update_public_key();
    config.temp_dir = app.folder(shell::Folder::Temp);
    config.wait_pid = static_cast<int>(::getpid());
    config.disconnect = [&app]() -> asio::awaitable<void> {
        co_await vpn::disconnect_vpn(app, *app.state<vpn::VpnState>());
    };
    auto done = co_await download_and_install(app, std::move(*url), std::move(config));
    if (!done) co_return std::unexpected(done.error());
    co_return shell::Payload(nullptr);
}

}  // namespace device
