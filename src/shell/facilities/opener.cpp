// Opening a URL or path with the system's default handler (GIO; no shell, no pattern check).

#include "shell/facilities/facilities.h"

namespace shell {
namespace {

class Opener final : public Facility {
  public:
    std::string_view name() const override { return "opener"; }
    void call(AppHandle& app, FacilityCall&& call) override {
        if (call.operation != "open")
            return call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
        const auto& args = call.args;
        const char* key = args.is_object() && args.contains("url") ? "url" : "path";
        if (!args.is_object() || !args.contains(key) || !args[key].is_string())
            return call.reply(std::unexpected("plugin:opener|open needs a text url"));
        auto opened = app.open_url(args[key].get<std::string>());
        if (!opened) return call.reply(std::unexpected(opened.error()));
        call.reply(nullptr);
    }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<Opener>(); }

}  // namespace shell
