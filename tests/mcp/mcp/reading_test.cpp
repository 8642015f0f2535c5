// The reading of every tool record: one table of arguments and what comes
// of them, the record written back (keys sorted, absent values null) or the
// reader's one message.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/json.h"
#include "mcp/records.h"
#include "mcp_params/mcp_params.h"

namespace torvex {
namespace {

using nlohmann::json;
namespace mp = mcp_params;

// Reads args as record R and folds both results into one string: the record written back on
// success, the reader's message on failure. One expected string per row then covers either case. A
// success row shows more than acceptance, since defaults, absent optionals and number conversions
// appear in what is written: {} read as PrepOnlyMissingParams comes back as {"onlyMissing":true}.
// The registry's records from mcp go through the same two functions as those of mcp_params.
template <class R>
std::string outcome(const json& args) {
  auto r = mp::deserialize<R>(args);
  // There is a record to dereference only when the read succeeded, so the test of r has to come
  // first.
  return r ? foundation::dump_json(mp::to_json(*r)) : r.error().message();
}

using Reader = std::string (*)(const json&);

struct ReadCase {
  // An instantiation of outcome. Its signature does not mention the record type, so rows for
  // different records fit in one table.
  Reader read;
  // Must be well-formed JSON: json::parse throws on anything else, which ends the loop in check
  // before the later rows run. The rows test the reading of records, not of JSON text.
  const char* args;
  // Compared as text, so keys stand in sorted order and numbers in the form their field gives
  // them: 12 read into a floating field is written 12.0, while 5000 in an integer field stays
  // 5000.
  const char* expected;
};

void check(const std::vector<ReadCase>& cases) {
  // EXPECT lets the remaining rows run after a mismatch. Every failure is reported at this one
  // line, whichever test the row belongs to, so the arguments are streamed to identify it.
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(json::parse(c.args)), c.expected) << c.args;
}

// Enum words must match exactly. Case, a leading space and a shortened word are not forgiven, so
// LOW, " low" and lo are each refused with the accepted words listed. An enum may also come as an
// object with one key and a null value: {"low":null} reads as low and is written back as the plain
// word, while {"low":1} fails on the 1. A number is refused even where the words are digits, so
// the tempo range takes "8" but not 8.
TEST(ToolRecordReading, DeckEqStemMixerAndDeviceRecords) {
  // The reader checks shape and type, not sensible ranges: an EQ value of 1.7 and 5000 bins come
  // back unchanged, and -1 bins fails only because the field is unsigned. Code that uses a record
  // must not take a successful read as a range check. Absent and null are the same for an optional
  // field such as bins. They differ for quantize, which has a default instead: leaving it out
  // gives true, and null is an error.
  check({
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":"low","value":0.5})",
       R"({"band":"low","deck":"a","value":0.5})"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":"LOW","value":0.5})",
       "unknown variant `LOW`, expected one of `low`, `mid`, `high`"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":" low","value":0.5})",
       "unknown variant ` low`, expected one of `low`, `mid`, `high`"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":"lo","value":0.5})",
       "unknown variant `lo`, expected one of `low`, `mid`, `high`"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":{"low":null},"value":0.5})",
       R"({"band":"low","deck":"a","value":0.5})"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":{"low":1},"value":0.5})",
       "invalid type: integer `1`, expected unit"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":0,"value":0.5})",
       "invalid type: integer `0`, expected string or map"},
      {outcome<mp::DeckEqParams>, R"({"deck":"a","band":"mid","value":1.7})",
       R"({"band":"mid","deck":"a","value":1.7})"},
      {outcome<mp::DeckEqParams>, R"({"deck":"e","band":"mid","value":1})",
       "unknown variant `e`, expected one of `a`, `b`, `c`, `d`"},
      // `band` is visited before `deck`, whatever the text's order.
      {outcome<mp::DeckEqParams>, R"({"deck":"z","band":"x","value":1})",
       "unknown variant `x`, expected one of `low`, `mid`, `high`"},
      {outcome<mp::DeckTempoRangeParams>, R"({"deck":"a","range":8})",
       "invalid type: integer `8`, expected string or map"},
      {outcome<mp::DeckTempoRangeParams>, R"({"deck":"a","range":"8"})", R"({"deck":"a","range":"8"})"},
      {outcome<mp::DeckWaveformParams>, R"({"deck":"a","bins":null})", R"({"bins":null,"deck":"a"})"},
      {outcome<mp::DeckWaveformParams>, R"({"deck":"a"})", R"({"bins":null,"deck":"a"})"},
      {outcome<mp::DeckWaveformParams>, R"({"deck":"a","bins":5000})", R"({"bins":5000,"deck":"a"})"},
      {outcome<mp::DeckWaveformParams>, R"({"deck":"a","bins":-1})", "invalid value: integer `-1`, expected u32"},
      {outcome<mp::ScratchPatternParams>, R"({"deck":"b","pattern":"crab","bars":4})",
       R"({"bars":4,"deck":"b","pattern":"crab","quantize":true})"},
      {outcome<mp::ScratchPatternParams>, R"({"deck":"b","pattern":"crab","bars":4,"quantize":null})",
       "invalid type: null, expected a boolean"},
      {outcome<mp::ScratchPatternParams>, R"({"deck":"b","pattern":"Crab","bars":4})",
       "unknown variant `Crab`, expected one of `baby`, `transformer`, `chirp`, `crab`"},
      {outcome<mp::MixerCrossfaderCurveParams>, R"({"curve":"smooth"})", R"({"curve":"smooth"})"},
      {outcome<mp::MixerCrossfaderCurveParams>, R"({"curve":"constant-power"})",
       "unknown variant `constant-power`, expected one of `linear`, `smooth`, `sharp`"},
      {outcome<mp::SetOutputDeviceParams>, R"({"name":null,"confirm":true})", R"({"confirm":true,"name":null})"},
      {outcome<mp::SetOutputDeviceParams>, R"({"confirm":true})", R"({"confirm":true,"name":null})"},
      {outcome<mp::SetOutputDeviceParams>, R"({"confirm":true,"extra":1})", "unknown field `extra`"},
      {outcome<mp::SetOutputDeviceParams>, R"({"name":"X"})", "missing field `confirm`"},
      {outcome<mp::StemStatusParams>, R"({"deck":"a","debug":true})", "unknown field `debug`, expected `deck`"},
      {outcome<mp::StemKillParams>, R"({"x":1})", "unknown field `x`, expected one of `deck`, `stem`, `enabled`"},
      {outcome<mp::StemSetLevelParams>, R"({"deck":"a","stem":"vocal","value":1})",
       "unknown variant `vocal`, expected one of `vocals`, `drums`, `bass`, `other`"},
  });
}

// An empty object is a valid FxReverbParams with its four fields null, so a caller can name just
// the settings it means to change. A null filterType counts as absent, not as a wrong word. An
// array may stand for the object, its elements taken in declaration order: ["a","echo"] fills deck
// and effect of FxSetParams and leaves the other fifteen fields null. Text is not converted to a
// number, so "250" fails for timeMs, while the integer 50000 is accepted for cutoffHz.
TEST(ToolRecordReading, EffectRecords) {
  // The long array has 18 elements for the 17 fields of FxSetParams, and the surplus is what
  // fails. A field added to that record would take the last element, so the row would have to grow
  // with it. In the short array for FxTriggerParams the length 1 is the position at which a
  // required element was not found: deck was read from position 0, and trigger, next in order, has
  // no value to take. The 4 is the count of declared fields, not of required ones.
  check({
      {outcome<mp::FxFilterParams>, R"({"cutoffHz":50000})",
       R"({"cutoffHz":50000.0,"enabled":null,"filterType":null,"resonance":null})"},
      {outcome<mp::FxFilterParams>, R"({"filterType":"lowpass"})",
       "unknown variant `lowpass`, expected one of `lpf`, `hpf`, `bpf`"},
      {outcome<mp::FxFilterParams>, R"({"filterType":null})",
       R"({"cutoffHz":null,"enabled":null,"filterType":null,"resonance":null})"},
      {outcome<mp::FxReverbParams>, R"({})", R"({"damping":null,"enabled":null,"mix":null,"roomSize":null})"},
      {outcome<mp::FxDelayParams>, R"({"timeMs":"250"})", "invalid type: string \"250\", expected f64"},
      {outcome<mp::FxSetParams>, R"(["a","echo"])",
       R"({"beatSync":null,"beats":null,"cutoffHz":null,"damping":null,"deck":"a","depth":null,"depthMs":null,)"
       R"("dutyCycle":null,"effect":"echo","enabled":null,"feedback":null,"filterType":null,"mix":null,)"
       R"("rateHz":null,"resonance":null,"roomSize":null,"timeMs":null})"},
      {outcome<mp::FxSetParams>,
       R"(["a","echo",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,1])",
       "invalid length 18, expected fewer elements in array"},
      {outcome<mp::FxTriggerParams>, R"(["a"])", "invalid length 1, expected struct FxTriggerParams with 4 elements"},
  });
}

// Records with a confirm field demand that it be present and a boolean, but take either value:
// CrateDeleteParams reads {"crateId":5,"confirm":false} without complaint. Acting on a false is
// therefore up to the code that receives the record. These records also refuse the array form that
// the others accept, so [5,true] fails although both elements have the right type. Their message
// for an unknown key names the key alone and lists no alternatives.
TEST(ToolRecordReading, LibraryPlaylistCrateTagAndColourRecords) {
  // Where several things are wrong, the order of complaints is fixed. A bad value in a known field
  // comes first, so {"crateId":1.5,"force":1} reports the 1.5. A missing field comes next, and an
  // unknown key is named last: with x present and trackId absent, trackId is reported. Presence
  // also matters for rules: CrateQueryParams needs the key but accepts null, while
  // CrateCreateParams treats an absent one as null. A color of 0 stays 0, distinct from null, and
  // blank tags and empty id lists pass unchanged.
  check({
      {outcome<mp::LibraryAllParams>, R"({})", R"({"limit":null,"offset":null})"},
      {outcome<mp::LibraryAllParams>, R"({"limit":5000})", R"({"limit":5000,"offset":null})"},
      {outcome<mp::LibraryAllParams>, R"({"limit":0})", R"({"limit":0,"offset":null})"},
      {outcome<mp::LibraryAllParams>, R"({"limit":-1})", "invalid value: integer `-1`, expected u32"},
      {outcome<mp::LibraryAllParams>, R"({"limit":2.5})", "invalid type: floating point `2.5`, expected u32"},
      {outcome<mp::CrateTracksParams>, R"({"crateId":4})", R"({"crateId":4,"recursive":null})"},
      {outcome<mp::CrateTracksParams>, R"({"crateId":4,"recursive":null})", R"({"crateId":4,"recursive":null})"},
      {outcome<mp::CrateQueryParams>, R"({"rules":null})", R"({"limit":null,"rules":null})"},
      {outcome<mp::CrateQueryParams>, R"({"rules":{"type":"group","rules":[]}})",
       R"({"limit":null,"rules":{"rules":[],"type":"group"}})"},
      {outcome<mp::CrateQueryParams>, R"({})", "missing field `rules`"},
      {outcome<mp::CrateCreateParams>, R"({"name":"Techno","rules":null,"confirm":true})",
       R"({"color":null,"confirm":true,"name":"Techno","parentCrateId":null,"rules":null})"},
      {outcome<mp::CrateCreateParams>, R"({"name":"Techno","rules":null})", "missing field `confirm`"},
      {outcome<mp::CrateCreateParams>, R"({"name":"Techno","confirm":false})",
       R"({"color":null,"confirm":false,"name":"Techno","parentCrateId":null,"rules":null})"},
      {outcome<mp::CrateEditTracksParams>, R"({"crateId":7,"action":"Add","trackIds":[1],"confirm":true})",
       "unknown variant `Add`, expected `add` or `remove`"},
      {outcome<mp::CrateEditTracksParams>, R"({"crateId":7,"action":{"add":null},"trackIds":[1],"confirm":true})",
       R"({"action":"add","confirm":true,"crateId":7,"trackIds":[1]})"},
      {outcome<mp::CrateUpdateParams>, R"({"crateId":7,"moveToRoot":false,"confirm":true})",
       R"({"color":null,"confirm":true,"crateId":7,"moveToRoot":false,"name":null,"parentCrateId":null,"rules":null})"},
      {outcome<mp::CrateDeleteParams>, R"({"crateId":5})", "missing field `confirm`"},
      {outcome<mp::CrateDeleteParams>, R"({"confirm":true})", "missing field `crateId`"},
      {outcome<mp::CrateDeleteParams>, R"({"crateId":5,"confirm":false})", R"({"confirm":false,"crateId":5})"},
      {outcome<mp::CrateDeleteParams>, R"({"crateId":5,"confirm":null})", "invalid type: null, expected a boolean"},
      {outcome<mp::CrateDeleteParams>, R"({"crateId":5,"confirm":true,"force":1})", "unknown field `force`"},
      {outcome<mp::CrateDeleteParams>, R"({"crateId":1.5,"force":1})",
       "invalid type: floating point `1.5`, expected i64"},
      {outcome<mp::CrateDeleteParams>, R"([5,true])", "invalid type: sequence, expected struct CrateDeleteParams"},
      {outcome<mp::TrackColorParams>, R"({"trackId":12,"color":0,"confirm":true})",
       R"({"color":0,"confirm":true,"trackId":12})"},
      {outcome<mp::TrackColorParams>, R"({"trackId":12,"confirm":true})",
       R"({"color":null,"confirm":true,"trackId":12})"},
      {outcome<mp::PlaylistTrackIdsParams>, R"({"playlistId":3,"trackIds":[],"confirm":true})",
       R"({"confirm":true,"playlistId":3,"trackIds":[]})"},
      {outcome<mp::PlaylistTrackIdsParams>, R"({"playlistId":3,"trackIds":[5],"confirm":true,"position":0})",
       "unknown field `position`"},
      {outcome<mp::PlaylistTrackIdsParams>, R"({"playlistId":3,"trackIds":[5,"6"],"confirm":true})",
       "invalid type: string \"6\", expected i64"},
      {outcome<mp::PlaylistReorderParams>, R"({"playlistId":3,"orderedTrackIds":5,"confirm":true})",
       "invalid type: integer `5`, expected a sequence"},
      {outcome<mp::TrackTagParams>, R"({"trackId":1,"action":"add","tags":["Deep"," "],"confirm":true})",
       R"({"action":"add","confirm":true,"tags":["Deep"," "],"trackId":1})"},
      {outcome<mp::TrackTagParams>, R"({"trackId":1,"action":"add","tags":[" ",""]})", "missing field `confirm`"},
      {outcome<mp::TrackTagParams>, R"({"trackId":1,"action":"add","tags":[],"confirm":true,"x":1})",
       "unknown field `x`"},
      {outcome<mp::TrackTagParams>, R"({"action":"add","tags":[],"x":1})", "missing field `trackId`"},
      {outcome<mp::TrackTagParams>, R"({"trackId":1,"action":"add","tags":[2],"confirm":true})",
       "invalid type: integer `2`, expected a string"},
      {outcome<mp::TrackTagParams>, R"([1,"add",[],true])", "invalid type: sequence, expected struct TrackTagParams"},
  });
}

// Both onlyMissing and deleteFiles are booleans with a default, not optionals. Left out, they
// become true and false respectively; given as null, they are refused. The array form follows the
// same rule: [] is accepted because PrepOnlyMissingParams has no required field, and gives the
// default, while [null] supplies a value and fails on it. Turning either field into an optional
// would let null through and change these rows.
TEST(ToolRecordReading, PreparationRecordingAndSettingsRecords) {
  // The wording separates two kinds of failure. A jobId of -3 is an integer, the right type, but
  // does not fit an unsigned field, so it is an invalid value; null for a boolean is an invalid
  // type. PrepDuplicateDismissParams has no confirm, so sending one is an unknown key, and the
  // message goes on to list groupId. Nothing is trimmed or refused for being empty: a key of three
  // spaces and an empty folder list come back as they were sent.
  check({
      {outcome<mp::PrepOnlyMissingParams>, R"({})", R"({"onlyMissing":true})"},
      {outcome<mp::PrepOnlyMissingParams>, R"({"onlyMissing":false})", R"({"onlyMissing":false})"},
      {outcome<mp::PrepOnlyMissingParams>, R"({"onlyMissing":null})", "invalid type: null, expected a boolean"},
      {outcome<mp::PrepOnlyMissingParams>, R"([])", R"({"onlyMissing":true})"},
      {outcome<mp::PrepOnlyMissingParams>, R"([null])", "invalid type: null, expected a boolean"},
      {outcome<mp::PrepJobIdParams>, R"({"jobId":3})", R"({"jobId":3})"},
      {outcome<mp::PrepJobIdParams>, R"({"jobId":-3})", "invalid value: integer `-3`, expected u64"},
      {outcome<mp::PrepDuplicateResolveParams>, R"({"groupId":9,"keepTrackId":40,"confirm":true})",
       R"({"confirm":true,"deleteFiles":false,"groupId":9,"keepTrackId":40})"},
      {outcome<mp::PrepDuplicateResolveParams>, R"({"groupId":9,"keepTrackId":40,"deleteFiles":null,"confirm":true})",
       "invalid type: null, expected a boolean"},
      {outcome<mp::PrepDuplicateDismissParams>, R"({"groupId":9})", R"({"groupId":9})"},
      {outcome<mp::PrepDuplicateDismissParams>, R"({"groupId":9,"confirm":true})",
       "unknown field `confirm`, expected `groupId`"},
      {outcome<mp::PrepImportStartParams>, R"({"folders":[]})", R"({"folders":[]})"},
      {outcome<mp::PrepSetAcoustidKeyParams>, R"({"key":"   ","confirm":true})", R"({"confirm":true,"key":"   "})"},
      {outcome<mp::RecordStartParams>, R"({})", R"({"format":null,"title":null})"},
      {outcome<mp::RecordStartParams>, R"({"format":"flac"})", R"({"format":"flac","title":null})"},
      {outcome<mp::RecordStopParams>, R"({})", R"({"title":null})"},
      {outcome<mp::SettingsGetParams>, R"({"key":"recording.format"})", R"({"key":"recording.format"})"},
      {outcome<mp::SettingsGetParams>, R"({})", "missing field `key`"},
  });
}

// In MidiLearnParams only mode is required, and the reader does not check which fields a mode
// needs: assign alone is accepted with action and control null, so that check belongs to whoever
// handles the record. Its deck is not the enum used by the deck records either. The letter e
// passes here, while DeckEqParams refuses it. An object for action and an array for control are
// carried through unchanged, and a waitMs of 5001 is not capped.
TEST(ToolRecordReading, MidiAnnouncementVoiceAndAutopilotRecords) {
  // For AutopilotStartParams an empty object, an empty array and a null energyArc all give the
  // record with four nulls. A word that is present must still match, and Warm-Up is not folded
  // into warmup. Being optional does not soften the type check: VoiceStatusParams may omit jobId,
  // but -1 is an error rather than a null. The text of AnnounceParams may be all blanks, and a
  // gain of 1 is written 1.0 because the field is floating.
  check({
      {outcome<mp::MidiLearnParams>, R"({"mode":"assign"})",
       R"({"action":null,"control":null,"deck":null,"device":null,"label":null,"mode":"assign","valueMapping":null,)"
       R"("waitMs":null})"},
      {outcome<mp::MidiLearnParams>, R"({"mode":"next","waitMs":5001})",
       R"({"action":null,"control":null,"deck":null,"device":null,"label":null,"mode":"next","valueMapping":null,)"
       R"("waitMs":5001})"},
      {outcome<mp::MidiLearnParams>, R"({"mode":"Start"})",
       "unknown variant `Start`, expected one of `start`, `next`, `assign`, `stop`, `status`"},
      {outcome<mp::MidiLearnParams>, R"({"mode":"status","deck":"e"})",
       R"({"action":null,"control":null,"deck":"e","device":null,"label":null,"mode":"status","valueMapping":null,)"
       R"("waitMs":null})"},
      {outcome<mp::MidiLearnParams>, R"({"mode":"assign","action":{"type":"PlayPause"},"control":[1,2]})",
       R"({"action":{"type":"PlayPause"},"control":[1,2],"deck":null,"device":null,"label":null,"mode":"assign",)"
       R"("valueMapping":null,"waitMs":null})"},
      {outcome<mp::MidiLearnParams>, R"(["start"])",
       R"({"action":null,"control":null,"deck":null,"device":null,"label":null,"mode":"start","valueMapping":null,)"
       R"("waitMs":null})"},
      {outcome<mp::MidiLoadMapParams>, R"({"map":"  "})", R"({"device":null,"map":"  "})"},
      {outcome<mp::AnnounceParams>, R"({"text":"   "})", R"({"duck":null,"gain":null,"text":"   ","voice":null})"},
      {outcome<mp::AnnounceParams>, R"({"text":"x","gain":1})", R"({"duck":null,"gain":1.0,"text":"x","voice":null})"},
      {outcome<mp::AutopilotStartParams>, R"({})",
       R"({"announce":null,"announceStyle":null,"energyArc":null,"queueTrackIds":null})"},
      {outcome<mp::AutopilotStartParams>, R"({"energyArc":"Warm-Up"})",
       "unknown variant `Warm-Up`, expected one of `warmup`, `peak`, `cruise`"},
      {outcome<mp::AutopilotStartParams>, R"({"energyArc":"warmup","announceStyle":"every_3rd","queueTrackIds":[4,9]})",
       R"({"announce":null,"announceStyle":"every_3rd","energyArc":"warmup","queueTrackIds":[4,9]})"},
      {outcome<mp::AutopilotStartParams>, R"({"energyArc":null})",
       R"({"announce":null,"announceStyle":null,"energyArc":null,"queueTrackIds":null})"},
      {outcome<mp::AutopilotStartParams>, R"([])",
       R"({"announce":null,"announceStyle":null,"energyArc":null,"queueTrackIds":null})"},
      {outcome<mp::VoiceStatusParams>, R"({})", R"({"jobId":null})"},
      {outcome<mp::VoiceStatusParams>, R"({"jobId":-1})", "invalid value: integer `-1`, expected u64"},
  });
}

// Records without confirm report the first fault they meet, and they meet the keys in sorted
// order, since the parsed object is sorted. So {"deck":"x","zzz":1} complains of the deck,
// {"aaa":1,"deck":"x"} of the unknown key, and a bad deck hides a bad positionSeconds even when
// the text puts it second. Key names are case-sensitive, so Deck is unknown. The object form of an
// enum needs exactly one key; none and two give the same message.
TEST(ToolRecordReading, RegistryRecords) {
  // A slot is an unsigned 8-bit number, at most 255: 256, 300 and -1 are invalid values, and 3.0
  // is an invalid type although it is whole. Likewise 4294967296 is one more than 32 bits can
  // hold. In the array form elements are read before any surplus is counted, so ["a","x",2]
  // reports the x and ["a",1,2] the length. An array may stop early if only defaults or optionals
  // remain: ["a","/m/x.wav"] leaves autoplay true, and [3] is enough for ClipsSetParams.
  check({
      {outcome<mcp::DeckParams>, R"({})", "missing field `deck`"},
      {outcome<mcp::DeckParams>, R"([])", "invalid length 0, expected struct DeckParams with 1 element"},
      {outcome<mcp::DeckParams>, R"({"Deck":"a"})", "unknown field `Deck`, expected `deck`"},
      {outcome<mcp::DeckParams>, R"({"deck":"A"})", "unknown variant `A`, expected one of `a`, `b`, `c`, `d`"},
      {outcome<mcp::DeckParams>, R"({"deck":{"b":null}})", R"({"deck":"b"})"},
      {outcome<mcp::DeckParams>, R"({"deck":{"b":null,"c":null}})",
       "invalid value: map, expected map with a single key"},
      {outcome<mcp::DeckParams>, R"({"deck":{}})", "invalid value: map, expected map with a single key"},
      {outcome<mcp::DeckParams>, R"({"deck":1})", "invalid type: integer `1`, expected string or map"},
      {outcome<mcp::DeckParams>, R"({"deck":"x","zzz":1})", "unknown variant `x`, expected one of `a`, `b`, `c`, `d`"},
      {outcome<mcp::DeckParams>, R"({"aaa":1,"deck":"x"})", "unknown field `aaa`, expected `deck`"},
      {outcome<mcp::DeckParams>, R"("a")", "invalid type: string \"a\", expected struct DeckParams"},
      {outcome<mcp::DeckParams>, R"(null)", "invalid type: null, expected struct DeckParams"},
      {outcome<mcp::DeckSeekParams>, R"({"deck":"c","positionSeconds":12})", R"({"deck":"c","positionSeconds":12.0})"},
      {outcome<mcp::DeckSeekParams>, R"({"deck":"a","zz":1})",
       "unknown field `zz`, expected `deck` or `positionSeconds`"},
      {outcome<mcp::DeckSeekParams>, R"({"positionSeconds":"x","deck":"z"})",
       "unknown variant `z`, expected one of `a`, `b`, `c`, `d`"},
      {outcome<mcp::DeckSeekParams>, R"({"deck":"a","positionSeconds":true})",
       "invalid type: boolean `true`, expected f64"},
      {outcome<mcp::DeckSeekParams>, R"(["a",12.5])", R"({"deck":"a","positionSeconds":12.5})"},
      {outcome<mcp::DeckSeekParams>, R"(["a"])", "invalid length 1, expected struct DeckSeekParams with 2 elements"},
      {outcome<mcp::DeckSeekParams>, R"(["a",1,2])", "invalid length 3, expected fewer elements in array"},
      {outcome<mcp::DeckSeekParams>, R"(["a","x",2])", "invalid type: string \"x\", expected f64"},
      {outcome<mcp::DeckPathParams>, R"({"deck":"a","path":"/m/x.wav"})",
       R"({"autoplay":true,"deck":"a","path":"/m/x.wav"})"},
      {outcome<mcp::DeckPathParams>, R"({"deck":"a","path":"/m/x.wav","autoplay":false})",
       R"({"autoplay":false,"deck":"a","path":"/m/x.wav"})"},
      {outcome<mcp::DeckPathParams>, R"({"deck":"a","path":"x","autoplay":null})",
       "invalid type: null, expected a boolean"},
      {outcome<mcp::DeckPathParams>, R"(["a","/m/x.wav"])", R"({"autoplay":true,"deck":"a","path":"/m/x.wav"})"},
      {outcome<mcp::DeckLoopParams>, R"({"deck":"a","beats":"4","enabled":true})",
       R"({"beats":"4","deck":"a","enabled":true})"},
      {outcome<mcp::DeckLoopParams>, R"({"deck":"a","beats":4,"enabled":true})",
       "invalid type: integer `4`, expected string or map"},
      {outcome<mcp::DeckLoopParams>, R"({"deck":"a","beats":"3","enabled":true})",
       "unknown variant `3`, expected one of `1`, `2`, `4`, `8`, `16`, `32`"},
      {outcome<mcp::DeckLoopParams>, R"({"deck":"a","enabled":true})", R"({"beats":null,"deck":"a","enabled":true})"},
      // The optional `beats` is skipped: the missing one is `enabled`, at 2.
      {outcome<mcp::DeckLoopParams>, R"(["a"])", "invalid length 2, expected struct DeckLoopParams with 3 elements"},
      {outcome<mcp::DeckLoopParams>, R"(["a",null,true])", R"({"beats":null,"deck":"a","enabled":true})"},
      {outcome<mcp::DeckHotCueParams>, R"({"deck":"a","slot":300,"action":"set"})",
       "invalid value: integer `300`, expected u8"},
      {outcome<mcp::DeckHotCueParams>, R"({"deck":"a","slot":-1,"action":"set"})",
       "invalid value: integer `-1`, expected u8"},
      {outcome<mcp::DeckHotCueParams>, R"({"deck":"a","slot":2.5,"action":"set"})",
       "invalid type: floating point `2.5`, expected u8"},
      {outcome<mcp::DeckHotCueParams>, R"({"deck":"a","slot":2,"action":"Jump"})",
       "unknown variant `Jump`, expected one of `set`, `jump`, `clear`"},
      {outcome<mcp::ClipSlotOnlyParams>, R"({"slot":16})", R"({"slot":16})"},
      {outcome<mcp::ClipSlotOnlyParams>, R"({"slot":256})", "invalid value: integer `256`, expected u8"},
      {outcome<mcp::ClipSlotOnlyParams>, R"({"slot":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {outcome<mcp::ClipLoadParams>, R"({"slot":16,"path":"/s.wav"})", R"({"path":"/s.wav","slot":16})"},
      {outcome<mcp::ClipLoadParams>, R"({"slot":-1,"path":"/s.wav"})", "invalid value: integer `-1`, expected u8"},
      {outcome<mcp::ClipsSetParams>, R"({"slot":3})",
       R"({"colorIndex":null,"mode":null,"name":null,"pitchSemitones":null,"slot":3,"volume":null})"},
      {outcome<mcp::ClipsSetParams>, R"({"slot":3,"name":null})",
       R"({"colorIndex":null,"mode":null,"name":null,"pitchSemitones":null,"slot":3,"volume":null})"},
      {outcome<mcp::ClipsSetParams>, R"([3])",
       R"({"colorIndex":null,"mode":null,"name":null,"pitchSemitones":null,"slot":3,"volume":null})"},
      {outcome<mcp::ClipsSetParams>, R"([])", "invalid length 0, expected struct ClipsSetParams with 6 elements"},
      {outcome<mcp::ClipsSetParams>, R"([3,null,null,"hold",null,null,null])",
       "invalid length 7, expected fewer elements in array"},
      {outcome<mcp::ClipsQuantizeParams>, R"({"mode":"phrase"})", R"({"mode":"phrase"})"},
      {outcome<mcp::ReadOptions>, R"({})", R"({"includeDebug":false})"},
      {outcome<mcp::ReadOptions>, R"([])", R"({"includeDebug":false})"},
      {outcome<mcp::ReadOptions>, R"({"verbose":true})", "unknown field `verbose`, expected `includeDebug`"},
      {outcome<mcp::ReadOptions>, R"({"includeDebug":null})", "invalid type: null, expected a boolean"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"id":7})", "missing field `confirm`"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"id":7,"confirm":false})", R"({"confirm":false,"id":7})"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"id":7,"confirm":true,"force":true})", "unknown field `force`"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"confirm":true})", "missing field `id`"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"id":7,"confirm":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {outcome<mcp::PlaylistDeleteParams>, R"({"id":7,"confirm":1})", "invalid type: integer `1`, expected a boolean"},
      {outcome<mcp::PlaylistDeleteParams>, R"([7,true])",
       "invalid type: sequence, expected struct PlaylistDeleteParams"},
      {outcome<mcp::RecordingStopParams>, R"({"confirm":true})", R"({"confirm":true})"},
      {outcome<mcp::RecordingStopParams>, R"({})", "missing field `confirm`"},
      {outcome<mcp::RecordingStartParams>, R"({"outputPath":"/r.wav","sampleRate":4294967296,"confirm":true})",
       "invalid value: integer `4294967296`, expected u32"},
      {outcome<mcp::RecordingStartParams>, R"({"outputPath":"/r.wav","confirm":true})",
       R"({"confirm":true,"outputPath":"/r.wav","sampleRate":null})"},
      {outcome<mcp::SettingsSetParams>, R"({"key":"k","value":5,"confirm":true})",
       "invalid type: integer `5`, expected a string"},
      {outcome<mcp::PlaylistCreateParams>, R"({"name":"Set","confirm":true})",
       R"({"confirm":true,"description":null,"name":"Set"})"},
      {outcome<mcp::PlaylistRenameParams>, R"({"id":1,"name":"B","confirm":true,"Name":"C"})", "unknown field `Name`"},
  });
}

// The declaration order of every record, as the undeclared-key message of a
// plain record lists it and as the first required key a manage record
// misses in an empty object.
TEST(ToolRecordReading, DeclaredKeysInDeclarationOrder) {
  // Feeds a record one key it does not declare and cuts the list of declared keys out of the
  // message. If the message starts differently it is returned whole, so the failed comparison
  // shows what the reader really said.
  auto unknown = [](Reader read) {
    const std::string m = read(json{{"zz", 1}});
    const std::string head = "unknown field `zz`, expected ";
    // Matching at position 0 only makes this a prefix test. For StemStatusParams just the quoted
    // word deck is left after the cut.
    return m.rfind(head, 0) == 0 ? m.substr(head.size()) : m;
  };
  // Records without confirm. The order matters beyond the message, because the array form fills
  // fields in it: ["a",12.5] suits DeckSeekParams only while deck is declared before
  // positionSeconds. Swapping two fields would break such callers, and it fails here.
  struct Plain {
    Reader read;
    const char* keys;
  };
  // The phrasing depends on the number of keys: one stands alone, two are joined by or, and three
  // or more follow the words one of. Adding a field to a record can therefore change the start of
  // its text as well as the end.
  const std::vector<Plain> plain = {
      {outcome<mp::AnnounceParams>, "one of `text`, `voice`, `duck`, `gain`"},
      {outcome<mp::AutopilotStartParams>, "one of `energyArc`, `announce`, `announceStyle`, `queueTrackIds`"},
      {outcome<mp::CamelotForKeyParams>, "`key`"},
      {outcome<mp::ClipsBusGainParams>, "`gain`"},
      {outcome<mp::CrateQueryParams>, "`rules` or `limit`"},
      {outcome<mp::CrateTracksParams>, "`crateId` or `recursive`"},
      {outcome<mp::DeckEqKillParams>, "one of `deck`, `band`, `enabled`"},
      {outcome<mp::DeckEqParams>, "one of `deck`, `band`, `value`"},
      {outcome<mp::DeckTempoRangeParams>, "`deck` or `range`"},
      {outcome<mp::DeckWaveformParams>, "`deck` or `bins`"},
      {outcome<mp::FxDelayParams>, "one of `enabled`, `timeMs`, `feedback`, `mix`"},
      {outcome<mp::FxFilterParams>, "one of `enabled`, `filterType`, `cutoffHz`, `resonance`"},
      {outcome<mp::FxReverbParams>, "one of `enabled`, `mix`, `roomSize`, `damping`"},
      {outcome<mp::FxSetParams>,
       "one of `deck`, `effect`, `enabled`, `beatSync`, `beats`, `timeMs`, `feedback`, `mix`, `filterType`, "
       "`cutoffHz`, `resonance`, `rateHz`, `depthMs`, `depth`, `roomSize`, `damping`, `dutyCycle`"},
      {outcome<mp::FxTriggerParams>, "one of `deck`, `trigger`, `beats`, `enabled`"},
      {outcome<mp::LibraryAllParams>, "`limit` or `offset`"},
      {outcome<mp::MidiLearnParams>,
       "one of `mode`, `device`, `waitMs`, `action`, `deck`, `valueMapping`, `control`, `label`"},
      {outcome<mp::MidiLoadMapParams>, "`map` or `device`"},
      {outcome<mp::MixerCrossfaderCurveParams>, "`curve`"},
      {outcome<mp::MixerCueMixParams>, "`mix`"},
      {outcome<mp::PlaylistIdOnlyParams>, "`playlistId`"},
      {outcome<mp::PrepDuplicateDismissParams>, "`groupId`"},
      {outcome<mp::PrepImportStartParams>, "`folders`"},
      {outcome<mp::PrepJobIdParams>, "`jobId`"},
      {outcome<mp::PrepOnlyMissingParams>, "`onlyMissing`"},
      {outcome<mp::RecordStartParams>, "`format` or `title`"},
      {outcome<mp::RecordStopParams>, "`title`"},
      {outcome<mp::ScratchPatternParams>, "one of `deck`, `pattern`, `bars`, `quantize`"},
      {outcome<mp::SettingsGetParams>, "`key`"},
      {outcome<mp::StemKillParams>, "one of `deck`, `stem`, `enabled`"},
      {outcome<mp::StemSetLevelParams>, "one of `deck`, `stem`, `value`"},
      {outcome<mp::StemStatusParams>, "`deck`"},
      {outcome<mp::TrackByPathParams>, "`path`"},
      {outcome<mp::VoiceStatusParams>, "`jobId`"},
      {outcome<mcp::AnalysisTrackParams>, "`trackId`"},
      {outcome<mcp::ClipLoadParams>, "`slot` or `path`"},
      {outcome<mcp::ClipSlotOnlyParams>, "`slot`"},
      {outcome<mcp::ClipsQuantizeParams>, "`mode`"},
      {outcome<mcp::ClipsSetParams>, "one of `slot`, `volume`, `pitchSemitones`, `mode`, `name`, `colorIndex`"},
      {outcome<mcp::DeckEnabledParams>, "`deck` or `enabled`"},
      {outcome<mcp::DeckHotCueParams>, "one of `deck`, `slot`, `action`"},
      {outcome<mcp::DeckLoopParams>, "one of `deck`, `beats`, `enabled`"},
      {outcome<mcp::DeckParams>, "`deck`"},
      {outcome<mcp::DeckPathParams>, "one of `deck`, `path`, `autoplay`"},
      {outcome<mcp::DeckRateParams>, "`deck` or `rate`"},
      {outcome<mcp::DeckSeekParams>, "`deck` or `positionSeconds`"},
      {outcome<mcp::LibrarySearchParams>, "`query`"},
      {outcome<mcp::MixerCrossfaderParams>, "`position`"},
      {outcome<mcp::MixerDeckCueParams>, "`deck` or `enabled`"},
      {outcome<mcp::MixerDeckGainParams>, "`deck` or `gainDb`"},
      {outcome<mcp::MixerDeckTrimParams>, "`deck` or `trimDb`"},
      {outcome<mcp::MixerDeckVolumeParams>, "`deck` or `volume`"},
      {outcome<mcp::MixerMasterVolumeParams>, "`volume`"},
      {outcome<mcp::ReadOptions>, "`includeDebug`"},
  };
  // Catches a row lost from the table. A new record of this kind needs a row above and a higher
  // count here.
  EXPECT_EQ(plain.size(), 54u);
  for (const Plain& p : plain) EXPECT_EQ(unknown(p.read), p.keys);

  // Records with a required confirm. Their message for an unknown key lists nothing, so the
  // declaration order cannot be read from it. The table settles for the first required key found
  // missing.
  struct Manage {
    Reader read;
    // Optional keys are passed over: SetOutputDeviceParams may lack its name, so confirm is the
    // first one missed.
    const char* first_missing;
  };
  const std::vector<Manage> manage = {
      {outcome<mp::CrateCreateParams>, "name"},
      {outcome<mp::CrateDeleteParams>, "crateId"},
      {outcome<mp::CrateEditTracksParams>, "crateId"},
      {outcome<mp::CrateUpdateParams>, "crateId"},
      {outcome<mp::PlaylistReorderParams>, "playlistId"},
      {outcome<mp::PlaylistTrackIdsParams>, "playlistId"},
      {outcome<mp::PrepDuplicateResolveParams>, "groupId"},
      {outcome<mp::PrepSetAcoustidKeyParams>, "key"},
      {outcome<mp::SetOutputDeviceParams>, "confirm"},
      {outcome<mp::TrackColorParams>, "trackId"},
      {outcome<mp::TrackTagParams>, "trackId"},
      {outcome<mcp::PlaylistCreateParams>, "name"},
      {outcome<mcp::PlaylistDeleteParams>, "id"},
      {outcome<mcp::PlaylistRenameParams>, "id"},
      {outcome<mcp::RecordingStartParams>, "outputPath"},
      {outcome<mcp::RecordingStopParams>, "confirm"},
      {outcome<mcp::SettingsSetParams>, "key"},
  };
  EXPECT_EQ(manage.size(), 17u);
  for (const Manage& m : manage) {
    // An empty object has no value that could fail, so the first required key is what gets
    // reported. CrateCreateParams needs both name and confirm and must report name, as confirm is
    // looked at after the record's own fields.
    EXPECT_EQ(m.read(json::object()), "missing field `" + std::string(m.first_missing) + "`");
    // The line above has pinned which key is named, so the prefix is enough here. An unknown key
    // must not displace the complaint about a missing one.
    EXPECT_EQ(m.read(json{{"zz", 1}}).rfind("missing field `", 0), 0u) << "own keys and confirm come first";
    // The shape is refused before any field is looked for. The same empty array is a valid
    // ReadOptions, which has no confirm and no required field.
    EXPECT_EQ(m.read(json::array()).rfind("invalid type: sequence, expected struct ", 0), 0u);
  }
}

// Loop lengths arrive as words, and count turns the word into a number of beats. The six pairs are
// the words that the refusal of "3" lists above, so a new length needs a pair here as well.
TEST(ToolRecordReading, LoopLengthsCountBeats) {
  // Each length is a small whole number, which a double holds exactly, so plain equality needs no
  // tolerance.
  const std::vector<std::pair<const char*, double>> lengths = {{"1", 1.0}, {"2", 2.0},   {"4", 4.0},
                                                               {"8", 8.0}, {"16", 16.0}, {"32", 32.0}};
  for (const auto& [text, beats] : lengths) {
    // The typed record itself is needed here, so the read does not go through outcome, which gives
    // back only text. The length is passed as a string, as the integer 4 would be refused.
    const auto loop = mcp::deserialize<mcp::DeckLoopParams>(json{{"deck", "a"}, {"beats", text}, {"enabled", true}});
    ASSERT_TRUE(loop) << text;
    // There are two layers to open: the read may have failed, and beats is optional inside a
    // record that was read. Both are asserted before the value is dereferenced below.
    ASSERT_TRUE(loop->beats);
    EXPECT_EQ(mcp::count(*loop->beats), beats);
  }
}

}  // namespace
}  // namespace torvex
