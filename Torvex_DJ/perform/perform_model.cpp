/*
 * Holds the state of the four decks, the mixer and the meters that QML shows, and keeps it in step
 * with the core. A poll fetches from the core, merges the result into copies and writes them
 * through writeDeck and writeMixer, which signal only real changes. Actions such as setEq write
 * the local copy first and then call the core, and the next poll confirms or replaces what they
 * wrote. Controls being dragged are held in mixerEditing_ so that a poll does not pull them back.
 * Loads show their track at once, and settled_ keeps what a refused load returns to.
 */
#include "perform/perform_model.h"

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

#include "bindings/core_call.h"
#include "foundation/ascii.h"
#include "perform/deck_logic.h"
#include "shell/log.h"
#include "shell/preferences.h"
#include "shell/text_values.h"

namespace torvex::models {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative char values. The
// capital matters: channelKey has to produce "chA.volume", the exact spelling that
// restoreEditingFields compares with.
char upperLetter(Deck deck) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(facade::letter(deck).front())));
}

// "ch" + the deck's letter in capitals + suffix.
std::string channelKey(Deck deck, const std::string& suffix) { return std::string("ch") + upperLetter(deck) + suffix; }

// The pads are slots 0 to 15; stopAllClips walks all of them.
constexpr int kPadCount = 16;

// Spaces, tabs and line breaks off both ends.
std::string trimWhite(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of blanks alone ends here; going on would call substr with npos, which throws
  // std::out_of_range.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Two absent badges count as equal. After the first check both sides are present or both absent,
// so testing x alone is enough before y is read.
bool sameBadge(const std::optional<CamelotBadge>& x, const std::optional<CamelotBadge>& y) {
  if (x.has_value() != y.has_value()) return false;
  return !x || (x->camelot == y->camelot && x->color == y->color);
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, so a view can tell "no
// tempo" from a tempo of 0.
QVariant optionalNumber(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant textOrUndefined(const std::optional<std::string>& v) { return v ? QVariant(qs(*v)) : QVariant(); }

}  // namespace

// The position in this array is the stem index QML passes in, and the name is what goes to the
// core. Reordering the names would make index 1 control something other than the drums.
const std::array<std::string, 4> PerformModel::kStemNames = {"vocals", "drums", "bass", "other"};

// writeDeck uses this to decide whether there is anything to store. A new field that is not
// compared here would be lost whenever it is the only one that changed: the state would be neither
// assigned nor signalled. The waveform compares by pointer, so two equal waveforms at different
// addresses count as a change.
bool DeckState::operator==(const DeckState& o) const {
  return snapshot == o.snapshot && title == o.title && artist == o.artist && bpm == o.bpm && keylock == o.keylock &&
         sync == o.sync && loadedPath == o.loadedPath && waveform == o.waveform && waveformPath == o.waveformPath &&
         key == o.key && sameBadge(camelot, o.camelot) && artworkPath == o.artworkPath && artwork == o.artwork &&
         hotCues == o.hotCues && loop == o.loop && motion == o.motion && snapshotAt == o.snapshotAt &&
         metaPath == o.metaPath && hasStems == o.hasStems && stemsEnabled == o.stemsEnabled &&
         stemGains == o.stemGains && stemKills == o.stemKills && loadError == o.loadError;
}

// Overwrites only what the core reported. A deck missing from the parameters keeps its strip, and
// an effect unit missing from the effects keeps its settings, so the caller should start from the
// current mixer and not from a default one. Fields held by a drag are overwritten too; apply puts
// them back afterwards with restoreEditingFields.
void MixerUI::adopt(const facade::MixerParams& params, const std::optional<facade::FxState>& effects) {
  const auto take = [](Channel& ch, const facade::DeckParams& p) {
    ch.volume = static_cast<double>(p.volume);
    ch.trimDb = static_cast<double>(p.trimDb);
    ch.cue = p.cueEnabled;
    ch.eqLow = static_cast<double>(p.eqLow);
    ch.eqMid = static_cast<double>(p.eqMid);
    ch.eqHigh = static_cast<double>(p.eqHigh);
    ch.lowKill = p.lowKill;
    ch.midKill = p.midKill;
    ch.highKill = p.highKill;
    ch.rate = static_cast<double>(p.rate);
  };
  if (params.deckA) take(a, *params.deckA);
  if (params.deckB) take(b, *params.deckB);
  // The core counts the crossfader from -1 to 1 and the view from 0 to 1: -0.5 becomes 0.25, and 0
  // becomes the centre, 0.5.
  crossfader = (static_cast<double>(params.crossfaderPosition) + 1.0) * 0.5;
  curve = foundation::ascii_lower(params.crossfaderCurve);
  masterVolume = static_cast<double>(params.masterVolume);
  cueMix = static_cast<double>(params.masterCueMix);
  if (!effects) return;
  const auto d = [](float v) { return static_cast<double>(v); };
  if (const auto& f = effects->filter) {
    filterEnabled = f->enabled;
    filterType = foundation::ascii_lower(f->filterType);
    filterCutoff = d(f->cutoffHz);
    filterResonance = d(f->resonance);
  }
  if (const auto& x = effects->delay) {
    delayEnabled = x->enabled;
    delayTimeMs = d(x->timeMs);
    delayFeedback = d(x->feedback);
    delayMix = d(x->mix);
  }
  if (const auto& x = effects->reverb) {
    reverbEnabled = x->enabled;
    reverbMix = d(x->mix);
    reverbRoom = d(x->roomSize);
    reverbDamping = d(x->damping);
  }
  if (const auto& x = effects->flanger) {
    flangerEnabled = x->enabled;
    flangerRateHz = d(x->rateHz);
    flangerDepthMs = d(x->depthMs);
    flangerFeedback = d(x->feedback);
    flangerMix = d(x->mix);
  }
  if (const auto& x = effects->phaser) {
    phaserEnabled = x->enabled;
    phaserRateHz = d(x->rateHz);
    phaserDepth = d(x->depth);
    phaserFeedback = d(x->feedback);
    phaserMix = d(x->mix);
  }
  if (const auto& x = effects->roll) {
    rollEnabled = x->enabled;
    rollPeriodMs = d(x->periodMs);
    rollMix = d(x->mix);
  }
  if (const auto& x = effects->gater) {
    gaterEnabled = x->enabled;
    gaterRateHz = d(x->rateHz);
    gaterDepth = d(x->depth);
    gaterDutyCycle = d(x->dutyCycle);
  }
}

// Turns the list of marks into a map ordered by slot, which apply can compare with the stored one
// as a whole. If slot 3 comes twice, at 1.0 s and at 5.0 s, the map holds 1.0.
std::map<std::int64_t, double> cueMap(const std::vector<HotCueMark>& marks) {
  std::map<std::int64_t, double> map;
  for (const HotCueMark& m : marks) map.emplace(m.slot, m.positionSeconds);  // emplace keeps the first
  return map;
}

// ---------------------------------------------------------------------------
// Artwork cache

namespace {
// Guards artworkCache, because QCache does no locking of its own and refreshTrackMeta loads images
// from background work.
std::mutex& artworkLock() {
  static std::mutex lock;
  return lock;
}
QCache<QString, QImage>& artworkCache() {
  // Inserts use the default cost of 1, so the limit of 24 is a number of images; beyond it QCache
  // drops the least recently used.
  static QCache<QString, QImage> cache(24);
  return cache;
}
std::atomic<int> artworkDecodes{0};
}  // namespace

// Looks in the cache, then decodes the file and stores the result. The lock is not held while
// decoding, so one slow image does not block other lookups. The price is that two callers can
// decode the same path at once, in which case the later insert replaces the earlier. Failures are
// not stored, so a file that appears later is tried again.
std::optional<QImage> ArtworkLoader::load(const std::string& path) {
  const QString key = qs(path);
  {
    std::lock_guard lock(artworkLock());
    // The copy has to be made under the lock: the cache owns the object and may delete it on
    // another thread's insert. QImage shares its pixels, so the copy is cheap.
    if (const QImage* hit = artworkCache().object(key)) return *hit;
  }
  if (!QFileInfo::exists(key)) return std::nullopt;
  QImage image(key);
  // Counts decoding attempts, including those that give no image. Cache hits and missing files do
  // not count.
  ++artworkDecodes;
  if (image.isNull()) return std::nullopt;
  std::lock_guard lock(artworkLock());
  // The cache takes ownership of the pointer and deletes it on eviction, so it needs its own heap
  // object.
  artworkCache().insert(key, new QImage(image));
  return image;
}

int ArtworkLoader::decodeCount() { return artworkDecodes.load(); }

// ---------------------------------------------------------------------------
// Construction

PerformModel::PerformModel(AppModel* app, QObject* parent)
    : QObject(parent),
      alive_(std::make_shared<Alive>(Alive{this})),
      app_(app),
      core_(app->core()),
      clips_(new EngineClipsModel(core_, this)) {
  // The decks' waveforms travel to the views in QVariants.
  qRegisterMetaType<std::shared_ptr<const WaveformData>>();
  app_->addPart(this);
}

PerformModel::~PerformModel() {
  // A load's answer may still be queued for the main thread. It checks this pointer before it
  // calls finishLoad, so the pointer is cleared before the rest is taken down.
  alive_->model = nullptr;
  app_->removePart(this);
}

// ---------------------------------------------------------------------------
// Poll

AppModelPart::Work PerformModel::pollWork(std::int64_t tick) {
  // Decides what this tick fetches. The sampler is read on every tick until the clips have been
  // filled once, while any clip plays, and while the sampler is expanded. The decision is made
  // here because it reads clips_ and the preferences; the returned function works with the core,
  // the clock and two flags, and leaves the model to the Merge it returns.
  bool wantSampler = false;
  if (!clips_->hydrated()) {
    wantSampler = true;
  } else if (clips_->anyPlaying()) {
    wantSampler = true;
  } else {
    Preferences* prefs = app_->preferences();
    // A collapsed, silent sampler is read only on ticks 0, 30, 60 and so on. Without preferences
    // it counts as collapsed.
    wantSampler = (prefs != nullptr && prefs->boolValue("sampler.expanded", false)) || tick % 30 == 0;
  }
  const bool wantHotCues = tick % 30 == 0;
  Clock clock = app_->clock();
  return [this, clock, wantSampler, wantHotCues](EngineCore& core) -> Merge {
    PerformFetch f;
    f.session = core.session();
    // Stamped right after the session is read, because apply stores it as the time the deck
    // positions belong to. Taken after the calls below, it would be late by their duration.
    f.fetchedAt = clock();
    f.vu = core.vuLevels();
    if (wantSampler) f.sampler = core.clipsSnapshot();
    for (Deck d : facade::kAllDecks) f.loops[index(d)] = core.deckLoopState(d);
    for (Deck d : facade::kAllDecks) f.motions[index(d)] = core.deckMotion(d);
    // On other ticks f.hotCues stays unset, which tells apply to keep the cues it has. An empty
    // list, in contrast, clears a deck's cues.
    if (wantHotCues) {
      std::array<std::vector<HotCueMark>, 4> cues;
      for (Deck d : facade::kAllDecks) cues[index(d)] = core.deckHotCues(d);
      f.hotCues = std::move(cues);
    }
    return [this, f = std::move(f)] {
      apply(f);
      if (f.sampler) clips_->adopt(*f.sampler);
    };
  };
}

// Merges one fetch. Decks and mixer are built as copies and written near the end, so views do not
// see half a merge, and a deck whose fields changed in several places signals once for them. The
// two refresh passes come last because they read the new track paths from decks_.
void PerformModel::apply(const PerformFetch& fetch) {
  if (!(fetch.vu == vu_)) {
    vu_ = fetch.vu;
    Q_EMIT vuChanged();
  }

  std::array<DeckState, 4> next = decks_;
  const SessionSnapshot* session = fetch.session ? &*fetch.session : nullptr;
  for (Deck d : facade::kAllDecks) {
    const std::size_t i = index(d);
    DeckState& s = next[i];
    // Stays empty when the fetch has no session or the session has no such deck; the stored
    // snapshot is then cleared below, while tempo, title and the other fields remain.
    std::optional<DeckSnapshot> fresh;
    if (session != nullptr) {
      switch (d) {
        case Deck::a:
          fresh = session->deckA;
          break;
        case Deck::b:
          fresh = session->deckB;
          break;
        case Deck::c:
          fresh = session->deckC;
          break;
        case Deck::d:
          fresh = session->deckD;
          break;
      }
    }
    if (!(fresh == s.snapshot)) s.snapshot = fresh;
    // Only a playing deck gets a new time. Stamping a stopped deck would make its state differ on
    // every poll, and writeDeck would signal each time for nothing.
    if (fresh && fresh->playing) s.snapshotAt = fetch.fetchedAt;
    // A snapshot without a tempo does not erase the one that a load or the library supplied.
    if (fresh && fresh->bpm && s.bpm != fresh->bpm) s.bpm = fresh->bpm;
    if (!(fetch.loops[i] == s.loop)) s.loop = fetch.loops[i];
    if (!(fetch.motions[i] == s.motion)) s.motion = fetch.motions[i];
    if (fetch.hotCues) {
      std::map<std::int64_t, double> map = cueMap((*fetch.hotCues)[i]);
      if (map != s.hotCues) s.hotCues = std::move(map);
    }
  }

  if (session != nullptr && session->stems) {
    adoptStems(Deck::a, session->stems->deckA, next[0]);
    adoptStems(Deck::b, session->stems->deckB, next[1]);
  }

  // Expired holds go before the mixer is merged, so a control that has just been let go takes the
  // core's value in this same poll.
  pruneStaleMixerEditing();

  std::optional<MixerUI> mergedMixer;
  if (session != nullptr && session->params) {
    const facade::MixerParams& params = *session->params;
    const std::array<const std::optional<facade::DeckParams>*, 4> channels = {&params.deckA, &params.deckB,
                                                                              &params.deckC, &params.deckD};
    for (std::size_t i = 0; i < 4; ++i) {
      // Keylock and sync exist for all four decks, although MixerUI has strips for a and b only. A
      // deck without parameters keeps both flags.
      if (!*channels[i]) continue;
      if (next[i].keylock != (*channels[i])->keylock) next[i].keylock = (*channels[i])->keylock;
      if (next[i].sync != (*channels[i])->syncEnabled) next[i].sync = (*channels[i])->syncEnabled;
    }
    // Three layers, in this order: the current mixer supplies whatever the core does not report,
    // adopt lays the core's values over it, and restoreEditingFields puts back the controls being
    // dragged. Restoring before adopt would have no effect.
    MixerUI merged = mixer_;
    merged.adopt(params, session->effects);
    if (!mixerEditing_.empty()) restoreEditingFields(mixer_, merged);
    mergedMixer = std::move(merged);
  }

  for (Deck d : facade::kAllDecks) writeDeck(d, next[index(d)]);
  if (mergedMixer) writeMixer(*mergedMixer);

  // Each refresh starts work only if the deck's track path differs from the one it last handled,
  // so calling them on every poll costs little.
  for (Deck d : facade::kAllDecks) refreshWaveform(d);
  for (Deck d : facade::kAllDecks) refreshTrackMeta(d);
}

// Ends the holds that nothing has renewed for more than kEditingStaleSeconds. Without it, a
// control whose release never arrived would go on ignoring the core's value.
void PerformModel::pruneStaleMixerEditing() {
  if (mixerEditingTouched_.empty()) return;
  const double now = app_->clock()();
  // The keys are collected first because erasing a map entry inside the loop would invalidate the
  // iterator the loop stands on.
  std::vector<std::string> stale;
  for (const auto& [key, touched] : mixerEditingTouched_) {
    if (now - touched > kEditingStaleSeconds) stale.push_back(key);
  }
  if (stale.empty()) return;
  for (const std::string& key : stale) {
    mixerEditing_.erase(key);
    mixerEditingTouched_.erase(key);
  }
  Q_EMIT mixerEditingChanged();
}

// Copies each held control's value from the mixer on show into the merged one. The keys must match
// those passed to setMixerEditing letter for letter, since an unknown key is ignored without
// notice. Stem keys also fall through here, as adoptStems deals with them. Switches have no key,
// so kills, cue and the enabled flags follow the core even during a drag.
void PerformModel::restoreEditingFields(const MixerUI& from, MixerUI& into) const {
  for (const std::string& key : mixerEditing_) {
    if (key == "master.crossfader") {
      into.crossfader = from.crossfader;
    } else if (key == "master.volume") {
      into.masterVolume = from.masterVolume;
    } else if (key == "master.cueMix") {
      into.cueMix = from.cueMix;
    } else if (key == "chA.volume") {
      into.a.volume = from.a.volume;
    } else if (key == "chB.volume") {
      into.b.volume = from.b.volume;
    } else if (key == "chA.trim") {
      into.a.trimDb = from.a.trimDb;
    } else if (key == "chB.trim") {
      into.b.trimDb = from.b.trimDb;
    } else if (key == "chA.eq.low") {
      into.a.eqLow = from.a.eqLow;
    } else if (key == "chA.eq.mid") {
      into.a.eqMid = from.a.eqMid;
    } else if (key == "chA.eq.high") {
      into.a.eqHigh = from.a.eqHigh;
    } else if (key == "chB.eq.low") {
      into.b.eqLow = from.b.eqLow;
    } else if (key == "chB.eq.mid") {
      into.b.eqMid = from.b.eqMid;
    } else if (key == "chB.eq.high") {
      into.b.eqHigh = from.b.eqHigh;
    } else if (key == "chA.pitch") {
      into.a.rate = from.a.rate;
    } else if (key == "chB.pitch") {
      into.b.rate = from.b.rate;
    } else if (key == "fx.filter") {
      // One key holds both values; the filter's type still comes from the core.
      into.filterCutoff = from.filterCutoff;
      into.filterResonance = from.filterResonance;
    } else if (key == "fx.dly.time") {
      into.delayTimeMs = from.delayTimeMs;
    } else if (key == "fx.dly.fdbk") {
      into.delayFeedback = from.delayFeedback;
    } else if (key == "fx.dly.mix") {
      into.delayMix = from.delayMix;
    } else if (key == "fx.rev.mix") {
      into.reverbMix = from.reverbMix;
    } else if (key == "fx.rev.room") {
      into.reverbRoom = from.reverbRoom;
    } else if (key == "fx.rev.damp") {
      into.reverbDamping = from.reverbDamping;
    } else if (key == "fx.flg.mix") {
      into.flangerMix = from.flangerMix;
    } else if (key == "fx.phs.mix") {
      into.phaserMix = from.phaserMix;
    } else if (key == "fx.roll.size") {
      into.rollPeriodMs = from.rollPeriodMs;
    } else if (key == "fx.gate.rate") {
      into.gaterRateHz = from.gaterRateHz;
    }
  }
}

// Takes over a deck's stem state. Holding any one stem keeps all four gains as they are, because
// they are stored as one vector; kills and the two flags follow the core regardless. A session
// without stem data for the deck changes nothing.
void PerformModel::adoptStems(Deck deck, const std::optional<facade::StemDeckState>& stems, DeckState& state) const {
  if (!stems) return;
  const std::string prefix = channelKey(deck, ".stem.");
  // rfind with position 0 tests for a prefix: "chA.stem.2" belongs to deck a, while "chA.volume"
  // does not.
  const bool editingStems = std::any_of(mixerEditing_.begin(), mixerEditing_.end(),
                                        [&](const std::string& key) { return key.rfind(prefix, 0) == 0; });
  if (state.hasStems != stems->hasStems) state.hasStems = stems->hasStems;
  if (state.stemsEnabled != stems->enabled) state.stemsEnabled = stems->enabled;
  std::vector<bool> kills = fourStems<bool>(stems->kills, false);
  if (kills != state.stemKills) state.stemKills = std::move(kills);
  if (!editingStems) {
    std::vector<double> gains = fourStems<double>(stems->gains, 1.0);
    if (gains != state.stemGains) state.stemGains = std::move(gains);
  }
}

// Fetches the waveform once per track. The old one is removed at once, so the deck does not show
// the previous track's waveform while the new one is on its way.
void PerformModel::refreshWaveform(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  if (!s.snapshot || !s.snapshot->trackPath) return;
  // A copy is needed: s refers into decks_, which writeDeck overwrites, and the background work
  // outlives this call.
  const std::string path = *s.snapshot->trackPath;
  if (s.waveformPath == path) return;
  DeckState next = s;
  // Recorded before the work starts, otherwise each poll until the answer would start it again. It
  // also means that a track without a waveform is not asked for again while it stays on the deck.
  next.waveformPath = path;
  next.waveform.reset();
  writeDeck(deck, next);
  // The work holds its own share of the core, which keeps the core alive until the fetch is over.
  std::shared_ptr<EngineCore> core = core_;
  app_->inBackground(this, [this, core, deck, path]() -> std::function<void()> {
    std::optional<WaveformData> wave = core->deckWaveform(deck, 2000);
    std::shared_ptr<const WaveformData> shared =
        wave ? std::make_shared<const WaveformData>(std::move(*wave)) : std::shared_ptr<const WaveformData>();
    return [this, deck, path, shared] {
      const DeckState& now = decks_[index(deck)];
      // The deck may have received another track meanwhile; that track has its own fetch, so this
      // answer is dropped.
      if (now.waveformPath != path) return;
      DeckState updated = now;
      updated.waveform = shared;
      writeDeck(deck, updated);
    };
  });
}

// Fills in title, artist, tempo, key and artwork once the core reports a new track. The file's
// name is shown immediately; then background work reads the library row, analyses the file if
// tempo or key is missing there, and hands the result back to be merged. As with the waveform, the
// path is noted first so that later polls do not repeat the work.
void PerformModel::refreshTrackMeta(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  if (!s.snapshot || !s.snapshot->trackPath) return;
  const std::string path = *s.snapshot->trackPath;
  if (s.metaPath == path) return;
  const std::string fileTitle = QFileInfo(qs(path)).completeBaseName().toStdString();
  DeckState next = s;
  next.metaPath = path;
  next.loadedPath = path;
  // completeBaseName removes only the last extension: "a.b.mp3" gives "a.b". A name such as ".mp3"
  // leaves nothing, and the dash is shown.
  next.title = fileTitle.empty() ? "\u2014" : fileTitle;
  next.artist.clear();
  // The tempo is cleared only when the core has none for the new track; otherwise apply has
  // already stored the right one.
  if (!s.snapshot->bpm) next.bpm.reset();
  next.key.reset();
  next.camelot.reset();
  next.artworkPath.reset();
  next.artwork.reset();
  const std::optional<double> snapshotTempo = s.snapshot->bpm;
  writeDeck(deck, next);

  std::shared_ptr<EngineCore> core = core_;
  app_->inBackground(this, [this, core, deck, path, snapshotTempo, fileTitle]() -> std::function<void()> {
    std::optional<Track> track = core->libraryTrack(path);
    // The library's tempo goes before the one the deck detected; the analysis below supplies a
    // tempo only if both are absent.
    std::optional<double> tempo = track && track->bpm ? track->bpm : snapshotTempo;
    std::optional<std::string> key = track ? track->key : std::nullopt;
    bool imported = false;
    bool stored = false;
    // A row without a tempo is analysed even when the deck has detected one:
    // the analysis is what stores it, so that the library shows it too.
    const bool needsAnalysis = !track || !track->bpm || !tempo || !key || trimWhite(*key).empty();
    if (needsAnalysis) {
      std::optional<PathAnalysis> analysis = core->analyzePath(path);
      if (analysis) {
        if (!tempo) tempo = analysis->bpm;
        if (!key || key->empty()) key = analysis->key;
        if (analysis->persisted.value_or(false) || analysis->imported.value_or(false)) {
          // The row in hand was read before the analysis stored its results, so it is read again;
          // this is also what gives a newly imported track its row.
          track = core->libraryTrack(path);
        }
        // A new row changes the library as a whole and later sends libraryChanged. Results stored
        // in an existing row send only that row, which needs an id for it.
        imported = analysis->imported.value_or(false);
        stored = analysis->persisted.value_or(false) && track && track->id;
      }
    }
    std::optional<CamelotBadge> badge = core->camelotBadge(key ? key : (track ? track->key : std::nullopt));
    std::optional<QImage> image;
    if (track && track->artworkPath) image = ArtworkLoader::load(*track->artworkPath);
    std::map<std::int64_t, double> cues = cueMap(core->deckHotCues(deck));
    return [=, this] {
      const DeckState& now = decks_[index(deck)];
      if (now.metaPath == path) {
        // An absent title, artist or tempo leaves the field as it was, so the title taken from the
        // file name survives an untitled row. Key and artwork path are replaced even by nothing.
        const auto fromTrack = [&](LoadFields& f) {
          if (track) {
            if (track->title && !track->title->empty()) f.title = *track->title;
            if (track->artist) f.artist = *track->artist;
          }
          if (tempo) f.bpm = tempo;
          f.key = key ? key : (track ? track->key : std::nullopt);
          f.artworkPath = track ? track->artworkPath : std::nullopt;
        };
        const std::size_t i = index(deck);
        DeckState updated = now;
        if (pendingLoads_[i] > 0) {
          // The deck shows what a load on its way wrote: the fields of the
          // track it holds become what a refused load goes back to. Those
          // may still be from before this track, when its own load has not
          // answered yet.
          if (settled_[i].loadedPath != path) {
            // fromTrack does not clear artist or tempo, so an earlier track's values have to be
            // dropped here before the new ones are laid over.
            settled_[i] = LoadFields{fileTitle.empty() ? "\u2014" : fileTitle, {}, snapshotTempo, path, {}, {}};
          }
          fromTrack(settled_[i]);
        } else {
          LoadFields f = loadFields(updated);
          fromTrack(f);
          putLoadFields(updated, f);
        }
        // These three are not among LoadFields and describe the track the deck actually holds, so
        // they are written even while another load is pending.
        updated.camelot = badge;
        updated.artwork = image;
        updated.hotCues = cues;
        writeDeck(deck, updated);
      }
      // Outside the path check on purpose: the library has changed even if the deck has moved on
      // to another track.
      if (imported) {
        Q_EMIT libraryChanged();
      } else if (stored) {
        Q_EMIT libraryTrackUpdated(*track);
      }
    };
  });
}

// Reads the cues straight away, because the poll asks for them only on every thirtieth tick.
void PerformModel::refreshHotCues(Deck deck) {
  std::shared_ptr<EngineCore> core = core_;
  app_->inBackground(this, [this, core, deck]() -> std::function<void()> {
    std::map<std::int64_t, double> cues = cueMap(core->deckHotCues(deck));
    return [this, deck, cues] {
      // Written without comparison: the pads asked for it.
      decks_[index(deck)].hotCues = cues;
      emitDeckChanged(deck);
    };
  });
}

// ---------------------------------------------------------------------------
// Writes

const DeckState& PerformModel::deck(Deck deck) const { return decks_[index(deck)]; }

QStringList PerformModel::playingDeckNames() const {
  QStringList playing;
  for (const Deck d : facade::kAllDecks) {
    if (playsTrack(deck(d).snapshot)) {
      // The letter is computed from the enum value, which requires the decks to be numbered from 0
      // without gaps: 2 gives "Deck C".
      playing << QStringLiteral("Deck ") + QChar(static_cast<char16_t>(u'A' + static_cast<int>(d)));
    }
  }
  return playing;
}

void PerformModel::emitDeckChanged(Deck deck) {
  switch (deck) {
    case Deck::a:
      Q_EMIT deckAChanged();
      break;
    case Deck::b:
      Q_EMIT deckBChanged();
      break;
    case Deck::c:
      Q_EMIT deckCChanged();
      break;
    case Deck::d:
      Q_EMIT deckDChanged();
      break;
  }
}

void PerformModel::writeDeck(Deck deck, const DeckState& next) {
  DeckState& current = decks_[index(deck)];
  // Stops here when nothing changed, so QML does not rebuild its view of the deck on every poll.
  // Otherwise the state is assigned before the signal, and a slot that reads the deck sees the new
  // values.
  if (current == next) return;
  current = next;
  emitDeckChanged(deck);
}

void PerformModel::writeMixer(const MixerUI& next) {
  // A poll that merely confirms a knob the user has set ends here without a signal.
  if (mixer_ == next) return;
  mixer_ = next;
  Q_EMIT mixerChanged();
}

// ---------------------------------------------------------------------------
// Deck access and actions

void PerformModel::withDeck(Deck deck, const std::function<void(DeckState&)>& change) {
  // The change is made on a copy because writeDeck must compare it with the old state; changing
  // decks_ directly would hide the difference and no signal would follow.
  DeckState next = decks_[index(deck)];
  change(next);
  writeDeck(deck, next);
}

void PerformModel::withMixer(const std::function<void(MixerUI&)>& change) {
  MixerUI next = mixer_;
  change(next);
  writeMixer(next);
}

// Decks c and d have no stored strip and answer with a default one. The result is a copy, so
// changing it does not affect the mixer.
MixerUI::Channel PerformModel::channel(Deck deck) const {
  if (deck == Deck::a) return mixer_.a;
  if (deck == Deck::b) return mixer_.b;
  return MixerUI::Channel{};
}

void PerformModel::togglePlay(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  // Nothing is written locally; the display follows when a poll brings the new snapshot. A deck
  // without a snapshot counts as stopped and is told to play.
  if (s.snapshot && s.snapshot->playing) {
    core_->pause(deck);
  } else {
    core_->play(deck);
  }
}

void PerformModel::toggleSync(Deck deck) {
  // The new value is worked out before withDeck changes the state, so that the local copy and the
  // core receive the same one.
  const bool value = !decks_[index(deck)].sync;
  withDeck(deck, [&](DeckState& s) { s.sync = value; });
  core_->setSync(deck, value);
}

void PerformModel::toggleKeylock(Deck deck) {
  const bool value = !decks_[index(deck)].keylock;
  withDeck(deck, [&](DeckState& s) { s.keylock = value; });
  core_->setKeylock(deck, value);
}

void PerformModel::setRate(Deck deck, double rate) {
  // Only a and b have a strip to store the rate in; for c and d it goes to the core alone.
  if (deck == Deck::a || deck == Deck::b) {
    MixerUI next = mixer_;
    (deck == Deck::a ? next.a : next.b).rate = rate;
    writeMixer(next);
  }
  core_->setRate(deck, rate);
}

void PerformModel::scaleDeckBpm(Deck deck, double factor) {
  // Here the core comes first, since it works out the tempo. If it returns none, the shown tempo
  // stays.
  const std::optional<double> tempo = core_->scaleDeckBpm(deck, factor);
  if (tempo) withDeck(deck, [&](DeckState& s) { s.bpm = tempo; });
}

namespace {
// Points into the mixer passed in, so callers hand over their copy, edit it through the pointer
// and then call writeMixer. Null means the deck has no strip, and the caller skips the local
// write.
MixerUI::Channel* storedChannel(MixerUI& mixer, Deck deck) {
  if (deck == Deck::a) return &mixer.a;
  if (deck == Deck::b) return &mixer.b;
  return nullptr;
}
}  // namespace

void PerformModel::setDeckVolume(Deck deck, double volume) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    ch->volume = volume;
    writeMixer(next);
  }
  // Renews the hold on this fader, so that a long drag does not go stale between two polls and
  // jump back to an older value.
  touchMixerEditing(channelKey(deck, ".volume"));
  core_->setDeckVolume(deck, volume);
}

void PerformModel::setDeckTrim(Deck deck, double dB) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    ch->trimDb = dB;
    writeMixer(next);
  }
  touchMixerEditing(channelKey(deck, ".trim"));
  core_->setDeckTrim(deck, dB);
}

void PerformModel::setEq(Deck deck, const std::string& band, double value) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    // Any band other than "low" and "mid" is stored as high, and toggleKill follows the same rule.
    if (band == "low") {
      ch->eqLow = value;
    } else if (band == "mid") {
      ch->eqMid = value;
    } else {
      ch->eqHigh = value;
    }
    writeMixer(next);
  }
  touchMixerEditing(channelKey(deck, ".eq." + band));
  core_->setEq(deck, band, value);
}

void PerformModel::toggleKill(Deck deck, const std::string& band) {
  MixerUI next = mixer_;
  bool value = false;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    // A reference into the copy, so flipping it changes next; the core is then sent the resulting
    // state and not a request to toggle.
    bool& kill = band == "low" ? ch->lowKill : band == "mid" ? ch->midKill : ch->highKill;
    kill = !kill;
    value = kill;
    writeMixer(next);
  }
  core_->setEqKill(deck, band, value);
}

// Starts or ends a hold on one control. While its key is in the set, polls keep the local value,
// so a knob under the user's hand does not spring back to what the core reported a moment earlier.
// The time recorded here is what pruneStaleMixerEditing measures from.
void PerformModel::setMixerEditing(const std::string& key, bool editing) {
  if (editing) {
    mixerEditing_.insert(key);
    mixerEditingTouched_[key] = app_->clock()();
  } else {
    mixerEditing_.erase(key);
    mixerEditingTouched_.erase(key);
  }
  Q_EMIT mixerEditingChanged();
}

void PerformModel::touchMixerEditing(const std::string& key) {
  // Renews an existing hold but does not start one: a value set without a drag must stay open to
  // the next poll.
  if (mixerEditing_.contains(key)) mixerEditingTouched_[key] = app_->clock()();
}

void PerformModel::setStemGain(Deck deck, std::int64_t index, double gain) {
  // The index comes from QML and is used on both the gains and kStemNames, so anything outside 0
  // to 3 is ignored.
  if (index < 0 || index > 3) return;
  const auto i = static_cast<std::size_t>(index);
  withDeck(deck, [&](DeckState& s) { s.stemGains[i] = gain; });
  core_->setStemLevel(deck, kStemNames[i], gain);
}

void PerformModel::toggleStemKill(Deck deck, std::int64_t index) {
  if (index < 0 || index > 3) return;
  const auto i = static_cast<std::size_t>(index);
  // The parameter hides the member function index, hence the qualified name.
  const bool value = !decks_[PerformModel::index(deck)].stemKills[i];
  withDeck(deck, [&](DeckState& s) { s.stemKills[i] = value; });
  core_->setStemKill(deck, kStemNames[i], value);
}

void PerformModel::setStemsEnabled(Deck deck, bool enabled) {
  withDeck(deck, [&](DeckState& s) { s.stemsEnabled = enabled; });
  core_->setStemsEnabled(deck, enabled);
}

// Stores and sends only the arguments that are given; an empty optional leaves that setting alone
// on both sides.
void PerformModel::setFxRoll(std::optional<bool> enabled, std::optional<double> periodMs, std::optional<double> mix) {
  MixerUI next = mixer_;
  if (enabled) next.rollEnabled = *enabled;
  if (periodMs) next.rollPeriodMs = *periodMs;
  if (mix) next.rollMix = *mix;
  writeMixer(next);
  // An exception must not escape into Qt, which does not support throwing through its event
  // handling. The local values are kept after a failure, until a poll reports the core's.
  try {
    // The core keeps one set of effects for the whole mix: one call, deck a.
    core_->deckRoll(Deck::a, enabled, periodMs, mix);
  } catch (const std::exception& e) {
    logLine("[TorvexEngine] roll: " + bindings::error_text(e));
  } catch (...) {
    logLine("[TorvexEngine] roll: unknown error");
  }
}

void PerformModel::resetFx() {
  MixerUI next = mixer_;
  // Only the switches are turned off here. Knob values stay as they are locally, and whatever the
  // core resets them to arrives with a poll.
  next.filterEnabled = false;
  next.delayEnabled = false;
  next.reverbEnabled = false;
  next.flangerEnabled = false;
  next.phaserEnabled = false;
  next.rollEnabled = false;
  next.gaterEnabled = false;
  writeMixer(next);
  core_->resetEffects();
}

void PerformModel::scratch(Deck deck, const std::string& pattern) {
  try {
    core_->scratchPattern(deck, pattern, 1, true);
  } catch (const std::exception& e) {
    logLine("[TorvexEngine] scratch: " + bindings::error_text(e));
  } catch (...) {
    logLine("[TorvexEngine] scratch: unknown error");
  }
}

// ---------------------------------------------------------------------------
// Loading

PerformModel::LoadFields PerformModel::loadFields(const DeckState& s) {
  // The initialisers go by position, so their order has to match the struct, as it does where
  // refreshTrackMeta builds one. putLoadFields must cover the same fields, or a refused load would
  // be only partly undone.
  return LoadFields{s.title, s.artist, s.bpm, s.loadedPath, s.key, s.artworkPath};
}

void PerformModel::putLoadFields(DeckState& s, const LoadFields& f) {
  s.title = f.title;
  s.artist = f.artist;
  s.bpm = f.bpm;
  s.loadedPath = f.loadedPath;
  s.key = f.key;
  s.artworkPath = f.artworkPath;
}

// Shows the new track before the core has answered. The write goes to the deck at once, and
// finishLoad later either accepts it or takes it back. Each call raises pendingLoads_ by one, and
// its answer lowers it again.
void PerformModel::sendLoad(Deck deck, const std::string& path, const std::function<void(DeckState&)>& write) {
  const std::size_t i = index(deck);
  // Only the first of several overlapping loads saves the fields. If X and then Y are loaded over
  // A, the second call finds a count of 1 and leaves A saved; saving again would make X, which has
  // no answer yet, the state to return to.
  if (pendingLoads_[i]++ == 0) settled_[i] = loadFields(decks_[i]);
  withDeck(deck, write);
  // Read back from the deck, because a load may write only some of the fields; finishLoad compares
  // the complete set to see whether this load is still the one on show.
  const LoadFields written = loadFields(decks_[i]);
  std::weak_ptr<Alive> weak = alive_;
  core_->load(deck, path, false, [weak, deck, path, written](std::exception_ptr error) {
    // On the control queue: the answer goes to the main thread, where the
    // model is checked and touched.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, deck, path, written, error] {
          const auto alive = weak.lock();
          if (alive && alive->model != nullptr) alive->model->finishLoad(deck, path, written, error);
        },
        Qt::QueuedConnection);
  });
}

namespace {
// The pointer must not be null, as rethrowing a null one is undefined; finishLoad gets here only
// after checking it.
std::string loadFailureReason(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const bindings::FfiError& e) {
    return e.message();
  } catch (const bindings::BoundaryError& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

// Settles one load. Take X and then Y loaded over A, both refused: the answer for X finds Y's
// fields on the deck and only reports the error, while the answer for Y finds its own fields and
// brings A back. Had X been accepted, settled_ would hold X by then, and the refusal of Y would
// return to X.
void PerformModel::finishLoad(Deck deck, const std::string& path, const LoadFields& written,
                              const std::exception_ptr& error) {
  const std::size_t i = index(deck);
  if (pendingLoads_[i] > 0) --pendingLoads_[i];
  DeckState next = decks_[i];
  if (!error) {
    // The held track's library row may have reached the fields a refusal
    // restores before this answer did: keep them.
    if (settled_[i].loadedPath != written.loadedPath) settled_[i] = written;
    next.loadError.reset();
    writeDeck(deck, next);
    return;
  }
  // The core kept the deck's track: what the load wrote goes back, unless
  // a later load or the core's answer wrote those fields since.
  if (loadFields(next) == written) putLoadFields(next, settled_[i]);
  // Names the file without its folders, and stays until a load succeeds or clearLoadError is
  // called.
  next.loadError = "Couldn't load " + QFileInfo(qs(path)).fileName().toStdString() + ": " + loadFailureReason(error);
  writeDeck(deck, next);
}

void PerformModel::clearLoadError(Deck deck) {
  withDeck(deck, [](DeckState& s) { s.loadError.reset(); });
}

void PerformModel::load(const Track& track, Deck deck) {
  // A track without a path cannot be sent to the core, and the deck is left untouched.
  if (!track.path) return;
  const std::string path = *track.path;
  sendLoad(deck, path, [&](DeckState& s) {
    // An untitled track shows its file name for now; refreshTrackMeta replaces it once the core
    // reports the path.
    s.title = track.title ? *track.title : QFileInfo(qs(path)).fileName().toStdString();
    s.artist = track.artist.value_or(std::string());
    s.bpm = track.bpm;
    s.loadedPath = path;
    s.key = track.key;
    s.artworkPath = track.artworkPath;
  });
}

void PerformModel::loadFile(const QUrl& url, Deck deck) {
  const std::string path = url.toLocalFile().toStdString();
  std::shared_ptr<EngineCore> core = core_;
  // Runs beside the load, which does not wait for it: the deck can start while the file is still
  // being analysed. The signal comes after both calls, when the library has the row to show.
  app_->inBackground(this, [this, core, path]() -> std::function<void()> {
    // Both put the file into the library with its tempo and key; their
    // results are not needed here.
    (void)core->ensureLibraryPath(path);
    (void)core->analyzePath(path);
    return [this] { Q_EMIT libraryChanged(); };
  });
  sendLoad(deck, path, [&](DeckState& s) {
    s.title = QFileInfo(url.fileName()).completeBaseName().toStdString();
    s.artist.clear();
    s.loadedPath = path;
  });
}

void PerformModel::loadTrack(std::int64_t id, Deck deck) {
  // The list at hand is tried first, because the alternative reads and decodes the whole library.
  if (findTrack_) {
    if (std::optional<Track> listed = findTrack_(id)) {
      load(*listed, deck);
      return;
    }
  }
  std::shared_ptr<EngineCore> core = core_;
  app_->inBackground(this, [this, core, id, deck]() -> std::function<void()> {
    std::vector<Track> all = facade::TorvexEngine::decodeTracks(core->libraryAll());
    const auto it = std::find_if(all.begin(), all.end(), [&](const Track& t) { return t.id == id; });
    // An id that is not in the library leaves nothing to load, so an empty function is returned.
    if (it == all.end()) return {};
    Track found = *it;
    return [this, found, deck] { load(found, deck); };
  });
}

std::vector<Deck> PerformModel::targetableSides() const {
  // Decks c and d are offered only if the preference says so; without preferences the answer is a
  // and b.
  Preferences* prefs = app_->preferences();
  if (prefs != nullptr && prefs->boolValue("ui.showFourDecks", false)) return {Deck::a, Deck::b, Deck::c, Deck::d};
  return {Deck::a, Deck::b};
}

std::optional<Deck> PerformModel::firstIdleDeck() const {
  // Takes the first deck that is not playing, a before b. A deck that is loaded but paused counts
  // as idle, as does one without a snapshot.
  for (Deck d : targetableSides()) {
    const DeckState& s = decks_[index(d)];
    if (!s.snapshot || !s.snapshot->playing) return d;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// QML

void PerformModel::togglePlay(const QString& side) {
  if (auto d = facade::deckFromText(side.toStdString())) togglePlay(*d);
}

void PerformModel::loadFile(const QUrl& url, const QString& side) {
  if (auto d = facade::deckFromText(side.toStdString())) loadFile(url, *d);
}

void PerformModel::setMixerEditing(const QString& key, bool editing) { setMixerEditing(key.toStdString(), editing); }

namespace {
// Runs `action` with the deck named by a QML side; an unknown side does nothing.
template <class F>
void onSide(const QString& side, F&& action) {
  if (auto d = facade::deckFromText(side.toStdString())) action(*d);
}
}  // namespace

void PerformModel::toggleSync(const QString& side) {
  onSide(side, [this](Deck d) { toggleSync(d); });
}
void PerformModel::toggleKeylock(const QString& side) {
  onSide(side, [this](Deck d) { toggleKeylock(d); });
}
void PerformModel::setRate(const QString& side, double rate) {
  onSide(side, [&](Deck d) { setRate(d, rate); });
}
double PerformModel::channelRate(const QString& side) const {
  const auto d = facade::deckFromText(side.toStdString());
  // Returns the normal rate of 1.0 for an unknown side, so a view always has a number to work
  // with.
  return d ? channel(*d).rate : 1.0;
}
void PerformModel::scaleDeckBpm(const QString& side, double factor) {
  onSide(side, [&](Deck d) { scaleDeckBpm(d, factor); });
}
void PerformModel::scratch(const QString& side, const QString& pattern) {
  onSide(side, [&](Deck d) { scratch(d, pattern.toStdString()); });
}
void PerformModel::clearLoadError(const QString& side) {
  onSide(side, [this](Deck d) { clearLoadError(d); });
}
void PerformModel::loadTrack(double id, const QString& side) {
  // QML numbers are doubles. The negated comparison also rejects NaN, and the upper limit stays
  // below 2^53 (about 9.007e15), up to which doubles represent every integer exactly, so the cast
  // is well defined.
  if (!(id >= 1) || id > 9.0e15) return;
  onSide(side, [&](Deck d) { loadTrack(static_cast<std::int64_t>(id), d); });
}
void PerformModel::refreshHotCues(const QString& side) {
  onSide(side, [this](Deck d) { refreshHotCues(d); });
}
void PerformModel::setStemGain(const QString& side, int index, double gain) {
  onSide(side, [&](Deck d) { setStemGain(d, index, gain); });
}
void PerformModel::toggleStemKill(const QString& side, int index) {
  onSide(side, [&](Deck d) { toggleStemKill(d, index); });
}
void PerformModel::setStemsEnabled(const QString& side, bool enabled) {
  onSide(side, [&](Deck d) { setStemsEnabled(d, enabled); });
}


QVariantMap PerformModel::deckMap(Deck deck) const {
  // Flattens a deck into the names QML reads, so a renamed key turns up there as undefined and not
  // as a compile error. Absent texts and tempos are undefined, while times fall back to 0.
  const DeckState& s = decks_[index(deck)];
  QVariantMap m;
  m["side"] = qs(std::string(facade::letter(deck)));
  m["title"] = qs(s.title);
  m["artist"] = qs(s.artist);
  m["bpm"] = optionalNumber(s.bpm);
  m["keylock"] = s.keylock;
  m["sync"] = s.sync;
  m["loadedPath"] = textOrUndefined(s.loadedPath);
  m["key"] = textOrUndefined(s.key);
  m["camelot"] = s.camelot ? textOrUndefined(s.camelot->camelot) : QVariant();
  m["hasWaveform"] = s.waveform != nullptr;
  m["hotCueCount"] = static_cast<int>(s.hotCues.size());
  m["loopEnabled"] = s.loop && s.loop->enabled;
  m["snapshotAt"] = s.snapshotAt;
  m["hasStems"] = s.hasStems;
  m["stemsEnabled"] = s.stemsEnabled;
  m["loadError"] = textOrUndefined(s.loadError);
  // Goes by the core's snapshot and not by loadedPath, which sendLoad sets before the core has
  // accepted the track.
  const bool loaded = s.snapshot && s.snapshot->trackPath;
  m["loaded"] = loaded;
  // A deck played on past its track's end is shown ended, not playing.
  m["playing"] = playsTrack(s.snapshot);
  m["ended"] = trackEnded(s.snapshot);
  m["trackPath"] = s.snapshot ? textOrUndefined(s.snapshot->trackPath) : QVariant();
  // Frames are counted at 48000 per second here, whatever the waveform's own sample rate: 96000
  // frames read 2.0 seconds.
  m["positionSeconds"] = s.snapshot ? s.snapshot->positionFrames / 48000.0 : 0.0;
  m["lengthSeconds"] = s.snapshot && s.snapshot->trackLengthFrames ? *s.snapshot->trackLengthFrames / 48000.0 : 0.0;
  // What the deck view draws and shows, worked out once per change.
  m["positionFrames"] = s.snapshot ? s.snapshot->positionFrames : 0.0;
  m["lengthFrames"] = s.snapshot && s.snapshot->trackLengthFrames ? QVariant(*s.snapshot->trackLengthFrames) : QVariant();
  const std::optional<double> audibleRate =
      s.motion ? std::optional<double>(s.motion->audibleRate) : std::nullopt;
  m["audibleRate"] = optionalNumber(audibleRate);
  m["stretchRatio"] = s.motion ? QVariant(s.motion->stretchRatio) : QVariant();
  m["step"] = s.motion ? QVariant(s.motion->step) : QVariant();
  m["bpmText"] = qs(bpmText(s.bpm, audibleRate));
  m["bpmSubText"] = qs(bpmSubText(s.bpm, audibleRate));
  const TimeTexts times = timeTexts(s.snapshot, false);
  m["elapsedText"] = qs(times.primary);
  m["remainingText"] = qs(times.secondary);
  m["progress"] = playheadFraction(s.snapshot);
  const auto loopRegion = loopFraction(s.loop, s.snapshot);
  m["loopLo"] = loopRegion ? QVariant(loopRegion->first) : QVariant();
  m["loopHi"] = loopRegion ? QVariant(loopRegion->second) : QVariant();
  m["loopBeats"] = s.loop && s.loop->enabled && s.loop->beats ? QVariant(static_cast<int>(*s.loop->beats)) : QVariant();
  QVariantMap cues;
  for (const auto& [slot, seconds] : s.hotCues) {
    // Only slots 1 to 8 are passed on, keyed by text as QVariantMap requires; hotCueCount above
    // counts all stored cues.
    if (slot >= 1 && slot <= 8) cues[QString::number(slot)] = seconds;
  }
  m["hotCues"] = cues;
  m["camelotColor"] = s.camelot ? textOrUndefined(s.camelot->color) : QVariant();
  m["waveform"] = QVariant::fromValue(s.waveform);
  // The sample rate is checked before dividing; 441000 frames at 44100 give 10 seconds, and a
  // missing waveform gives 0.
  m["waveformDuration"] =
      s.waveform && s.waveform->sampleRate > 0 ? static_cast<double>(s.waveform->frames) / s.waveform->sampleRate : 0.0;
  m["waveformBpm"] = s.waveform ? optionalNumber(s.waveform->bpm) : QVariant();
  m["waveformFirstBeat"] = s.waveform ? s.waveform->firstBeatOffsetSeconds : 0.0;
  m["artwork"] = s.artwork ? QVariant(*s.artwork) : QVariant();
  QVariantList gains, kills;
  for (double g : s.stemGains) gains.push_back(g);
  for (bool k : s.stemKills) kills.push_back(k);
  m["stemGains"] = gains;
  m["stemKills"] = kills;
  return m;
}

QVariantMap PerformModel::vuMap() const {
  QVariantMap m;
  // The levels are floats and are widened because QML works in doubles. Decks c and d have no
  // entries.
  m["deckARms"] = static_cast<double>(vu_.deckA.rms);
  m["deckAPeak"] = static_cast<double>(vu_.deckA.peak);
  m["deckBRms"] = static_cast<double>(vu_.deckB.rms);
  m["deckBPeak"] = static_cast<double>(vu_.deckB.peak);
  m["masterRms"] = static_cast<double>(vu_.master.rms);
  m["masterPeak"] = static_cast<double>(vu_.master.peak);
  m["limiterGainReductionDB"] = static_cast<double>(vu_.masterLimiterGainReductionDB);
  return m;
}

QVariantMap PerformModel::mixerMap() const {
  QVariantMap m;
  m["crossfader"] = mixer_.crossfader;
  m["curve"] = qs(mixer_.curve);
  m["masterVolume"] = mixer_.masterVolume;
  m["cueMix"] = mixer_.cueMix;
  m["aVolume"] = mixer_.a.volume;
  m["bVolume"] = mixer_.b.volume;
  m["aRate"] = mixer_.a.rate;
  m["bRate"] = mixer_.b.rate;
  // The prefix makes the key, so the same line yields "aTrimDb" and "bTrimDb"; a strip field added
  // here appears for both decks.
  for (const auto& [prefix, ch] : {std::pair<const char*, const MixerUI::Channel*>{"a", &mixer_.a}, {"b", &mixer_.b}}) {
    const QString p = QString::fromLatin1(prefix);
    m[p + "TrimDb"] = ch->trimDb;
    m[p + "Cue"] = ch->cue;
    m[p + "EqLow"] = ch->eqLow;
    m[p + "EqMid"] = ch->eqMid;
    m[p + "EqHigh"] = ch->eqHigh;
    m[p + "LowKill"] = ch->lowKill;
    m[p + "MidKill"] = ch->midKill;
    m[p + "HighKill"] = ch->highKill;
  }
  m["filterEnabled"] = mixer_.filterEnabled;
  m["filterType"] = qs(mixer_.filterType);
  m["filterCutoff"] = mixer_.filterCutoff;
  m["filterResonance"] = mixer_.filterResonance;
  m["delayEnabled"] = mixer_.delayEnabled;
  m["delayTimeMs"] = mixer_.delayTimeMs;
  m["delayFeedback"] = mixer_.delayFeedback;
  m["delayMix"] = mixer_.delayMix;
  m["reverbEnabled"] = mixer_.reverbEnabled;
  m["reverbMix"] = mixer_.reverbMix;
  m["reverbRoom"] = mixer_.reverbRoom;
  m["reverbDamping"] = mixer_.reverbDamping;
  m["flangerEnabled"] = mixer_.flangerEnabled;
  m["flangerRateHz"] = mixer_.flangerRateHz;
  m["flangerDepthMs"] = mixer_.flangerDepthMs;
  m["flangerFeedback"] = mixer_.flangerFeedback;
  m["flangerMix"] = mixer_.flangerMix;
  m["phaserEnabled"] = mixer_.phaserEnabled;
  m["phaserRateHz"] = mixer_.phaserRateHz;
  m["phaserDepth"] = mixer_.phaserDepth;
  m["phaserFeedback"] = mixer_.phaserFeedback;
  m["phaserMix"] = mixer_.phaserMix;
  m["rollEnabled"] = mixer_.rollEnabled;
  m["rollPeriodMs"] = mixer_.rollPeriodMs;
  m["rollMix"] = mixer_.rollMix;
  m["gaterEnabled"] = mixer_.gaterEnabled;
  m["gaterRateHz"] = mixer_.gaterRateHz;
  m["gaterDepth"] = mixer_.gaterDepth;
  m["gaterDutyCycle"] = mixer_.gaterDutyCycle;
  return m;
}


// ---------------------------------------------------------------------------
// Menu actions

void PerformModel::returnToStart(Deck deck) {
  // Neither call changes the local state; the deck shows its new position when a poll brings it.
  core_->seek(deck, 0.0);
  core_->pause(deck);
}

void PerformModel::returnToStart(const QString& side) {
  if (auto d = facade::deckFromText(side.toStdString())) returnToStart(*d);
}

void PerformModel::setCrossfaderCurve(const QString& curve) {
  const std::string value = curve.toStdString();
  withMixer([&](MixerUI& m) { m.curve = value; });
  core_->setCrossfaderCurve(value);
}

void PerformModel::setCueMix(double mix) {
  withMixer([&](MixerUI& m) { m.cueMix = mix; });
  core_->setCueMix(mix);
}

void PerformModel::stopAllClips() {
  // Stops every slot without asking whether it plays, so the shown state, which may lag behind the
  // core, cannot leave a clip running.
  for (int slot = 0; slot < kPadCount; ++slot) clips_->stop(slot);
}

// ---------------------------------------------------------------------------
// View tool

void PerformModel::setDeckForView(Deck deck, const DeckState& state) { writeDeck(deck, state); }
// Goes through writeMixer, so a state set for a view signals exactly as a polled one would.
void PerformModel::setMixerForView(const MixerUI& mixer) { writeMixer(mixer); }

void PerformModel::setVuForView(const VuLevels& vu) {
  if (vu_ == vu) return;
  vu_ = vu;
  Q_EMIT vuChanged();
}

// ---------------------------------------------------------------------------
// Sampler smoke check

void PerformModel::runClipsSmokeIfRequested() {
  // Does nothing unless the app is running and the environment variable names a file. The steps
  // are all scheduled now with delays from this moment and do not wait for one another: the load
  // has until 4 s, the toggled loop plays until 8 s, and the held clip runs from 9 s to 11 s.
  if (!app_->running()) return;
  const QString path = qEnvironmentVariable("TORVEX_CLIPS_SMOKE");
  if (path.isEmpty()) return;
  logLine("[ClipsSmoke] loading " + path.toStdString() + " into slot 0");
  clips_->setVolume(0, 0.15);
  clips_->setMode(0, ClipPlayMode::toggleLoop);
  clips_->loadFile(0, QUrl::fromLocalFile(path));
  smokeStep(4.0, "launch (toggle_loop)", [](ClipsModel& c) { c.launch(0); });
  smokeStep(8.0, "stop", [](ClipsModel& c) { c.stop(0); });
  smokeStep(9.0, "mode=hold + launch", [](ClipsModel& c) {
    c.setMode(0, ClipPlayMode::hold);
    c.launch(0);
  });
  smokeStep(11.0, "release (hold fades out)", [](ClipsModel& c) { c.release(0); });
}

void PerformModel::smokeStep(double seconds, const std::string& label, std::function<void(ClipsModel&)> action) {
  // The scheduled step can outlive the clips model. QPointer turns null when the object is
  // destroyed, and the action is then skipped, though its label is still logged.
  QPointer<ClipsModel> clips(clips_);
  const int ms = static_cast<int>(std::lround(seconds * 1000.0));
  app_->scheduler()(ms, [clips, label, action = std::move(action)] {
    logLine("[ClipsSmoke] " + label);
    if (clips) action(*clips);
  });
}

}  // namespace torvex::models
