// Placeholders for facilities that are registered in start-up order but not built yet. They
// never pretend to work: every call is answered with a text saying the facility is missing.

#include <fmt/format.h>

#include "shell/facilities/facilities.h"

namespace shell {
namespace {

class MissingFacility final : public Facility {
public:
    explicit MissingFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    void call(AppHandle&, FacilityCall&& call) override {
        call.reply(std::unexpected(fmt::format(
            "plugin:{}|{}: the {} facility is not part of this build", name_, call.operation, name_)));
    }

private:
    std::string name_;
};

}  // namespace

std::unique_ptr<Facility> make_missing_facility(std::string name) {
    return std::make_unique<MissingFacility>(std::move(name));
}

std::string unsupported_operation(std::string_view facility, std::string_view operation) {
    return fmt::format("plugin:{}|{} is not available in this program", facility, operation);
}

// Slots until their facilities land; each replaces its line with its own factory.

}  // namespace shell
