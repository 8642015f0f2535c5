/*
 * Keeps two blocks of shared control values as separate relaxed atomics and copies them into plain
 * frames for the reader. A float setter bounds its argument before storing it, while byte codes
 * are stored raw and turned into known values in load. The cells start from default-constructed
 * frames, and the float setters fall back on the same constants. A new value therefore needs a
 * frame field, a cell, a setter and a line in load; without that last line the frame silently
 * keeps its default. The deck rate takes its bounds from another cell, the tempo range, so those
 * two setters work together.
 */
#include "audio_engine/params.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace torvex::audio_engine {
namespace {
// The defaults live in one place each: the deck and mixer values in the plain
// frames (params.h), every effect value in the effect's own state record
// (effects/*.h), which EffectsFrame is made of. The cells start from them and
// the setters fall back to them on a non-finite value.
constexpr DeckParamFrame kDeckDefaults{};
// Being constexpr, these defaults exist before any dynamic initialisation, so a block built by
// another file's static initialiser already sees them.
constexpr ParamFrame kParamDefaults{};
constexpr EffectsFrame kEffectsDefaults{};
// These names are references into kEffectsDefaults, not copies, so a cell's start value and its
// setter's fallback cannot drift apart. A constexpr reference must bind to an object with static
// storage, so kEffectsDefaults has to stay one.
constexpr const effects::eq::EqState& kEqDefaults = kEffectsDefaults.eq;
constexpr const effects::reverb::ReverbState& kReverbDefaults = kEffectsDefaults.reverb;
constexpr const effects::delay::DelayState& kDelayDefaults = kEffectsDefaults.delay;
constexpr const effects::filter::FilterState& kFilterDefaults = kEffectsDefaults.filter;
constexpr const effects::flanger::FlangerState& kFlangerDefaults = kEffectsDefaults.flanger;
constexpr const effects::phaser::PhaserState& kPhaserDefaults = kEffectsDefaults.phaser;
constexpr const effects::roll::RollState& kRollDefaults = kEffectsDefaults.roll;
constexpr const effects::gater::GaterState& kGaterDefaults = kEffectsDefaults.gater;
}  // namespace

namespace detail {

// Stops the build on a target where std::atomic<float> would use a hidden lock, which a writing
// thread could hold while the render waits for it.
static_assert(std::atomic<float>::is_always_lock_free, "the render loads float cells lock-free");

// The atomic makes a cell neither copyable nor movable, so cells are built in place and shared by
// reference or through the block's shared_ptr.
struct F32Cell {
  std::atomic<float> value{0.0f};
  F32Cell() noexcept = default;
  explicit F32Cell(float initial) noexcept { store(initial); }
  // Relaxed order still gives a whole float, never half of an old and half of a new one. It says
  // nothing about other memory, so a cell must not be used to announce that some other data is
  // ready.
  float load() const noexcept { return value.load(std::memory_order_relaxed); }
  void store(float v) noexcept { value.store(v, std::memory_order_relaxed); }
};

// The same scheme for a bool: store writes 0 or 1, and load reads a nonzero byte as true.
struct FlagCell {
  std::atomic<std::uint8_t> value{0};
  FlagCell() noexcept = default;
  explicit FlagCell(bool initial) noexcept { store(initial); }
  bool load() const noexcept { return value.load(std::memory_order_relaxed) != 0; }
  void store(bool on) noexcept { value.store(on ? 1 : 0, std::memory_order_relaxed); }
};

// Holds a small code exactly as given. It knows nothing of which codes are valid; the load
// functions of the blocks below decode it.
struct CodeCell {
  std::atomic<std::uint8_t> value{0};
  CodeCell() noexcept = default;
  explicit CodeCell(std::uint8_t initial) noexcept { store(initial); }
  std::uint8_t load() const noexcept { return value.load(std::memory_order_relaxed); }
  void store(std::uint8_t code) noexcept { value.store(code, std::memory_order_relaxed); }
};

// One cell per DeckParamFrame field, plus the playing flag. AtomicParams::load copies the fields
// by name, so the two structs have to change together.
struct DeckCells {
  // Each lane is written out because cells cannot be copied from one initial value. If kStemLanes
  // grew, the lanes missing from this list would take the default constructor and start at gain
  // 0.0, not at their frame default.
  std::array<F32Cell, kStemLanes> stem_gains{F32Cell(kDeckDefaults.stem_gains[0]), F32Cell(kDeckDefaults.stem_gains[1]),
                                             F32Cell(kDeckDefaults.stem_gains[2]),
                                             F32Cell(kDeckDefaults.stem_gains[3])};
  F32Cell volume{kDeckDefaults.volume};
  F32Cell gain_db{kDeckDefaults.gain_db};
  F32Cell trim_db{kDeckDefaults.trim_db};
  F32Cell eq_low{kDeckDefaults.eq_low};
  F32Cell eq_mid{kDeckDefaults.eq_mid};
  F32Cell eq_high{kDeckDefaults.eq_high};
  F32Cell rate{kDeckDefaults.rate};
  F32Cell sync_rate{kDeckDefaults.sync_rate};
  F32Cell stretch_ratio{kDeckDefaults.stretch_ratio};
  std::array<FlagCell, kStemLanes> stem_kills{
      FlagCell(kDeckDefaults.stem_kills[0]), FlagCell(kDeckDefaults.stem_kills[1]),
      FlagCell(kDeckDefaults.stem_kills[2]), FlagCell(kDeckDefaults.stem_kills[3])};
  FlagCell cue_enabled{kDeckDefaults.cue_enabled};
  FlagCell low_kill{kDeckDefaults.low_kill};
  FlagCell mid_kill{kDeckDefaults.mid_kill};
  FlagCell high_kill{kDeckDefaults.high_kill};
  // TempoRange is kept as its byte code so that it fits an atomic byte; from_code turns it back
  // when a setter or load needs the range.
  CodeCell tempo_range{kDeckDefaults.tempo_range.code()};
  FlagCell keylock{kDeckDefaults.keylock};
  FlagCell sync_enabled{kDeckDefaults.sync_enabled};
  FlagCell stems_enabled{kDeckDefaults.stems_enabled};
  FlagCell playing{};  // not part of the frame: a fresh deck is not playing
};

struct ParamCells {
  // Indexed by EngineDeck::index() without a bounds check. The size 4 must agree with
  // ParamFrame::decks and with the loop in load.
  std::array<DeckCells, 4> decks;
  F32Cell crossfader_position{kParamDefaults.crossfader_position};
  CodeCell crossfader_curve{kParamDefaults.crossfader_curve};
  F32Cell master_volume{kParamDefaults.master_volume};
  F32Cell master_cue_mix{kParamDefaults.master_cue_mix};
  // The pad and platter blocks bring their own cells and start values, so kParamDefaults plays no
  // part in them. load copies the pads into the frame but not the platters, which are reached
  // through platter().
  clip_engine::AtomicClipParams clips;
  std::array<scratch::AtomicPlatterParams, 4> platters;
};

// The fields of all the effects lie side by side under prefixed names. The nesting of EffectsFrame
// is rebuilt in AtomicEffectsParams::load.
struct EffectsCells {
  FlagCell enabled{kEffectsDefaults.enabled};
  F32Cell eq_low{kEqDefaults.low}, eq_mid{kEqDefaults.mid}, eq_high{kEqDefaults.high};
  FlagCell eq_low_kill{kEqDefaults.low_kill}, eq_mid_kill{kEqDefaults.mid_kill}, eq_high_kill{kEqDefaults.high_kill};
  FlagCell reverb_enabled{kReverbDefaults.enabled};
  F32Cell reverb_mix{kReverbDefaults.mix}, reverb_room_size{kReverbDefaults.room_size},
      reverb_damping{kReverbDefaults.damping};
  FlagCell delay_enabled{kDelayDefaults.enabled};
  F32Cell delay_time_ms{kDelayDefaults.time_ms}, delay_feedback{kDelayDefaults.feedback}, delay_mix{kDelayDefaults.mix};
  FlagCell filter_enabled{kFilterDefaults.enabled};
  CodeCell filter_type{effects::filter::code(kFilterDefaults.filter_type)};
  F32Cell filter_cutoff_hz{kFilterDefaults.cutoff_hz}, filter_resonance{kFilterDefaults.resonance};
  FlagCell flanger_enabled{kFlangerDefaults.enabled};
  F32Cell flanger_rate_hz{kFlangerDefaults.rate_hz}, flanger_depth_ms{kFlangerDefaults.depth_ms},
      flanger_feedback{kFlangerDefaults.feedback}, flanger_mix{kFlangerDefaults.mix};
  FlagCell phaser_enabled{kPhaserDefaults.enabled};
  F32Cell phaser_rate_hz{kPhaserDefaults.rate_hz}, phaser_depth{kPhaserDefaults.depth},
      phaser_feedback{kPhaserDefaults.feedback}, phaser_mix{kPhaserDefaults.mix};
  FlagCell roll_enabled{kRollDefaults.enabled};
  F32Cell roll_period_ms{kRollDefaults.period_ms}, roll_mix{kRollDefaults.mix};
  FlagCell gater_enabled{kGaterDefaults.enabled};
  F32Cell gater_rate_hz{kGaterDefaults.rate_hz}, gater_depth{kGaterDefaults.depth},
      gater_duty_cycle{kGaterDefaults.duty_cycle}, gater_smoothness{kGaterDefaults.smoothness};
};

}  // namespace detail

namespace {

using detail::F32Cell;

// The largest finite float. Since store_clamped sorts out infinities first, no value that reaches
// the clamp can exceed it, and only the lower bound has an effect.
constexpr float kNoUpperBound = std::numeric_limits<float>::max();

// A non-finite value counts as the default; anything else is clamped.
void store_clamped(F32Cell& cell, float value, float lo, float hi, float fallback) noexcept {
  // The finite test has to come first: comparisons with NaN are false, so std::clamp would hand a
  // NaN straight back. Infinity also takes the fallback, not the nearest bound: for deck volume
  // 7.0 stores 1.0, but +infinity stores 0.75. Callers must pass lo no greater than hi, as
  // std::clamp requires.
  cell.store(std::isfinite(value) ? std::clamp(value, lo, hi) : fallback);
}

// An empty optional leaves the cell untouched, which is what lets the effect setters change one
// field of several. A NaN that is present is not the same as empty: it overwrites the cell with
// the fallback.
void store_if(F32Cell& cell, std::optional<float> value, float lo, float hi, float fallback) noexcept {
  if (value) store_clamped(cell, *value, lo, hi, fallback);
}

void store_if(detail::FlagCell& cell, std::optional<bool> value) noexcept {
  if (value) cell.store(*value);
}

// The selections below test Low, then Mid, and take High for the rest, so another enumerator would
// be treated as High until each of them is extended.
enum class Band { Low, Mid, High };

// The match is exact and case-sensitive: "Low" gives nullopt, and the callers then return without
// storing.
std::optional<Band> band_from_name(std::string_view name) noexcept {
  if (name == "low") return Band::Low;
  if (name == "mid") return Band::Mid;
  if (name == "high") return Band::High;
  return std::nullopt;
}

// Gives the distance the rate may move from 1.0 in either direction. A half width of 0.08, for
// example, allows rates from 0.92 to 1.08.
float rate_half_width(std::uint8_t code) noexcept { return TempoRange::from_code(code).range(); }

}  // namespace

// The member initialisers of ParamCells fill in the defaults, so load works before any setter has
// run. The methods use cells_ without a null check, so a block that has been moved from must not
// be used.
AtomicParams::AtomicParams() : cells_(std::make_shared<detail::ParamCells>()) {}

void AtomicParams::set_deck_volume(EngineDeck deck, float volume) noexcept {
  store_clamped(cells_->decks[deck.index()].volume, volume, 0.0f, 1.0f, kDeckDefaults.volume);
}

void AtomicParams::set_deck_gain(EngineDeck deck, float gain_db) noexcept {
  // The value stays in decibels here. The floor of -96 dB matches an amplitude factor of about
  // 0.000016, so it is very quiet but not exactly zero.
  store_clamped(cells_->decks[deck.index()].gain_db, gain_db, -96.0f, 12.0f, kDeckDefaults.gain_db);
}

void AtomicParams::set_deck_trim(EngineDeck deck, float trim_db) noexcept {
  store_clamped(cells_->decks[deck.index()].trim_db, trim_db, -12.0f, 12.0f, kDeckDefaults.trim_db);
}

void AtomicParams::set_deck_rate(EngineDeck deck, float rate) noexcept {
  auto& cells = cells_->decks[deck.index()];
  // The bounds come from the range stored at this moment, so a caller changing both should set the
  // range first. With a half width of 0.08, a request for 1.5 is stored as 1.08.
  const float r = rate_half_width(cells.tempo_range.load());
  store_clamped(cells.rate, rate, 1.0f - r, 1.0f + r, kDeckDefaults.rate);
}

void AtomicParams::set_sync_rate(EngineDeck deck, float rate) noexcept {
  // The bounds are fixed and ignore the tempo range, so beat sync can follow a tempo the deck's
  // own rate could not reach: 1.5 is kept here even with a half width of 0.08. The lower bound
  // keeps the factor above zero.
  store_clamped(cells_->decks[deck.index()].sync_rate, rate, 0.01f, 4.0f, kDeckDefaults.sync_rate);
}

void AtomicParams::set_stretch_ratio(EngineDeck deck, float ratio) noexcept {
  // The lower bound matters because track lengths are divided by this ratio: a request for 0 is
  // stored as 0.01. The keylock refresh writes it before the stretched audio is ready.
  store_clamped(cells_->decks[deck.index()].stretch_ratio, ratio, 0.01f, kNoUpperBound, kDeckDefaults.stretch_ratio);
}

void AtomicParams::set_tempo_range(EngineDeck deck, TempoRange range) noexcept {
  auto& cells = cells_->decks[deck.index()];
  // Stored before the rate is touched, so that a set_deck_rate which reads the range after this
  // point already uses the new bounds.
  cells.tempo_range.store(range.code());
  const float r = range.range();
  // The present rate was clamped to the old range and may lie outside the new one: at 1.12,
  // narrowing to a half width of 0.08 gives 1.08. Widening again leaves it at 1.08, as the earlier
  // rate is not remembered.
  store_clamped(cells.rate, cells.rate.load(), 1.0f - r, 1.0f + r, kDeckDefaults.rate);
}

// Changes the flag alone. RealtimeEngine::set_keylock calls this first and then requests the
// matching audio, because the refresh reads the flag back to decide which audio to send.
void AtomicParams::set_keylock(EngineDeck deck, bool on) noexcept { cells_->decks[deck.index()].keylock.store(on); }

void AtomicParams::set_sync_enabled(EngineDeck deck, bool on) noexcept {
  // Does not wake the beat-sync thread, which may be asleep while no deck is synced.
  // RealtimeEngine::set_sync and toggle_sync follow this store with note_sync_change for that
  // reason.
  cells_->decks[deck.index()].sync_enabled.store(on);
}

void AtomicParams::set_deck_cue(EngineDeck deck, bool on) noexcept {
  cells_->decks[deck.index()].cue_enabled.store(on);
}

void AtomicParams::set_deck_stems_enabled(EngineDeck deck, bool on) noexcept {
  cells_->decks[deck.index()].stems_enabled.store(on);
}

void AtomicParams::set_deck_stem_gain(EngineDeck deck, std::size_t lane, float gain) noexcept {
  // operator[] of std::array makes no bounds check, so this test must come before the lane is used
  // on both the cell and the default.
  if (lane >= kStemLanes) return;
  store_clamped(cells_->decks[deck.index()].stem_gains[lane], gain, 0.0f, 1.0f, kDeckDefaults.stem_gains[lane]);
}

void AtomicParams::set_deck_stem_kill(EngineDeck deck, std::size_t lane, bool on) noexcept {
  if (lane >= kStemLanes) return;
  cells_->decks[deck.index()].stem_kills[lane].store(on);
}

void AtomicParams::set_deck_eq_band(EngineDeck deck, std::string_view band, float value) noexcept {
  const auto b = band_from_name(band);
  if (!b) return;
  auto& cells = cells_->decks[deck.index()];
  const DeckParamFrame& d = kDeckDefaults;
  // Binds a reference to the chosen cell. The fallback below repeats the same selection, so that a
  // non-finite value restores the default of the band that was asked for.
  F32Cell& cell = *b == Band::Low ? cells.eq_low : *b == Band::Mid ? cells.eq_mid : cells.eq_high;
  const float fallback = *b == Band::Low ? d.eq_low : *b == Band::Mid ? d.eq_mid : d.eq_high;
  store_clamped(cell, value, 0.0f, 1.0f, fallback);
}

// The kill is a flag beside the band's value and leaves that value alone, so lifting the kill
// brings back the knob setting, including changes made meanwhile.
void AtomicParams::set_deck_eq_kill(EngineDeck deck, std::string_view band, bool on) noexcept {
  const auto b = band_from_name(band);
  if (!b) return;
  auto& cells = cells_->decks[deck.index()];
  (*b == Band::Low ? cells.low_kill : *b == Band::Mid ? cells.mid_kill : cells.high_kill).store(on);
}

void AtomicParams::set_eq_band_all(std::string_view band, float value) noexcept {
  // One independent store per deck: a load running at the same time may see the new value on some
  // decks and the old one on others.
  for (EngineDeck deck : kAllDecks) set_deck_eq_band(deck, band, value);
}

void AtomicParams::set_eq_kill_all(std::string_view band, bool on) noexcept {
  for (EngineDeck deck : kAllDecks) set_deck_eq_kill(deck, band, on);
}

void AtomicParams::set_crossfader_position(float position) noexcept {
  store_clamped(cells_->crossfader_position, position, -1.0f, 1.0f, kParamDefaults.crossfader_position);
}

// Takes any byte, with no error for an unknown one; load does the mapping, so the cell itself may
// hold a code that no frame ever shows.
void AtomicParams::set_crossfader_curve(std::uint8_t code) noexcept { cells_->crossfader_curve.store(code); }

void AtomicParams::set_master_volume(float volume) noexcept {
  store_clamped(cells_->master_volume, volume, 0.0f, 1.0f, kParamDefaults.master_volume);
}

void AtomicParams::set_master_cue_mix(float mix) noexcept {
  store_clamped(cells_->master_cue_mix, mix, 0.0f, 1.0f, kParamDefaults.master_cue_mix);
}

// The pad calls pass slot and value on as they come. No range is checked at this level, so the
// limits are those of AtomicClipParams.
void AtomicParams::set_clip_volume(std::size_t slot, float volume) noexcept { cells_->clips.set_volume(slot, volume); }

void AtomicParams::set_clip_pitch(std::size_t slot, float semitones) noexcept {
  cells_->clips.set_pitch_semitones(slot, semitones);
}

void AtomicParams::set_clip_mode(std::size_t slot, clip_engine::ClipPlayMode mode) noexcept {
  cells_->clips.set_mode(slot, mode);
}

void AtomicParams::set_clip_bus_gain(float gain) noexcept { cells_->clips.set_bus_gain(gain); }

void AtomicParams::set_clip_quantize(clip_engine::ClipQuantize quantize) noexcept {
  cells_->clips.set_quantize(quantize);
}

clip_engine::ClipPlayMode AtomicParams::clip_mode(std::size_t slot) const noexcept { return cells_->clips.mode(slot); }

clip_engine::ClipQuantize AtomicParams::clip_quantize() const noexcept { return cells_->clips.quantize(); }

// A const method can return a mutable reference because the constness of a shared_ptr does not
// extend to what it points to. The reference is valid only while some handle keeps the cells
// alive.
clip_engine::AtomicClipParams& AtomicParams::clips() const noexcept { return cells_->clips; }

scratch::AtomicPlatterParams& AtomicParams::platter(EngineDeck deck) const noexcept {
  // Gives the live cells, not a copy, since ParamFrame has no platter fields. The lifetime rule of
  // clips() applies here too.
  return cells_->platters[deck.index()];
}

// This flag runs against the usual direction, from the render to the other threads. As load leaves
// it out, a reader that needs it must ask here.
bool AtomicParams::deck_playing(EngineDeck deck) const noexcept { return cells_->decks[deck.index()].playing.load(); }

void AtomicParams::set_deck_playing(EngineDeck deck, bool playing) noexcept {
  cells_->decks[deck.index()].playing.store(playing);
}

float AtomicParams::deck_volume(EngineDeck deck) const noexcept { return cells_->decks[deck.index()].volume.load(); }

// Not a snapshot of one instant: setters may run between two reads. The rate is read before the
// tempo range, so a frame can pair an old rate of 1.12 with a newly narrowed range, and its user
// must cope with that.
ParamFrame AtomicParams::load() const noexcept {
  ParamFrame frame;
  for (std::size_t d = 0; d < 4; ++d) {
    const auto& c = cells_->decks[d];
    DeckParamFrame& f = frame.decks[d];
    for (std::size_t lane = 0; lane < kStemLanes; ++lane) {
      f.stem_gains[lane] = c.stem_gains[lane].load();
      f.stem_kills[lane] = c.stem_kills[lane].load();
    }
    f.volume = c.volume.load();
    f.gain_db = c.gain_db.load();
    f.trim_db = c.trim_db.load();
    f.eq_low = c.eq_low.load();
    f.eq_mid = c.eq_mid.load();
    f.eq_high = c.eq_high.load();
    f.rate = c.rate.load();
    f.sync_rate = c.sync_rate.load();
    f.stretch_ratio = c.stretch_ratio.load();
    f.cue_enabled = c.cue_enabled.load();
    f.low_kill = c.low_kill.load();
    f.mid_kill = c.mid_kill.load();
    f.high_kill = c.high_kill.load();
    // Turns the stored byte back into a TempoRange, so users of the frame never handle the raw
    // code.
    f.tempo_range = TempoRange::from_code(c.tempo_range.load());
    f.keylock = c.keylock.load();
    f.sync_enabled = c.sync_enabled.load();
    f.stems_enabled = c.stems_enabled.load();
  }
  frame.clips = cells_->clips.load();
  frame.crossfader_position = cells_->crossfader_position.load();
  frame.master_volume = cells_->master_volume.load();
  frame.master_cue_mix = cells_->master_cue_mix.load();
  // Read once into a local: testing one load and then storing another could let an unknown code
  // through if a setter ran in between. With codes 0, 1 and 2 known, a stored 7 becomes 1, smooth.
  const std::uint8_t curve = cells_->crossfader_curve.load();
  frame.crossfader_curve = curve == kCurveLinear || curve == kCurveSharp ? curve : kCurveSmooth;
  return frame;
}

// These cells are separate from those of AtomicParams, so the rack's EQ and the decks' EQ hold
// their values independently.
AtomicEffectsParams::AtomicEffectsParams() : cells_(std::make_shared<detail::EffectsCells>()) {}

// The master switch does not touch the effects' own enabled flags, so turning it back on finds
// each effect as it was last set.
void AtomicEffectsParams::set_enabled(bool on) noexcept { cells_->enabled.store(on); }

void AtomicEffectsParams::set_eq_band(std::string_view band, float value) noexcept {
  const auto b = band_from_name(band);
  if (!b) return;
  auto& c = *cells_;
  const auto& d = kEqDefaults;
  F32Cell& cell = *b == Band::Low ? c.eq_low : *b == Band::Mid ? c.eq_mid : c.eq_high;
  // The limits match the deck EQ, but the fallback comes from the EQ effect's own record, not from
  // DeckParamFrame.
  store_clamped(cell, value, 0.0f, 1.0f, *b == Band::Low ? d.low : *b == Band::Mid ? d.mid : d.high);
}

void AtomicEffectsParams::set_eq_kill(std::string_view band, bool on) noexcept {
  const auto b = band_from_name(band);
  if (!b) return;
  auto& c = *cells_;
  (*b == Band::Low ? c.eq_low_kill : *b == Band::Mid ? c.eq_mid_kill : c.eq_high_kill).store(on);
}

void AtomicEffectsParams::set_filter(std::optional<bool> enabled,
                                     std::optional<effects::filter::FilterType> filter_type,
                                     std::optional<float> cutoff_hz, std::optional<float> resonance) noexcept {
  // The given fields are stored one after another, not as a group, so a load in between can return
  // a mix of old and new settings.
  auto& c = *cells_;
  const auto& d = kFilterDefaults;
  store_if(c.filter_enabled, enabled);
  // The enum is turned into its code by hand, as neither store_if overload takes it.
  if (filter_type) c.filter_type.store(effects::filter::code(*filter_type));
  // The limits are the usual range of human hearing; a cutoff of 0 is stored as 20 Hz.
  store_if(c.filter_cutoff_hz, cutoff_hz, 20.0f, 20000.0f, d.cutoff_hz);
  store_if(c.filter_resonance, resonance, 0.0f, 1.0f, d.resonance);
}

void AtomicEffectsParams::set_delay(std::optional<bool> enabled, std::optional<float> time_ms,
                                    std::optional<float> feedback, std::optional<float> mix) noexcept {
  auto& c = *cells_;
  const auto& d = kDelayDefaults;
  store_if(c.delay_enabled, enabled);
  // The upper limit also sets how much past sound a delay must be able to reach: 2000 ms at 48 kHz
  // is 96000 frames. Raise it only together with the storage that holds that history.
  store_if(c.delay_time_ms, time_ms, 1.0f, 2000.0f, d.time_ms);
  // Stays below 1 because a feedback loop with a gain of 1 or more does not die away. At 0.95, ten
  // passes leave about 0.6 of the level.
  store_if(c.delay_feedback, feedback, 0.0f, 0.95f, d.feedback);
  store_if(c.delay_mix, mix, 0.0f, 1.0f, d.mix);
}

void AtomicEffectsParams::set_reverb(std::optional<bool> enabled, std::optional<float> mix,
                                     std::optional<float> room_size, std::optional<float> damping) noexcept {
  auto& c = *cells_;
  const auto& d = kReverbDefaults;
  store_if(c.reverb_enabled, enabled);
  store_if(c.reverb_mix, mix, 0.0f, 1.0f, d.mix);
  store_if(c.reverb_room_size, room_size, 0.0f, 1.0f, d.room_size);
  store_if(c.reverb_damping, damping, 0.0f, 1.0f, d.damping);
}

void AtomicEffectsParams::set_flanger(std::optional<bool> enabled, std::optional<float> rate_hz,
                                      std::optional<float> depth_ms, std::optional<float> feedback,
                                      std::optional<float> mix) noexcept {
  auto& c = *cells_;
  const auto& d = kFlangerDefaults;
  store_if(c.flanger_enabled, enabled);
  // In periods, 0.02 Hz is one sweep in 50 seconds and 5 Hz is one in 0.2 seconds. The floor above
  // zero keeps the period finite.
  store_if(c.flanger_rate_hz, rate_hz, 0.02f, 5.0f, d.rate_hz);
  store_if(c.flanger_depth_ms, depth_ms, 0.1f, 8.0f, d.depth_ms);
  // Negative feedback is allowed and inverts the signal fed back; the limit on both sides keeps
  // its magnitude below 1. The phaser uses the same limits.
  store_if(c.flanger_feedback, feedback, -0.95f, 0.95f, d.feedback);
  store_if(c.flanger_mix, mix, 0.0f, 1.0f, d.mix);
}

void AtomicEffectsParams::set_phaser(std::optional<bool> enabled, std::optional<float> rate_hz,
                                     std::optional<float> depth, std::optional<float> feedback,
                                     std::optional<float> mix) noexcept {
  auto& c = *cells_;
  const auto& d = kPhaserDefaults;
  store_if(c.phaser_enabled, enabled);
  store_if(c.phaser_rate_hz, rate_hz, 0.02f, 4.0f, d.rate_hz);
  store_if(c.phaser_depth, depth, 0.0f, 1.0f, d.depth);
  store_if(c.phaser_feedback, feedback, -0.95f, 0.95f, d.feedback);
  store_if(c.phaser_mix, mix, 0.0f, 1.0f, d.mix);
}

void AtomicEffectsParams::set_roll(std::optional<bool> enabled, std::optional<float> period_ms,
                                   std::optional<float> mix) noexcept {
  auto& c = *cells_;
  const auto& d = kRollDefaults;
  store_if(c.roll_enabled, enabled);
  // At 48 kHz these limits are 960 and 96000 frames, so a request of 0 cannot lead to an empty
  // period.
  store_if(c.roll_period_ms, period_ms, 20.0f, 2000.0f, d.period_ms);
  store_if(c.roll_mix, mix, 0.0f, 1.0f, d.mix);
}

void AtomicEffectsParams::set_gater(std::optional<bool> enabled, std::optional<float> rate_hz,
                                    std::optional<float> depth, std::optional<float> duty_cycle,
                                    std::optional<float> smoothness) noexcept {
  auto& c = *cells_;
  const auto& d = kGaterDefaults;
  store_if(c.gater_enabled, enabled);
  // The cycle lasts from 10 seconds at 0.1 Hz down to 31.25 ms at 32 Hz.
  store_if(c.gater_rate_hz, rate_hz, 0.1f, 32.0f, d.rate_hz);
  store_if(c.gater_depth, depth, 0.0f, 1.0f, d.depth);
  // Keeps both parts of the cycle present: at 32 Hz the shortest share, 0.05, is still about 1.6
  // ms.
  store_if(c.gater_duty_cycle, duty_cycle, 0.05f, 0.95f, d.duty_cycle);
  // The limit stops just short of one half, so a request of 0.5 is stored as 0.49.
  store_if(c.gater_smoothness, smoothness, 0.0f, 0.49f, d.smoothness);
}

// The order of the reads is free, as each relaxed load stands alone. No value is clamped again
// here, since the setters store only bounded floats.
EffectsFrame AtomicEffectsParams::load() const noexcept {
  const auto& c = *cells_;
  EffectsFrame f;
  f.reverb.mix = c.reverb_mix.load();
  f.reverb.room_size = c.reverb_room_size.load();
  f.reverb.damping = c.reverb_damping.load();
  f.reverb.enabled = c.reverb_enabled.load();
  f.delay.time_ms = c.delay_time_ms.load();
  f.delay.feedback = c.delay_feedback.load();
  f.delay.mix = c.delay_mix.load();
  f.delay.enabled = c.delay_enabled.load();
  f.flanger.rate_hz = c.flanger_rate_hz.load();
  f.flanger.depth_ms = c.flanger_depth_ms.load();
  f.flanger.feedback = c.flanger_feedback.load();
  f.flanger.mix = c.flanger_mix.load();
  f.flanger.enabled = c.flanger_enabled.load();
  f.phaser.rate_hz = c.phaser_rate_hz.load();
  f.phaser.depth = c.phaser_depth.load();
  f.phaser.feedback = c.phaser_feedback.load();
  f.phaser.mix = c.phaser_mix.load();
  f.phaser.enabled = c.phaser_enabled.load();
  f.roll.period_ms = c.roll_period_ms.load();
  f.roll.mix = c.roll_mix.load();
  f.roll.enabled = c.roll_enabled.load();
  f.gater.rate_hz = c.gater_rate_hz.load();
  f.gater.depth = c.gater_depth.load();
  f.gater.duty_cycle = c.gater_duty_cycle.load();
  f.gater.smoothness = c.gater_smoothness.load();
  f.gater.enabled = c.gater_enabled.load();
  f.filter.cutoff_hz = c.filter_cutoff_hz.load();
  f.filter.resonance = c.filter_resonance.load();
  // The one field that needs decoding; the other cells already return the type the frame holds.
  f.filter.filter_type = effects::filter::filter_type_from_code(c.filter_type.load());
  f.filter.enabled = c.filter_enabled.load();
  f.eq.low = c.eq_low.load();
  f.eq.mid = c.eq_mid.load();
  f.eq.high = c.eq_high.load();
  f.eq.low_kill = c.eq_low_kill.load();
  f.eq.mid_kill = c.eq_mid_kill.load();
  f.eq.high_kill = c.eq_high_kill.load();
  // The effect values above are copied even when this switch is off, so the user of the frame has
  // to test it.
  f.enabled = c.enabled.load();
  return f;
}

}  // namespace torvex::audio_engine
