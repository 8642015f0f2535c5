#pragma once

// A private JACK server with the dummy driver (48000 Hz, 128-frame periods)
// for the tests that must stop, freeze or lose their audio server without
// disturbing the run's shared one. Needs jackd and jack_lsp (jackd2).

#include <sys/types.h>
#include <chrono>
#include <string>

namespace torvex::test {

class JackServer {
 public:
  // Starts "jackd -n <name> -d dummy ..." and waits (up to 15 s) until its
  // playback ports exist; ok() tells whether it came up. Without a name the
  // first pool name whose server starts is taken.
  explicit JackServer(std::string name);
  JackServer();
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool ok() const noexcept { return ready_; }
  const std::string& name() const noexcept { return name_; }
  void freeze();  // SIGSTOP
  void thaw();    // SIGCONT
  // Shuts the server down (SIGTERM, SIGKILL after 5 s) and reaps it; its
  // clients lose their device.
  void stop();
  // Kills the server outright (SIGKILL) and reaps it, as a crash would.
  void kill();

 private:
  bool start_once(std::chrono::seconds wait);

  std::string name_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// JACK's shared registry holds only eight servers and frees an entry of a
// server that died without stopping only when a server of the same name
// starts. Private servers therefore take their names from a small fixed
// pool, "torvex-private-0" .. "-3".

// True when `jack_lsp -s name` lists the playback ports of the server.
bool jack_server_answers(const std::string& name);

}  // namespace torvex::test
