#pragma once

// ScriptedMidiCore: a MIDI core that never reaches the real one. Each
// operation answers from a script keyed by its name ("status", "loadMap",
// "importMap", "exportMap", "events") or, for the learn session, by
// "learn." and the mode ("learn.start", "learn.next", "learn.assign",
// "learn.stop"), and records the call, so a test or the view tool sets what
// the MIDI views see and reads what they asked for.
//
// Answers: a key holds answers in turn; each call takes the next, and the
// last one answers every later call. A key without answers answers "{}".
//
// Calls: one line per call in call order, the key then its arguments, each
// after one space, the data folder left out: bools 0/1, numbers decimal,
// texts verbatim ("loadMap DDJ-FLX4 MIDI 1 none", "learn.next {"waitMs":0}",
// "importMap /t/a.toml 1", "events 3").
//
// Threads: any; every member takes the one lock (the settings model reads
// the status on its worker).

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "settings/midi_core.h"

namespace torvex::models {

class ScriptedMidiCore final : public MidiCore {
 public:
  // The answers of `key` from now on, in turn.
  void setAnswers(const std::string& key, std::vector<std::string> answers);
  void setAnswer(const std::string& key, std::string answer) { setAnswers(key, {std::move(answer)}); }
  std::vector<std::string> calls() const;
  // The calls whose key is `key`.
  std::vector<std::string> callsOf(const std::string& key) const;
  void clearCalls();

  std::string status(const std::string& dataDir) override;
  std::string loadMap(const std::string& dataDir, const std::string& device, const std::string& map) override;
  std::string importMap(const std::string& dataDir, const std::string& path, bool overwrite) override;
  std::string exportMap(const std::string& dataDir, const std::string& map, const std::string& destination) override;
  std::string learn(const std::string& dataDir, const std::string& mode, const std::string& paramsJson) override;
  std::string events(std::uint64_t since) override;

 private:
  std::string answer(const std::string& key, const std::string& line);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::string>> answers_;
  std::vector<std::string> calls_;
};

}  // namespace torvex::models
