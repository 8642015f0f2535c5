// The web shell's MIDI learn manager and action dispatcher.

#include <iostream>

#include "foundation/numbers.h"
#include "midi_mapping/midi_mapping.h"

namespace torvex::midi_mapping {

namespace {

// A monotonic clock keeps the time-out right when the system time is changed while learning.
MidiLearnManager::Clock steady() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

MidiLearnManager::MidiLearnManager() : MidiLearnManager(steady()) {}

// An empty clock falls back to the steady one; the dispatcher relies on this, as its own clock
// parameter is empty by default. Copies of a manager share one state through the pointer.
MidiLearnManager::MidiLearnManager(Clock clock)
    : clock_(clock ? std::move(clock) : steady()),
      timeout_(std::chrono::seconds(5)),
      shared_(std::make_shared<Shared>()) {}

// Arming replaces whatever was there, including a captured message not yet taken. The clock is
// read before locking, so a supplied clock never runs under the mutex.
void MidiLearnManager::start_learn(std::string action_id) {
  const auto now = clock_();
  std::lock_guard lock(shared_->mutex);
  shared_->state = MidiLearnState{MidiLearnState::Kind::Listening, std::move(action_id), now, {}};
}

void MidiLearnManager::cancel_learn() {
  std::lock_guard lock(shared_->mutex);
  shared_->state = MidiLearnState{};
}

bool MidiLearnManager::process_event(const MidiEvent& event) {
  const auto now = clock_();
  std::lock_guard lock(shared_->mutex);
  MidiLearnState& s = shared_->state;
  // A captured state also ends here, so the first message is kept until it is taken and later ones
  // go on to the bindings.
  if (s.kind != MidiLearnState::Kind::Listening) return false;
  // Expiry is noticed only when a message arrives, so get_state can still say Listening after the
  // time-out. A message at exactly 5 s is still captured; a later one disarms the manager and is
  // handled as a normal message.
  if (now - s.started_at > timeout_) {
    s = MidiLearnState{};
    return false;
  }
  s = MidiLearnState{MidiLearnState::Kind::Captured, std::move(s.action_id), {}, event};
  return true;
}

// Hands the capture out once: the state goes back to inactive, so a second call returns nothing
// until another message has been learned.
std::optional<std::pair<std::string, MidiEvent>> MidiLearnManager::take_captured() {
  std::lock_guard lock(shared_->mutex);
  MidiLearnState& s = shared_->state;
  if (s.kind != MidiLearnState::Kind::Captured) return std::nullopt;
  std::pair<std::string, MidiEvent> out{std::move(s.action_id), s.event};
  s = MidiLearnState{};
  return out;
}

MidiLearnState MidiLearnManager::get_state() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->state;
}

// The numbers come from different places: cue numbers and the SeekRelative seconds from the
// binding, the other printed amounts from the message's scaled value. Cue number 3 gives "Would
// execute: TriggerCue(3)".
std::string would_execute_line(const MidiAction& a, std::optional<double> value) {
  using T = ActionType;
  const std::string prefix = "Would execute: ";
  // Without a value mapping there is no value, and the empty text tells the dispatcher to print
  // nothing.
  auto with_value = [&](std::string_view head, std::string_view tail) -> std::string {
    if (!value) return {};
    return prefix + std::string(head) + foundation::format_decimal(*value) + std::string(tail);
  };
  switch (a.type) {
    case T::PlayPause:
    case T::Play:
    case T::Pause:
    case T::Stop:
      return prefix + std::string(name_of(a.type));
    case T::TriggerCue:
    case T::SetCue:
    case T::DeleteCue:
      return prefix + std::string(name_of(a.type)) + "(" + std::to_string(a.number) + ")";
    case T::SeekRelative:
      return prefix + "SeekRelative(" + foundation::format_decimal(a.amount) + ")";
    case T::SeekAbsolute:
      return with_value("SeekAbsolute(", ")");
    case T::SetVolume:
      return with_value("SetVolume(", ")");
    case T::SetCrossfader:
      return with_value("SetCrossfader(", ")");
    case T::SetEqLow:
    case T::SetEqMid:
    case T::SetEqHigh:
      return with_value("EQ control (", ")");
    case T::SetReverb:
    case T::SetDelay:
      return with_value("Effect control (", ")");
    case T::SelectNextTrack:
    case T::SelectPreviousTrack:
    case T::LoadSelectedTrack:
      return prefix + "Library navigation";
    case T::TapTempo:
    case T::BpmNudgeUp:
    case T::BpmNudgeDown:
      return prefix + "Tempo control";
    case T::StemsVolume:
    case T::StemsMute:
    case T::StemsSolo:
      return prefix + "Stems control";
    case T::FxUnitEnable:
    case T::FxUnitParam:
    case T::FxUnitSelect:
    case T::FxUnitMix:
      return prefix + "FX unit control";
    case T::JogTouch:
    case T::JogTurn:
      return prefix + "Jog wheel";
    case T::BrowseTurn:
    case T::BrowsePush:
    case T::WaveformZoom:
      return prefix + "Browser control";
    case T::LoopRoll:
    case T::BeatJump:
    case T::LoopMultiply:
      return prefix + "Loop/beat jump";
    // Variants such as Sync, Loop and SetRate print nothing, though the dispatcher still returns
    // their actions.
    default:
      return {};
  }
}

MidiActionDispatcher::MidiActionDispatcher() : MidiActionDispatcher(std::cout) {}

// The stream is only pointed to, so it must outlive the dispatcher and its copies.
MidiActionDispatcher::MidiActionDispatcher(std::ostream& out, MidiLearnManager::Clock clock)
    : out_(&out), shared_(std::make_shared<Shared>()), learn_(std::make_shared<MidiLearnManager>(std::move(clock))) {}

std::optional<MappingConfig> MidiActionDispatcher::get_config() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->config;
}

void MidiActionDispatcher::set_config(MappingConfig config) {
  std::lock_guard lock(shared_->mutex);
  shared_->config = std::move(config);
}

// The learn manager sees the message first, and a captured one triggers nothing, so a control
// being learned does not also run its old binding.
std::vector<MidiAction> MidiActionDispatcher::process_event(const MidiEvent& event) {
  if (learn_->process_event(event)) return {};
  std::vector<MidiAction> out;
  // Held until the loop ends, because the found bindings are pointers into the config that
  // set_config would replace.
  std::lock_guard lock(shared_->mutex);
  if (!shared_->config) return out;
  for (const MidiMapping* m : shared_->config->find_mappings(event)) {
    const std::string line = would_execute_line(m->action, m->extract_value(event));
    if (!line.empty()) *out_ << line << '\n' << std::flush;
    out.push_back(m->action);
  }
  return out;
}

// Like process_event it feeds the learn manager, so a message should go to one of the two only:
// after a capture by the first call, the second would run the bindings.
std::vector<ResolvedAction> MidiActionDispatcher::resolve_event(const MidiEvent& event) {
  if (learn_->process_event(event)) return {};
  std::lock_guard lock(shared_->mutex);
  if (!shared_->config) return {};
  // The qualification is needed, since the plain name would find this member instead of the free
  // function.
  return midi_mapping::resolve_event(*shared_->config, event);
}

}  // namespace torvex::midi_mapping
