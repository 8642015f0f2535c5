#pragma once

// The real-time audio engine: four decks and sixteen sampler pads rendered
// at 48000 Hz, driven by lock-free parameter blocks and bounded command
// channels.
//
// What is here so far, and who may call what:
// - Value types (engine_types.h): EngineDeck, TempoRange, DeckAudio with its
//   shared, immutable sample buffers and optional DeckStems. Any thread.
// - RenderCommand (render_command.h) and the bounded lock-free channels that
//   carry commands to a render core and replaced audio to the drop thread
//   (channel.h). Senders: any thread, never blocking.
// - AtomicParams / AtomicEffectsParams (params.h): relaxed atomic cells that
//   any thread sets (clamped; non-finite values store the default) and the
//   render cores copy once per call into ParamFrame / EffectsFrame.
// - RenderCore (render_core.h): built on a control thread, then owned by one
//   audio thread; its render call never blocks, locks, allocates or logs
//   directly (log lines go through RenderLog, render_log.h).
// - The keylock time stretch (keylock_stretch.h): pure functions that build a
//   re-timed copy of a track at the same pitch. Any thread but an audio one.
// - offline_render (offline_render.h): a two-deck mix without a device, on the
//   caller's thread.
// - RealtimeEngine (realtime_engine.h): the process-wide live engine with its
//   output streams (output_stream.h), snapshots and statistics. Any thread;
//   never waits on an audio thread. Its file loads live in deck_load.
// - The output back ends the streams open through (output_backend.h): the
//   system's audio layer (RtAudio), and a virtual output for tests
//   (virtual_output.h) whose clock is a thread of its own or the test.
//
// Ownership: DeckAudio buffers are shared and immutable. A render core owns the
// audio it was sent; what it replaces goes to the drop thread, so audio is
// never freed on an audio thread.

#include "audio_engine/channel.h"
#include "audio_engine/keylock_stretch.h"
#include "audio_engine/offline_render.h"
#include "audio_engine/output_backend.h"
#include "audio_engine/output_stream.h"
#include "audio_engine/params.h"
#include "audio_engine/realtime_engine.h"
#include "audio_engine/render_command.h"
#include "audio_engine/render_core.h"
#include "audio_engine/render_log.h"
#include "audio_engine/virtual_output.h"
#include "engine_types/engine_types.h"
