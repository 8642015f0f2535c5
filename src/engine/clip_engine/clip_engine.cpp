/*
 * Holds the sampler pads' settings and published states in relaxed atomics, and runs each pad's
 * playback as a state machine in the render. Loads, launches, stops and clears act at once on a
 * silent slot; on a sounding one they start a fade and leave an action that finish_fade() carries
 * out when the fade ends. process_frame_slow() steps armed, fading and end-of-clip frames, while
 * the inline path of process_frame() covers the rest. Clips leaving a slot are moved to the drop
 * sink, so that the slot itself frees no samples.
 */
#include "clip_engine/clip_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace torvex::clip_engine {
namespace {

float load_f32(const std::atomic<float>& cell) noexcept { return cell.load(std::memory_order_relaxed); }
void store_f32(std::atomic<float>& cell, float value) noexcept { cell.store(value, std::memory_order_relaxed); }
// The finite test has to come first, because std::clamp lets NaN through. Infinity gives the
// fallback and not the nearer limit: a volume of 3.0 becomes 1.0, but an infinite volume becomes
// 0.8.
float clamp_or(float value, float lo, float hi, float fallback) noexcept {
  return std::isfinite(value) ? std::clamp(value, lo, hi) : fallback;
}

constexpr ClipSlotParams kSlotDefaults{};
constexpr ClipParamsFrame kFrameDefaults{};

}  // namespace

AtomicClipParams::AtomicClipParams() noexcept {
  for (auto& slot : slots_) {
    store_f32(slot.volume, kSlotDefaults.volume);
    store_f32(slot.pitch_semitones, kSlotDefaults.pitch_semitones);
    slot.mode.store(static_cast<std::uint8_t>(kSlotDefaults.mode), std::memory_order_relaxed);
  }
  store_f32(bus_gain_, kFrameDefaults.bus_gain);
  quantize_.store(static_cast<std::uint8_t>(kFrameDefaults.quantize), std::memory_order_relaxed);
}

void AtomicClipParams::set_volume(std::size_t slot, float volume) noexcept {
  if (slot >= kClipSlots) return;
  store_f32(slots_[slot].volume, clamp_or(volume, 0.0f, 1.0f, kSlotDefaults.volume));
}

void AtomicClipParams::set_pitch_semitones(std::size_t slot, float semitones) noexcept {
  if (slot >= kClipSlots) return;
  store_f32(slots_[slot].pitch_semitones, clamp_or(semitones, -12.0f, 12.0f, kSlotDefaults.pitch_semitones));
}

void AtomicClipParams::set_mode(std::size_t slot, ClipPlayMode mode) noexcept {
  set_mode_code(slot, static_cast<std::uint8_t>(mode));
}

void AtomicClipParams::set_mode_code(std::size_t slot, std::uint8_t code) noexcept {
  if (slot >= kClipSlots) return;
  slots_[slot].mode.store(code, std::memory_order_relaxed);
}

void AtomicClipParams::set_bus_gain(float gain) noexcept {
  store_f32(bus_gain_, clamp_or(gain, 0.0f, 1.0f, kFrameDefaults.bus_gain));
}

void AtomicClipParams::set_quantize(ClipQuantize quantize) noexcept {
  set_quantize_code(static_cast<std::uint8_t>(quantize));
}

void AtomicClipParams::set_quantize_code(std::uint8_t code) noexcept {
  quantize_.store(code, std::memory_order_relaxed);
}

ClipPlayMode AtomicClipParams::mode(std::size_t slot) const noexcept {
  if (slot >= kClipSlots) return ClipPlayMode::OneShot;
  return clip_play_mode_from_code(slots_[slot].mode.load(std::memory_order_relaxed));
}

ClipQuantize AtomicClipParams::quantize() const noexcept {
  return clip_quantize_from_code(quantize_.load(std::memory_order_relaxed));
}

// Each cell is read on its own, so a setter running meanwhile can leave old and new values side by
// side in one frame.
ClipParamsFrame AtomicClipParams::load() const noexcept {
  ClipParamsFrame frame;
  for (std::size_t i = 0; i < kClipSlots; ++i) {
    frame.slots[i].volume = load_f32(slots_[i].volume);
    frame.slots[i].pitch_semitones = load_f32(slots_[i].pitch_semitones);
    frame.slots[i].mode = mode(i);
  }
  frame.bus_gain = load_f32(bus_gain_);
  frame.quantize = quantize();
  return frame;
}

void ClipStateAtomic::store(std::uint8_t state, float progress) noexcept {
  const float p = std::isfinite(progress) ? std::clamp(progress, 0.0f, 1.0f) : 0.0f;
  progress_.store(p, std::memory_order_relaxed);
  state_.store(state, std::memory_order_relaxed);
}

std::pair<std::uint8_t, float> ClipStateAtomic::load() const noexcept {
  return {state_.load(std::memory_order_relaxed), progress_.load(std::memory_order_relaxed)};
}

std::shared_ptr<ClipStates> clip_state_array() { return std::make_shared<ClipStates>(); }

// --- the render slot ---

namespace {

// For any other anchor the largest double makes the wait test p < start_frame_ fail on the first
// frame, so the launch does not wait.
double anchor_position(std::uint8_t anchor, const ClipAnchors& anchors) noexcept {
  if (anchor == 0) return anchors.deck_a;
  if (anchor == 1) return anchors.deck_b;
  return std::numeric_limits<double>::max();
}

// Where an armed launch starts watching from: the anchor's position, or 0
// for an anchor other than A or B.
double initial_anchor_position(std::uint8_t anchor, const ClipAnchors& anchors) noexcept {
  return anchor <= 1 ? anchor_position(anchor, anchors) : 0.0;
}

}  // namespace

// Leaves position_ and velocity_ alone, so the sound goes on from where it is at its own loudness
// while it fades.
void RenderClipSlot::start_fade(Pending action) noexcept {
  state_ = State::FadingOut;
  remaining_ = kClipFadeFrames;
  action_ = action;
}

void RenderClipSlot::arm(float velocity, std::uint8_t anchor, double start, const ClipAnchors& anchors) noexcept {
  state_ = State::Armed;
  velocity_ = velocity;
  gain_ = velocity_ * bus_gain_ * volume_;
  anchor_ = anchor;
  start_frame_ = start;
  last_anchor_position_ = initial_anchor_position(anchor, anchors);
}

void RenderClipSlot::play(float velocity) noexcept {
  state_ = State::Playing;
  velocity_ = velocity;
  // gain_ is refreshed here because the inline path reads it on the next frame, before another
  // begin_call() would bring in the new velocity.
  gain_ = velocity_ * bus_gain_ * volume_;
  position_ = 0.0;
}

void RenderClipSlot::take_pending(ClipDropSink& drop) noexcept {
  if (!pending_) return;
  // The old clip goes to the sink before emplace(), which would otherwise destroy it here and
  // could free its samples on the audio thread.
  if (current_) defer_drop(std::move(*current_), drop);
  current_.emplace(std::move(*pending_));
  // The moved-from clip owns nothing any more: resetting it frees nothing.
  pending_.reset();
  refresh_view();
}

// Has to run after every change of current_: process_frame() reads through data_ without checks,
// and an old pointer would outlive its clip. An empty clip leaves frames_f_ at 0, which sends
// playback to the slow path.
void RenderClipSlot::refresh_view() noexcept {
  data_ = nullptr;
  count_ = 0;
  if (current_ && current_->samples && !current_->samples->empty()) {
    data_ = current_->samples->data();
    count_ = current_->samples->size();
  }
  frames_f_ = static_cast<double>(count_);
}

void RenderClipSlot::apply_load(audio_engine::DeckAudio clip, ClipDropSink& drop) noexcept {
  switch (state_) {
    case State::Idle:
    case State::Armed:
      if (current_) defer_drop(std::move(*current_), drop);
      current_.emplace(std::move(clip));
      refresh_view();
      return;
    case State::Playing:
      if (pending_) defer_drop(std::move(*pending_), drop);
      pending_.emplace(std::move(clip));
      start_fade(Pending::Load);
      return;
    // The fade keeps its remaining length. Load replaces whatever action was waiting, even a
    // clear, but a launch that arrives after it turns the action into a relaunch, and the pending
    // clip then plays.
    case State::FadingOut:
      if (pending_) defer_drop(std::move(*pending_), drop);
      pending_.emplace(std::move(clip));
      action_ = Pending::Load;
      return;
  }
}

void RenderClipSlot::apply_launch(float velocity, bool scheduled, std::uint8_t anchor_deck, double start_frame,
                                  const ClipAnchors& anchors) noexcept {
  switch (state_) {
    case State::Playing:
      // The new velocity waits in relaunch_velocity_, since velocity_ still scales the sound that
      // is fading out.
      relaunch_velocity_ = velocity;
      relaunch_anchor_ = anchor_deck;
      relaunch_start_ = start_frame;
      start_fade(scheduled ? Pending::RelaunchArmed : Pending::Relaunch);
      return;
    case State::FadingOut:
      // A clear already under way wins over a launch, because there will be no clip left to play.
      if (action_ == Pending::Clear) return;
      relaunch_velocity_ = velocity;
      relaunch_anchor_ = anchor_deck;
      relaunch_start_ = start_frame;
      action_ = scheduled ? Pending::RelaunchArmed : Pending::Relaunch;
      return;
    case State::Idle:
    case State::Armed:
      if (!current_) {
        if (!scheduled) state_ = State::Idle;
        return;
      }
      if (scheduled) {
        arm(velocity, anchor_deck, start_frame, anchors);
      } else {
        play(velocity);
      }
      return;
  }
}

void RenderClipSlot::apply_stop() noexcept {
  switch (state_) {
    case State::Playing:
      start_fade(Pending::Stop);
      return;
    case State::FadingOut:
      // Only a relaunch needs cancelling; a load or clear already ends in silence and must still
      // be carried out.
      if (action_ == Pending::Relaunch || action_ == Pending::RelaunchArmed) action_ = Pending::Stop;
      return;
    case State::Armed:
      state_ = State::Idle;
      return;
    case State::Idle:
      return;
  }
}

void RenderClipSlot::apply_release(ClipPlayMode mode) noexcept {
  if (mode == ClipPlayMode::Hold) apply_stop();
}

void RenderClipSlot::apply_clear(ClipDropSink& drop) noexcept {
  switch (state_) {
    case State::Playing:
      start_fade(Pending::Clear);
      return;
    case State::FadingOut:
      action_ = Pending::Clear;
      return;
    case State::Idle:
    case State::Armed:
      if (current_) defer_drop(std::move(*current_), drop);
      if (pending_) defer_drop(std::move(*pending_), drop);
      current_.reset();
      pending_.reset();
      refresh_view();
      state_ = State::Idle;
      return;
  }
}

audio_engine::StereoFrame RenderClipSlot::read(double x) const noexcept {
  if (!current_ || !current_->samples) return {};
  const std::vector<audio_engine::StereoFrame>& v = *current_->samples;
  const std::size_t n = v.size();
  if (n == 0) return {};
  // With 4 frames, x = 2.25 mixes three quarters of v[2] with a quarter of v[3]; x = 3.5 is held
  // at 3, where both neighbours are v[3].
  const double last = static_cast<double>(n - 1);
  if (!(x >= 0.0)) x = 0.0;  // negative or NaN
  if (x > last) x = last;
  const std::size_t i = static_cast<std::size_t>(x);
  const float t = static_cast<float>(x - static_cast<double>(i));
  const audio_engine::StereoFrame& a = v[i];
  const audio_engine::StereoFrame& b = v[std::min(i + 1, n - 1)];
  return {a.left + (b.left - a.left) * t, a.right + (b.right - a.right) * t};
}

void RenderClipSlot::finish_fade(const ClipAnchors& anchors, ClipDropSink& drop) noexcept {
  switch (action_) {
    // A stop can replace a relaunch that followed a load, so it takes the pending clip as well and
    // the load is not lost.
    case Pending::Stop:
    case Pending::Load:
      take_pending(drop);
      state_ = State::Idle;
      return;
    case Pending::Relaunch:
      take_pending(drop);
      if (current_) {
        play(relaunch_velocity_);
      } else {
        state_ = State::Idle;
      }
      return;
    case Pending::RelaunchArmed:
      take_pending(drop);
      if (current_) {
        // Watching starts from the anchor's position at the end of the fade. If it passed the
        // start frame meanwhile, the next frame launches at once.
        arm(relaunch_velocity_, relaunch_anchor_, relaunch_start_, anchors);
      } else {
        state_ = State::Idle;
      }
      return;
    case Pending::Clear:
      if (current_) defer_drop(std::move(*current_), drop);
      if (pending_) defer_drop(std::move(*pending_), drop);
      current_.reset();
      pending_.reset();
      refresh_view();
      state_ = State::Idle;
      return;
  }
}

audio_engine::StereoFrame RenderClipSlot::process_frame_slow(const ClipSlotParams& params, const ClipAnchors& anchors,
                                                             ClipDropSink& drop, double step, float bus_gain) noexcept {
  if (state_ == State::Idle) return {};

  if (state_ == State::Armed) {
    const double p = anchor_position(anchor_, anchors);
    // With a start of 48000 and a last position of 47000, an anchor at 47001 waits, while one at
    // 48000 or back at 20000 launches.
    if (p < start_frame_ && p >= last_anchor_position_) {
      last_anchor_position_ = p;
      return {};
    }
    // The anchor reached the start frame, or jumped back behind where it
    // was (a loop wrap or a seek): start now.
    if (!current_) {
      state_ = State::Idle;
      return {};
    }
    // There is no return here: the code below renders the clip's first frame in this same output
    // frame.
    play(velocity_);
  }

  const float gain = velocity_ * bus_gain * params.volume;
  if (state_ == State::Playing) {
    if (!current_) {
      state_ = State::Idle;
      return {};
    }
    const audio_engine::StereoFrame s = read(position_);
    const double n = static_cast<double>(current_->frames());
    if (position_ + step < n) {
      position_ += step;
    } else if (params.mode == ClipPlayMode::ToggleLoop) {
      // The remainder keeps the overshoot, so the loop holds its pitch across the seam: n = 1000,
      // position 999.5 and step 1.5 give 1001, which wraps to 1.0.
      position_ = n > 0.0 ? std::fmod(position_ + step, n) : 0.0;
    } else {
      state_ = State::Idle;
    }
    return {s.left * gain, s.right * gain};
  }

  // Fading out.
  audio_engine::StereoFrame out{};
  const double n = static_cast<double>(frames());
  // A fade can run past the clip's end, in loop mode too, as nothing wraps here; it is then silent
  // but keeps counting down so that the action still follows.
  if (position_ < n) {
    const audio_engine::StereoFrame s = read(position_);
    // A quarter sine from full to almost nothing: remaining_ 240 gives 1, 120 gives about 0.707
    // and 1 gives about 0.0065.
    const float fade = static_cast<float>(
        std::sin(std::numbers::pi / 2.0 * static_cast<double>(remaining_) / static_cast<double>(kClipFadeFrames)));
    out = {s.left * fade * gain, s.right * fade * gain};
  }
  if (remaining_ > 1) {
    position_ += step;
    remaining_ -= 1;
  } else {
    // The output was computed before this call, which may swap or drop the clip; a relaunch is
    // first heard in the next frame.
    finish_fade(anchors, drop);
  }
  return out;
}

std::pair<std::uint8_t, float> RenderClipSlot::published_state() const noexcept {
  switch (state_) {
    case State::Idle:
      return {0, 0.0f};
    case State::Armed:
      return {1, 0.0f};
    case State::Playing:
    case State::FadingOut:
      break;
  }
  const std::size_t n = frames();
  if (n == 0) return {2, 0.0f};
  // position_ can pass the end during a fade, hence the clamp to 1.
  return {2, static_cast<float>(std::clamp(position_ / static_cast<double>(n), 0.0, 1.0))};
}

// --- names ---

std::optional<ClipPlayMode> parse_clip_play_mode(std::string_view text) {
  // Lower-casing by hand touches only A to Z and ignores the locale, so "Toggle_Loop" matches
  // toggle_loop.
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "one_shot") return ClipPlayMode::OneShot;
  if (lower == "toggle_loop") return ClipPlayMode::ToggleLoop;
  if (lower == "hold") return ClipPlayMode::Hold;
  return std::nullopt;
}

std::optional<ClipQuantize> parse_clip_quantize(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "off") return ClipQuantize::Off;
  if (lower == "beat") return ClipQuantize::Beat;
  if (lower == "bar") return ClipQuantize::Bar;
  if (lower == "phrase") return ClipQuantize::Phrase;
  return std::nullopt;
}

std::string_view clip_play_mode_name(ClipPlayMode mode) noexcept {
  switch (mode) {
    case ClipPlayMode::ToggleLoop:
      return "toggle_loop";
    case ClipPlayMode::Hold:
      return "hold";
    case ClipPlayMode::OneShot:
      break;
  }
  // OneShot and values outside the enum share this return, matching how clip_play_mode_from_code()
  // reads unknown codes.
  return "one_shot";
}

std::string_view clip_quantize_name(ClipQuantize quantize) noexcept {
  switch (quantize) {
    case ClipQuantize::Beat:
      return "beat";
    case ClipQuantize::Bar:
      return "bar";
    case ClipQuantize::Phrase:
      return "phrase";
    case ClipQuantize::Off:
      break;
  }
  return "off";
}

std::uint32_t clip_quantize_beats(ClipQuantize quantize) noexcept {
  switch (quantize) {
    case ClipQuantize::Beat:
      return 1;
    case ClipQuantize::Bar:
      return 4;
    case ClipQuantize::Phrase:
      return 16;
    case ClipQuantize::Off:
      break;
  }
  // Off has no grid, so a caller must test for 0 before dividing by the result.
  return 0;
}

}  // namespace torvex::clip_engine
