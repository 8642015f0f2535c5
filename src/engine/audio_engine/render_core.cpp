#include "audio_engine/render_core.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <numbers>
#include <type_traits>

#include "foundation/denormals.h"
#include "foundation/numbers.h"
#include "loop_math/loop_math.h"

namespace torvex::audio_engine {
namespace {

using Samples = std::vector<StereoFrame>;

// lin(x) = 0 at or below -96 dB.
float db_to_gain(float db) noexcept { return db <= -96.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

// Catmull-Rom on clamped indices: near either end and for stem lanes. Past
// the last frame the buffer reads as silence. The play position runs on past
// the end (the autopilot and the views read it), and holding the last frame
// there would put its value on the master as a DC offset for as long as the
// deck is left playing.
StereoFrame read_clamped(const Samples& v, double position) noexcept {
  const std::size_t n = v.size();
  if (n == 0) return {};
  const double last = static_cast<double>(n - 1);
  double x = position;
  if (!(x >= 0.0)) x = 0.0;  // negative or NaN
  if (x > last) return {};
  const std::size_t i = static_cast<std::size_t>(x);
  const float t = static_cast<float>(x - static_cast<double>(i));
  const StereoFrame& p0 = v[i > 0 ? i - 1 : 0];
  const StereoFrame& p1 = v[i];
  const StereoFrame& p2 = v[std::min(i + 1, n - 1)];
  const StereoFrame& p3 = v[std::min(i + 2, n - 1)];
  auto cr = [t](float a, float b, float c, float d) {
    return b +
           t * (0.5f * (c - a) + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * (1.5f * (b - c) + 0.5f * (d - a))));
  };
  return {cr(p0.left, p1.left, p2.left, p3.left), cr(p0.right, p1.right, p2.right, p3.right)};
}

// Four-point third-order Lagrange inside the audio, Catmull-Rom elsewhere.
StereoFrame read_full_mix(const Samples& v, double position) noexcept {
  const std::size_t n = v.size();
  if (std::isfinite(position) && position >= 1.0 && position + 2.0 < static_cast<double>(n)) {
    const std::size_t i = static_cast<std::size_t>(position);
    const float t = static_cast<float>(position - static_cast<double>(i));
    const float w0 = -t * (t - 1.0f) * (t - 2.0f) / 6.0f;
    const float w1 = (t + 1.0f) * (t - 1.0f) * (t - 2.0f) / 2.0f;
    const float w2 = -(t + 1.0f) * t * (t - 2.0f) / 2.0f;
    const float w3 = (t + 1.0f) * t * (t - 1.0f) / 6.0f;
    const StereoFrame& a = v[i - 1];
    const StereoFrame& b = v[i];
    const StereoFrame& c = v[i + 1];
    const StereoFrame& d = v[i + 2];
    return {w0 * a.left + w1 * b.left + w2 * c.left + w3 * d.left,
            w0 * a.right + w1 * b.right + w2 * c.right + w3 * d.right};
  }
  return read_clamped(v, position);
}

// start + ((position - end) mod max(length, 1)), the remainder non-negative.
double wrap_into_loop(double position, const LoopRegion& loop) noexcept {
  const std::uint64_t length = loop.end >= loop.start ? loop.end - loop.start : 0;
  const double span = static_cast<double>(std::max<std::uint64_t>(length, 1));
  double r = std::fmod(position - static_cast<double>(loop.end), span);
  if (r < 0.0) r += span;
  return static_cast<double>(loop.start) + r;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Room for buffers leaked while the drop channel was full. Reachable from
// here, so leak checkers do not report them; past this many, a leaked buffer
// simply loses its last reference without being destroyed.
constexpr std::size_t kLeakBoxSlots = 64;
struct LeakBox {
  alignas(DeckAudio) std::byte slots[kLeakBoxSlots][sizeof(DeckAudio)];
  std::atomic<std::size_t> used{0};
};
LeakBox g_leak_box;

}  // namespace

RenderCells RenderCells::fresh() {
  return {std::make_shared<std::atomic<std::uint64_t>>(0),
          std::make_shared<std::atomic<std::uint64_t>>(0),
          std::make_shared<std::array<std::atomic<std::uint64_t>, 4>>(),
          std::make_shared<std::array<DeckMeterCell, 4>>(),
          std::make_shared<MasterMeterCell>(),
          clip_engine::clip_state_array()};
}

void leak_deck_audio(DeckAudio&& audio) noexcept {
  const std::size_t slot = g_leak_box.used.fetch_add(1, std::memory_order_relaxed);
  if (slot < kLeakBoxSlots) {
    ::new (static_cast<void*>(g_leak_box.slots[slot])) DeckAudio(std::move(audio));
    return;
  }
  // Never destroyed: the references it holds are never released.
  alignas(DeckAudio) std::byte storage[sizeof(DeckAudio)];
  ::new (static_cast<void*>(storage)) DeckAudio(std::move(audio));
}

RenderCore::RenderCore(AtomicParams params, AtomicEffectsParams effects, Receiver<RenderCommand> commands,
                       Sender<DeckAudio> drop_tx, RenderCells cells, std::shared_ptr<RenderLog> log,
                       std::shared_ptr<set_recording::ring::CaptureTap> capture, std::uint64_t generation)
    : drop_tx_(std::move(drop_tx)),
      clip_drop_(*this),
      commands_(std::move(commands)),
      params_(std::move(params)),
      effects_(std::move(effects)),
      cells_(std::move(cells)),
      log_(log ? std::move(log) : std::make_shared<RenderLog>()),
      limiter_(kEngineSampleRate),
      capture_(std::move(capture)),
      generation_(generation) {
  pad_ratios_.fill(1.0);
  pad_ratio_semitones_.fill(0.0f);
  level_gain_db_product_.fill(1.0f);
  for (EngineDeck deck : kAllDecks) platters_[deck.index()] = &params_.platter(deck);
  for (std::size_t n = 0; n <= kFadeFrames; ++n) {
    fade_gain_[n] = static_cast<float>(
        std::sin(std::numbers::pi / 2.0 * static_cast<double>(n) / static_cast<double>(kFadeFrames)));
  }
}

void RenderCore::start_fade_in(RenderDeck& d) noexcept {
  d.fade_kind = kFadeIn;
  d.fade_remaining = kFadeFrames;
}

void RenderCore::start_playing(EngineDeck deck, bool raise_volume) noexcept {
  RenderDeck& d = decks_[deck.index()];
  const bool loaded = d.audio.has_value();
  d.playing = true;
  params_.set_deck_playing(deck, loaded);
  if (raise_volume && loaded && params_.deck_volume(deck) < 0.01f) params_.set_deck_volume(deck, 0.75f);
  start_fade_in(d);
}

// How fast the deck reads its audio, in frames per output frame, before any
// hand on the platter or scratch: a keylocked deck plays its stretched copy
// at the rate over the ratio the copy was made for.
float RenderCore::deck_speed(const RenderDeck& d, const DeckParamFrame& p) noexcept {
  const float r = p.sync_enabled ? p.sync_rate : p.rate;
  if (!d.keylocked || !d.audio) return std::max(r, 0.01f);
  return std::clamp(r / std::max(d.audio->stretch_ratio, 0.01f), 0.94f, 1.06f);
}

void RenderCore::start_due_decks(std::size_t frames, const ParamFrame& p) noexcept {
  for (EngineDeck deck : kAllDecks) {
    RenderDeck& d = decks_[deck.index()];
    if (!d.pending_start) continue;
    const RenderDeck& anchor = decks_[d.pending_start->anchor.index()];
    // The anchor's position after this block, at the speed it last played.
    const double anchor_speed = std::max(anchor.last_speed, 0.0);
    const double reached = anchor.position + static_cast<double>(frames) * anchor_speed;
    const bool anchor_runs = anchor.playing && anchor.audio.has_value();
    const auto due = static_cast<double>(d.pending_start->frame);
    if (anchor_runs && reached < due) continue;
    // Blocks start the deck, not frames: it starts with the block, as far
    // before its position as it plays until the anchor reaches the frame, so
    // that the two meet on the frame rather than up to a block (2.7 ms)
    // apart, which is a flam a listener hears.
    if (anchor_runs && anchor_speed > 0.0 && d.audio && due > anchor.position) {
      const double lead = (due - anchor.position) / anchor_speed;
      d.position = std::max(d.position - lead * static_cast<double>(deck_speed(d, p.decks[deck.index()])), 0.0);
    }
    d.pending_start.reset();
    start_playing(deck, d.pending_raise);
  }
}

void RenderCore::publish_position(std::size_t index, double position) noexcept {
  std::uint64_t frames = 0;
  if (position > 0.0) frames = foundation::saturating_round<std::uint64_t>(position);
  (*cells_.positions)[index].store(frames, std::memory_order_relaxed);
}

void RenderCore::drop_deck_audio(DeckAudio&& audio) noexcept {
  if (drop_tx_.try_send(audio) == SendStatus::Sent) return;
  log_->post(RenderLogLine::DeckBufferLeaked);
  leak_deck_audio(std::move(audio));
}

void RenderCore::drop_schedule(std::shared_ptr<const scratch::ScratchSchedule>&& schedule) noexcept {
  // The drop channel carries DeckAudio: the schedule travels as the owner of
  // an otherwise empty one (a shared pointer that owns the schedule and
  // points at no samples; making it allocates nothing). The drop thread then
  // releases the last reference, or the caller's if it still holds one.
  DeckAudio carrier;
  carrier.samples = SampleBuffer(std::move(schedule), nullptr);
  if (drop_tx_.try_send(carrier) == SendStatus::Sent) return;
  log_->post(RenderLogLine::ScratchScheduleLeaked);
  leak_deck_audio(std::move(carrier));
}

void RenderCore::drop_clip_audio(DeckAudio&& audio) noexcept {
  if (drop_tx_.try_send(audio) == SendStatus::Sent) return;
  log_->post(RenderLogLine::ClipBufferLeaked);
  leak_deck_audio(std::move(audio));
}

void RenderCore::apply(RenderCommand& command) noexcept {
  std::visit(Overloaded{
                 [this](LoadDeck& c) {
                   const std::size_t i = c.deck.index();
                   RenderDeck& d = decks_[i];
                   std::optional<DeckAudio> old = std::exchange(d.audio, std::move(c.audio));
                   if (old) drop_deck_audio(std::move(*old));
                   d.position = 0.0;
                   d.pending_start.reset();
                   d.playing = c.autoplay;
                   params_.set_deck_playing(c.deck, c.autoplay);
                   if (c.autoplay && params_.deck_volume(c.deck) < 0.01f) params_.set_deck_volume(c.deck, 0.75f);
                   d.fade_remaining = 0;
                   d.fade_kind = kFadeNone;
                   d.keylocked = false;
                   d.settle_eq = true;
                   publish_position(i, 0.0);
                 },
                 [this](Play& c) {
                   RenderDeck& d = decks_[c.deck.index()];
                   d.pending_start = c.at;
                   d.pending_raise = c.raise_volume;
                   if (!c.at) start_playing(c.deck, c.raise_volume);
                 },
                 [this](Pause& c) {
                   RenderDeck& d = decks_[c.deck.index()];
                   d.pending_start.reset();
                   if (!d.playing) {
                     d.fade_kind = kFadeNone;
                     d.fade_remaining = 0;
                     params_.set_deck_playing(c.deck, false);
                   } else if (d.fade_kind != kFadeOutToPause) {
                     d.fade_kind = kFadeOutToPause;
                     d.fade_remaining = kFadeFrames;
                   }
                 },
                 [this](Stop& c) {
                   RenderDeck& d = decks_[c.deck.index()];
                   d.pending_start.reset();
                   d.playing = true;
                   d.fade_kind = kFadeOutToStop;
                   d.fade_remaining = kFadeFrames;
                 },
                 [this](Seek& c) {
                   const std::size_t i = c.deck.index();
                   RenderDeck& d = decks_[i];
                   d.pending_start.reset();
                   const std::size_t frames = d.audio ? d.audio->frames() : 0;
                   d.position = frames > 0 ? static_cast<double>(std::min<std::uint64_t>(c.frame, frames - 1)) : 0.0;
                   if (!c.play) {
                     publish_position(i, d.position);
                     return;
                   }
                   d.playing = true;
                   params_.set_deck_playing(c.deck, d.audio.has_value());
                   start_fade_in(d);
                   publish_position(i, d.position);
                 },
                 [this](SetLoop& c) {
                   RenderDeck& d = decks_[c.deck.index()];
                   if (c.enabled) {
                     d.loop_region = LoopRegion{c.start_frame, c.end_frame};
                   } else {
                     d.loop_region.reset();
                   }
                 },
                 [this](ClearLoop& c) { decks_[c.deck.index()].loop_region.reset(); },
                 [this](Scratch& c) {
                   RenderDeck& d = decks_[c.deck.index()];
                   auto old = std::exchange(d.scratch, std::move(c.schedule));
                   if (old) drop_schedule(std::move(old));
                   d.scratch_step = 0;
                   d.scratch_state = d.scratch ? ScratchState::Waiting : ScratchState::None;
                 },
                 [this](ReplaceAudio& c) {
                   const std::size_t i = c.deck.index();
                   RenderDeck& d = decks_[i];
                   const std::size_t old_len = std::max<std::size_t>(d.audio ? d.audio->frames() : 1, 1);
                   const std::size_t new_len = std::max<std::size_t>(c.audio.frames(), 1);
                   std::optional<DeckAudio> old = std::exchange(d.audio, std::move(c.audio));
                   if (old) drop_deck_audio(std::move(*old));
                   if (c.keep_position) {
                     const double relative = std::clamp(d.position / static_cast<double>(old_len), 0.0, 1.0);
                     d.position = relative * static_cast<double>(new_len);
                     // The loop holds the same music in the new audio: its
                     // bounds move with the playhead.
                     if (d.loop_region) {
                       d.loop_region->start = loop_math::rescale_loop_frame(d.loop_region->start, old_len, new_len);
                       d.loop_region->end = loop_math::rescale_loop_frame(d.loop_region->end, old_len, new_len);
                     }
                     // Only a deck that plays fades the seam in. A fade on a
                     // standing deck would render it for the fade's frames
                     // and move its playhead on by them: a cued deck whose
                     // keylock changed would start 5 ms off its cue.
                     if (d.playing) start_fade_in(d);
                   }
                   d.keylocked = c.keylocked;
                   publish_position(i, d.position);
                 },
                 [this](ClipLoad& c) {
                   if (c.slot < clip_engine::kClipSlots) {
                     clip_slots_[c.slot].apply_load(std::move(c.audio), clip_drop_);
                   } else {
                     drop_clip_audio(std::move(c.audio));
                   }
                 },
                 [this](ClipLaunch& c) {
                   if (c.slot >= clip_engine::kClipSlots) return;
                   clip_slots_[c.slot].apply_launch(c.velocity, c.scheduled, c.anchor_deck,
                                                    static_cast<double>(c.start_frame), clip_anchors());
                 },
                 [this](ClipRelease& c) {
                   if (c.slot >= clip_engine::kClipSlots) return;
                   clip_slots_[c.slot].apply_release(params_.clip_mode(c.slot));
                 },
                 [this](ClipStop& c) {
                   if (c.slot >= clip_engine::kClipSlots) return;
                   clip_slots_[c.slot].apply_stop();
                 },
                 [this](ClipClear& c) {
                   if (c.slot >= clip_engine::kClipSlots) return;
                   clip_slots_[c.slot].apply_clear(clip_drop_);
                 },
             },
             command);
}

void RenderCore::apply_settings(const ParamFrame& p, const EffectsFrame& e) noexcept {
  const bool rack_changed = !(e == applied_effects_);
  const EffectsFrame& applied = applied_effects_;
  for (std::size_t i = 0; i < decks_.size(); ++i) {
    RenderDeck& d = decks_[i];
    audio_processor::EffectsState& fx = d.fx;
    if (rack_changed) {
      if (e.enabled != applied.enabled) fx.enabled = e.enabled;
      if (!(e.reverb == applied.reverb)) fx.reverb.set_state(e.reverb);
      if (!(e.delay == applied.delay)) fx.delay.set_state(e.delay);
      if (!(e.filter == applied.filter)) fx.filter.set_state(e.filter);
      if (!(e.flanger == applied.flanger)) fx.flanger.set_state(e.flanger);
      if (!(e.phaser == applied.phaser)) fx.phaser.set_state(e.phaser);
      if (!(e.roll == applied.roll)) fx.roll.set_state(e.roll);
      if (!(e.gater == applied.gater)) fx.gater.set_state(e.gater);
    }
    const DeckParamFrame& dp = p.decks[i];
    const effects::eq::EqState eq{dp.eq_low, dp.eq_mid, dp.eq_high, dp.low_kill, dp.mid_kill, dp.high_kill};
    if (!(eq == d.applied_eq)) {
      fx.eq.set_state(eq);
      d.applied_eq = eq;
    }
    if (d.settle_eq) {
      fx.eq.settle();
      d.settle_eq = false;
    }
  }
  if (rack_changed) applied_effects_ = e;
}

void RenderCore::finish_fade_step(std::size_t index, RenderDeck& d) noexcept {
  d.fade_remaining -= 1;
  if (d.fade_remaining != 0) return;
  const std::uint8_t kind = d.fade_kind;
  d.fade_kind = kFadeNone;
  const EngineDeck deck = kAllDecks[index];
  if (kind == kFadeOutToStop) {
    d.playing = false;
    params_.set_deck_playing(deck, false);
    d.position = 0.0;
    publish_position(index, 0.0);
  } else if (kind == kFadeOutToPause) {
    d.playing = false;
    params_.set_deck_playing(deck, false);
  }
}

bool RenderCore::render_deck_frame(std::size_t index, RenderDeck& d, const DeckParamFrame& p, bool stems,
                                   StereoFrame& s) noexcept {
  const DeckAudio& audio = *d.audio;

  // Speed.
  const float r = p.sync_enabled ? p.sync_rate : p.rate;
  float speed_f = deck_speed(d, p);

  // Platter glide.
  const scratch::AtomicPlatterParams& platter = *platters_[index];
  const bool touched = platter.touched();
  if (touched || d.gliding) {
    float target;
    float k;
    if (touched) {
      d.gliding = true;
      target = platter.hand_rate();
      k = platter.touch_gain();
    } else {
      target = r;
      k = platter.release_gain();
    }
    const float c = std::clamp(k / 48000.0f / std::max(platter.tau(), 0.01f), 0.00001f, 1.0f);
    d.platter_speed += (target - d.platter_speed) * c;
    speed_f = d.platter_speed;
    if (!touched && std::fabs(d.platter_speed - r) < 0.0001f) d.gliding = false;
  } else {
    d.platter_speed = r;
  }
  double speed = speed_f;

  // Scratch schedule.
  float scratch_gain = 1.0f;
  if (d.scratch_state == ScratchState::Waiting && d.position >= static_cast<double>(d.scratch->start_frame)) {
    d.scratch_state = ScratchState::Running;
  }
  if (d.scratch_state == ScratchState::Running) {
    const auto& steps = d.scratch->steps;
    if (d.scratch_step < steps.size()) {
      const scratch::ScratchStep& step = steps[d.scratch_step++];
      speed = step.velocity;
      scratch_gain = step.gain;
    }
    if (d.scratch_step >= steps.size()) {
      drop_schedule(std::move(d.scratch));
      d.scratch_state = ScratchState::None;
    }
  }

  // Speed jump.
  if ((d.fade_kind == kFadeIn || d.fade_kind == kFadeNone) && d.last_speed > 0.0 &&
      std::fabs(speed - d.last_speed) / std::max(d.last_speed, 0.01) > 0.01) {
    start_fade_in(d);
  }
  d.last_speed = speed;

  // Loop before reading.
  if (d.loop_region && d.loop_region->start < d.loop_region->end &&
      d.position >= static_cast<double>(d.loop_region->end)) {
    d.position = wrap_into_loop(d.position, *d.loop_region);
  }
  d.read_position = d.position;

  // Read, as far ahead of the playhead as the audio's sound lags it there (a
  // keylock rendering's), so that the playhead is where the sound is.
  const double read_at = d.position + audio.lateness_at(d.position);
  s = {};
  bool has_frames = false;
  if (stems) {
    for (std::size_t lane = 0; lane < kStemLanes; ++lane) {
      const float target = p.stem_kills[lane] ? 0.0f : p.stem_gains[lane];
      float& g = d.lane_gains[lane];
      g += std::clamp(target - g, -1.0f / 240.0f, 1.0f / 240.0f);
      const SampleBuffer& buffer = audio.stems->lanes[lane];
      if (!buffer || buffer->empty()) continue;
      has_frames = true;
      const StereoFrame v = read_clamped(*buffer, read_at);
      s.left += v.left * g;
      s.right += v.right * g;
    }
  } else if (audio.samples && !audio.samples->empty()) {
    has_frames = true;
    s = read_full_mix(*audio.samples, read_at);
  }
  if (!has_frames) {
    d.playing = false;
    params_.set_deck_playing(kAllDecks[index], false);
    d.fade_kind = kFadeNone;
    d.fade_remaining = 0;
    return false;
  }

  s.left *= scratch_gain;
  s.right *= scratch_gain;
  if (touched && platter.needle_noise()) {
    d.noise_seed = d.noise_seed * 1664525u + 1013904223u;
    const float hiss = (static_cast<float>(d.noise_seed >> 9) / 8388607.0f - 0.5f) * 0.0025f;
    s.left += hiss;
    s.right += hiss;
  }

  // Advance. The position is published once at the end of the call: the
  // last value written per frame is the one readers would see anyway.
  d.position += speed;
  if (d.loop_region && d.position >= static_cast<double>(d.loop_region->end)) {
    d.position = wrap_into_loop(d.position, *d.loop_region);
  }
  position_moved_[index] = true;

  // Fade.
  if (d.fade_remaining > 0) {
    const std::uint64_t n = d.fade_remaining;
    float g = 1.0f;
    if (d.fade_kind == kFadeIn) {
      g = fade_gain_[kFadeFrames - n];
    } else if (d.fade_kind != kFadeNone) {
      g = fade_gain_[n];
    }
    s.left *= g;
    s.right *= g;
    finish_fade_step(index, d);
  }
  return true;
}

bool RenderCore::render_deck_block(std::size_t index, const DeckParamFrame& p, float level_gain, std::size_t frames,
                                   DeckBlock& out) noexcept {
  RenderDeck& d = decks_[index];
  const bool sounds = d.playing || d.fade_kind != kFadeNone;
  if (!sounds) {
    // Idle: silence at a standing read position, as in the last call most
    // of the time; then the block already holds it.
    if (out.idle_frames < frames || !(out.idle_position == d.read_position)) {
      std::fill_n(out.sounding.begin(), frames, false);
      std::fill_n(out.read_position.begin(), frames, d.read_position);
      std::fill_n(out.left.begin(), frames, 0.0f);
      std::fill_n(out.right.begin(), frames, 0.0f);
      out.idle_frames = frames;
      out.idle_position = d.read_position;
    }
    if (frames > 0) (*cells_.deck_meters)[index].store(0.0f, 0.0f);
    return false;
  }
  out.idle_frames = 0;
  // Frames that reach the chain are a prefix of the block: a deck stops
  // sounding within a call only for good (a finished fade-out, an empty
  // source), and whether it has audio does not change.
  std::size_t chained = 0;
  std::size_t f = 0;
  if (d.audio && (d.playing || d.fade_kind != kFadeNone)) {
    const DeckAudio& audio = *d.audio;
    const bool stems = p.stems_enabled && audio.stems;
    if (!stems) {
      // Playing the full mix: the lane gains sit at their targets. The
      // targets hold for the whole call, so once per call is enough.
      for (std::size_t lane = 0; lane < kStemLanes; ++lane) {
        d.lane_gains[lane] = p.stem_kills[lane] ? 0.0f : p.stem_gains[lane];
      }
    }
    for (; f < frames && (d.playing || d.fade_kind != kFadeNone); ++f) {
      out.sounding[f] = true;
      StereoFrame s;
      const bool played = render_deck_frame(index, d, p, stems, s);
      out.read_position[f] = d.read_position;
      if (!played) {
        ++f;
        break;
      }
      out.left[f] = s.left;
      out.right[f] = s.right;
      chained = f + 1;
    }
  } else if (!d.audio) {
    // Playing without audio: each frame is an underrun. The transport still
    // runs its fade, so a Pause or Stop ends the underruns of an empty deck
    // after the usual 240 frames.
    for (; f < frames && (d.playing || d.fade_kind != kFadeNone); ++f) {
      out.sounding[f] = true;
      out.read_position[f] = d.read_position;
      out.left[f] = 0.0f;
      out.right[f] = 0.0f;
      cells_.underruns->fetch_add(1, std::memory_order_relaxed);
      if (d.fade_remaining > 0) finish_fade_step(index, d);
    }
  }
  for (std::size_t g = chained; g < f; ++g) out.left[g] = out.right[g] = 0.0f;
  for (; f < frames; ++f) {
    out.sounding[f] = false;
    out.read_position[f] = d.read_position;
    out.left[f] = 0.0f;
    out.right[f] = 0.0f;
  }

  // Effects over the block, then the channel level and the meters.
  if (chained > 0) d.fx.process_block(out.left.data(), out.right.data(), chained);
  float level = d.level;
  float peak = d.peak;
  for (std::size_t i = 0; i < chained; ++i) {
    const float l = out.left[i] * level_gain;
    const float r = out.right[i] * level_gain;
    out.left[i] = l;
    out.right[i] = r;
    const float rms = std::sqrt((l * l + r * r) / 2.0f);
    level = std::clamp(0.95f * level + 0.05f * rms, 0.0f, 1.0f);
    const float m = std::max(std::fabs(l), std::fabs(r));
    peak = std::clamp(m > peak ? m : 0.98f * peak, 0.0f, 1.0f);
    if (!(level >= 0.0f)) level = 0.0f;  // a NaN must not stick in the meter
    if (!(peak >= 0.0f)) peak = 0.0f;
  }
  d.level = level;
  d.peak = peak;
  // Readers see the last frame's meters: the deck's own, or 0 and 0 when
  // the block ended silent.
  if (frames > 0) {
    DeckMeterCell& meter = (*cells_.deck_meters)[index];
    if (chained == frames) {
      meter.store(level, peak);
    } else {
      meter.store(0.0f, 0.0f);
    }
  }
  return chained > 0;
}

void RenderCore::render_interleaved_f32(std::span<float> out, std::uint16_t channels, bool is_cue) noexcept {
  // Every render, live or offline, comes through here: flush subnormals for
  // the whole call (effect tails decay into them and they are slow), and give
  // the caller's thread its own floating-point state back afterwards.
  const foundation::DenormalGuard denormals;
  cells_.callback_count->fetch_add(1, std::memory_order_relaxed);

  while (auto command = commands_.try_receive()) apply(*command);

  const ParamFrame p = params_.load();
  const EffectsFrame e = effects_.load();
  for (std::size_t slot = 0; slot < clip_engine::kClipSlots; ++slot) {
    const float semitones = p.clips.slots[slot].pitch_semitones;
    if (!(semitones == pad_ratio_semitones_[slot])) {
      pad_ratios_[slot] = std::pow(2.0f, semitones / 12.0f);
      pad_ratio_semitones_[slot] = semitones;
    }
    clip_slots_[slot].begin_call(p.clips.slots[slot], p.clips.bus_gain);
  }

  if (channels == 0) {
    std::fill(out.begin(), out.end(), 0.0f);
    return;
  }
  const std::size_t frames = (out.size() + channels - 1) / channels;
  if (frames > 0) apply_settings(p, e);

  std::array<float, 4> level_gain{};
  for (std::size_t i = 0; i < 4; ++i) {
    const DeckParamFrame& dp = p.decks[i];
    const std::pair<float, float> db{dp.gain_db, dp.trim_db};
    if (!(db.first == level_gain_db_[i].first && db.second == level_gain_db_[i].second)) {
      level_gain_db_product_[i] = db_to_gain(dp.gain_db) * db_to_gain(dp.trim_db);
      level_gain_db_[i] = db;
    }
    level_gain[i] = level_gain_db_product_[i] * dp.volume;
  }

  // Crossfader gains before the lone-deck rule.
  const float x = std::clamp(p.crossfader_position, -1.0f, 1.0f);
  const float b = (x + 1.0f) / 2.0f;
  const float a = 1.0f - b;
  float curve_a = std::sqrt(a);
  float curve_b = std::sqrt(b);
  if (p.crossfader_curve == kCurveLinear) {
    curve_a = a;
    curve_b = b;
  } else if (p.crossfader_curve == kCurveSharp) {
    if (x < -0.1f) {
      curve_a = 1.0f, curve_b = 0.0f;
    } else if (x > 0.1f) {
      curve_a = 0.0f, curve_b = 1.0f;
    } else {
      const float t = (x + 0.1f) / 0.2f;
      curve_a = 1.0f - t, curve_b = t;
    }
  }

  std::size_t cued = 0;
  for (const DeckParamFrame& dp : p.decks) cued += dp.cue_enabled ? 1 : 0;
  const float cue_mix = p.master_cue_mix;
  const float master_volume = p.master_volume;

  float last_left = 0.0f;
  float last_right = 0.0f;
  std::array<float, kBufferFrames> pads_left;
  std::array<float, kBufferFrames> pads_right;
  for (std::size_t start = 0; start < frames; start += kBufferFrames) {
    const std::size_t n = std::min(kBufferFrames, frames - start);
    start_due_decks(n, p);
    bool decks_sound = false;
    for (std::size_t i = 0; i < 4; ++i) {
      decks_sound |= render_deck_block(i, p.decks[i], level_gain[i], n, deck_blocks_[i]);
    }
    const DeckBlock& deck_a = deck_blocks_[0];
    const DeckBlock& deck_b = deck_blocks_[1];

    // Pads, slot by slot over the block; each frame follows the decks' read
    // positions of that frame, and the sum keeps the slot order. An idle pad
    // gives silence and stays idle for the whole block: it is skipped.
    bool pads_sound = false;
    for (std::size_t slot = 0; slot < clip_engine::kClipSlots; ++slot) {
      clip_engine::RenderClipSlot& pad = clip_slots_[slot];
      if (pad.state() == clip_engine::RenderClipSlot::State::Idle) continue;
      if (!pads_sound) {
        std::fill_n(pads_left.begin(), n, 0.0f);
        std::fill_n(pads_right.begin(), n, 0.0f);
        pads_sound = true;
      }
      const clip_engine::ClipSlotParams& pad_params = p.clips.slots[slot];
      for (std::size_t f = 0; f < n; ++f) {
        const StereoFrame v = pad.process_frame(pad_params, {deck_a.read_position[f], deck_b.read_position[f]},
                                                clip_drop_, pad_ratios_[slot], p.clips.bus_gain);
        pads_left[f] += v.left;
        pads_right[f] += v.right;
      }
    }

    // Nothing sounds and the limiter is at rest: the mix of the block is
    // silence and leaves the limiter as it was, so write it at once. (A
    // limiter still recovering must see its frames, silent or not.)
    if (!decks_sound && !pads_sound && limiter_.gain() == 1.0f && (!is_cue || std::isfinite(cue_mix))) {
      const std::size_t begin = start * channels;
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(begin),
                out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), (start + n) * channels)), 0.0f);
      last_left = 0.0f;
      last_right = 0.0f;
      continue;
    }
    if (!pads_sound) {
      std::fill_n(pads_left.begin(), n, 0.0f);
      std::fill_n(pads_right.begin(), n, 0.0f);
    }

    for (std::size_t f = 0; f < n; ++f) {
      const bool audible_a = deck_a.sounding[f] && p.decks[0].volume >= 0.01f;
      const bool audible_b = deck_b.sounding[f] && p.decks[1].volume >= 0.01f;
      float gain_a = curve_a;
      float gain_b = curve_b;
      if (audible_a && !audible_b) gain_a = 1.0f;
      if (audible_b && !audible_a) gain_b = 1.0f;

      const DeckBlock& c = deck_blocks_[2];
      const DeckBlock& d = deck_blocks_[3];
      float left = master_volume * pads_left[f] +
                   master_volume * (c.left[f] + d.left[f] + (deck_b.left[f] * gain_b + deck_a.left[f] * gain_a));
      float right = master_volume * pads_right[f] +
                    master_volume * (c.right[f] + d.right[f] + (deck_b.right[f] * gain_b + deck_a.right[f] * gain_a));
      if (!std::isfinite(left)) left = 0.0f;
      if (!std::isfinite(right)) right = 0.0f;

      limiter_.process(left, right);
      last_left = left;
      last_right = right;

      if (is_cue) {
        float cue_left = 0.0f;
        float cue_right = 0.0f;
        if (cued > 0) {
          for (std::size_t i = 0; i < 4; ++i) {
            if (!p.decks[i].cue_enabled) continue;
            cue_left += deck_blocks_[i].left[f];
            cue_right += deck_blocks_[i].right[f];
          }
          cue_left /= static_cast<float>(cued);
          cue_right /= static_cast<float>(cued);
        }
        left = cue_mix * left + (1.0f - cue_mix) * cue_left;
        right = cue_mix * right + (1.0f - cue_mix) * cue_right;
      }

      const std::size_t base = (start + f) * channels;
      const std::size_t available = std::min<std::size_t>(channels, out.size() - base);
      out[base] = left;
      if (available >= 2) out[base + 1] = right;
      for (std::size_t ch = 2; ch < available; ++ch) out[base + ch] = 0.0f;
    }
  }

  for (std::size_t i = 0; i < decks_.size(); ++i) {
    if (position_moved_[i]) publish_position(i, decks_[i].position);
    position_moved_[i] = false;
  }

  if (frames > 0 && !is_cue) {
    const float level = std::min(std::sqrt((last_left * last_left + last_right * last_right) / 2.0f), 1.0f);
    const float peak = std::min(std::max(std::fabs(last_left), std::fabs(last_right)), 1.0f);
    cells_.master_meter->store(level, peak, std::max(limiter_.gain_reduction_db(), 0.0f));
  }

  for (std::size_t slot = 0; slot < clip_engine::kClipSlots; ++slot) {
    const auto [state, progress] = clip_slots_[slot].published_state();
    (*cells_.clip_states)[slot].store(state, progress);
  }

  if (!is_cue && capture_) capture_->write(out, channels, generation_);
}

}  // namespace torvex::audio_engine
