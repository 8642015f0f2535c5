#pragma once

// The line-by-line adapter of torvex-webshell ("--ipc stdio").
//
// Each input line is one call, {"id", "cmd", "args"} with a JSON object of
// arguments (none: {}) or {"id", "cmd", "bytes"} with Base64 text; each call
// is answered by one output line, {"id", "ok": true, "value"} or {"id",
// "ok": false, "error"}, the id written as the call gave it. A line that is
// not such a call answers {"id": null, "ok": false, "error": "bad request:
// <why>"} (the id when the line had one). Events are lines {"event",
// "payload"}; a call's answer comes after the events its command sent
// before answering (App::answer_after_events). Blank lines are skipped.
//
// - LineWriter: the one writer of the output, on its own thread. Answers
//   are queued and never wait; an event waits until its line is written,
//   so a reader that stops reading backs up the shell's bounded event
//   queue (which drops) and never the threads that emit. Once the output
//   fails (a closed pipe) lines are dropped.
// - run_stdio: reads calls until the input ends or a quit signal comes
//   (quit_signals::InputLines), then lets open commands finish (at most
//   `finish_wait`) and answers 0.
//
// Threads: post() and write() from any thread.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "quit_signals/quit_signals.h"
#include "webshell/app.h"

namespace torvex::webshell_tool {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // Writes what is queued, then stops.
  ~LineWriter();

  void post(std::string line);
  void write(std::string line);
  // Waits until every line queued so far is written (or dropped).
  void drain();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The output line of one event.
std::string event_line(const std::string& name, const std::string& payload_json);

// The call of one input line handed to `app`, or its bad-request answer
// posted at once; nothing for a blank line.
void handle_line(const std::string& line, webshell::App& app, LineWriter& out);

int run_stdio(quit_signals::InputLines& in, webshell::App& app, LineWriter& out,
              std::chrono::milliseconds finish_wait = std::chrono::seconds(10));

}  // namespace torvex::webshell_tool
