/*
 * Every operation turns its arguments into a log line and passes it with a key to one shared
 * helper, which records the line and picks the reply under the lock.
 */
#include "settings/testing/scripted_midi_core.h"

#include <utility>

namespace torvex::models {

void ScriptedMidiCore::setAnswers(const std::string& key, std::vector<std::string> answers) {
  std::lock_guard lock(mutex_);
  // Replaces the whole queue, so answers left over from an earlier script are dropped.
  answers_[key] = std::deque<std::string>(answers.begin(), answers.end());
}

std::vector<std::string> ScriptedMidiCore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedMidiCore::callsOf(const std::string& key) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const std::string& line : calls_) {
    // The space after the key stops prefix matches: "learn.st" does not find "learn.start {}". The
    // equality test catches "status", which is logged without arguments.
    if (line == key || line.rfind(key + " ", 0) == 0) out.push_back(line);
  }
  return out;
}

void ScriptedMidiCore::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::string ScriptedMidiCore::answer(const std::string& key, const std::string& line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(line);
  auto it = answers_.find(key);
  // The call is already recorded here, even when its key has no script or was given an empty list.
  if (it == answers_.end() || it->second.empty()) return "{}";
  std::string text = it->second.front();
  // With answers A and B, the first call returns A and removes it; the second returns B and keeps
  // it for the third.
  if (it->second.size() > 1) it->second.pop_front();
  return text;
}

std::string ScriptedMidiCore::status(const std::string&) { return answer("status", "status"); }

std::string ScriptedMidiCore::loadMap(const std::string&, const std::string& device, const std::string& map) {
  return answer("loadMap", "loadMap " + device + " " + map);
}

std::string ScriptedMidiCore::importMap(const std::string&, const std::string& path, bool overwrite) {
  return answer("importMap", "importMap " + path + (overwrite ? " 1" : " 0"));
}

std::string ScriptedMidiCore::exportMap(const std::string&, const std::string& map, const std::string& destination) {
  return answer("exportMap", "exportMap " + map + " " + destination);
}

std::string ScriptedMidiCore::learn(const std::string&, const std::string& mode, const std::string& paramsJson) {
  return answer("learn." + mode, "learn." + mode + " " + paramsJson);
}

std::string ScriptedMidiCore::events(std::uint64_t since) {
  return answer("events", "events " + std::to_string(since));
}

}  // namespace torvex::models
