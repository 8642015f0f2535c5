#pragma once

// What the application model asks of the core: the engine facade's commands,
// readers and lookups, and the few operation wrappers it calls itself.
//
// FacadeEngineCore answers every call through TorvexEngine::shared() and the
// generated wrappers; it is the one the application uses. Tests derive from
// it to count or slow down calls while the real core still answers them,
// and override a call only where the core cannot produce the case.
//
// Threads: every member may be called from any thread, at the same time
// (the facade and the wrappers are safe for that).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/torvex_engine.h"

namespace torvex::models {

using facade::CamelotBadge;
using facade::ClipsStateSnapshot;
using facade::Deck;
using facade::DeckLoopStateSnapshot;
using facade::DeckMotion;
using facade::DeckSnapshot;
using facade::HotCueMark;
using facade::PathAnalysis;
using facade::SessionSnapshot;
using facade::Track;
using facade::VuLevels;
using facade::WakeWordState;
using facade::WaveformData;

class EngineCore {
 public:
  virtual ~EngineCore() = default;

  // ---- start-up ----
  virtual bool initialize(const std::string& dataDir) = 0;
  virtual std::string outputDeviceName() = 0;

  // ---- the poll's reads; none throws except where noted ----
  virtual std::optional<SessionSnapshot> session() = 0;
  virtual VuLevels vuLevels() = 0;
  virtual std::optional<ClipsStateSnapshot> clipsSnapshot() = 0;
  // The wrappers' answers, read as records; a refusal or an answer that does
  // not read is absent.
  virtual std::optional<DeckLoopStateSnapshot> deckLoopState(Deck deck) = 0;
  virtual std::optional<DeckMotion> deckMotion(Deck deck) = 0;
  virtual std::vector<HotCueMark> deckHotCues(Deck deck) = 0;
  virtual WakeWordState wakewordState() = 0;

  // ---- lookups ----
  virtual std::optional<WaveformData> deckWaveform(Deck deck, std::int64_t bins) = 0;
  virtual std::optional<Track> libraryTrack(const std::string& path) = 0;
  virtual std::optional<PathAnalysis> analyzePath(const std::string& path) = 0;
  virtual std::optional<CamelotBadge> camelotBadge(const std::optional<std::string>& key) = 0;
  virtual bool ensureLibraryPath(const std::string& path) = 0;
  virtual std::optional<double> scaleDeckBpm(Deck deck, double factor) = 0;
  // The search and list answers as text; absent when the core refuses.
  virtual std::optional<std::string> librarySearch(const std::string& query) = 0;
  virtual std::optional<std::string> libraryAll() = 0;
  // The core's answer to re-applying the saved output devices.
  virtual std::string chromeApplyBootDevices(const std::string& dataDir) = 0;

  // ---- commands (fire and forget: failures are logged by the facade) ----
  // The completion runs once, on the facade's control queue: null when the
  // core took the track, else its error.
  virtual void load(Deck deck, const std::string& path, bool autoplay, facade::DeckLoadCompletion completion) = 0;
  virtual void play(Deck deck) = 0;
  virtual void pause(Deck deck) = 0;
  virtual void seek(Deck deck, double seconds) = 0;
  virtual void setSync(Deck deck, bool enabled) = 0;
  virtual void setKeylock(Deck deck, bool enabled) = 0;
  virtual void setRate(Deck deck, double rate) = 0;
  virtual void setDeckVolume(Deck deck, double volume) = 0;
  virtual void setDeckTrim(Deck deck, double dB) = 0;
  virtual void setEq(Deck deck, const std::string& band, double value) = 0;
  virtual void setEqKill(Deck deck, const std::string& band, bool enabled) = 0;
  virtual void setStemLevel(Deck deck, const std::string& stem, double value) = 0;
  virtual void setStemKill(Deck deck, const std::string& stem, bool enabled) = 0;
  virtual void setStemsEnabled(Deck deck, bool enabled) = 0;
  virtual void resetEffects() = 0;
  virtual void setCrossfaderCurve(const std::string& curve) = 0;
  virtual void setCueMix(double mix) = 0;
  // These two throw the core's error; the caller logs it.
  virtual void deckRoll(Deck deck, std::optional<bool> enabled, std::optional<double> periodMs,
                        std::optional<double> mix) = 0;
  virtual void scratchPattern(Deck deck, const std::string& pattern, std::uint32_t bars, bool quantize) = 0;
  // Throws the core's error; EngineClipsModel logs it.
  virtual void clipStop(std::uint8_t slot) = 0;
  virtual void clipRelease(std::uint8_t slot) = 0;

  // ---- sampler commands (the facade's; failures are logged by it) ----
  virtual void clipLaunch(std::int64_t slot, std::optional<std::uint8_t> velocity) = 0;
  // The completion runs once, on the facade's control queue.
  virtual void clipLoad(std::int64_t slot, const std::string& path, facade::ClipLoadCompletion completion) = 0;
  virtual void clipClear(std::int64_t slot) = 0;
  virtual void clipSetVolume(std::int64_t slot, double value) = 0;
  virtual void clipSetPitch(std::int64_t slot, double semitones) = 0;
  virtual void clipSetMode(std::int64_t slot, const std::string& mode) = 0;
  virtual void clipSetName(std::int64_t slot, const std::optional<std::string>& name) = 0;
  virtual void clipSetColor(std::int64_t slot, std::int64_t colorIndex) = 0;
  virtual void clipsSetQuantize(const std::string& mode) = 0;
  virtual void clipsSetBusGain(double value) = 0;

  // ---- the wake-word detector (the wrappers'; these two throw the core's error) ----
  virtual void wakewordStart() = 0;
  virtual void wakewordSetEnabled(bool enabled) = 0;
  virtual void wakewordSuspend() = 0;
  virtual void wakewordResume() = 0;
};

class FacadeEngineCore : public EngineCore {
 public:
  FacadeEngineCore();
  explicit FacadeEngineCore(facade::TorvexEngine& engine);

  bool initialize(const std::string& dataDir) override;
  std::string outputDeviceName() override;
  std::optional<SessionSnapshot> session() override;
  VuLevels vuLevels() override;
  std::optional<ClipsStateSnapshot> clipsSnapshot() override;
  std::optional<DeckLoopStateSnapshot> deckLoopState(Deck deck) override;
  std::optional<DeckMotion> deckMotion(Deck deck) override;
  std::vector<HotCueMark> deckHotCues(Deck deck) override;
  WakeWordState wakewordState() override;
  std::optional<WaveformData> deckWaveform(Deck deck, std::int64_t bins) override;
  std::optional<Track> libraryTrack(const std::string& path) override;
  std::optional<PathAnalysis> analyzePath(const std::string& path) override;
  std::optional<CamelotBadge> camelotBadge(const std::optional<std::string>& key) override;
  bool ensureLibraryPath(const std::string& path) override;
  std::optional<double> scaleDeckBpm(Deck deck, double factor) override;
  std::optional<std::string> librarySearch(const std::string& query) override;
  std::optional<std::string> libraryAll() override;
  std::string chromeApplyBootDevices(const std::string& dataDir) override;
  void load(Deck deck, const std::string& path, bool autoplay, facade::DeckLoadCompletion completion) override;
  void play(Deck deck) override;
  void pause(Deck deck) override;
  void seek(Deck deck, double seconds) override;
  void setSync(Deck deck, bool enabled) override;
  void setKeylock(Deck deck, bool enabled) override;
  void setRate(Deck deck, double rate) override;
  void setDeckVolume(Deck deck, double volume) override;
  void setDeckTrim(Deck deck, double dB) override;
  void setEq(Deck deck, const std::string& band, double value) override;
  void setEqKill(Deck deck, const std::string& band, bool enabled) override;
  void setStemLevel(Deck deck, const std::string& stem, double value) override;
  void setStemKill(Deck deck, const std::string& stem, bool enabled) override;
  void setStemsEnabled(Deck deck, bool enabled) override;
  void resetEffects() override;
  void setCrossfaderCurve(const std::string& curve) override;
  void setCueMix(double mix) override;
  void deckRoll(Deck deck, std::optional<bool> enabled, std::optional<double> periodMs,
                std::optional<double> mix) override;
  void scratchPattern(Deck deck, const std::string& pattern, std::uint32_t bars, bool quantize) override;
  void clipStop(std::uint8_t slot) override;
  void clipRelease(std::uint8_t slot) override;
  void clipLaunch(std::int64_t slot, std::optional<std::uint8_t> velocity) override;
  void clipLoad(std::int64_t slot, const std::string& path, facade::ClipLoadCompletion completion) override;
  void clipClear(std::int64_t slot) override;
  void clipSetVolume(std::int64_t slot, double value) override;
  void clipSetPitch(std::int64_t slot, double semitones) override;
  void clipSetMode(std::int64_t slot, const std::string& mode) override;
  void clipSetName(std::int64_t slot, const std::optional<std::string>& name) override;
  void clipSetColor(std::int64_t slot, std::int64_t colorIndex) override;
  void clipsSetQuantize(const std::string& mode) override;
  void clipsSetBusGain(double value) override;
  void wakewordStart() override;
  void wakewordSetEnabled(bool enabled) override;
  void wakewordSuspend() override;
  void wakewordResume() override;

 private:
  facade::TorvexEngine& engine_;
};

}  // namespace torvex::models
