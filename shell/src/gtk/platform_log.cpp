/*
 * Hands GLib's log records to the host logger as plain message text. Once forward_platform_logs
 * has installed write_record, each record is mapped to a host level, filtered by it and searched
 * for its message field.
 */
#include "platform_log.hpp"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "host/log.hpp"

namespace shell {
namespace {

host::log::Level level_of(GLogLevelFlags flags) {
    // The flags are a bit mask that may carry extra bits beside the level, so each level is tested
    // with & and the most severe match wins.
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
        return host::log::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING)
        return host::log::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
        return host::log::Level::Info;
    return host::log::Level::Debug;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    // A program that never installed a logger keeps GLib's own output.
    if (host::log::installed_logger() == nullptr && !host::log::enabled(host::log::Level::Error))
        return g_log_writer_default(flags, fields, count, nullptr);
    const host::log::Level level = level_of(flags);
    if (!host::log::enabled(level))
        return G_LOG_WRITER_HANDLED;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr)
            continue;
        const auto* text = static_cast<const char*>(fields[i].value);
        // GLib marks a NUL-terminated value with a negative length; other values need not end in
        // NUL, so their given length is used.
        const std::size_t length =
            fields[i].length < 0 ? std::strlen(text) : static_cast<std::size_t>(fields[i].length);
        host::log::write(level, std::string_view(text, length));
        break;
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_platform_logs() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace shell
