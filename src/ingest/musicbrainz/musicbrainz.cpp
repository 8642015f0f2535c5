/*
 * Parses the service's JSON text into typed records, with both readers passing the strict reader's
 * result or error straight on.
 */
#include "musicbrainz/musicbrainz.h"

#include "strict_json/record_reader.h"

namespace torvex::musicbrainz {

foundation::Result<Recording> read_recording(std::string_view text) {
  return strict_json::read_record_text<Recording>(text);
}

foundation::Result<RecordingResponse> read_recording_response(std::string_view text) {
  return strict_json::read_record_text<RecordingResponse>(text);
}

}  // namespace torvex::musicbrainz
