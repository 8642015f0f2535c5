// Reading the front end's records from the core's JSON: presence rules,
// number and type checks, lenient members of the session and sampler
// snapshots, and the wake-word status read key by key.

#include "engine/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::facade {
namespace {

// A complete deck record with every optional filled in. It is used both on its own and as a member
// of a session, so it carries its own braces.
constexpr const char* kDeckA =
    R"({"deck":"a","track_path":"/m/x.wav","position_frames":1200.0,"track_length_frames":96000.0,"bpm":128.0,)"
    R"("first_beat_offset_seconds":0.25,"sync_enabled":false,"keylock_enabled":true,"stretch_ratio":1.0,)"
    R"("playing":true,"has_stems":false})";

// A mixer channel that reads without error; tests swap in a shorter object to make one channel
// fail.
constexpr const char* kChannel =
    R"({"cue_enabled":false,"eq_high":0.5,"eq_low":0.5,"eq_mid":0.5,"gain_db":0.0,"high_kill":false,)"
    R"("keylock":false,"low_kill":false,"mid_kill":false,"rate":1.0,"stems_enabled":false,"sync_enabled":false,)"
    R"("sync_rate":1.0,"tempo_range":"sixteen","trim_db":0.0,"volume":1.0})";

// Builds a mixer record whose deck_a channel is good and whose deck_c channel is the caller's
// JSON, so a test can break exactly one channel. The other two decks are left out on purpose:
// their absence must not fail the record.
std::string params(const std::string& deckC) {
  return std::string(R"({"deck_a":)") + kChannel + R"(,"deck_c":)" + deckC +
         R"(,"crossfader_position":0.0,"crossfader_curve":"Smooth","master_volume":0.8,"master_cue_mix":0.5})";
}

// A null member and a missing member read alike, as absent. The record as a whole fails only when
// the text is not a JSON object, which covers an array, a bare null and text that breaks off.
TEST(SessionSnapshotRecord, EngineUnavailableAnswerReadsWithEveryMemberAbsent) {
  const auto s = decodeRecord<SessionSnapshot>(
      R"({"clips":null,"deck_a":null,"deck_b":null,"deck_c":null,"deck_d":null,"effects":null,"params":null,)"
      R"("realtime_stats":null,"stems":null,"error":"realtime engine unavailable"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_FALSE(s->deckA || s->deckB || s->deckC || s->deckD || s->params || s->effects || s->stems);
  EXPECT_TRUE(decodeRecord<SessionSnapshot>("{}").has_value());
  EXPECT_FALSE(decodeRecord<SessionSnapshot>("[]").has_value());
  EXPECT_FALSE(decodeRecord<SessionSnapshot>("null").has_value());
  EXPECT_FALSE(decodeRecord<SessionSnapshot>("{").has_value());
}

// The session is lenient about its direct members but not about what lies inside them. One bad
// field makes its deck or mixer record fail, and the session then drops that member and keeps the
// others.
TEST(SessionSnapshotRecord, AFailingMemberIsDroppedAndTheRestReads) {
  // Every required field is present, so the number in "playing" is the only reason for this deck
  // to fail.
  const std::string badDeck =
      R"({"deck":"b","playing":1,"position_frames":0,"sync_enabled":false,"keylock_enabled":false})";
  // The deck_c channel has only a volume. That fails the channel, then the mixer record around it,
  // although its deck_a channel is good.
  const std::string text = std::string(R"({"deck_a":)") + kDeckA + R"(,"deck_b":)" + badDeck + R"(,"params":)" +
                           params(R"({"volume":1.0})") + "}";
  const auto s = decodeRecord<SessionSnapshot>(text);
  ASSERT_TRUE(s.has_value());
  ASSERT_TRUE(s->deckA.has_value());
  EXPECT_EQ(s->deckA->trackPath, "/m/x.wav");
  EXPECT_EQ(s->deckA->positionFrames, 1200.0);
  EXPECT_EQ(s->deckA->stretchRatio, 1.0f);
  EXPECT_TRUE(s->deckA->playing);
  EXPECT_FALSE(s->deckB.has_value()) << "\"playing\": 1 is not a Bool";
  EXPECT_FALSE(s->params.has_value()) << "a failing channel fails the whole mixer record";

  // The same mixer record with a complete deck_c channel reads, which shows that the channel
  // caused the drop above.
  const auto good = decodeRecord<SessionSnapshot>(std::string(R"({"params":)") + params(kChannel) + "}");
  ASSERT_TRUE(good && good->params);
  EXPECT_EQ(good->params->crossfaderCurve, "Smooth");
  EXPECT_FLOAT_EQ(good->params->masterVolume, 0.8f);
  ASSERT_TRUE(good->params->deckC.has_value());
  // A channel that was not sent is absent; one that was sent broken would have failed the record.
  EXPECT_FALSE(good->params->deckB.has_value());
}

// Here bpm is null and the other optionals are missing, and both forms read as absent. The three
// failing texts treat position_frames in turn as missing, null and a string: a required number has
// no default and is not converted from text.
TEST(DeckTransportSnapshotRecord, OptionalsMayBeNullOrMissingAndRequiredOnesMayNot) {
  const auto d = decodeRecord<DeckTransportSnapshot>(
      R"({"deck":"c","bpm":null,"position_frames":0,"sync_enabled":false,"keylock_enabled":false,"playing":false})");
  ASSERT_TRUE(d.has_value());
  EXPECT_FALSE(d->bpm || d->trackPath || d->trackLengthFrames || d->stretchRatio);
  EXPECT_FALSE(decodeRecord<DeckTransportSnapshot>(
      R"({"deck":"c","sync_enabled":false,"keylock_enabled":false,"playing":false})"));
  EXPECT_FALSE(decodeRecord<DeckTransportSnapshot>(
      R"({"deck":"c","position_frames":null,"sync_enabled":false,"keylock_enabled":false,"playing":false})"));
  EXPECT_FALSE(decodeRecord<DeckTransportSnapshot>(
      R"({"deck":"c","position_frames":"0","sync_enabled":false,"keylock_enabled":false,"playing":false})"));

  // The comparison must notice a change in a required field as well as in an optional one.
  DeckTransportSnapshot a = *decodeRecord<DeckTransportSnapshot>(kDeckA);
  DeckTransportSnapshot b = a;
  EXPECT_EQ(a, b);
  b.positionFrames += 1.0;
  EXPECT_NE(a, b);
  b = a;
  // An absent ratio differs from a present 1.0, so absence is not treated as the neutral value.
  b.stretchRatio.reset();
  EXPECT_NE(a, b);
}

// Unlike the session, this record does not drop a bad member: a group may be null or missing, but
// a group that is sent must be complete, or the whole record fails.
TEST(FxStateRecord, GroupsReadStrictlyAndUnlistedKeysAreIgnored) {
  const auto onlyEnabled = decodeRecord<FxState>(R"({"enabled":true})");
  ASSERT_TRUE(onlyEnabled.has_value());
  EXPECT_FALSE(onlyEnabled->filter || onlyEnabled->gater || onlyEnabled->roll);

  // The cutoff is written as the integer 1000 and still reads into a float field.
  const auto fx = decodeRecord<FxState>(
      R"({"filter":{"enabled":true,"filter_type":"LowPass","cutoff_hz":1000,"resonance":0.7},)"
      R"("gater":{"enabled":false,"rate_hz":4.0,"depth":1.0,"duty_cycle":0.5,"smoothness":0.1},"roll":null})");
  ASSERT_TRUE(fx && fx->filter && fx->gater);
  EXPECT_EQ(fx->filter->filterType, "LowPass");
  EXPECT_FLOAT_EQ(fx->filter->cutoffHz, 1000.0f);
  EXPECT_FALSE(fx->roll.has_value());

  // The filter group lacks cutoff_hz, so nothing is returned, not even a record without the
  // filter.
  EXPECT_FALSE(decodeRecord<FxState>(R"({"filter":{"enabled":true,"filter_type":"lowpass","resonance":0.7}})"));
  // 1e300 is a valid JSON number and fits a double, but the largest 32-bit float is about 3.4e38.
  // The value is refused rather than turned into infinity.
  EXPECT_FALSE(decodeRecord<FxState>(R"({"delay":{"enabled":true,"time_ms":1e300,"feedback":0,"mix":0}})"))
      << "a number beyond the 32-bit float range does not fit";
}

// The lists need not agree in length: here there are no names, three gains and four kills, and
// they are kept that way. Code that indexes one list by the size of another cannot rely on this
// reader.
TEST(StemsStateRecord, ListsAreTakenAsSentAndANullElementFailsTheRecord) {
  const auto s = decodeRecord<StemsState>(
      R"({"deck_a":{"enabled":true,"has_stems":true,"names":[],"gains":[1,0.5,0],"kills":[false,true,false,false]}})");
  ASSERT_TRUE(s && s->deckA);
  EXPECT_FALSE(s->deckB.has_value());
  EXPECT_EQ(s->deckA->gains, (std::vector<double>{1.0, 0.5, 0.0}));
  EXPECT_EQ(s->deckA->kills, (std::vector<bool>{false, true, false, false}));
  // The null is neither skipped nor read as 0, since either would give a gain list that was never
  // sent.
  EXPECT_FALSE(decodeRecord<StemsState>(
      R"({"deck_a":{"enabled":true,"has_stems":true,"names":[],"gains":[1,null],"kills":[]}})"));
}

TEST(ClipsStateSnapshotRecord, EachMemberFailsOnItsOwn) {
  // The text in bus_gain costs only that member; the empty slot list is present, which is not the
  // same as absent.
  const auto a = decodeRecord<ClipsStateSnapshot>(R"({"quantize":"bar","bus_gain":"loud","slots":[]})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->quantize, "bar");
  EXPECT_FALSE(a->busGain.has_value());
  ASSERT_TRUE(a->slots.has_value());
  EXPECT_TRUE(a->slots->empty());

  // The drop happens at the level of the member: one incomplete slot removes the whole list, not
  // just that slot, while bus_gain beside it still reads.
  const auto b = decodeRecord<ClipsStateSnapshot>(
      R"({"quantize":"off","bus_gain":0.5,"slots":[{"index":0,"loaded":false,"volume":0.8,"mode":"one_shot",)"
      R"("progress":0,"color_index":0,"pitch_semitones":0}]})");
  ASSERT_TRUE(b.has_value());
  EXPECT_FALSE(b->slots.has_value()) << "a slot without \"state\" drops the list";
  EXPECT_EQ(b->busGain, 0.5f);
  EXPECT_FALSE(decodeRecord<ClipsStateSnapshot>("null"));
}

// A single slot is strict, which is what makes a slot list fail as a whole when one of its slots
// is incomplete.
TEST(ClipSlotSnapshotRecord, ReadsTheCoresSlotObject) {
  const auto s = decodeRecord<ClipSlotSnapshot>(
      R"({"bpm":null,"color_index":3,"frames":48000,"index":2,"load_error":null,"loaded":true,"mode":"hold",)"
      R"("name":"Horn","path":"/s/horn.wav","pitch_semitones":-2.5,"progress":0.0,"state":"idle","volume":0.75})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->index, 2);
  EXPECT_EQ(s->colorIndex, 3);
  EXPECT_EQ(s->frames, 48000u);
  EXPECT_EQ(s->name, "Horn");
  EXPECT_FLOAT_EQ(s->pitchSemitones, -2.5f);
  EXPECT_FALSE(s->bpm.has_value());
  EXPECT_FALSE(decodeRecord<ClipSlotSnapshot>(R"({"index":2})"));
  // The count is unsigned, so -1 must be refused; a plain conversion would wrap it to a huge
  // number of frames.
  EXPECT_FALSE(decodeRecord<ClipSlotSnapshot>(
      R"({"color_index":3,"frames":-1,"index":2,"loaded":true,"mode":"hold","pitch_semitones":0,"progress":0,)"
      R"("state":"idle","volume":0.75})"))
      << "a negative frame count does not fit";
}

// An empty object tells the two kinds of record apart: it reads where nothing is required and
// fails where something is.
TEST(AnswerRecords, EmptyObjectReadsOnlyWhereEveryMemberIsOptional) {
  EXPECT_TRUE(decodeRecord<Track>("{}"));
  EXPECT_TRUE(decodeRecord<CamelotBadge>("{}"));
  EXPECT_TRUE(decodeRecord<PathAnalysis>("{}"));
  EXPECT_FALSE(decodeRecord<WaveformData>("{}"));
  EXPECT_FALSE(decodeRecord<HotCueMark>("{}"));
  // Optional means that the key may be missing, not that it may have the wrong type: a number
  // where text belongs fails the record.
  EXPECT_FALSE(decodeRecord<CamelotBadge>(R"({"camelot":8})"));

  const auto w = decodeRecord<WaveformData>(
      R"({"bins":[0.5,1],"bpm":null,"count":2,"first_beat_offset_seconds":0.1,"frames":96000,"sample_rate":48000})");
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->bins, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_EQ(w->frames, 96000u);
  EXPECT_EQ(w->sampleRate, 48000u);
  EXPECT_FALSE(w->bpm.has_value());
  EXPECT_FALSE(
      decodeRecord<WaveformData>(R"({"bins":[],"first_beat_offset_seconds":0,"frames":-5,"sample_rate":48000})"));

  // The integer 128 reads as the double 128.0, as widening loses nothing.
  const auto t = decodeRecord<Track>(R"({"id":7,"path":"/m/a.flac","bpm":128,"color_label":2,"duration":3.5})");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->id, 7);
  EXPECT_EQ(t->bpm, 128.0);
  EXPECT_EQ(t->colorLabel, 2);
  EXPECT_FALSE(t->title.has_value());
  // The reverse is refused: 7.5 is not cut down to the id 7, which could belong to another track.
  EXPECT_FALSE(decodeRecord<Track>(R"({"id":7.5})"));

  // A list can be the top-level value too, and its elements keep their order.
  const auto cues =
      decodeRecord<std::vector<HotCueMark>>(R"([{"slot":1,"position_seconds":2},{"slot":3,"position_seconds":4.5}])");
  ASSERT_TRUE(cues.has_value());
  ASSERT_EQ(cues->size(), 2u);
  EXPECT_EQ((*cues)[1].slot, 3);
  EXPECT_EQ((*cues)[1].positionSeconds, 4.5);
  // The second mark has no position, so the first is not returned either.
  EXPECT_FALSE(decodeRecord<std::vector<HotCueMark>>(R"([{"slot":1,"position_seconds":2},{"slot":3}])"));
}

// This reader returns a plain value, not an optional, so a caller cannot see that the text was
// unreadable; it gets the defaults.
TEST(WakeWordStateRecord, ReadsKeyByKeyWithDefaults) {
  const WakeWordState defaults;
  EXPECT_EQ(decodeWakeWordState("[1,2]"), defaults);
  EXPECT_EQ(decodeWakeWordState("not json"), defaults);
  EXPECT_EQ(defaults.threshold, 0.85);
  EXPECT_EQ(defaults.phase, "");
  // A key of the wrong type keeps its default and does not affect the others.
  EXPECT_EQ(decodeWakeWordState(R"({"threshold":"high"})").threshold, 0.85);
  EXPECT_EQ(decodeWakeWordState(R"({"fire_seq":7})").fireSeq, 7u);
  // 7.0 has no fractional part and reads as the integer 7, and the negative number in the other
  // key does not disturb it.
  EXPECT_EQ(decodeWakeWordState(R"({"fire_seq":7.0,"transcript_seq":-3})").fireSeq, 7u);

  // All keys at once, each with a value other than its default where the checks need to tell them
  // apart, plus one of the wrong type.
  const WakeWordState s = decodeWakeWordState(
      R"({"enabled":true,"running":true,"suspended":false,"threshold":0.5,"device":"mic","fire_seq":2,)"
      R"("last_model":"hey","last_score":0.9,"phase":"listening","engine_stt":1,"transcript_seq":4,)"
      R"("last_transcript":"play","error":null})");
  EXPECT_TRUE(s.enabled && s.running && !s.suspended);
  EXPECT_EQ(s.threshold, 0.5);
  EXPECT_EQ(s.device, "mic");
  EXPECT_EQ(s.fireSeq, 2u);
  EXPECT_EQ(s.lastModel, "hey");
  EXPECT_EQ(s.lastScore, 0.9);
  EXPECT_EQ(s.phase, "listening");
  EXPECT_FALSE(s.engineStt) << "a number is not a Bool";
  EXPECT_EQ(s.transcriptSeq, 4u);
  EXPECT_EQ(s.lastTranscript, "play");
  EXPECT_FALSE(s.error.has_value());
}

}  // namespace
}  // namespace torvex::facade
