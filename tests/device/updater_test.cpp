/*
 * Tests the updater from the progress rule and its status and PowerShell texts through to
 * download_and_install run end to end against the fake HTTPS server. UpdaterTest gives each test a
 * scratch temp folder with an apostrophe in its name, a TLS server, a fresh Ed25519 key whose
 * public half goes into every UpdaterConfig, and a sleeping child whose pid the hand-over must
 * wait for. update() runs the coroutine on the recording app's runtime and blocks on its future.
 * Progress events pile up across calls in one test, so loops compare only what follows a saved
 * count. Installers are shell scripts that write a marker file, so a started installer shows on
 * disk.
 */
#include "device/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "fakes/https_server.h"
#include "fakes/recording_app_handle.h"
#include "fakes/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using device::ProgressTracker;

// Keeps only the percentages the tracker chose to send, so suppressed repeats show up as missing
// entries.
std::vector<std::int32_t> feed(std::optional<std::uint64_t> total,
                               std::vector<std::size_t> chunks) {
    ProgressTracker tracker(total);
    std::vector<std::int32_t> sent;
    for (auto chunk : chunks)
        if (auto percent = tracker.on_chunk(chunk)) sent.push_back(*percent);
    return sent;
}

TEST(UpdaterProgress, Rule) {
    using V = std::vector<std::int32_t>;
    // 300, 600 and 1000 of 1000 bytes give 30, 60 and 100.
    EXPECT_EQ(feed(1000, {300, 300, 400}), (V{30, 60, 100}));
    // With no known total, three chunks still produce a single -1.
    EXPECT_EQ(feed(std::nullopt, {10, 10, 10}), (V{-1}));
    // A total of zero is treated like an unknown one.
    EXPECT_EQ(feed(0, {10, 10}), (V{-1}));
    EXPECT_EQ(feed(1000, {}), V{});
    // Progress is not clamped: 1200 of 1000 gives 120.
    EXPECT_EQ(feed(1000, {600, 600}), (V{60, 120}));
    // A result too large for int32 is expected to saturate at INT32_MAX rather than wrap.
    EXPECT_EQ(device::progress_percent(1, std::uint64_t(1) << 40), INT32_MAX);

    // One byte at a time: 0 after the first byte, 101 values in all, never repeated; the
    // division comes first, so 29 follows the 291st byte.
    ProgressTracker tracker(1000);
    std::vector<std::pair<int, std::int32_t>> sent;
    for (int byte = 1; byte <= 1000; ++byte)
        if (auto percent = tracker.on_chunk(1)) sent.emplace_back(byte, *percent);
    // 101 values are 0 through 100, each sent exactly once.
    ASSERT_EQ(sent.size(), 101u);
    EXPECT_EQ(sent.front(), (std::pair<int, std::int32_t>{1, 0}));
    // Bytes 2 through 9 still round to 0 and are not sent again, so the next value comes at byte
    // 10 (10*100/1000 = 1).
    EXPECT_EQ(sent[1], (std::pair<int, std::int32_t>{10, 1}));
    EXPECT_EQ(sent[29], (std::pair<int, std::int32_t>{291, 29}));
    EXPECT_EQ(sent.back(), (std::pair<int, std::int32_t>{1000, 100}));
}

TEST(UpdaterTexts, StatusAndPowerShellScript) {
    // A known code gets its standard reason whatever phrase the server sent; an unknown code keeps
    // the server's phrase, or only the number if that phrase is empty.
    EXPECT_EQ(device::status_text(404, "Whatever"), "404 Not Found");
    EXPECT_EQ(device::status_text(599, "Odd One"), "599 Odd One");
    EXPECT_EQ(device::status_text(599, ""), "599");
    // The apostrophe is doubled inside the single-quoted PowerShell literal.
    EXPECT_EQ(
        device::powershell_handover_script(4242, "C:\\Users\\O'Brien\\Temp\\Velmorian-setup.exe"),
        "Wait-Process -Id 4242 -ErrorAction SilentlyContinue; Start-Sleep -Milliseconds 400; "
        "Start-Process -FilePath 'C:\\Users\\O''Brien\\Temp\\Velmorian-setup.exe'");
}

// An Ed25519 key pair made for the test run.
struct TestKey {
    TestKey() {
        // A new key for each fixture, so signatures from one test never verify in another.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        std::size_t len = 32;
        public_key.resize(32);
        // Ed25519 public keys are 32 raw bytes; this is the form the config expects.
        EVP_PKEY_get_raw_public_key(key, public_key.data(), &len);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    std::string sign(const std::string& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::string signature(64, '\0');
        std::size_t len = signature.size();
        // Ed25519 signs the message itself, so no digest is passed.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        // The signature is always 64 bytes, which matches the Content-Length that serve_signature
        // announces.
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
        EVP_MD_CTX_free(ctx);
        return signature;
    }
    EVP_PKEY* key = nullptr;
    std::vector<std::uint8_t> public_key;
};

// A child process that runs until killed; the hand-over waits for it instead of the test.
struct Sleeper {
    Sleeper() {
        pid = ::fork();
        // The child runs sleep, or exits with 127 if exec fails.
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", "30", nullptr);
            ::_exit(127);
        }
    }
    void end() {
        // Setting pid to -1 below makes repeated calls, and the destructor after an explicit
        // end(), do nothing.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Sleeper() { end(); }
    pid_t pid = -1;
};

class UpdaterTest : public fakes::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        // The apostrophe checks that the installer path survives shell and PowerShell quoting.
        temp_ = root / "it's temp";
        fs::create_directories(temp_);
        server_ = std::make_unique<fakes::HttpsServer>();
        // A failed assertion in SetUp skips the test body.
        ASSERT_TRUE(server_->ok()) << "test TLS server could not start";
        marker_ = root / "installer-ran";
    }
    void TearDown() override {
        server_.reset();
        ScratchFolder::TearDown();
    }

    // A shell-script installer of exactly `size` bytes that leaves a marker file.
    std::string installer(std::size_t size) const {
        std::string text = "#!/bin/sh\necho ran > '" + marker_.string() + "'\n#";
        // Padding goes after '#', so it is a shell comment; with the trailing newline,
        // installer(1000) is exactly 1000 bytes. The size must exceed the header, or resize cuts
        // the script.
        text.resize(size - 1, 'x');
        return text + "\n";
    }
    static std::vector<std::string> split(const std::string& body, std::size_t piece) {
        std::vector<std::string> pieces;
        // The last piece may be shorter: 900 bytes split by 100 gives nine pieces.
        for (std::size_t i = 0; i < body.size(); i += piece)
            pieces.push_back(body.substr(i, piece));
        return pieces;
    }
    void serve(const std::string& path, const std::string& head, std::vector<std::string> pieces,
               bool chunked = false) {
        server_->route(path, {head, std::move(pieces), chunked});
    }
    void serve_signature(const std::string& path, const std::string& body) {
        auto signature = key_.sign(body);
        // The updater fetches the signature from the installer URL plus ".sig", so a missing route
        // fails with a 404.
        serve(path + ".sig", "HTTP/1.1 200 OK\r\nContent-Length: 64", {signature});
    }

    std::expected<void, std::string> update(const std::string& url, bool with_ca = true) {
        device::UpdaterConfig config;
        config.public_key = key_.public_key;
        // Without the CA the server is trusted only through what the updater finds elsewhere, such
        // as VELMORIAN_DEV_CA_FILE.
        if (with_ca) config.ca_file = server_->ca_file();
        config.temp_dir = temp_;
        config.wait_pid = sleeper_.pid;
        // Counts hand-overs, so failure cases can prove none began.
        config.before_handover = [this]() -> asio::awaitable<void> {
            ++before_handover_calls_;
            co_return;
        };
        // get() blocks the test thread until the coroutine finishes and returns its expected
        // value.
        return asio::co_spawn(app_.runtime(), device::download_and_install(app_, url, config),
                              asio::use_future)
            .get();
    }
    std::vector<std::int64_t> progress() const {
        std::vector<std::int64_t> out;
        for (auto& e : app_.events_named("update://progress"))
            out.push_back(e.payload.get<std::int64_t>());
        return out;
    }
    bool temp_is_empty() const { return fs::is_empty(temp_); }
    bool wait_for_marker(std::chrono::milliseconds limit) const {
        auto until = std::chrono::steady_clock::now() + limit;
        // Polls every 20 ms and checks once more after the deadline.
        while (std::chrono::steady_clock::now() < until) {
            if (fs::exists(marker_)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fs::exists(marker_);
    }

    fs::path temp_, marker_;
    std::unique_ptr<fakes::HttpsServer> server_;
    TestKey key_;
    Sleeper sleeper_;
    fakes::RecordingAppHandle app_;
    int before_handover_calls_ = 0;
};

TEST_F(UpdaterTest, SignedInstallerIsHandedOverAfterOurExit) {
    auto body = installer(1000);
    // Three pieces arrive as three reads, which normally gives 30, 60 and 100.
    serve("/setup", "HTTP/1.1 200 OK\r\nContent-Length: 1000",
          {body.substr(0, 300), body.substr(300, 300), body.substr(600)});
    serve_signature("/setup", body);

    auto done = update(server_->url("/setup"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(before_handover_calls_, 1);
    EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
    auto sent = progress();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_LT(sent[i - 1], sent[i]);

    // The private folder holds the installer, executable by its owner only.
    std::vector<fs::path> folders(fs::directory_iterator(temp_), fs::directory_iterator{});
    // The download makes exactly one folder and leaves nothing else in temp.
    ASSERT_EQ(folders.size(), 1u);
    // The folder must be 0700, owner-only.
    EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::file_size(folders[0] / "Velmorian-setup"), 1000u);

    // The hand-over waits for the process it was given (its path has an apostrophe).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // While the sleeper lives, the hand-over must keep waiting.
    EXPECT_FALSE(fs::exists(marker_)) << "installer started while the old process still ran";
    sleeper_.end();
    // Once the waited-for process is gone, the installer must run within five seconds.
    EXPECT_TRUE(wait_for_marker(std::chrono::seconds(5)));
}

// A development build trusts the development service's CA (named at run time) for every HTTPS
// request, so `make run` reaches the signature check instead of failing on TLS.
TEST_F(UpdaterTest, DevelopmentBuildTrustsTheDevelopmentServicesCa) {
    auto body = installer(1000);
    serve("/setup", "HTTP/1.1 200 OK\r\nContent-Length: 1000", {body});
    serve_signature("/setup", body);
    ::setenv("VELMORIAN_DEV_CA_FILE", server_->ca_file().c_str(), 1);
    auto done = update(server_->url("/setup"), /*with_ca=*/false);
    ::unsetenv("VELMORIAN_DEV_CA_FILE");
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(app_.exit_codes, std::vector<int>{0});
}

TEST_F(UpdaterTest, LengthlessAndChunkedAnswersSendMinusOneOnce) {
    auto body = installer(900);
    // Without Content-Length the body ends when the connection closes; /chunked uses chunked
    // framing instead.
    serve("/plain", "HTTP/1.1 200 OK", split(body, 100));
    serve_signature("/plain", body);
    serve("/chunked", "HTTP/1.1 200 OK", split(body, 100), true);
    serve_signature("/chunked", body);
    for (auto path : {"/plain", "/chunked"}) {
        // Events from the earlier path stay recorded, so only the new ones are compared.
        auto before = progress().size();
        auto done = update(server_->url(path));
        ASSERT_TRUE(done) << path << ": " << done.error();
        auto sent = progress();
        EXPECT_EQ(std::vector<std::int64_t>(sent.begin() + before, sent.end()),
                  std::vector<std::int64_t>{-1})
            << path;
    }
}

TEST_F(UpdaterTest, FailuresAnswerTheirTextsAndLeaveNothingBehind) {
    auto body = installer(1000);
    serve("/setup", "HTTP/1.1 200 OK\r\nContent-Length: 1000", {body});
    // A valid signature, but over different bytes, so the signature check fails.
    serve("/setup.sig", "HTTP/1.1 200 OK\r\nContent-Length: 64", {key_.sign(body + "tampered")});
    serve("/unsigned", "HTTP/1.1 200 OK\r\nContent-Length: 1000", {body});
    serve("/short", "HTTP/1.1 200 OK\r\nContent-Length: 1000", {body.substr(0, 500)});
    // The redirect is followed to /nowhere, which has no route, so this case reports 404.
    serve("/moved", "HTTP/1.1 302 Found\r\nLocation: /nowhere\r\nContent-Length: 0", {});
    serve("/teapot", "HTTP/1.1 418 I'm a teapot\r\nContent-Length: 5", {"short"});
    struct Case {
        std::string url;
        std::string error_prefix;
        bool events;
        bool with_ca = true;
    } cases[] = {
        {server_->url("/missing"), "Сервер вернул 404 Not Found", false},
        {server_->url("/teapot"), "Сервер вернул 418 I'm a teapot", false},
        {server_->url("/moved"), "Сервер вернул 404 Not Found", false},
        {server_->url("/setup"),
         "Подпись установщика не подтверждена: подпись не совпадает с файлом", true},
        {server_->url("/unsigned"),
         "Подпись установщика не подтверждена: Сервер вернул 404 Not Found", true},
        {server_->url("/short"), "Обрыв загрузки: ", true},
        {"https://127.0.0.1:1/setup", "Загрузка не началась: ", false},
        {"not a url", "Загрузка не началась: ", false},
        {"file:///etc/passwd", "Загрузка не началась: ", false},
        // Certificate verification stays on: without the test CA the server is not trusted.
        {server_->url("/setup"), "Загрузка не началась: SSL certificate problem", false, false},
    };
    // Each case must fail with its prefix, emit progress only if the body began, and leave temp
    // empty.
    for (auto& c : cases) {
        auto before = progress().size();
        auto done = update(c.url, c.with_ca);
        ASSERT_FALSE(done) << c.url;
        EXPECT_TRUE(done.error().starts_with(c.error_prefix)) << c.url << ": " << done.error();
        EXPECT_EQ(progress().size() > before, c.events) << c.url;
        EXPECT_TRUE(temp_is_empty()) << c.url;
    }
    // No failure may reach the hand-over or ask the app to exit.
    EXPECT_EQ(before_handover_calls_, 0);
    EXPECT_TRUE(app_.exit_codes.empty());
}

TEST_F(UpdaterTest, OverLengthBodyIsCutAtTheAnnouncedLength) {
    // The HTTP client reads no further than the announced length: the 200 surplus bytes never
    // reach the file, so the last value is 100 (the rule itself gives 120 for 1200 of 1000, see
    // UpdaterProgress.Rule).
    auto body = installer(1000);
    // The surplus is a separate piece, written after the announced 1000 bytes.
    serve("/long", "HTTP/1.1 200 OK\r\nContent-Length: 1000", {body, std::string(200, 'z')});
    serve_signature("/long", body);
    auto done = update(server_->url("/long"));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(progress().back(), 100);
}

TEST_F(UpdaterTest, BuildWithoutKeyStartsNothing) {
    auto body = installer(100);
    serve("/setup", "HTTP/1.1 200 OK\r\nContent-Length: 100", {body});
    serve_signature("/setup", body);
    device::UpdaterConfig config;
    // An empty key must stop the update at signature verification, even though a valid signature
    // is served.
    config.public_key = device::build_update_public_key();  // the dev build sets none
    ASSERT_TRUE(config.public_key.empty());
    config.ca_file = server_->ca_file();
    config.temp_dir = temp_;
    config.wait_pid = sleeper_.pid;
    auto done = asio::co_spawn(app_.runtime(),
                               device::download_and_install(app_, server_->url("/setup"), config),
                               asio::use_future)
                    .get();
    // The download may run, but no hand-over or exit follows.
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Подпись установщика не подтверждена: ")) << done.error();
    EXPECT_TRUE(app_.exit_codes.empty());
}

}  // namespace
