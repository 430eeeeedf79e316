#include "platform_log.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "host/log.hpp"
#include "host/log_capture.hpp"

// GLib's records (GTK's and WebKit's among them) reach the program's logger
// with their level mapped and their message alone, and pass its filter.
TEST(PlatformLog, GlibRecordsReachTheLogger) {
    host::log::Capture capture;
    shell::forward_platform_logs();
    shell::forward_platform_logs();  // a second call is harmless

    g_warning("a warning from GLib %d", 7);
    g_message("a message from GLib");
    g_info("an info from GLib");
    g_debug("a debug record from GLib");
    g_log("Gtk", G_LOG_LEVEL_CRITICAL, "a critical record from %s", "GTK");

    EXPECT_TRUE(capture.contains(host::log::Level::Warn, "a warning from GLib 7"));
    EXPECT_TRUE(capture.contains(host::log::Level::Info, "a message from GLib"));
    EXPECT_TRUE(capture.contains(host::log::Level::Info, "an info from GLib"));
    EXPECT_TRUE(capture.contains(host::log::Level::Debug, "a debug record from GLib"));
    EXPECT_TRUE(capture.contains(host::log::Level::Error, "a critical record from GTK"));
}
