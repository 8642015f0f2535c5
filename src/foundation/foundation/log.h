#pragma once

// Log lines of the core: single lines on standard error, most with a
// bracketed tag ("[RealtimeEngine] ...", "[audio] ...", "[stems] ..."). Every
// line goes through one sink, which writes it whole with one system call so
// that lines from different threads never interleave. Tests may install a
// sink of their own to see the lines.
//
// Any thread except a render callback (a write can block; the render path
// posts its lines to its own lock-free queue, which a control thread drains
// through here). Never throws.

#include <functional>
#include <string_view>

namespace torvex::foundation {

// Receives one line, without its line break.
using LogSink = std::function<void(std::string_view line)>;

// Writes "[tag] message" as one line.
void log_tagged(std::string_view tag, std::string_view message) noexcept;

// Writes one line as it stands (the few untagged lines: "decode failed for
// ...", "Decode error: ...", "Failed to import ...").
void log_line(std::string_view line) noexcept;

// Writes one line to standard output, whole (the confirmations some
// commands print there). The log sink does not see it.
void print_line(std::string_view line) noexcept;

// Installs `sink` for every later line and answers the one it replaces; an
// empty sink restores standard error. Returns once no line is being written
// through the replaced sink, which is then called no more: what it refers
// to may go. A sink must not call it. Meant for tests.
LogSink set_log_sink(LogSink sink);

}  // namespace torvex::foundation
