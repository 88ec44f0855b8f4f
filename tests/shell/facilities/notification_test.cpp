// Without a notification service the page learns that it may not notify, and notify fails with
// a text instead of pretending to have shown something.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/recording_app_handle.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"

namespace {

using facility_test::call;

TEST(NotificationWithoutService, PermissionIsDeniedAndNotifyFails) {
    // Run alone (CTest runs each case in its own process): no session bus at all.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorian-bus", 1);
    fakes::RecordingAppHandle app;
    auto n = shell::make_notification_facility();
    EXPECT_EQ(*call(*n, app, "is_permission_granted"), false);
    EXPECT_EQ(*call(*n, app, "request_permission"), "denied");
    auto sent = call(*n, app, "notify", {{"title", "Подписка"}, {"body", "Осталось 3 дня"}});
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().starts_with("the notification could not be shown")) << sent.error();
    EXPECT_FALSE(call(*n, app, "notify", nlohmann::json::object()));
    EXPECT_FALSE(call(*n, app, "batch"));
}

}  // namespace
