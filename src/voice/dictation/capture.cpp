/*
 * Ties an input, a ring and the decoder into one capture at a time. A thread takes full buffers
 * from the ring, feeds them to Recognition and raises the events; end stops the source, then the
 * thread, and then finishes the utterance. The decoder outlives each capture, so every start needs
 * its finish, also when starting fails.
 */
#include <cmath>
#include <exception>

#include "dictation/dictation.h"
#include "foundation/thread.h"

namespace torvex::dictation {

namespace {

std::string input_unavailable(std::string_view why) {
  std::string text(kInputUnavailable);
  text.append(why);
  return text;
}

}  // namespace

Capture::Capture(Options options) : options_(std::move(options)) {}

Capture::~Capture() { end(); }

std::optional<std::string> Capture::begin(Events events) {
  end();
  if (!decoder_) {
    auto loaded = Decoder::load(options_.model);
    if (!loaded) return loaded.error().message();
    decoder_ = std::move(*loaded);
  }
  auto ring = std::make_shared<AudioRing>(options_.ring_capacity);
  auto input = options_.input ? options_.input(ring) : foundation::Error("no input");
  if (!input) return input_unavailable(input.error().to_string());
  const double rate = (*input)->rate();
  if (!std::isfinite(rate) || rate <= 0.0) return input_unavailable("the input reports no sample rate");
  decoder_->start();
  try {
    auto recognition = std::make_shared<Recognition>(*decoder_, rate);
    recognizer_ = foundation::start_thread("dictation", [ring, recognition, events = std::move(events)] {
      std::vector<float> buffer(kBufferFrames);
      while (ring->wait_for(kBufferFrames)) {
        ring->pop(buffer);
        Recognition::Step step = recognition->feed(buffer);
        if (events.level) events.level(step.rms);
        if (step.transcript && events.transcript) events.transcript(*step.transcript);
      }
      // A plain close also ends the loop but leaves no text, so a normal end raises no error.
      if (auto failure = ring->take_failure(); failure && events.error) events.error(*failure);
    });
  } catch (const std::exception& e) {
    // Neither ring_ nor recognizer_ is set yet, so a later end() would return early; the input and
    // the utterance are undone here.
    input->reset();
    decoder_->finish();
    return input_unavailable(e.what());
  }
  ring_ = std::move(ring);
  input_ = std::move(*input);
  return std::nullopt;
}

void Capture::end() {
  // A thread that stopped by itself after a failure is still joinable, so its capture is cleaned
  // up too.
  if (!recognizer_.joinable()) return;
  // The input first, so that no callback pushes into a ring nobody reads.
  input_.reset();
  ring_->close();
  recognizer_.join();
  ring_.reset();
  decoder_->finish();
}

}  // namespace torvex::dictation
