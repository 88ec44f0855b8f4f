/*
 * Downloads an installer over HTTP into a freshly made private folder, reporting progress as it
 * goes. It then fetches the detached signature at the same URL plus ".sig" and checks the written
 * file against an Ed25519 public key built from a hex constant. The transfer, the writes and the
 * check run as one job on the blocking pool. On success the file is closed, an optional hook is
 * awaited, the installer is set to start after this process exits, and the app exits. Any failure
 * removes the folder and returns a message instead.
 */
#include "device/updater.h"

#include <climits>
#include <cmath>

#include "platform/handover.h"
#include "platform/private_files.h"
#include "platform/signature.h"
#include "platform/unique_fd.h"
#include "support/blocking.h"
#include "support/http_transport.h"
#include "support/powershell_quote.h"

namespace device {
namespace fs = std::filesystem;
namespace {

constexpr long kMaxRedirects = 10;
constexpr auto kConnectTimeout = std::chrono::seconds(30);
// A transfer slower than 1 byte/s for a minute counts as stalled.
constexpr auto kStallLimit = std::chrono::seconds(60);
// A signature answer longer than this aborts its transfer rather than growing the buffer.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr const char* kProgressEvent = "update://progress";
constexpr const char* kSignatureFailed = "Подпись установщика не подтверждена: ";

// One GET with the updater's client settings: redirects followed, certificates verified.
support::http::Request updater_request(const std::string& url, const UpdaterConfig& config) {
    support::http::Request request;
    request.url = url;
    request.max_redirects = kMaxRedirects;
    request.connect_timeout = kConnectTimeout;
    request.stall_limit = kStallLimit;
    request.extra_ca = config.ca_file;
    return request;
}

// A final answer outside 2xx is refused before anything is written.
std::optional<std::string> refused(const support::http::Head& head) {
    // Only 200 through 299 pass, so a 204 is accepted and a 304 is refused with the text
    // status_text builds for it.
    if (head.status >= 200 && head.status <= 299) return std::nullopt;
    return "Сервер вернул " + status_text(head.status, head.reason);
}

// A failed transfer in the updater's words; a text of the updater's own stands as it is.
std::string failure_text(const support::http::Failure& failure) {
    if (failure.stopped) return failure.text;
    // The prefix tells whether the server had answered before the transfer broke off.
    return (failure.answered ? "Обрыв загрузки: " : "Загрузка не началась: ") + failure.text;
}

// The private folder of one download; removed on destruction unless kept.
struct PrivateFolder {
    fs::path path;
    bool keep = false;
    ~PrivateFolder() { remove(); }
    void remove() {
        // An empty path means nothing was created yet. keep is set once the installer has been
        // handed over, and then the folder must outlive this object. Errors from remove_all are
        // ignored on every path.
        if (path.empty() || keep) return;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::expected<std::vector<std::uint8_t>, std::string> fetch_signature(const std::string& url,
                                                                      const UpdaterConfig& config) {
    std::vector<std::uint8_t> body;
    support::http::Sink sink;
    sink.on_head = refused;
    sink.on_body = [&body](std::string_view piece) -> std::optional<std::string> {
        // The size is checked before appending, so a body of exactly 4096 bytes is accepted and
        // one byte more aborts.
        if (body.size() + piece.size() > kMaxSignatureBytes)
            return std::string("подпись повреждена");
        body.insert(body.end(), piece.begin(), piece.end());
        return std::nullopt;
    };
    auto sent = support::http::send(updater_request(url, config), sink);
    if (!sent) return std::unexpected(failure_text(sent.error()));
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
    support::http::Sink sink;
    sink.on_head = [&](const support::http::Head& head) -> std::optional<std::string> {
        if (auto refusal = refused(head)) return refusal;
        // The folder and file are made only after a 2xx head, so a refused answer leaves nothing
        // on disk. folder.path is set before the file is created, so a failed creation still has
        // its folder removed through the caller's PrivateFolder.
        auto made = platform::make_private_temp_folder(config.temp_dir, "velmorian-update-");
        if (!made) return "Не удалось создать файл: " + made.error();
        folder.path = *made;
        installer = folder.path / platform::installer_file_name();
        // Executable for the hand-over, and nothing may have been planted there.
        auto created = platform::create_private_executable(installer);
        if (!created) return "Не удалось создать файл: " + created.error();
        out.file = std::move(*created);
        // The tracker takes the announced length, which may be absent and then gives -1 percents.
        // on_body dereferences it, so it relies on on_head having run first.
        progress.emplace(head.length);
        return std::nullopt;
    };
    sink.on_body = [&](std::string_view piece) -> std::optional<std::string> {
        if (auto wrote = platform::write_all(out.file, piece); !wrote)
            return "Ошибка записи: " + wrote.error();
        // An event is emitted only when the whole-percent value changes, not for every chunk.
        if (auto percent = progress->on_chunk(piece.size())) app.emit(kProgressEvent, *percent);
        return std::nullopt;
    };
    auto sent = support::http::send(updater_request(url, config), sink);
    if (!sent) out.failure = failure_text(sent.error());
    // The file is synced only after a complete transfer, before its signature is checked and it is
    // handed over.
    if (!out.failure) {
        if (auto synced = platform::sync_to_disk(out.file); !synced) out.failure = synced.error();
    }
    return out;
}

// Accepts both letter cases; any other character makes build_update_public_key return an empty
// key.
std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

}  // namespace

std::int32_t progress_percent(std::optional<std::uint64_t> total, std::uint64_t written) {
    // An unknown or zero total gives -1, meaning no percentage. For example, 50 of 200 bytes gives
    // 0.25, which truncates to 25; more bytes than announced go above 100.
    if (!total || *total == 0) return -1;
    double quotient = static_cast<double>(written) / static_cast<double>(*total);
    double percent = std::trunc(quotient * 100.0);
    // Clamped before the cast, because converting an out-of-range double to int32 is undefined
    // behaviour.
    if (percent >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (percent <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<std::int32_t>(percent);
}

std::optional<std::int32_t> ProgressTracker::on_chunk(std::size_t length) {
    written_ += length;
    auto percent = progress_percent(total_, written_);
    // With 1000 bytes announced and 1-byte chunks, the value changes, and is returned, once every
    // 10 bytes.
    if (percent == last_sent_) return std::nullopt;
    last_sent_ = percent;
    return percent;
}

std::string status_text(long code, const std::string& server_phrase) {
    const auto reason = support::http::reason_phrase(code);
    // The library's phrase is preferred. When the library reports the code as unknown, the
    // server's own phrase is used; with neither, only the digits are returned.
    if (reason != "<unknown status code>") return std::to_string(code) + " " + std::string(reason);
    if (!server_phrase.empty()) return std::to_string(code) + " " + server_phrase;
    return std::to_string(code);
}

std::string powershell_handover_script(int process_id, const std::string& installer_path) {
    // Waits for the given process to end (with no error if it is already gone), pauses 400 ms,
    // then starts the installer. The path goes between single quotes after ps_quote.
    return "Wait-Process -Id " + std::to_string(process_id) +
           " -ErrorAction SilentlyContinue; Start-Sleep -Milliseconds 400; Start-Process "
           "-FilePath '" +
           support::ps_quote(installer_path) + "'";
}

std::vector<std::uint8_t> build_update_public_key() {
    std::string_view hex = VELMORIAN_UPDATE_PUBLIC_KEY;
    std::vector<std::uint8_t> key;
    // Exactly 64 hex characters are expected, two per byte, giving 32 bytes. Any other length, or
    // any non-hex character, yields an empty vector.
    if (hex.size() != 64) return key;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
        if (!high || !low) return {};
        // The first character of each pair is the high nibble: "a3" becomes 0xA3.
        key.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return key;
}

asio::awaitable<std::expected<void, std::string>> download_and_install(shell::AppHandle& app,
                                                                       std::string url,
                                                                       UpdaterConfig config) {
    // Shared because the job copied onto the pool also holds it, and that copy may outlive this
    // coroutine's use of it.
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
        // The signature is fetched only after the installer is fully written and synced.
        auto signature = fetch_signature(url + ".sig", config);
        if (!signature) {
            outcome->failure = kSignatureFailed + signature.error();
            return outcome;
        }
        // Verification reads the descriptor still open from the download, so the bytes checked are
        // the ones this job wrote.
        auto verified =
            platform::verify_ed25519_file(config.public_key, outcome->file.get(), *signature);
        if (!verified) outcome->failure = kSignatureFailed + verified.error();
        return outcome;
    };
    auto outcome = co_await support::run_blocking(app.blocking(), std::move(job));
    if (outcome->failure) {
        // Removed here, not when the last copy of the folder record goes (that may be later,
        // on the pool's thread).
        folder->remove();
        co_return std::unexpected(*outcome->failure);
    }
    // The descriptor is closed before the hand-over, so this process holds no handle on the
    // installer.
    outcome->file.reset();

    // The hook runs after verification and before the installer is scheduled, so a failure up to
    // here never reaches it.
    if (config.before_handover) co_await config.before_handover();

    auto started = platform::start_installer_after_exit(config.wait_pid, outcome->installer);
    if (!started) {
        folder->remove();
        co_return std::unexpected("Не удалось запустить установщик: " + started.error());
    }
    // keep stops the folder's destructor from deleting the installer that is to start once this
    // process has exited.
    folder->keep = true;
    app.exit(0);
    co_return std::expected<void, std::string>{};
}

}  // namespace device
