#pragma once

// The sampler's operations on the fake export table, recording one line per
// call through a sink the test program gives ("clip_launch 3",
// "clip_name 0 Kick", "clip_volume 2 1.4", "clips_quantize bar" ...).
// A clip load records "clip_load <slot> <path>" and answers the text set
// with setClipLoadAnswer (a slot's JSON, or anything else), or fails with
// the core's FfiError when setClipLoadFailure was called last.

#include <string>

#include "support/fake_core.h"

namespace torvex::test {

using ClipCallSink = void (*)(std::string line);

void installClipRecordingOps(CoreExports& table, ClipCallSink sink);
void setClipLoadAnswer(const std::string& json);
void setClipLoadFailure(const std::string& message);
// The failure stop and release give, or none when empty.
void setClipStopFailure(const std::string& message);

}  // namespace torvex::test
