#pragma once

// Fixtures of the dictation tests: pocketsphinx-testdata's recording of "go
// forward ten meters" as a WAV file, and the JACK port of dictation's client.

#include <jack/jack.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jack_client/jack_client.h"
#include "process_runner/process_runner.h"
#include "support/temp_dir.h"

namespace torvex::test {

// "go forward ten meters" at `rate` (sox from the 16 kHz raw recording),
// with a second of silence after it.
inline std::filesystem::path go_forward(const TempDir& dir, int rate) {
  const std::filesystem::path file = dir / ("goforward-" + std::to_string(rate) + ".wav");
  process_runner::Command sox;
  sox.program = "/usr/bin/sox";
  sox.arguments = {"-t", "raw", "-r", "16000", "-e", "signed", "-b", "16", "-c", "1",
                   "/usr/share/pocketsphinx/test/data/goforward.raw", "-r", std::to_string(rate), "-b", "32",
                   "-e", "floating-point", file.string(), "pad", "0", "1"};
  sox.standard_error.capture = true;
  auto ran = process_runner::run(sox);
  EXPECT_TRUE(ran && ran->success()) << (ran ? ran->standard_error : ran.error().to_string());
  return file;
}

// Dictation's input port on the server.
inline constexpr const char* kDictationPort = "torvex-dictation:inport 0";

// The ports connected to kDictationPort; none when it is not there.
inline std::optional<std::vector<std::string>> dictation_port() {
  auto found = jack_client::call<std::optional<std::vector<std::string>>>(
      []() -> foundation::Result<std::optional<std::vector<std::string>>> {
        jack_client_t* client = jack_client::open_client("dictation-probe");
        if (client == nullptr) return foundation::Error("no server");
        std::optional<std::vector<std::string>> out;
        if (jack_port_t* port = jack_port_by_name(client, kDictationPort)) {
          out.emplace();
          if (const char** peers = jack_port_get_all_connections(client, port)) {
            for (const char** p = peers; *p != nullptr; ++p) out->emplace_back(*p);
            jack_free(peers);
          }
        }
        jack_client::close_client(client);
        return out;
      });
  return found ? *found : std::nullopt;
}

// One client of the run's server that looks for kDictationPort for as long
// as it lives. Made before the program under test starts, its
// looks are lookups in the server's graph: a client opened for every look
// makes the server rework its graph each time, which on a loaded machine
// can take longer than a wake capture listens without hearing speech.
class DictationPortWatch {
 public:
  DictationPortWatch() {
    auto opened = jack_client::call<jack_client_t*>(
        []() -> foundation::Result<jack_client_t*> { return jack_client::open_client("dictation-watch"); });
    if (opened) client_ = *opened;
  }
  ~DictationPortWatch() {
    if (client_ == nullptr) return;
    (void)jack_client::run([client = client_] { jack_client::close_client(client); });
  }
  DictationPortWatch(const DictationPortWatch&) = delete;
  DictationPortWatch& operator=(const DictationPortWatch&) = delete;

  bool ok() const { return client_ != nullptr; }
  bool port_seen() const {
    if (client_ == nullptr) return false;
    auto seen = jack_client::call<bool>([client = client_]() -> foundation::Result<bool> {
      return jack_port_by_name(client, kDictationPort) != nullptr;
    });
    return seen && *seen;
  }

 private:
  jack_client_t* client_ = nullptr;
};

}  // namespace torvex::test
