#pragma once

// Foundation: the small pieces every module shares. Results and errors, the
// application's identity, locale-free numbers, time stamps, UTF-8 checks,
// ASCII and Unicode text rules, OS error texts, SHA-256 digests, the
// poisoning mutex, JSON for records, the log-line sink, named threads and the
// flush-to-zero guard of the audio render. Everything here may be called from
// any thread; nothing here is real-time safe except saturating_cast,
// saturating_round, seconds_to_frames and DenormalGuard.

#include "foundation/app_identity.h"
#include "foundation/ascii.h"
#include "foundation/denormals.h"
#include "foundation/error.h"
#include "foundation/file_io.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/os_error.h"
#include "foundation/poison_mutex.h"
#include "foundation/quote.h"
#include "foundation/result.h"
#include "foundation/sha256.h"
#include "foundation/thread.h"
#include "foundation/time.h"
#include "foundation/unicode.h"
#include "foundation/utf8.h"
