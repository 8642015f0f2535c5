#pragma once

// The PERFORM half of the application's state: the four decks, the mixer
// and effect rack, the level meters and the sampler model, as the views
// show them, with the deck, mixer, stem, effect and sampler actions of the
// views and the menus. It is a part of the application model: each poll
// fetches the session snapshot, the meters and the decks' loop and motion
// state (the sampler state while it has not been filled, while a pad plays,
// while the sampler panel is open, or every 30th fetch; the hot cues every
// 30th), and the merge writes a value only when it changed (the playhead
// time of a playing deck is the one value written on every fetch). A
// control the user is editing keeps its value until its editing key has
// been untouched for 3.0 s. It loads onto the decks for the library panel
// (DeckLoader) and says when a load put a file into the library. At start
// it can run the sampler's smoke check (TORVEX_CLIPS_SMOKE).
//
// The state is plain values (DeckState, MixerUI, the facade's records) with
// equality; each published field has its own change signal. QML reads the
// fields as properties.
//
// Threads: every member runs on the main thread; lookups run on the
// application model's background pool.

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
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

#include "perform/clips_model.h"
#include "perform/waveform_value.h"
#include "shell/app_model.h"
#include "shell/deck_loader.h"

namespace torvex::models {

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
  // Why the last load asked of this deck failed ("Couldn't load <file>:
  // <reason>"); cleared by the next load that arrives, or by the user.
  std::optional<std::string> loadError;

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

// What one poll fetch read for the decks, the mixer and the sampler.
struct PerformFetch {
  std::optional<SessionSnapshot> session;
  double fetchedAt = 0.0;
  VuLevels vu;
  std::optional<ClipsStateSnapshot> sampler;
  std::array<std::optional<DeckLoopStateSnapshot>, 4> loops;
  std::array<std::optional<DeckMotion>, 4> motions;
  std::optional<std::array<std::vector<HotCueMark>, 4>> hotCues;
};

class PerformModel : public QObject, public AppModelPart, public DeckLoader {
  Q_OBJECT
  Q_PROPERTY(QVariantMap deckA READ deckAMap NOTIFY deckAChanged)
  Q_PROPERTY(QVariantMap deckB READ deckBMap NOTIFY deckBChanged)
  Q_PROPERTY(QVariantMap deckC READ deckCMap NOTIFY deckCChanged)
  Q_PROPERTY(QVariantMap deckD READ deckDMap NOTIFY deckDChanged)
  Q_PROPERTY(QVariantMap vu READ vuMap NOTIFY vuChanged)
  Q_PROPERTY(QVariantMap mixer READ mixerMap NOTIFY mixerChanged)
  Q_PROPERTY(torvex::models::ClipsModel* clips READ clips CONSTANT)

 public:
  static const std::array<std::string, 4> kStemNames;  // vocals, drums, bass, other
  static constexpr double kEditingStaleSeconds = 3.0;

  // The library's track with a given id, if the panel lists it.
  using TrackFinder = std::function<std::optional<Track>(std::int64_t id)>;

  // Adds itself to `app`, which must outlive it.
  explicit PerformModel(AppModel* app, QObject* parent = nullptr);
  ~PerformModel() override;

  // ---- state ----
  const DeckState& deck(Deck deck) const;
  DeckState deckCopy(Deck deck) const { return this->deck(deck); }
  // The decks that play their tracks now ("Deck A" ...), in deck order; a
  // deck played on past its track's end is not among them.
  QStringList playingDeckNames() const;
  const VuLevels& vu() const { return vu_; }
  const MixerUI& mixer() const { return mixer_; }
  const std::set<std::string>& mixerEditing() const { return mixerEditing_; }
  ClipsModel* clips() const { return clips_; }

  // ---- the poll ----
  // What fetch number `tick` reads, and its merge.
  Work pollWork(std::int64_t tick) override;
  void pollStarted() override { runClipsSmokeIfRequested(); }
  void apply(const PerformFetch& fetch);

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

  // ---- loading (DeckLoader for the library panel) ----
  void load(const Track& track, Deck deck) override;
  void loadFile(const QUrl& url, Deck deck) override;
  std::optional<Deck> firstIdleDeck() const override;
  // Where loadTrack looks first (the library panel's list).
  void setTrackFinder(TrackFinder finder) { findTrack_ = std::move(finder); }
  // The track with library id `id`: as the finder has it, else looked up
  // in the whole library.
  void loadTrack(std::int64_t id, Deck deck);
  void refreshHotCues(Deck deck);
  // Takes the deck's load error away (the user read it).
  void clearLoadError(Deck deck);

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
  Q_INVOKABLE void refreshHotCues(const QString& side);
  Q_INVOKABLE void clearLoadError(const QString& side);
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

  // ---- the sampler smoke check ----
  // Plays the pad script on slot 0 when TORVEX_CLIPS_SMOKE names a file.
  void runClipsSmokeIfRequested();
  // One timed step of the script, `seconds` after now.
  void smokeStep(double seconds, const std::string& label, std::function<void(ClipsModel&)> action);

  // For the view tool and tests: replaces the state as if a merge had
  // written it (signals as usual), without a core call.
  void setDeckForView(Deck deck, const DeckState& state);
  void setMixerForView(const MixerUI& mixer);
  void setVuForView(const VuLevels& vu);

  // QML property readers.
  QVariantMap deckAMap() const { return deckMap(Deck::a); }
  QVariantMap deckBMap() const { return deckMap(Deck::b); }
  QVariantMap deckCMap() const { return deckMap(Deck::c); }
  QVariantMap deckDMap() const { return deckMap(Deck::d); }
  QVariantMap deckMap(Deck deck) const;
  QVariantMap vuMap() const;
  QVariantMap mixerMap() const;

 Q_SIGNALS:
  void deckAChanged();
  void deckBChanged();
  void deckCChanged();
  void deckDChanged();
  void vuChanged();
  void mixerChanged();
  void mixerEditingChanged();
  // A load or a deck's track put a file into the library.
  void libraryChanged();
  // A deck's analysis stored the tempo or key of this library track (read
  // back after the write).
  void libraryTrackUpdated(const torvex::facade::Track& track);

 private:
  static std::size_t index(Deck deck) { return static_cast<std::size_t>(deck); }
  void emitDeckChanged(Deck deck);
  void writeDeck(Deck deck, const DeckState& next);
  void writeMixer(const MixerUI& next);
  void pruneStaleMixerEditing();
  void restoreEditingFields(const MixerUI& from, MixerUI& into) const;
  void adoptStems(Deck deck, const std::optional<facade::StemDeckState>& stems, DeckState& state) const;
  void refreshWaveform(Deck deck);
  void refreshTrackMeta(Deck deck);
  std::vector<Deck> targetableSides() const;

  // What a load writes into the deck before the core has answered.
  struct LoadFields {
    std::string title;
    std::string artist;
    std::optional<double> bpm;
    std::optional<std::string> loadedPath;
    std::optional<std::string> key;
    std::optional<std::string> artworkPath;
    bool operator==(const LoadFields&) const = default;
  };
  static LoadFields loadFields(const DeckState& s);
  static void putLoadFields(DeckState& s, const LoadFields& f);
  // Writes `write` into the deck at once and sends the load; a load the
  // core refuses puts back what the deck showed before (when nothing wrote
  // those fields since) and says why on the deck.
  void sendLoad(Deck deck, const std::string& path, const std::function<void(DeckState&)>& write);
  void finishLoad(Deck deck, const std::string& path, const LoadFields& written, const std::exception_ptr& error);

  // Reached from the facade's queue; only the main thread reads `model`.
  struct Alive {
    PerformModel* model;
  };
  std::shared_ptr<Alive> alive_;
  // Per deck: loads sent and not yet answered, and what the deck showed
  // for the track it holds (put back when a load is refused).
  std::array<int, 4> pendingLoads_{};
  std::array<LoadFields, 4> settled_;

  AppModel* app_;
  TrackFinder findTrack_;
  std::shared_ptr<EngineCore> core_;
  ClipsModel* clips_;

  std::array<DeckState, 4> decks_;
  VuLevels vu_;
  MixerUI mixer_;
  std::set<std::string> mixerEditing_;
  std::map<std::string, double> mixerEditingTouched_;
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
