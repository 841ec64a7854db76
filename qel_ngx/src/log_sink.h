// The process-wide log sink: one host callback receives the bridge's own
// lines and NGX's. The host's callback always runs with no lock held, so it
// may call any export, qel_ngx_set_log included; a line already past its
// snapshot of the sink may still reach the previous callback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "process_lock.h"
#include "qel_ngx.h"

namespace qel {

class LogSink {
  public:
    // Replaces callback, user and level unchanged; false, changing nothing,
    // when the sink's lock is broken.
    bool set(qel_ngx_log_fn callback, void* user, uint32_t level);

    // Hands `line` to the callback when one is set and `level` is at most the
    // sink's level. Nothing is delivered once the lock is broken.
    void forward(uint32_t level, const std::string& line);

    // Held by every section that reads or changes the sink.
    ProcessLock& lock() { return lock_; }

  private:
    ProcessLock lock_;
    qel_ngx_log_fn callback_ = nullptr;
    void* user_ = nullptr;
    uint32_t level_ = 1;
};

LogSink& log_sink();

// Sends one of the bridge's own lines: level 1, prefixed "qel_ngx: ".
void bridge_log(std::string_view text);

// The logging callback handed to NGX: captures preset announcements and
// forwards the line, without its trailing line breaks, at NGX's level.
void ngx_log_callback(const char* message, uint32_t level, uint32_t source_feature) noexcept;

} // namespace qel
