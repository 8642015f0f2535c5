#pragma once

// The chapter record of a recorded set, under the names the recorder uses.
// The record itself is a library record (models/recordings.h), so that the
// database stores it without knowing the recorder. The marker collector
// stamps chapters while a set runs, the stop names them and writes them into
// the set's files and the library database, and the catalogue reads them back.

#include "models/recordings.h"

namespace torvex::set_recording::chapters {

using models::Chapter;
using models::ChapterKind;
using models::frames_to_ms;
using models::to_string;

}  // namespace torvex::set_recording::chapters
