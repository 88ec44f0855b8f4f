#pragma once
// Factories of the shell's facilities. The builder (application.cpp) registers the program's
// facilities in the order start-up asks for; the window, app and event facilities belong to
// the shell itself and are always there.

#include <memory>
#include <string>
#include <vector>

#include "shell/application.h"
#include "shell/facility.h"

namespace shell {

std::unique_ptr<Facility> make_single_instance_facility(SecondInstanceHandler on_second_instance);
std::unique_ptr<Facility> make_process_facility();
std::unique_ptr<Facility> make_autostart_facility(std::vector<std::string> launch_args);
std::unique_ptr<Facility> make_log_facility(LogOptions options);
std::unique_ptr<Facility> make_http_facility();
std::unique_ptr<Facility> make_store_facility();
// Protected storage ("plugin:secret|..."), registered together with the store facility.
std::unique_ptr<Facility> make_secret_facility();
std::unique_ptr<Facility> make_opener_facility();
std::unique_ptr<Facility> make_notification_facility();
std::unique_ptr<Facility> make_os_facility();

std::unique_ptr<Facility> make_window_facility();
std::unique_ptr<Facility> make_app_facility();
std::unique_ptr<Facility> make_event_facility();

}  // namespace shell
