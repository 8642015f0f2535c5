#pragma once

// The front end's one application state object. It starts the core once,
// polls it thirty times a second on a background thread and merges each
// answer into its state on the main thread, writing a value only when it
// changed; it carries the deck, mixer, stem, effect and library actions of
// the views and the menus to the engine facade. It also mirrors the wake
// word: a detection opens the copilot and captures the spoken command, and
// the detector is paused while any dictation runs; and at start it can run
// the sampler's smoke check (TORVEX_CLIPS_SMOKE).
//
// The state is plain values (DeckState, MixerUI, the facade's records) with
// equality; each published field has its own change signal, emitted only
// when the field's value changed (the playhead time of a playing deck is the
// one value written on every fetch). QML reads the fields as properties.
//
// Threads: every member runs on the main thread. The poll's fetch runs on a
// pool of one thread, lookups and searches on a small background pool; both
// hand their results back to the main thread by a queued call, which is
// dropped when the model is gone by then.

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "models/assistant_standins.h"
#include "models/clips/clips_model.h"
#include "models/engine_core.h"
#include "models/track_list_model.h"

Q_DECLARE_METATYPE(std::shared_ptr<const torvex::facade::WaveformData>)

namespace torvex::models {

class Preferences;

// Seconds of a monotonic clock.
using Clock = std::function<double()>;
Clock steadyClock();

// Runs `step` on the main thread after `ms` milliseconds (QTimer's single
// shot by default; tests move a clock of their own).
using Scheduler = std::function<void(int ms, std::function<void()> step)>;

// One deck as the views show it.
struct DeckState {
  std::optional<DeckSnapshot> snapshot;
  std::string title = "\u2014";
  std::string artist;
  std::optional<double> bpm;
  bool keylock = false;
  bool sync = false;
  std::optional<std::string> loadedPath;
  // Shared and never changed once made: equality is identity.
  std::shared_ptr<const WaveformData> waveform;
  std::optional<std::string> waveformPath;
  std::optional<std::string> key;
  std::optional<CamelotBadge> camelot;
  std::optional<std::string> artworkPath;
  std::optional<QImage> artwork;
  std::map<std::int64_t, double> hotCues;  // slot -> seconds
  std::optional<DeckLoopStateSnapshot> loop;
  std::optional<DeckMotion> motion;
  double snapshotAt = 0.0;
  std::optional<std::string> metaPath;
  bool hasStems = false;
  bool stemsEnabled = false;
  std::vector<double> stemGains{1.0, 1.0, 1.0, 1.0};
  std::vector<bool> stemKills{false, false, false, false};

  bool operator==(const DeckState& other) const;
};

// The mixer and the effect rack on the views' scale (crossfader 0..1).
struct MixerUI {
  struct Channel {
    double volume = 0.75;
    double trimDb = 0.0;
    bool cue = false;
    double eqLow = 0.5, eqMid = 0.5, eqHigh = 0.5;
    bool lowKill = false, midKill = false, highKill = false;
    double rate = 1.0;

    bool operator==(const Channel&) const = default;
  };

  Channel a, b;
  double crossfader = 0.5;
  std::string curve = "smooth";
  double masterVolume = 0.85;
  double cueMix = 1.0;
  bool filterEnabled = false;
  std::string filterType = "lowpass";
  double filterCutoff = 1000.0;
  double filterResonance = 0.5;
  bool delayEnabled = false;
  double delayTimeMs = 320.0, delayFeedback = 0.35, delayMix = 0.2;
  bool reverbEnabled = false;
  double reverbMix = 0.2, reverbRoom = 0.5, reverbDamping = 0.4;
  bool flangerEnabled = false;
  double flangerRateHz = 0.3, flangerDepthMs = 4.0, flangerFeedback = 0.5, flangerMix = 0.5;
  bool phaserEnabled = false;
  double phaserRateHz = 0.3, phaserDepth = 0.7, phaserFeedback = 0.5, phaserMix = 0.5;
  bool rollEnabled = false;
  double rollPeriodMs = 250.0, rollMix = 1.0;
  bool gaterEnabled = false;
  double gaterRateHz = 4.0, gaterDepth = 1.0, gaterDutyCycle = 0.5;

  bool operator==(const MixerUI&) const = default;

  // Overwrites the fields the two records carry (crossfader rescaled,
  // curve and filter type lower-cased; decks C and D ignored).
  void adopt(const facade::MixerParams& params, const std::optional<facade::FxState>& effects);
};

// What one poll fetch read.
struct PollFetch {
  std::optional<SessionSnapshot> session;
  double fetchedAt = 0.0;
  VuLevels vu;
  std::optional<ClipsStateSnapshot> sampler;
  std::array<std::optional<DeckLoopStateSnapshot>, 4> loops;
  std::array<std::optional<DeckMotion>, 4> motions;
  std::optional<std::array<std::vector<HotCueMark>, 4>> hotCues;
  std::optional<WakeWordState> wake;
};

class AppModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running READ running NOTIFY runningChanged)
  Q_PROPERTY(QString deviceName READ deviceNameText NOTIFY deviceNameChanged)
  Q_PROPERTY(int abiVersion READ abiVersion NOTIFY abiVersionChanged)
  Q_PROPERTY(QVariantMap deckA READ deckAMap NOTIFY deckAChanged)
  Q_PROPERTY(QVariantMap deckB READ deckBMap NOTIFY deckBChanged)
  Q_PROPERTY(QVariantMap deckC READ deckCMap NOTIFY deckCChanged)
  Q_PROPERTY(QVariantMap deckD READ deckDMap NOTIFY deckDChanged)
  Q_PROPERTY(QVariantMap vu READ vuMap NOTIFY vuChanged)
  Q_PROPERTY(QVariantMap mixer READ mixerMap NOTIFY mixerChanged)
  Q_PROPERTY(QString query READ queryText WRITE setQueryText NOTIFY queryChanged)
  // The last search result as a list model, reset on each publish.
  Q_PROPERTY(torvex::models::TrackListModel* tracks READ trackList CONSTANT)
  Q_PROPERTY(QString loadHint READ loadHintText NOTIFY loadHintChanged)
  Q_PROPERTY(QVariantMap wake READ wakeMap NOTIFY wakeChanged)
  Q_PROPERTY(torvex::models::ClipsModel* clips READ clips CONSTANT)

 public:
  static constexpr const char* kAllDecksPlayingHint =
      "All decks are playing \u2014 drop on a deck or use a Load chip to replace one";
  static const std::array<std::string, 4> kStemNames;  // vocals, drums, bass, other
  static constexpr double kEditingStaleSeconds = 3.0;
  static constexpr int kPollIntervalMs = 33;

  // The data folder handed to the core: $XDG_DATA_HOME/app.torvex.dj.
  static std::string defaultDataDir();

  // Calls no core operation. `prefs` must outlive the model.
  AppModel(Preferences* prefs, std::shared_ptr<EngineCore> core, Clock clock = steadyClock(),
           std::string dataDir = defaultDataDir(), QObject* parent = nullptr);
  ~AppModel() override;

  // ---- state ----
  bool running() const { return running_; }
  const std::string& deviceName() const { return deviceName_; }
  int abiVersion() const { return abiVersion_; }
  const DeckState& deck(Deck deck) const;
  DeckState deckCopy(Deck deck) const { return this->deck(deck); }
  const VuLevels& vu() const { return vu_; }
  const MixerUI& mixer() const { return mixer_; }
  const std::set<std::string>& mixerEditing() const { return mixerEditing_; }
  const std::string& query() const { return query_; }
  const std::vector<Track>& tracks() const { return trackList_->tracks(); }
  TrackListModel* trackList() const { return trackList_; }
  const std::optional<std::string>& loadHint() const { return loadHint_; }
  const WakeWordState& wake() const { return wake_; }
  ClipsModel* clips() const { return clips_; }
  const std::string& dataDir() const { return dataDir_; }
  bool started() const { return started_; }
  bool pollInFlight() const { return pollInFlight_; }
  std::int64_t pollTick() const { return pollTick_; }
  // The poll timer, once start has made it.
  QTimer* pollTimer() const { return timer_; }
  Preferences* preferences() const { return prefs_; }

  // ---- start and poll ----
  // Starts the core once, then the poll timer, the sampler smoke check and
  // the wake word.
  Q_INVOKABLE void start();
  void poll();
  void apply(const PollFetch& fetch);

  // ---- deck access ----
  void withDeck(Deck deck, const std::function<void(DeckState&)>& change);
  MixerUI::Channel channel(Deck deck) const;
  // One write of the mixer state (published when it changed).
  void withMixer(const std::function<void(MixerUI&)>& change);

  // ---- transport and tempo ----
  void togglePlay(Deck deck);
  void toggleSync(Deck deck);
  void toggleKeylock(Deck deck);
  void setRate(Deck deck, double rate);
  void scaleDeckBpm(Deck deck, double factor);

  // ---- mixer channels and editing keys ----
  void setDeckVolume(Deck deck, double volume);
  void setDeckTrim(Deck deck, double dB);
  void setEq(Deck deck, const std::string& band, double value);
  void toggleKill(Deck deck, const std::string& band);
  void setMixerEditing(const std::string& key, bool editing);
  void touchMixerEditing(const std::string& key);

  // ---- stems, effects, scratch ----
  void setStemGain(Deck deck, std::int64_t index, double gain);
  void toggleStemKill(Deck deck, std::int64_t index);
  void setStemsEnabled(Deck deck, bool enabled);
  void setFxRoll(std::optional<bool> enabled, std::optional<double> periodMs, std::optional<double> mix);
  void resetFx();
  void scratch(Deck deck, const std::string& pattern);

  // ---- library and loading ----
  void setQuery(const std::string& query);
  // Before start the core has no data folder: a search then asks nothing
  // (start runs the first one).
  Q_INVOKABLE void search();
  void load(const Track& track, Deck deck);
  void loadFile(const QUrl& url, Deck deck);
  void loadTrack(std::int64_t id, Deck deck);
  std::optional<Deck> firstIdleDeck() const;
  Q_INVOKABLE void flashAllDecksPlayingHint();
  void refreshHotCues(Deck deck);

  // ---- for QML (deck sides as "a" .. "d"; an unknown side does nothing) ----
  Q_INVOKABLE void togglePlay(const QString& side);
  Q_INVOKABLE void loadFile(const QUrl& url, const QString& side);
  Q_INVOKABLE void setMixerEditing(const QString& key, bool editing);
  Q_INVOKABLE void toggleSync(const QString& side);
  Q_INVOKABLE void toggleKeylock(const QString& side);
  Q_INVOKABLE void setRate(const QString& side, double rate);
  // The mixer channel's rate (decks C and D: 1.0).
  Q_INVOKABLE double channelRate(const QString& side) const;
  Q_INVOKABLE void scaleDeckBpm(const QString& side, double factor);
  Q_INVOKABLE void scratch(const QString& side, const QString& pattern);
  // A library id as QML holds it (a number); below 1 does nothing.
  Q_INVOKABLE void loadTrack(double id, const QString& side);
  // firstIdleDeck as a side ("a" .. "d"), "" when every targetable deck plays.
  Q_INVOKABLE QString firstIdleSide() const;
  // load of the track in a row of a track list (a row outside it does nothing).
  Q_INVOKABLE void loadListed(torvex::models::TrackListModel* list, int row, const QString& side);
  Q_INVOKABLE void refreshHotCues(const QString& side);
  Q_INVOKABLE void setStemGain(const QString& side, int index, double gain);
  Q_INVOKABLE void toggleStemKill(const QString& side, int index);
  Q_INVOKABLE void setStemsEnabled(const QString& side, bool enabled);

  // ---- menu actions ----
  // Seek to 0.0 s, then pause (also a deck with nothing loaded).
  void returnToStart(Deck deck);
  Q_INVOKABLE void returnToStart(const QString& side);
  // Writes the mixer's field, then sends it; marks no editing key.
  Q_INVOKABLE void setCrossfaderCurve(const QString& curve);
  Q_INVOKABLE void setCueMix(double mix);
  // Stops pads 0 to 15 in that order, playing or not.
  Q_INVOKABLE void stopAllClips();
  // Shows the data folder in the file browser (the result is ignored).
  Q_INVOKABLE void revealLibraryFolder();

  // ---- wake word and the sampler smoke check ----
  // The copilot, dictation and microphone permission the wake word uses
  // (the shared ones unless a test gives its own; `this` does not own them).
  void setAssistants(CopilotModel* copilot, VoiceInput* voice, std::shared_ptr<MicPermission> mic);
  void setScheduler(Scheduler scheduler);
  // Reads the wake state and, when enabled and the microphone is granted,
  // starts the detector; nothing while the engine is not running.
  void bootstrapWakeWord();
  // One wake read of the poll: fires, transcripts and the dictation pause.
  void applyWakeState(const WakeWordState& s);
  Q_INVOKABLE void toggleWakeWord();
  // Plays the pad script on slot 0 when TORVEX_CLIPS_SMOKE names a file.
  void runClipsSmokeIfRequested();
  // One timed step of the script, `seconds` after now.
  void smokeStep(double seconds, const std::string& label, std::function<void(ClipsModel&)> action);
  std::uint64_t wakeFireSeen() const { return wakeFireSeen_; }
  std::uint64_t wakeTranscriptSeen() const { return wakeTranscriptSeen_; }
  bool wakeSuspendedForCapture() const { return wakeSuspendedForCapture_; }
  bool wakeCaptureObserved() const { return wakeCaptureObserved_; }

  // For the view tool and tests: replaces the state as if a merge had
  // written it (signals as usual), without a core call.
  void setRunningForView(bool running, int abiVersion, const std::string& deviceName);
  void setDeckForView(Deck deck, const DeckState& state);
  void setMixerForView(const MixerUI& mixer);
  void setVuForView(const VuLevels& vu);
  void setTracksForView(std::vector<Track> tracks);
  void setWakeForView(const WakeWordState& wake);

  // QML property readers.
  QString deviceNameText() const;
  QVariantMap deckAMap() const { return deckMap(Deck::a); }
  QVariantMap deckBMap() const { return deckMap(Deck::b); }
  QVariantMap deckCMap() const { return deckMap(Deck::c); }
  QVariantMap deckDMap() const { return deckMap(Deck::d); }
  QVariantMap deckMap(Deck deck) const;
  QVariantMap vuMap() const;
  QVariantMap mixerMap() const;
  QString queryText() const;
  void setQueryText(const QString& text);
  QString loadHintText() const;
  QVariantMap wakeMap() const;

 Q_SIGNALS:
  void runningChanged();
  void deviceNameChanged();
  void abiVersionChanged();
  void deckAChanged();
  void deckBChanged();
  void deckCChanged();
  void deckDChanged();
  void vuChanged();
  void mixerChanged();
  void mixerEditingChanged();
  void queryChanged();
  void tracksChanged();
  void loadHintChanged();
  void wakeChanged();

 private:
  static std::size_t index(Deck deck) { return static_cast<std::size_t>(deck); }
  void emitDeckChanged(Deck deck);
  void writeDeck(Deck deck, const DeckState& next);
  void writeMixer(const MixerUI& next);
  void setTracks(std::vector<Track> tracks);
  void setLoadHint(std::optional<std::string> hint);
  void finishPoll(std::optional<PollFetch> fetch);
  void pruneStaleMixerEditing();
  void restoreEditingFields(const MixerUI& from, MixerUI& into) const;
  void adoptStems(Deck deck, const std::optional<facade::StemDeckState>& stems, DeckState& state) const;
  void refreshWaveform(Deck deck);
  void refreshTrackMeta(Deck deck);
  std::vector<Deck> targetableSides() const;
  void handleWakeFire();
  void handleWakeTranscript(const std::optional<std::string>& text);
  void routeToCopilot(const QString& text);
  void resumeAfterCapture();
  void setWake(const WakeWordState& next);
  // Runs `work` on the background pool, then `done` on the main thread
  // when the model still exists.
  void inBackground(std::function<std::function<void(AppModel&)>()> work);

  Preferences* prefs_;
  std::shared_ptr<EngineCore> core_;
  Clock clock_;
  std::string dataDir_;
  ClipsModel* clips_;

  bool running_ = false;
  std::string deviceName_ = "\u2014";
  int abiVersion_ = 0;
  std::array<DeckState, 4> decks_;
  VuLevels vu_;
  MixerUI mixer_;
  std::set<std::string> mixerEditing_;
  std::map<std::string, double> mixerEditingTouched_;
  std::string query_;
  TrackListModel* trackList_;
  std::optional<std::string> loadHint_;
  WakeWordState wake_;
  std::uint64_t wakeFireSeen_ = 0;
  std::uint64_t wakeTranscriptSeen_ = 0;
  bool wakeSuspendedForCapture_ = false;
  bool wakeCaptureObserved_ = false;
  double wakeSuspendedAt_ = 0.0;
  CopilotModel* copilot_;
  VoiceInput* voice_;
  std::shared_ptr<MicPermission> mic_;
  Scheduler scheduler_;

  QTimer* timer_ = nullptr;
  QTimer* loadHintTimer_ = nullptr;
  bool started_ = false;
  bool pollInFlight_ = false;
  std::int64_t pollTick_ = 0;

  // The poll's fetch runs here, one at a time; lookups, searches and loads
  // on the background pool.
  QThreadPool fetchPool_;
  QThreadPool backgroundPool_;
};

// Slot -> seconds; the first mark of a slot wins.
std::map<std::int64_t, double> cueMap(const std::vector<HotCueMark>& marks);

// The first four elements, padded with `pad` to four.
template <class T>
std::vector<T> fourStems(const std::vector<T>& list, T pad) {
  std::vector<T> out;
  out.reserve(4);
  for (std::size_t i = 0; i < list.size() && i < 4; ++i) out.push_back(list[i]);
  while (out.size() < 4) out.push_back(pad);
  return out;
}

// A process-wide cache of decoded cover images, keyed by path, at most 24.
// Any thread.
class ArtworkLoader {
 public:
  static std::optional<QImage> load(const std::string& path);
  // Decodes done so far (tests).
  static int decodeCount();
};

}  // namespace torvex::models
