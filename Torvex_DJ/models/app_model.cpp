/*
 * Keeps the front end's copy of the engine's state and turns user actions into engine calls. A
 * timer on the main thread starts a fetch on a one-thread pool; the fetch reads the core and posts
 * its result back, where it is merged into the deck and mixer values and change signals go out for
 * what differs. Slow lookups (waveform, metadata, search) travel the same way through a second
 * pool, holding the core by shared pointer and the model by weak pointer. Controls a user is
 * moving are listed by key, and the merge leaves their values alone. start() comes first:
 * searching and polling do nothing before it.
 */
#include "models/app_model.h"

#include <QCache>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <utility>

#include "bindings/core_call.h"
#include "models/chrome_paths.h"
#include "models/deck_logic.h"
#include "models/log.h"
#include "models/preferences.h"

namespace torvex::models {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The cast to unsigned char is needed because toupper is undefined for negative char values.
// front() needs a letter text that is not empty.
char upperLetter(Deck deck) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(facade::letter(deck).front())));
}

// "ch" + the deck's letter in capitals + suffix.
std::string channelKey(Deck deck, const std::string& suffix) { return std::string("ch") + upperLetter(deck) + suffix; }

// Works byte by byte on its own copy, which suits the short curve and filter names it is used for,
// not text in general.
std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Spaces and tabs off both ends; line breaks stay.
std::string trimSpacesAndTabs(const std::string& text) {
  // With " \tabc " first is 2 and last is 4, so substr(2, 3) gives "abc". A text of blanks alone
  // has no first position and returns early, since substr would throw on npos.
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Spaces, tabs and line breaks off both ends.
std::string trimWhite(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Once both are known to be present or both absent, testing x alone is enough; two absent badges
// are equal.
bool sameBadge(const std::optional<CamelotBadge>& x, const std::optional<CamelotBadge>& y) {
  if (x.has_value() != y.has_value()) return false;
  return !x || (x->camelot == y->camelot && x->color == y->color);
}

// Runs `fn` on the main thread unless the model is gone by then. The
// application object lives on the main thread for the whole run, so the
// queued call always has a receiver; the weak pointer is read only there.
void postToModel(const QPointer<AppModel>& model, std::function<void(AppModel&)> fn) {
  // Without an application object, before it is made or after it is gone, there is no event loop
  // to run the call, so it is dropped.
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  QMetaObject::invokeMethod(
      app,
      [model, fn = std::move(fn)] {
        // The queued call runs once, so a callback may move its captured data out, as those of
        // poll and search do.
        if (model) fn(*model);
      },
      Qt::QueuedConnection);
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, so a missing number
// stays distinct from 0.
QVariant optionalNumber(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); }
QVariant optionalText(const std::optional<std::string>& v) { return v ? QVariant(qs(*v)) : QVariant(); }

}  // namespace

// Steady time does not jump when the wall clock is set. Its starting point is arbitrary, so only
// the difference between two readings has a meaning.
Clock steadyClock() {
  return [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

// The order is the index into stemGains and stemKills: index 2 is "bass". Reordering the names
// would send a gain or kill to another stem.
const std::array<std::string, 4> AppModel::kStemNames = {"vocals", "drums", "bass", "other"};

// writeDeck drops a state that compares equal, so a field left out here would lose its changes.
// Waveforms compare by pointer, which keeps the check cheap on each poll; a newly fetched one
// counts as changed even with equal samples.
bool DeckState::operator==(const DeckState& o) const {
  return snapshot == o.snapshot && title == o.title && artist == o.artist && bpm == o.bpm && keylock == o.keylock &&
         sync == o.sync && loadedPath == o.loadedPath && waveform == o.waveform && waveformPath == o.waveformPath &&
         key == o.key && sameBadge(camelot, o.camelot) && artworkPath == o.artworkPath && artwork == o.artwork &&
         hotCues == o.hotCues && loop == o.loop && motion == o.motion && snapshotAt == o.snapshotAt &&
         metaPath == o.metaPath && hasStems == o.hasStems && stemsEnabled == o.stemsEnabled &&
         stemGains == o.stemGains && stemKills == o.stemKills;
}

// Takes over only what the engine sent: an absent deck or effect keeps the value already here.
// Channels exist for decks a and b alone, so parameters of c and d are not read.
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
  // Moves the engine's range of -1 to 1 onto 0 to 1: -1 becomes 0, 0 becomes 0.5 and 0.5 becomes
  // 0.75.
  crossfader = (static_cast<double>(params.crossfaderPosition) + 1.0) * 0.5;
  curve = lowered(params.crossfaderCurve);
  masterVolume = static_cast<double>(params.masterVolume);
  cueMix = static_cast<double>(params.masterCueMix);
  // From here on only effects are read; without them the previous effect values stay.
  if (!effects) return;
  const auto d = [](float v) { return static_cast<double>(v); };
  if (const auto& f = effects->filter) {
    filterEnabled = f->enabled;
    filterType = lowered(f->filterType);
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

// The map is sorted by slot, so marks that arrive in another order still compare equal to the
// stored ones in apply. With marks (1, 10.0) and (1, 20.0) slot 1 keeps 10.0.
std::map<std::int64_t, double> cueMap(const std::vector<HotCueMark>& marks) {
  std::map<std::int64_t, double> map;
  for (const HotCueMark& m : marks) map.emplace(m.slot, m.positionSeconds);  // emplace keeps the first
  return map;
}

// ---------------------------------------------------------------------------
// Artwork cache

namespace {
// Guards artworkCache, which background lookups use from several threads. QCache does no locking
// itself, and even a lookup changes its order of recent use.
std::mutex& artworkLock() {
  static std::mutex lock;
  return lock;
}
// The limit is a total cost, and load inserts each image with the default cost of 1, so it holds
// 24 images whatever their size. The least recently used go first.
QCache<QString, QImage>& artworkCache() {
  static QCache<QString, QImage> cache(24);
  return cache;
}
// Atomic because load raises it outside the lock.
std::atomic<int> artworkDecodes{0};
}  // namespace

// The file is read and decoded without the lock, so one slow image does not hold up the other
// lookups. Two threads may therefore decode the same path at once; the later insert replaces the
// earlier. A missing or unreadable file is not remembered and is tried again on the next call.
std::optional<QImage> ArtworkLoader::load(const std::string& path) {
  const QString key = qs(path);
  {
    std::lock_guard lock(artworkLock());
    // Copied while the lock is held: the cache owns the object and may delete it at another
    // thread's insert. The copy shares the pixels, so it is cheap.
    if (const QImage* hit = artworkCache().object(key)) return *hit;
  }
  if (!QFileInfo::exists(key)) return std::nullopt;
  QImage image(key);
  // Counted before the null check, so a decode that fails counts too.
  ++artworkDecodes;
  if (image.isNull()) return std::nullopt;
  std::lock_guard lock(artworkLock());
  // The cache takes ownership of the new object, which shares its pixels with the image returned.
  artworkCache().insert(key, new QImage(image));
  return image;
}

int ArtworkLoader::decodeCount() { return artworkDecodes.load(); }

// ---------------------------------------------------------------------------
// Construction and start

std::string AppModel::defaultDataDir() { return ChromePaths::dataDir(); }

// The parameter core is moved from, so clips_ is built from the member core_. Members are
// initialised in the order the class declares them, so core_ must stay declared before clips_.
AppModel::AppModel(Preferences* prefs, std::shared_ptr<EngineCore> core, Clock clock, std::string dataDir,
                   QObject* parent)
    : QObject(parent),
      prefs_(prefs),
      core_(std::move(core)),
      clock_(std::move(clock)),
      dataDir_(std::move(dataDir)),
      clips_(new EngineClipsModel(core_, this)),
      trackList_(new TrackListModel(this)),
      copilot_(&CopilotModel::shared()),
      voice_(&VoiceInput::shared()),
      mic_(std::make_shared<MicPermission>()) {
  // The timer has this model as its context, so a step still waiting when the model is destroyed
  // does not run.
  scheduler_ = [this](int ms, std::function<void()> step) { QTimer::singleShot(ms, this, std::move(step)); };
  // A pool of its own keeps polls from waiting behind slow waveform or analysis lookups, and its
  // single thread runs one fetch at a time.
  fetchPool_.setMaxThreadCount(1);
  fetchPool_.setObjectName("torvex-poll");
  // At most four lookups run together; more wait in the pool's queue.
  backgroundPool_.setMaxThreadCount(4);
  backgroundPool_.setObjectName("torvex-lookups");
  loadHintTimer_ = new QTimer(this);
  loadHintTimer_->setSingleShot(true);
  loadHintTimer_->setInterval(2800);
  connect(loadHintTimer_, &QTimer::timeout, this, [this] { setLoadHint(std::nullopt); });
}

AppModel::~AppModel() {
  // The timer is null when start was never called.
  if (timer_ != nullptr) timer_->stop();
  // Background work holds the core, never the model, and hands its results
  // back through a weak pointer: waiting here only keeps the pools' threads
  // from outliving the model.
  fetchPool_.waitForDone();
  // Waits for queued tasks as well as running ones. Calls they have already posted run after the
  // destructor, find the weak pointer null and do nothing.
  backgroundPool_.waitForDone();
}

// Runs once; later calls return at the first line. The core is initialised before it is asked for
// anything, and started_ is set before search, which would otherwise return at once.
void AppModel::start() {
  if (started_) return;
  started_ = true;
  const bool ok = core_->initialize(dataDir_);
  if (ok != running_) {
    running_ = ok;
    Q_EMIT runningChanged();
  }
  // Derived from whether the core came up, 1 or 0, and not read from the engine.
  const int abi = running_ ? 1 : 0;
  if (abi != abiVersion_) {
    abiVersion_ = abi;
    Q_EMIT abiVersionChanged();
  }
  const std::string device = core_->outputDeviceName();
  if (device != deviceName_) {
    deviceName_ = device;
    Q_EMIT deviceNameChanged();
  }
  // Fills the track list for the first time; with an empty query that is the whole library.
  search();
  timer_ = new QTimer(this);
  timer_->setObjectName("pollTimer");
  // Qt's default coarse timer may be off by some percent, which would make the polls uneven.
  timer_->setTimerType(Qt::PreciseTimer);
  timer_->setInterval(kPollIntervalMs);
  connect(timer_, &QTimer::timeout, this, &AppModel::poll);
  // Started even when the core failed to initialise; poll then returns at once while running_ is
  // false. The first poll comes one interval from now.
  timer_->start();
  runClipsSmokeIfRequested();
  bootstrapWakeWord();
}

// ---------------------------------------------------------------------------
// Poll

void AppModel::poll() {
  if (!running_) return;
  // At most one fetch is under way, so a slow core stretches the time between polls instead of
  // piling up tasks.
  if (pollInFlight_) return;  // dropped, not queued
  pollInFlight_ = true;
  // Counts polls started, not timer ticks, so the rarer reads below stretch along with dropped
  // polls. The first poll is 1: wake state first comes with poll 3, hot cues with poll 30.
  const std::int64_t t = ++pollTick_;

  // The clips are read on each poll until the clips model is hydrated, then while a clip plays or
  // the sampler is expanded, and otherwise on each 30th poll. Decided here because the clips model
  // and the preferences belong to the main thread, not to the fetch.
  bool wantSampler = false;
  if (!clips_->hydrated()) {
    wantSampler = true;
  } else if (clips_->anyPlaying()) {
    wantSampler = true;
  } else {
    wantSampler = (prefs_ != nullptr && prefs_->boolValue("sampler.expanded", false)) || t % 30 == 0;
  }
  const bool wantHotCues = t % 30 == 0;
  const bool wantWake = t % 3 == 0;

  // The task gets copies of all it needs and must not use this: it runs on a pool thread, and only
  // the posted callback reaches the model.
  QPointer<AppModel> self(this);
  std::shared_ptr<EngineCore> core = core_;
  Clock clock = clock_;
  auto task = [self, core, clock, wantSampler, wantHotCues, wantWake] {
    std::optional<PollFetch> result;
    try {
      PollFetch f;
      f.session = core->session();
      // Read right after the session, so that it dates the play positions as closely as possible;
      // apply stores it as snapshotAt.
      f.fetchedAt = clock();
      f.vu = core->vuLevels();
      if (wantSampler) f.sampler = core->clipsSnapshot();
      // These are separate calls after the session, so loops and motions can be slightly newer
      // than the positions in the same fetch.
      for (Deck d : facade::kAllDecks) f.loops[static_cast<std::size_t>(d)] = core->deckLoopState(d);
      for (Deck d : facade::kAllDecks) f.motions[static_cast<std::size_t>(d)] = core->deckMotion(d);
      // Left empty on the other polls, which apply takes as "not asked", not as "no cues".
      if (wantHotCues) {
        std::array<std::vector<HotCueMark>, 4> cues;
        for (Deck d : facade::kAllDecks) cues[static_cast<std::size_t>(d)] = core->deckHotCues(d);
        f.hotCues = std::move(cues);
      }
      if (wantWake) f.wake = core->wakewordState();
      result = std::move(f);
    } catch (...) {
      // Whatever went wrong, the fetch is handed back: the flag must clear,
      // or polling would stop for good.
      result.reset();
    }
    postToModel(self, [result = std::move(result)](AppModel& model) mutable { model.finishPoll(std::move(result)); });
  };
  // If the pool throws here the task will not run and finishPoll will not be called, so the flag
  // has to be cleared on the spot.
  try {
    fetchPool_.start(std::move(task));
  } catch (...) {
    pollInFlight_ = false;
  }
}

void AppModel::finishPoll(std::optional<PollFetch> fetch) {
  // Clears the in-flight flag on each way out, including the early return and an exception from
  // the merge below, so that the next timer tick can poll again.
  struct ClearFlag {
    bool& flag;
    ~ClearFlag() { flag = false; }
  } clear{pollInFlight_};
  // A failed fetch changes nothing: the last known state stays on show.
  if (!fetch) return;
  apply(*fetch);
  if (fetch->sampler) clips_->adopt(*fetch->sampler);
  if (fetch->wake) applyWakeState(*fetch->wake);
}

// Merges one fetch in a fixed order: changes are gathered in copies, edited controls are restored,
// the copies are written, and only then are the lookups for new tracks started. Gathering first
// means a deck signals at most once for all fields merged here.
void AppModel::apply(const PollFetch& fetch) {
  if (!(fetch.vu == vu_)) {
    vu_ = fetch.vu;
    Q_EMIT vuChanged();
  }

  std::array<DeckState, 4> next = decks_;
  const SessionSnapshot* session = fetch.session ? &*fetch.session : nullptr;
  for (Deck d : facade::kAllDecks) {
    const std::size_t i = index(d);
    DeckState& s = next[i];
    // Stays empty when the session is missing or has no such deck. The stored snapshot is then
    // cleared, while title, tempo and the like keep their values.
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
    // Moves only while the deck plays. Stamping a paused deck too would make its state differ, and
    // signal a change, on each poll.
    if (fresh && fresh->playing) s.snapshotAt = fetch.fetchedAt;
    // A snapshot without a tempo keeps the known one, which may have come from the library or an
    // analysis.
    if (fresh && fresh->bpm && s.bpm != fresh->bpm) s.bpm = fresh->bpm;
    if (!(fetch.loops[i] == s.loop)) s.loop = fetch.loops[i];
    if (!(fetch.motions[i] == s.motion)) s.motion = fetch.motions[i];
    if (fetch.hotCues) {
      std::map<std::int64_t, double> map = cueMap((*fetch.hotCues)[i]);
      if (map != s.hotCues) s.hotCues = std::move(map);
    }
  }

  // The session's stem state is read for decks a and b alone, which are entries 0 and 1 of the
  // array.
  if (session != nullptr && session->stems) {
    adoptStems(Deck::a, session->stems->deckA, next[0]);
    adoptStems(Deck::b, session->stems->deckB, next[1]);
  }

  // Done before the merge, so a control whose edit has gone stale takes the engine's value in this
  // same poll.
  pruneStaleMixerEditing();

  std::optional<MixerUI> mergedMixer;
  if (session != nullptr && session->params) {
    const facade::MixerParams& params = *session->params;
    const std::array<const std::optional<facade::DeckParams>*, 4> channels = {&params.deckA, &params.deckB,
                                                                              &params.deckC, &params.deckD};
    // Keylock and sync are deck state and are taken for all four decks, unlike the channel values,
    // which the mixer keeps for a and b.
    for (std::size_t i = 0; i < 4; ++i) {
      if (!*channels[i]) continue;
      if (next[i].keylock != (*channels[i])->keylock) next[i].keylock = (*channels[i])->keylock;
      if (next[i].sync != (*channels[i])->syncEnabled) next[i].sync = (*channels[i])->syncEnabled;
    }
    // Starts from the current mixer so that whatever the engine left out survives. The edited
    // fields have to be restored after adopt, which would overwrite them.
    MixerUI merged = mixer_;
    merged.adopt(params, session->effects);
    if (!mixerEditing_.empty()) restoreEditingFields(mixer_, merged);
    mergedMixer = std::move(merged);
  }

  // Must come before the two refresh loops: they read the track path from decks_, not from next.
  for (Deck d : facade::kAllDecks) writeDeck(d, next[index(d)]);
  if (mergedMixer) writeMixer(*mergedMixer);

  for (Deck d : facade::kAllDecks) refreshWaveform(d);
  for (Deck d : facade::kAllDecks) refreshTrackMeta(d);
}

// Ends edits that have not been touched for kEditingStaleSeconds. Without this, a control whose
// release was never reported would shut out the engine's value for good.
void AppModel::pruneStaleMixerEditing() {
  if (mixerEditingTouched_.empty()) return;
  const double now = clock_();
  // Collected first and erased afterwards, because erasing from the map inside the loop over it
  // would invalidate the loop's iterator.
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

// `into` holds the engine's values and `from` the ones on show; each key being edited copies its
// field back. The keys must match those built by channelKey, such as "chA.eq.low". Other keys
// change nothing here: those of stems are handled by adoptStems, and decks c and d have no stored
// channel.
void AppModel::restoreEditingFields(const MixerUI& from, MixerUI& into) const {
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
      // One key covers both fields, so moving one holds the other as well.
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

// Merges the engine's stem state into the copy that apply is building; no state means no change.
void AppModel::adoptStems(Deck deck, const std::optional<facade::StemDeckState>& stems, DeckState& state) const {
  if (!stems) return;
  const std::string prefix = channelKey(deck, ".stem.");
  // rfind with position 0 tests only whether the key starts with the prefix. For deck a any key
  // starting with "chA.stem." holds back all four gains, while the kills and the two flags are
  // still taken over.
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

// Runs `work` on a pool thread; the function it returns then runs on the main thread with the
// model. `work` must not touch the model itself: it takes the core and plain values by copy.
void AppModel::inBackground(std::function<std::function<void(AppModel&)>()> work) {
  QPointer<AppModel> self(this);
  backgroundPool_.start([self, work = std::move(work)] {
    std::function<void(AppModel&)> done;
    try {
      done = work();
    } catch (...) {
      return;  // lookups fail softly; nothing to hand back
    }
    // An empty function means there is nothing to hand back, as when loadTrack does not find its
    // id.
    if (done) postToModel(self, std::move(done));
  });
}

// Asks for a waveform once per track path. The path is stored before the lookup starts, so the
// next polls see it as done; a lookup that fails is not repeated until the deck's path changes.
void AppModel::refreshWaveform(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  if (!s.snapshot || !s.snapshot->trackPath) return;
  // A copy, because writeDeck below replaces the state that s refers to, and because the lookup
  // needs it on another thread.
  const std::string path = *s.snapshot->trackPath;
  if (s.waveformPath == path) return;
  DeckState next = s;
  next.waveformPath = path;
  // Drops the previous track's waveform at once, so it is not drawn over the new track while the
  // lookup runs.
  next.waveform.reset();
  writeDeck(deck, next);
  std::shared_ptr<EngineCore> core = core_;
  inBackground([core, deck, path]() -> std::function<void(AppModel&)> {
    std::optional<WaveformData> wave = core->deckWaveform(deck, 2000);
    std::shared_ptr<const WaveformData> shared =
        wave ? std::make_shared<const WaveformData>(std::move(*wave)) : std::shared_ptr<const WaveformData>();
    return [deck, path, shared](AppModel& model) {
      const DeckState& now = model.decks_[index(deck)];
      // The deck may have moved on to another track during the lookup; the late result is then
      // dropped.
      if (now.waveformPath != path) return;
      // Starts from the state as it is now, not as it was when the lookup began, so that changes
      // made by polls in between are kept.
      DeckState updated = now;
      updated.waveform = shared;
      model.writeDeck(deck, updated);
    };
  });
}

// Works in two steps when the deck's path changes: first it writes placeholders taken from the
// file name, replacing also what load had written, then a background lookup fills in the library's
// data. As with the waveform, the path is stored first, so each change of path asks once.
void AppModel::refreshTrackMeta(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  if (!s.snapshot || !s.snapshot->trackPath) return;
  const std::string path = *s.snapshot->trackPath;
  if (s.metaPath == path) return;
  // Drops only the last suffix: "Song.v2.mp3" gives "Song.v2". A name such as ".mp3" leaves
  // nothing, and the dash below is shown instead.
  const std::string fileTitle = QFileInfo(qs(path)).completeBaseName().toStdString();
  DeckState next = s;
  next.metaPath = path;
  next.loadedPath = path;
  next.title = fileTitle.empty() ? "\u2014" : fileTitle;
  next.artist.clear();
  // A tempo reported by the engine belongs to the new track and stays; without one, the old
  // track's tempo has to go.
  if (!s.snapshot->bpm) next.bpm.reset();
  next.key.reset();
  next.camelot.reset();
  next.artworkPath.reset();
  next.artwork.reset();
  const std::optional<double> snapshotTempo = s.snapshot->bpm;
  writeDeck(deck, next);

  std::shared_ptr<EngineCore> core = core_;
  inBackground([core, deck, path, snapshotTempo]() -> std::function<void(AppModel&)> {
    std::optional<Track> track = core->libraryTrack(path);
    // The order of preference is the library's tempo, then the engine's, then the analysis below.
    // A library value of 128 wins over a snapshot's 127.9.
    std::optional<double> tempo = track && track->bpm ? track->bpm : snapshotTempo;
    std::optional<std::string> key = track ? track->key : std::nullopt;
    bool imported = false;
    // The analysis runs only when the track, its tempo or its key is missing.
    const bool needsAnalysis = !track || !tempo || !key || trimWhite(*key).empty();
    if (needsAnalysis) {
      std::optional<PathAnalysis> analysis = core->analyzePath(path);
      if (analysis) {
        if (!tempo) tempo = analysis->bpm;
        if (!key || key->empty()) key = analysis->key;
        // The analysis has changed the library in these cases, so the track is read again for its
        // title, artist and artwork.
        if (analysis->persisted.value_or(false) || analysis->imported.value_or(false)) {
          track = core->libraryTrack(path);
        }
        imported = analysis->imported.value_or(false);
      }
    }
    // The track read again may have a key even though neither the first read nor the analysis gave
    // one.
    std::optional<CamelotBadge> badge = core->camelotBadge(key ? key : (track ? track->key : std::nullopt));
    std::optional<QImage> image;
    if (track && track->artworkPath) image = ArtworkLoader::load(*track->artworkPath);
    // Read here so the new track's cues show with its data, without waiting for the next poll that
    // asks for them.
    std::map<std::int64_t, double> cues = cueMap(core->deckHotCues(deck));
    return [=](AppModel& model) {
      const DeckState& now = model.decks_[index(deck)];
      if (now.metaPath == path) {
        DeckState updated = now;
        if (track) {
          // An empty title in the library keeps the one made from the file name.
          if (track->title && !track->title->empty()) updated.title = *track->title;
          if (track->artist) updated.artist = *track->artist;
        }
        if (tempo) updated.bpm = tempo;
        updated.key = key ? key : (track ? track->key : std::nullopt);
        updated.camelot = badge;
        updated.artworkPath = track ? track->artworkPath : std::nullopt;
        updated.artwork = image;
        updated.hotCues = cues;
        model.writeDeck(deck, updated);
      }
      // Outside the path check on purpose: an imported track belongs in the list even if the deck
      // has moved on. The query is cleared before searching, because search takes its text from it
      // and drops results that no longer match it.
      if (imported) {
        model.setQuery("");
        model.search();
      }
    };
  });
}

// Brings in a deck's cues right away; the regular poll reads them only each 30th time.
void AppModel::refreshHotCues(Deck deck) {
  std::shared_ptr<EngineCore> core = core_;
  inBackground([core, deck]() -> std::function<void(AppModel&)> {
    std::map<std::int64_t, double> cues = cueMap(core->deckHotCues(deck));
    return [deck, cues](AppModel& model) {
      // Written without comparison: the pads asked for it.
      model.decks_[index(deck)].hotCues = cues;
      model.emitDeckChanged(deck);
    };
  });
}

// ---------------------------------------------------------------------------
// Writes

const DeckState& AppModel::deck(Deck deck) const { return decks_[index(deck)]; }

// Each deck has a signal of its own, so a change on one does not make QML read the other decks'
// maps again.
void AppModel::emitDeckChanged(Deck deck) {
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

// Compares, stores and signals, in that order, so a handler of the signal already reads the new
// state. References into decks_ held by a caller see the new values after this call.
void AppModel::writeDeck(Deck deck, const DeckState& next) {
  DeckState& current = decks_[index(deck)];
  if (current == next) return;
  current = next;
  emitDeckChanged(deck);
}

// One signal stands for all mixer values, so handlers read the whole map again; the comparison
// keeps unchanged polls quiet.
void AppModel::writeMixer(const MixerUI& next) {
  if (mixer_ == next) return;
  mixer_ = next;
  Q_EMIT mixerChanged();
}

// Signals even for an equal list, in line with reset, which replaces each row regardless.
void AppModel::setTracks(std::vector<Track> tracks) {
  trackList_->reset(std::move(tracks));
  Q_EMIT tracksChanged();
}

void AppModel::setLoadHint(std::optional<std::string> hint) {
  if (loadHint_ == hint) return;
  loadHint_ = std::move(hint);
  Q_EMIT loadHintChanged();
}

// Only stores the text. Callers that want new results call search afterwards.
void AppModel::setQuery(const std::string& query) {
  if (query_ == query) return;
  query_ = query;
  Q_EMIT queryChanged();
}

// ---------------------------------------------------------------------------
// Deck access and actions

void AppModel::withDeck(Deck deck, const std::function<void(DeckState&)>& change) {
  // The change is made on a copy, which gives writeDeck two states to compare and leaves the deck
  // untouched if the change throws.
  DeckState next = decks_[index(deck)];
  change(next);
  writeDeck(deck, next);
}

void AppModel::withMixer(const std::function<void(MixerUI&)>& change) {
  MixerUI next = mixer_;
  change(next);
  writeMixer(next);
}

// Decks c and d have no stored channel, so they answer with the default values.
MixerUI::Channel AppModel::channel(Deck deck) const {
  if (deck == Deck::a) return mixer_.a;
  if (deck == Deck::b) return mixer_.b;
  return MixerUI::Channel{};
}

// Decided by the last polled snapshot. Nothing is written here, so the view changes once a poll
// brings the new state.
void AppModel::togglePlay(Deck deck) {
  const DeckState& s = decks_[index(deck)];
  if (s.snapshot && s.snapshot->playing) {
    core_->pause(deck);
  } else {
    core_->play(deck);
  }
}

// The new value is worked out first, because withDeck changes the field it is read from. Writing
// it before the core call lets the view react at once; later polls bring the engine's own value.
void AppModel::toggleSync(Deck deck) {
  const bool value = !decks_[index(deck)].sync;
  withDeck(deck, [&](DeckState& s) { s.sync = value; });
  core_->setSync(deck, value);
}

void AppModel::toggleKeylock(Deck deck) {
  const bool value = !decks_[index(deck)].keylock;
  withDeck(deck, [&](DeckState& s) { s.keylock = value; });
  core_->setKeylock(deck, value);
}

void AppModel::setRate(Deck deck, double rate) {
  // Only a and b have a channel to store the rate in; for c and d the call goes to the core alone.
  if (deck == Deck::a || deck == Deck::b) {
    MixerUI next = mixer_;
    (deck == Deck::a ? next.a : next.b).rate = rate;
    writeMixer(next);
  }
  core_->setRate(deck, rate);
}

void AppModel::scaleDeckBpm(Deck deck, double factor) {
  // The core works out the new tempo; when it gives none, the tempo on show stays.
  const std::optional<double> tempo = core_->scaleDeckBpm(deck, factor);
  if (tempo) withDeck(deck, [&](DeckState& s) { s.bpm = tempo; });
}

namespace {
// Points into the mixer passed in, here the caller's copy, so changes reach the model only through
// writeMixer. Null for decks c and d.
MixerUI::Channel* storedChannel(MixerUI& mixer, Deck deck) {
  if (deck == Deck::a) return &mixer.a;
  if (deck == Deck::b) return &mixer.b;
  return nullptr;
}
}  // namespace

void AppModel::setDeckVolume(Deck deck, double volume) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    ch->volume = volume;
    writeMixer(next);
  }
  // Renews the time of an edit in progress, so a long drag does not go stale and jump to a polled
  // value.
  touchMixerEditing(channelKey(deck, ".volume"));
  core_->setDeckVolume(deck, volume);
}

void AppModel::setDeckTrim(Deck deck, double dB) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    ch->trimDb = dB;
    writeMixer(next);
  }
  touchMixerEditing(channelKey(deck, ".trim"));
  core_->setDeckTrim(deck, dB);
}

void AppModel::setEq(Deck deck, const std::string& band, double value) {
  MixerUI next = mixer_;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    if (band == "low") {
      ch->eqLow = value;
    } else if (band == "mid") {
      ch->eqMid = value;
    } else {
      ch->eqHigh = value;
    }
    writeMixer(next);
  }
  // The band becomes part of the key: "low" on deck a gives "chA.eq.low", the spelling
  // restoreEditingFields looks for.
  touchMixerEditing(channelKey(deck, ".eq." + band));
  core_->setEq(deck, band, value);
}

void AppModel::toggleKill(Deck deck, const std::string& band) {
  MixerUI next = mixer_;
  bool value = false;
  if (MixerUI::Channel* ch = storedChannel(next, deck)) {
    // A reference, so that flipping it changes the copy written below.
    bool& kill = band == "low" ? ch->lowKill : band == "mid" ? ch->midKill : ch->highKill;
    kill = !kill;
    value = kill;
    writeMixer(next);
  }
  core_->setEqKill(deck, band, value);
}

// The set of keys and the map of times change together: pruning finds stale edits through the
// times alone, so a key without a time would never expire. The signal goes out even when the key
// was already in the wanted state.
void AppModel::setMixerEditing(const std::string& key, bool editing) {
  if (editing) {
    mixerEditing_.insert(key);
    mixerEditingTouched_[key] = clock_();
  } else {
    mixerEditing_.erase(key);
    mixerEditingTouched_.erase(key);
  }
  Q_EMIT mixerEditingChanged();
}

void AppModel::touchMixerEditing(const std::string& key) {
  // Only renews an edit already begun; a value set without one, by a script or a click, does not
  // hold back the engine.
  if (mixerEditing_.contains(key)) mixerEditingTouched_[key] = clock_();
}

void AppModel::setStemGain(Deck deck, std::int64_t index, double gain) {
  // Tested before the cast, which would turn -1 into a huge index. The gains must keep one entry
  // for each of the four stem names.
  if (index < 0 || index > 3) return;
  const auto i = static_cast<std::size_t>(index);
  withDeck(deck, [&](DeckState& s) { s.stemGains[i] = gain; });
  core_->setStemLevel(deck, kStemNames[i], gain);
}

void AppModel::toggleStemKill(Deck deck, std::int64_t index) {
  if (index < 0 || index > 3) return;
  const auto i = static_cast<std::size_t>(index);
  // The parameter hides the member function of the same name, hence the qualified call.
  const bool value = !decks_[AppModel::index(deck)].stemKills[i];
  withDeck(deck, [&](DeckState& s) { s.stemKills[i] = value; });
  core_->setStemKill(deck, kStemNames[i], value);
}

void AppModel::setStemsEnabled(Deck deck, bool enabled) {
  withDeck(deck, [&](DeckState& s) { s.stemsEnabled = enabled; });
  core_->setStemsEnabled(deck, enabled);
}

// An absent argument leaves that setting alone, here and in the call to the core: with only
// `enabled` given, period and mix stay as they are.
void AppModel::setFxRoll(std::optional<bool> enabled, std::optional<double> periodMs, std::optional<double> mix) {
  MixerUI next = mixer_;
  if (enabled) next.rollEnabled = *enabled;
  if (periodMs) next.rollPeriodMs = *periodMs;
  if (mix) next.rollMix = *mix;
  writeMixer(next);
  try {
    // The core keeps one set of effects for the whole mix: one call, deck a.
    core_->deckRoll(Deck::a, enabled, periodMs, mix);
  } catch (const std::exception& e) {
    // The error ends here, so it does not reach the caller. The values written above stay until a
    // poll brings the engine's effects.
    logLine("[TorvexEngine] roll: " + bindings::error_text(e));
  } catch (...) {
    logLine("[TorvexEngine] roll: unknown error");
  }
}

// Only the switches are turned off here; times, depths and mixes keep their values until a poll
// brings the engine's.
void AppModel::resetFx() {
  MixerUI next = mixer_;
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

void AppModel::scratch(Deck deck, const std::string& pattern) {
  try {
    core_->scratchPattern(deck, pattern, 1, true);
  } catch (const std::exception& e) {
    logLine("[TorvexEngine] scratch: " + bindings::error_text(e));
  } catch (...) {
    // Catches what is not a std::exception, so nothing thrown by the core leaves this method.
    logLine("[TorvexEngine] scratch: unknown error");
  }
}

// ---------------------------------------------------------------------------
// Library and loading

void AppModel::search() {
  // The core is not initialised before start, which runs a search of its own.
  if (!started_) return;
  // Blanks at the ends do not count: a query of spaces alone becomes empty and lists the whole
  // library.
  const std::string q = trimSpacesAndTabs(query_);
  std::shared_ptr<EngineCore> core = core_;
  inBackground([core, q]() -> std::function<void(AppModel&)> {
    std::optional<std::string> text = q.empty() ? core->libraryAll() : core->librarySearch(q);
    std::vector<Track> found = facade::TorvexEngine::decodeTracks(text);
    return [q, found = std::move(found)](AppModel& model) mutable {
      // A newer search is on its way when the query moved on.
      if (trimSpacesAndTabs(model.query_) != q) return;
      model.setTracks(std::move(found));
    };
  });
}

// Tells the core to load, then shows the list's data for the track at once. Once a poll reports
// the new path, refreshTrackMeta fills in the rest, artwork included. A track without a path does
// nothing.
void AppModel::load(const Track& track, Deck deck) {
  if (!track.path) return;
  const std::string path = *track.path;
  core_->load(deck, path, false);
  withDeck(deck, [&](DeckState& s) {
    // The fallback here is the whole file name, "Song.mp3", until refreshTrackMeta replaces it.
    s.title = track.title ? *track.title : QFileInfo(qs(path)).fileName().toStdString();
    s.artist = track.artist.value_or(std::string());
    s.bpm = track.bpm;
    s.loadedPath = path;
    s.key = track.key;
    s.artworkPath = track.artworkPath;
  });
}

void AppModel::loadFile(const QUrl& url, Deck deck) {
  const std::string path = url.toLocalFile().toStdString();
  std::shared_ptr<EngineCore> core = core_;
  // Import and analysis run beside the load below, so the deck does not wait for them. When they
  // finish, the query is cleared and the library listed again to show the new file.
  inBackground([core, path]() -> std::function<void(AppModel&)> {
    // Both put the file into the library with its tempo and key; their
    // results are not needed here.
    (void)core->ensureLibraryPath(path);
    (void)core->analyzePath(path);
    return [](AppModel& model) {
      model.setQuery("");
      model.search();
    };
  });
  core_->load(deck, path, false);
  withDeck(deck, [&](DeckState& s) {
    s.title = QFileInfo(url.fileName()).completeBaseName().toStdString();
    s.artist.clear();
    s.loadedPath = path;
  });
}

void AppModel::loadTrack(std::int64_t id, Deck deck) {
  // The list on show is tried first, which spares reading the whole library. A track without an id
  // does not match any number.
  for (const Track& t : trackList_->tracks()) {
    if (t.id == id) {
      load(t, deck);
      return;
    }
  }
  // The track may be outside the current search result, so the whole library is read and decoded
  // on a pool thread; load itself runs back on the main thread.
  std::shared_ptr<EngineCore> core = core_;
  inBackground([core, id, deck]() -> std::function<void(AppModel&)> {
    std::vector<Track> all = facade::TorvexEngine::decodeTracks(core->libraryAll());
    const auto it = std::find_if(all.begin(), all.end(), [&](const Track& t) { return t.id == id; });
    if (it == all.end()) return {};
    Track found = *it;
    return [found, deck](AppModel& model) { model.load(found, deck); };
  });
}

std::vector<Deck> AppModel::targetableSides() const {
  if (prefs_ != nullptr && prefs_->boolValue("ui.showFourDecks", false)) return {Deck::a, Deck::b, Deck::c, Deck::d};
  return {Deck::a, Deck::b};
}

// The first in deck order that is not playing. A deck without a snapshot and a loaded but paused
// one both count as idle: with a playing and b paused the answer is b. Empty when all targetable
// decks play.
std::optional<Deck> AppModel::firstIdleDeck() const {
  for (Deck d : targetableSides()) {
    const DeckState& s = decks_[index(d)];
    if (!s.snapshot || !s.snapshot->playing) return d;
  }
  return std::nullopt;
}

QString AppModel::firstIdleSide() const {
  const std::optional<Deck> d = firstIdleDeck();
  return d ? qs(std::string(facade::letter(*d))) : QString();
}

// A row outside the list or an unknown side does nothing.
void AppModel::loadListed(TrackListModel* list, int row, const QString& side) {
  if (list == nullptr) return;
  const std::optional<Track> track = list->at(row);
  const std::optional<Deck> d = facade::deckFromText(side.toStdString());
  if (track && d) load(*track, *d);
}

void AppModel::flashAllDecksPlayingHint() {
  // An equal hint signals nothing, so calling again while it shows only prolongs it.
  setLoadHint(std::string(kAllDecksPlayingHint));
  loadHintTimer_->start();  // restarts the 2.8 s from this call
}

// ---------------------------------------------------------------------------
// QML

void AppModel::togglePlay(const QString& side) {
  if (auto d = facade::deckFromText(side.toStdString())) togglePlay(*d);
}

void AppModel::loadFile(const QUrl& url, const QString& side) {
  if (auto d = facade::deckFromText(side.toStdString())) loadFile(url, *d);
}

void AppModel::setMixerEditing(const QString& key, bool editing) { setMixerEditing(key.toStdString(), editing); }

namespace {
// Runs `action` with the deck named by a QML side; an unknown side does nothing.
template <class F>
void onSide(const QString& side, F&& action) {
  if (auto d = facade::deckFromText(side.toStdString())) action(*d);
}
}  // namespace

void AppModel::toggleSync(const QString& side) {
  onSide(side, [this](Deck d) { toggleSync(d); });
}
void AppModel::toggleKeylock(const QString& side) {
  onSide(side, [this](Deck d) { toggleKeylock(d); });
}
void AppModel::setRate(const QString& side, double rate) {
  onSide(side, [&](Deck d) { setRate(d, rate); });
}
// 1.0 for an unknown side; decks c and d answer with the default channel's rate.
double AppModel::channelRate(const QString& side) const {
  const auto d = facade::deckFromText(side.toStdString());
  return d ? channel(*d).rate : 1.0;
}
void AppModel::scaleDeckBpm(const QString& side, double factor) {
  onSide(side, [&](Deck d) { scaleDeckBpm(d, factor); });
}
void AppModel::scratch(const QString& side, const QString& pattern) {
  onSide(side, [&](Deck d) { scratch(d, pattern.toStdString()); });
}
void AppModel::loadTrack(double id, const QString& side) {
  // QML passes ids as doubles. The negated test also turns away NaN, for which each comparison is
  // false, and the -1 of a track without an id. The upper bound stays just below 2^53, about
  // 9.007e15, up to which a double holds every whole number exactly, and keeps the cast within
  // range.
  if (!(id >= 1) || id > 9.0e15) return;
  onSide(side, [&](Deck d) { loadTrack(static_cast<std::int64_t>(id), d); });
}
void AppModel::refreshHotCues(const QString& side) {
  onSide(side, [this](Deck d) { refreshHotCues(d); });
}
void AppModel::setStemGain(const QString& side, int index, double gain) {
  onSide(side, [&](Deck d) { setStemGain(d, index, gain); });
}
void AppModel::toggleStemKill(const QString& side, int index) {
  onSide(side, [&](Deck d) { toggleStemKill(d, index); });
}
void AppModel::setStemsEnabled(const QString& side, bool enabled) {
  onSide(side, [&](Deck d) { setStemsEnabled(d, enabled); });
}

QString AppModel::deviceNameText() const { return qs(deviceName_); }
QString AppModel::queryText() const { return qs(query_); }
void AppModel::setQueryText(const QString& text) { setQuery(text.toStdString()); }
QString AppModel::loadHintText() const { return loadHint_ ? qs(*loadHint_) : QString(); }

// Builds the whole map from the stored state on each call. Values that can be missing are
// undefined in QML, while the times in seconds fall back to 0.
QVariantMap AppModel::deckMap(Deck deck) const {
  const DeckState& s = decks_[index(deck)];
  QVariantMap m;
  m["side"] = qs(std::string(facade::letter(deck)));
  m["title"] = qs(s.title);
  m["artist"] = qs(s.artist);
  m["bpm"] = optionalNumber(s.bpm);
  m["keylock"] = s.keylock;
  m["sync"] = s.sync;
  m["loadedPath"] = optionalText(s.loadedPath);
  m["key"] = optionalText(s.key);
  m["camelot"] = s.camelot ? optionalText(s.camelot->camelot) : QVariant();
  m["hasWaveform"] = s.waveform != nullptr;
  m["hotCueCount"] = static_cast<int>(s.hotCues.size());
  m["loopEnabled"] = s.loop && s.loop->enabled;
  m["snapshotAt"] = s.snapshotAt;
  m["hasStems"] = s.hasStems;
  m["stemsEnabled"] = s.stemsEnabled;
  const bool loaded = s.snapshot && s.snapshot->trackPath;
  m["loaded"] = loaded;
  m["playing"] = s.snapshot && s.snapshot->playing;
  m["trackPath"] = s.snapshot ? optionalText(s.snapshot->trackPath) : QVariant();
  // Frames count at 48000 a second: 96000 frames are 2.0 seconds.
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
  // Undefined unless the loop is on and its length in beats is known.
  m["loopBeats"] = s.loop && s.loop->enabled && s.loop->beats ? QVariant(static_cast<int>(*s.loop->beats)) : QVariant();
  QVariantMap cues;
  for (const auto& [slot, seconds] : s.hotCues) {
    // Slots outside 1 to 8 are left out of the map but still count in hotCueCount: cues in slots 1
    // and 9 give one entry and a count of 2.
    if (slot >= 1 && slot <= 8) cues[QString::number(slot)] = seconds;
  }
  m["hotCues"] = cues;
  m["camelotColor"] = s.camelot ? optionalText(s.camelot->color) : QVariant();
  // Passes the shared pointer, so the samples are not copied; it is null when there is no
  // waveform.
  m["waveform"] = QVariant::fromValue(s.waveform);
  // The check avoids dividing by zero, and the cast keeps the fraction: 66150 frames at 44100 give
  // 1.5 seconds.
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

QVariantMap AppModel::vuMap() const {
  QVariantMap m;
  m["deckARms"] = static_cast<double>(vu_.deckA.rms);
  m["deckAPeak"] = static_cast<double>(vu_.deckA.peak);
  m["deckBRms"] = static_cast<double>(vu_.deckB.rms);
  m["deckBPeak"] = static_cast<double>(vu_.deckB.peak);
  m["masterRms"] = static_cast<double>(vu_.master.rms);
  m["masterPeak"] = static_cast<double>(vu_.master.peak);
  m["limiterGainReductionDB"] = static_cast<double>(vu_.masterLimiterGainReductionDB);
  return m;
}

QVariantMap AppModel::mixerMap() const {
  QVariantMap m;
  m["crossfader"] = mixer_.crossfader;
  m["curve"] = qs(mixer_.curve);
  m["masterVolume"] = mixer_.masterVolume;
  m["cueMix"] = mixer_.cueMix;
  m["aVolume"] = mixer_.a.volume;
  m["bVolume"] = mixer_.b.volume;
  m["aRate"] = mixer_.a.rate;
  m["bRate"] = mixer_.b.rate;
  // Both channels get the same set of keys behind their prefix, such as "aTrimDb" and "bTrimDb".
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

QVariantMap AppModel::wakeMap() const {
  QVariantMap m;
  m["enabled"] = wake_.enabled;
  m["running"] = wake_.running;
  m["suspended"] = wake_.suspended;
  m["phase"] = qs(wake_.phase);
  return m;
}

// ---------------------------------------------------------------------------
// View tool

void AppModel::setRunningForView(bool running, int abiVersion, const std::string& deviceName) {
  // Sets these values without starting the core or the timer, with the same signals as start, so
  // no poll overwrites them unless start is called.
  if (running_ != running) {
    running_ = running;
    Q_EMIT runningChanged();
  }
  if (abiVersion_ != abiVersion) {
    abiVersion_ = abiVersion;
    Q_EMIT abiVersionChanged();
  }
  if (deviceName_ != deviceName) {
    deviceName_ = deviceName;
    Q_EMIT deviceNameChanged();
  }
}

// Goes through writeDeck, so bindings react just as they do to a poll.
void AppModel::setDeckForView(Deck deck, const DeckState& state) { writeDeck(deck, state); }
void AppModel::setMixerForView(const MixerUI& mixer) { writeMixer(mixer); }

void AppModel::setVuForView(const VuLevels& vu) {
  if (vu_ == vu) return;
  vu_ = vu;
  Q_EMIT vuChanged();
}

void AppModel::setTracksForView(std::vector<Track> tracks) { setTracks(std::move(tracks)); }

}  // namespace torvex::models
