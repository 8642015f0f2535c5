/*
 * Implements the application model's core interface by forwarding each call, holding nothing but a
 * reference to the engine facade. Most calls go straight to that facade; a smaller group calls the
 * generated ffi wrappers directly, naming the deck by its letter. The two routes differ on
 * failure. Deck loop state, deck motion, library search and the full library list turn a thrown
 * error into an absent value, while the remaining direct wrapper calls let it travel on to the
 * caller.
 */
#include "engine/engine_core.h"

#include "bindings/core_call.h"
#include "torvex_dj_ops.h"

namespace torvex::models {

namespace b = torvex::bindings;

namespace {

// The wrappers take the deck as a std::string, while letter() yields a view, so a copy is made
// here: Deck::b becomes "b".
std::string letterText(Deck deck) { return std::string(facade::letter(deck)); }

// Folds two failures into one absent result: the wrapper throwing, and decodeRecord refusing the
// text it returned. Record cannot be deduced from the arguments, so callers name it, and it must
// be a type for which records.cpp instantiates decodeRecord, or the program does not link.
template <class Record>
std::optional<Record> readDeckAnswer(std::string (*call)(const std::string&), Deck deck) {
  // Declared ahead of the try so that decoding can stay outside it: the catch-all covers building
  // the letter and calling the wrapper, not the reading of the answer.
  std::string answer;
  try {
    answer = call(letterText(deck));
  } catch (...) {
    return std::nullopt;
  }
  return facade::decodeRecord<Record>(answer);
}

}  // namespace

FacadeEngineCore::FacadeEngineCore() : engine_(facade::TorvexEngine::shared()) {}
// Lets the caller choose the engine. Only a reference is kept, so that engine must outlive this
// object.
FacadeEngineCore::FacadeEngineCore(facade::TorvexEngine& engine) : engine_(engine) {}

bool FacadeEngineCore::initialize(const std::string& dataDir) { return engine_.initialize(dataDir); }
std::string FacadeEngineCore::outputDeviceName() { return engine_.outputDeviceName(); }
std::optional<SessionSnapshot> FacadeEngineCore::session() { return engine_.session(); }
VuLevels FacadeEngineCore::vuLevels() { return engine_.vuLevels(); }
std::optional<ClipsStateSnapshot> FacadeEngineCore::clipsSnapshot() { return engine_.clipsSnapshot(); }

std::optional<DeckLoopStateSnapshot> FacadeEngineCore::deckLoopState(Deck deck) {
  // The wrapper is passed by address, so its signature must stay exactly a string taking a const
  // string reference; an added parameter, even a defaulted one, would stop this compiling.
  return readDeckAnswer<DeckLoopStateSnapshot>(&b::ffiDeckLoopState, deck);
}

std::optional<DeckMotion> FacadeEngineCore::deckMotion(Deck deck) {
  return readDeckAnswer<DeckMotion>(&b::ffiDeckMotion, deck);
}

std::vector<HotCueMark> FacadeEngineCore::deckHotCues(Deck deck) { return engine_.deckHotCues(deck); }
WakeWordState FacadeEngineCore::wakewordState() { return engine_.wakewordState(); }

std::optional<WaveformData> FacadeEngineCore::deckWaveform(Deck deck, std::int64_t bins) {
  return engine_.deckWaveform(deck, bins);
}
std::optional<Track> FacadeEngineCore::libraryTrack(const std::string& path) { return engine_.libraryTrack(path); }
std::optional<PathAnalysis> FacadeEngineCore::analyzePath(const std::string& path) { return engine_.analyzePath(path); }
std::optional<CamelotBadge> FacadeEngineCore::camelotBadge(const std::optional<std::string>& key) {
  return engine_.camelotBadge(key);
}
bool FacadeEngineCore::ensureLibraryPath(const std::string& path) { return engine_.ensureLibraryPath(path); }
std::optional<double> FacadeEngineCore::scaleDeckBpm(Deck deck, double factor) {
  return engine_.scaleDeckBpm(deck, factor);
}

// The text is handed on undecoded. Only a thrown error makes the result absent, so an empty answer
// still counts as a present one.
std::optional<std::string> FacadeEngineCore::librarySearch(const std::string& query) {
  try {
    return b::ffiLibrarySearch(query);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> FacadeEngineCore::libraryAll() {
  try {
    return b::ffiLibraryAll();
  } catch (...) {
    return std::nullopt;
  }
}

// Nothing is caught here, unlike in the library calls above: the plain string result has no absent
// state to report a failure with, so an error from the wrapper reaches the caller.
std::string FacadeEngineCore::chromeApplyBootDevices(const std::string& dataDir) {
  return b::ffiChromeApplyBootDevices(dataDir);
}

void FacadeEngineCore::load(Deck deck, const std::string& path, bool autoplay,
                            facade::DeckLoadCompletion completion) {
  // The completion is moved on, so code added after this line must not call or test it.
  engine_.load(deck, path, autoplay, std::move(completion));
}
void FacadeEngineCore::play(Deck deck) { engine_.play(deck); }
void FacadeEngineCore::pause(Deck deck) { engine_.pause(deck); }
void FacadeEngineCore::seek(Deck deck, double seconds) { engine_.seek(deck, seconds); }
void FacadeEngineCore::setCrossfaderCurve(const std::string& curve) { engine_.setCrossfaderCurve(curve); }
void FacadeEngineCore::setCueMix(double mix) { engine_.setCueMix(mix); }
// The four wake-word commands bypass the facade, although wakewordState() reads through it. An
// error thrown by a wrapper therefore leaves these methods.
void FacadeEngineCore::wakewordStart() { b::ffiWakewordStart(); }
void FacadeEngineCore::wakewordSetEnabled(bool enabled) { b::ffiWakewordSetEnabled(enabled); }
void FacadeEngineCore::wakewordSuspend() { b::ffiWakewordSuspend(); }
void FacadeEngineCore::wakewordResume() { b::ffiWakewordResume(); }
void FacadeEngineCore::setSync(Deck deck, bool enabled) { engine_.setSync(deck, enabled); }
void FacadeEngineCore::setKeylock(Deck deck, bool enabled) { engine_.setKeylock(deck, enabled); }
void FacadeEngineCore::setRate(Deck deck, double rate) { engine_.setRate(deck, rate); }
void FacadeEngineCore::setDeckVolume(Deck deck, double volume) { engine_.setDeckVolume(deck, volume); }
void FacadeEngineCore::setDeckTrim(Deck deck, double dB) { engine_.setDeckTrim(deck, dB); }
void FacadeEngineCore::setEq(Deck deck, const std::string& band, double value) { engine_.setEq(deck, band, value); }
void FacadeEngineCore::setEqKill(Deck deck, const std::string& band, bool enabled) {
  engine_.setEqKill(deck, band, enabled);
}
void FacadeEngineCore::setStemLevel(Deck deck, const std::string& stem, double value) {
  engine_.setStemLevel(deck, stem, value);
}
void FacadeEngineCore::setStemKill(Deck deck, const std::string& stem, bool enabled) {
  engine_.setStemKill(deck, stem, enabled);
}
void FacadeEngineCore::setStemsEnabled(Deck deck, bool enabled) { engine_.setStemsEnabled(deck, enabled); }
void FacadeEngineCore::resetEffects() { engine_.resetEffects(); }

void FacadeEngineCore::deckRoll(Deck deck, std::optional<bool> enabled, std::optional<double> periodMs,
                                std::optional<double> mix) {
  // Absent options are passed on as absent; no default is filled in at this level.
  b::ffiDeckRoll(letterText(deck), enabled, periodMs, mix);
}

void FacadeEngineCore::scratchPattern(Deck deck, const std::string& pattern, std::uint32_t bars, bool quantize) {
  b::ffiDeckScratchPattern(letterText(deck), pattern, bars, quantize);
}

// Stop and release take an 8-bit slot, while the other clip commands take a 64-bit one. A caller
// holding the wider type must check the range first, because narrowing 256 would give slot 0.
void FacadeEngineCore::clipStop(std::uint8_t slot) { b::ffiClipStop(slot); }
void FacadeEngineCore::clipRelease(std::uint8_t slot) { b::ffiClipRelease(slot); }
void FacadeEngineCore::clipLaunch(std::int64_t slot, std::optional<std::uint8_t> velocity) {
  engine_.clipLaunch(slot, velocity);
}
void FacadeEngineCore::clipLoad(std::int64_t slot, const std::string& path, facade::ClipLoadCompletion completion) {
  engine_.clipLoad(slot, path, std::move(completion));
}
void FacadeEngineCore::clipClear(std::int64_t slot) { engine_.clipClear(slot); }
void FacadeEngineCore::clipSetVolume(std::int64_t slot, double value) { engine_.clipSetVolume(slot, value); }
void FacadeEngineCore::clipSetPitch(std::int64_t slot, double semitones) { engine_.clipSetPitch(slot, semitones); }
void FacadeEngineCore::clipSetMode(std::int64_t slot, const std::string& mode) { engine_.clipSetMode(slot, mode); }
void FacadeEngineCore::clipSetName(std::int64_t slot, const std::optional<std::string>& name) {
  engine_.clipSetName(slot, name);
}
void FacadeEngineCore::clipSetColor(std::int64_t slot, std::int64_t colorIndex) {
  engine_.clipSetColor(slot, colorIndex);
}
void FacadeEngineCore::clipsSetQuantize(const std::string& mode) { engine_.clipsSetQuantize(mode); }
void FacadeEngineCore::clipsSetBusGain(double value) { engine_.clipsSetBusGain(value); }

}  // namespace torvex::models
