/*
 * Routes log lines to one host callback. set() replaces the callback under the sink's lock;
 * forward() copies a snapshot under that lock and calls the host outside it. ngx_log_callback
 * makes NGX's text valid UTF-8, strips line breaks, hands preset announcements to preset_log and
 * then forwards the line.
 */
#include "log_sink.h"

#include <utility>

#include "preset_log.h"
#include "utf8.h"

namespace qel {

bool LogSink::set(qel_ngx_log_fn callback, void* user, uint32_t level) {
    ProcessLock::Guard guard(lock_);
    if (guard.broken()) {
        return false;
    }
    callback_ = callback;
    user_ = user;
    level_ = level;
    return true;
}

void LogSink::forward(uint32_t level, const std::string& line) {
    qel_ngx_log_fn callback = nullptr;
    void* user = nullptr;
    uint32_t sink_level = 0;
    {
        ProcessLock::Guard guard(lock_);
        if (guard.broken()) {
            return;
        }
        callback = callback_;
        user = user_;
        sink_level = level_;
    }
    // With sink level 1, a level 2 line is dropped and a level 0 or 1 line is delivered.
    if (callback != nullptr && level <= sink_level) {
        callback(user, level, line.c_str());
    }
}

LogSink& log_sink() {
    // Never destroyed: NGX may log from its own threads while the process exits.
    static LogSink* sink = new LogSink;
    return *sink;
}

void bridge_log(std::string_view text) {
    std::string line = "qel_ngx: ";
    line += text;
    // Bridge lines are level 1, so a sink set to level 0 drops them.
    log_sink().forward(1, line);
}

void ngx_log_callback(const char* message, uint32_t level, uint32_t /*source_feature*/) noexcept {
    if (message == nullptr) {
        return;
    }
    std::string line = sanitize_utf8(message);
    // "done\r\n" becomes "done"; a line made only of breaks becomes empty and is still forwarded.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.pop_back();
    }
    if (std::optional<uint32_t> letter = scan_preset(line)) {
        preset_log().capture(*letter, line);
    }
    log_sink().forward(level, line);
}

} // namespace qel
