#pragma once

// Effects: the deck effect processors (three-band EQ with kills, multimode
// filter, flanger, phaser, beat roll, gater, stereo echo delay, reverb), their
// state records with JSON forms, the master hard clip, and the one-knob DJ
// filter mapping (torvex::dj_filter).
//
// Threads and ownership: a processor is a plain object owned by one deck's
// chain (audio_processor::EffectsState) and used only by the audio thread
// that owns that deck. Construction (which sizes every buffer) may happen on
// any thread; after that, process_sample and the setters never allocate,
// lock, block or log. Control code never touches a processor; it changes the
// parameter blocks, and the render core copies settings in at buffer
// boundaries. Every process_sample takes (channel, sample); only bit 0 of the
// channel counts (0 left, 1 right), and a stereo frame is left then right:
// oscillators advance on the right channel. Settings out of range are clamped
// where they are used. State records and the JSON functions: any thread.
//
// Each state record's member initializers are the one place its defaults are
// written: a new processor starts from them, and the engine's global effect
// block (audio_engine::AtomicEffectsParams) takes its initial values and its
// fallbacks for non-finite input from them.

#include "effects/delay.h"
#include "effects/dj_filter.h"
#include "effects/effect_type.h"
#include "effects/eq.h"
#include "effects/filter.h"
#include "effects/flanger.h"
#include "effects/gater.h"
#include "effects/limiter.h"
#include "effects/phaser.h"
#include "effects/reverb.h"
#include "effects/roll.h"
