/*
 * Keeps one process-wide set of spdlog sinks, filled by the facility's setup from its options, and
 * hands out named loggers built over it. A call to log_target before setup gets a null-sink logger
 * that is not registered, so a later call with the same name builds a real one. Once a name is
 * registered with spdlog, log_target returns that same logger, so a repeated setup affects only
 * loggers made after it. One mutex guards the sinks, options and ready flag between setup and
 * log_target.
 */
#include "shell/facilities/log.h"

#include <fmt/format.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "shell/facilities/facilities.h"
#include "shell/facilities/log_file.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

struct Sinks {
    std::mutex mutex;
    std::vector<spdlog::sink_ptr> sinks;
    LogOptions options;
    bool ready = false;
};
// A function-local static, built on first use, so it exists whenever setup or log_target first
// reaches it.
Sinks& sinks() {
    static Sinks s;
    return s;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Info:
            return spdlog::level::info;
        case LogLevel::Warn:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Off:
            return spdlog::level::off;
    }
    // Reached only for a value outside the enumerators named above.
    return spdlog::level::info;
}

class Log final : public Facility {
  public:
    explicit Log(LogOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "log"; }

    std::expected<void, std::string> setup(AppHandle& app) override {
        auto& s = sinks();
        std::lock_guard lock(s.mutex);
        // Clearing first keeps a repeated setup from adding sinks twice; if opening the file
        // throws, ready keeps its earlier value and the list holds only the sinks added before the
        // throw.
        s.sinks.clear();
        try {
            if (options_.console)
                s.sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
            if (options_.file) {
                auto& shell = ShellApp::from(app);
                const auto file = app.folder(Folder::LocalData) / "logs" /
                                  (shell.context().config.product_name + ".log");
                s.sinks.push_back(std::make_shared<LogFileSink>(file, options_.max_file_size));
            }
        } catch (const std::exception& e) {
            return std::unexpected(fmt::format("cannot open the log: {}", e.what()));
        }
        s.options = options_;
        s.ready = true;
        return {};
    }

    // Not granted to the page; the operation exists for the shell's own callers.
    void call(AppHandle&, FacilityCall&& call) override {
        if (call.operation != "log")
            return call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
        // A non-object argument or a missing message logs an empty line.
        const auto message = call.args.is_object() ? call.args.value("message", std::string()) : "";
        // The page's lines go to target "webview", so their level is the one the options give that
        // name.
        log_target("webview")->info("{}", message);
        call.reply(nullptr);
    }

  private:
    LogOptions options_;
};

}  // namespace

std::shared_ptr<spdlog::logger> log_target(std::string_view target) {
    auto& s = sinks();
    std::lock_guard lock(s.mutex);
    const std::string name(target);
    if (auto existing = spdlog::get(name)) return existing;
    if (!s.ready)
        return std::make_shared<spdlog::logger>(name,
                                                std::make_shared<spdlog::sinks::null_sink_mt>());
    auto logger = std::make_shared<spdlog::logger>(name, s.sinks.begin(), s.sinks.end());
    auto level = s.options.level;
    // When several entries name the same target, the last one wins.
    for (const auto& [t, l] : s.options.targets)
        if (t == name) level = l;
    logger->set_level(to_spdlog(level));
    // Records at info and above are flushed as soon as they are written.
    logger->flush_on(spdlog::level::info);
    spdlog::register_logger(logger);
    return logger;
}

std::unique_ptr<Facility> make_log_facility(LogOptions options) {
    return std::make_unique<Log>(std::move(options));
}

}  // namespace shell
