#pragma once

// The front end's log: one line per message to the system log (and, when
// the program opened it with LOG_PERROR, to standard error). The line is
// always plain text, never a format template.

#include <functional>
#include <string>

namespace torvex::models {

void logLine(const std::string& line);

// Tests capture the lines; an empty function restores the system log.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace torvex::models
