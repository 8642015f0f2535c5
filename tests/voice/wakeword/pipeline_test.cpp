// The detection pipeline on stand-in models, the resampler, the command
// endpointer and the choice of the phrase that fires.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "support/build_files.h"
#include "voice/wakeword/stand_in_models.h"
#include "wakeword/wakeword.h"

namespace torvex::wakeword {
namespace {

// Feeds fixed audio and levels to the wake-word code and compares counters, scores and error texts
// with known numbers. StandIns holds the serialized models, make() builds a primed pipeline from
// them and tone_chunk() supplies its input. The classifier has gain 0 and scores 0.7 on any audio,
// so another score must come from the pipeline itself. The later tests need no models and drive
// the resampler, the endpointer, chunk_level() and choose() directly.
struct StandIns {
  std::string mel = test::stand_in_mel();
  std::string embedding = test::stand_in_embedding();
  std::string classifier = test::stand_in_classifier(0.0f, test::logit(0.7f));
};

// One classifier serves all three phrases, so their scores must agree. A failed create() is
// thrown, since ASSERT cannot be used in a function that returns a value.
WakePipeline make(const StandIns& m) {
  auto p = WakePipeline::create(m.mel, m.embedding, m.classifier, m.classifier, m.classifier);
  if (!p) throw std::runtime_error(p.error().to_string());
  return std::move(*p);
}

// The phase runs on between chunks: chunk 1 starts at sin(0.05 * 1280), right after the last
// sample of chunk 0. Passed in index order, the chunks form one unbroken tone.
std::vector<float> tone_chunk(std::size_t index) {
  std::vector<float> chunk(kChunkSamples);
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = 8000.0f * static_cast<float>(std::sin(0.05 * static_cast<double>(index * kChunkSamples + i)));
  }
  return chunk;
}

TEST(WakePipeline, PrimesFortyOneEmbeddingsAndKeepsItsBuffersBounded) {
  StandIns m;
  WakePipeline p = make(m);
  EXPECT_EQ(p.priming_embeddings(), 41u);
  EXPECT_EQ(p.embeddings(), 41u);
  EXPECT_EQ(p.mel_frames(), 76u);
  EXPECT_EQ(p.chunk_count(), 0u);
  const std::size_t mel_capacity = p.mel_capacity_frames();
  const std::size_t embedding_capacity = p.embedding_capacity();
  EXPECT_GE(mel_capacity, 986u);
  EXPECT_GE(embedding_capacity, 124u);
  ASSERT_TRUE(p.process_chunk(tone_chunk(0)));
  EXPECT_EQ(p.embeddings(), 42u);
  EXPECT_EQ(p.mel_frames(), 84u);
  // 130 chunks in all reach both limits: embeddings go from 41 to 120 in 79 chunks, and mel
  // frames, 8 per chunk, would pass 970 at chunk 112 (76 + 8 * 112 = 972).
  for (std::size_t i = 1; i < 130; ++i) {
    ASSERT_TRUE(p.process_chunk(tone_chunk(i)));
    ASSERT_LE(p.mel_frames(), 970u);
    ASSERT_LE(p.embeddings(), 120u);
  }
  EXPECT_EQ(p.mel_frames(), 970u);
  EXPECT_EQ(p.embeddings(), 120u);
  // The buffers never grew past their reservations.
  EXPECT_EQ(p.mel_capacity_frames(), mel_capacity);
  EXPECT_EQ(p.embedding_capacity(), embedding_capacity);
}

TEST(WakePipeline, FirstFiveChunksScoreZeroAfterCreationAndReset) {
  StandIns m;
  WakePipeline p = make(m);
  // The second round uses the same object, so reset() has to bring back the five-chunk warm-up as
  // well as the counters.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "after create" : "after reset");
    for (std::size_t i = 0; i < 5; ++i) {
      auto scores = p.process_chunk(tone_chunk(i));
      ASSERT_TRUE(scores);
      ASSERT_EQ(scores->size(), 3u);
      for (const auto& [name, score] : *scores) EXPECT_EQ(score, 0.0f) << name << " chunk " << i;
    }
    auto sixth = p.process_chunk(tone_chunk(5));
    ASSERT_TRUE(sixth);
    EXPECT_EQ((*sixth)[0].first, "hey_torvex");
    EXPECT_EQ((*sixth)[1].first, "hey_dj");
    EXPECT_EQ((*sixth)[2].first, "torvex_mane");
    for (const auto& [name, score] : *sixth) EXPECT_NEAR(score, 0.7f, 1e-5f) << name;
    p.reset();
    EXPECT_EQ(p.chunk_count(), 0u);
    EXPECT_EQ(p.embeddings(), 41u);
    EXPECT_EQ(p.mel_frames(), 76u);
  }
}

TEST(WakePipeline, AChunkOfTheWrongLengthChangesNothing) {
  StandIns m;
  WakePipeline p = make(m);
  // One good chunk first moves the counters off their starting values, so a rejected chunk that
  // reset them would show too.
  ASSERT_TRUE(p.process_chunk(tone_chunk(0)));
  for (std::size_t length : {std::size_t{1279}, std::size_t{1281}, std::size_t{0}}) {
    auto r = p.process_chunk(std::vector<float>(length, 1.0f));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "wake chunk must be 1280 samples (got " + std::to_string(length) + ")");
    EXPECT_EQ(p.chunk_count(), 1u);
    EXPECT_EQ(p.embeddings(), 42u);
    EXPECT_EQ(p.mel_frames(), 84u);
  }
}

TEST(WakePipeline, NamesTheModelThatFailsToLoad) {
  StandIns m;
  const std::string junk = "not a model";
  struct Case {
    std::string mel, embedding, hey_torvex, hey_dj, torvex_mane, prefix;
  };
  const Case cases[] = {
      {junk, m.embedding, m.classifier, m.classifier, m.classifier, "melspectrogram model: "},
      {m.mel, junk, m.classifier, m.classifier, m.classifier, "embedding model: "},
      {m.mel, m.embedding, m.classifier, junk, m.classifier, "wake model hey_dj: "},
      // A classifier that takes other shapes than [1, 16, 96].
      {m.mel, m.embedding, m.classifier, m.classifier, m.embedding, "wake model torvex_mane: "},
  };
  // Each row spoils one argument, and the prefix tells which one was blamed. The last row is a
  // valid model in the wrong place, so parsing alone is not enough.
  for (const Case& c : cases) {
    auto p = WakePipeline::create(c.mel, c.embedding, c.hey_torvex, c.hey_dj, c.torvex_mane);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().to_string().starts_with(c.prefix)) << p.error().to_string();
  }
}

TEST(WakePipeline, PrimingNoiseIsTheSameOnEveryStart) {
  const auto a = priming_noise(64000);
  const auto b = priming_noise(64000);
  EXPECT_EQ(a, b);
  float low = 0.0f, high = 0.0f;
  for (float v : a) {
    low = std::min(low, v);
    high = std::max(high, v);
    ASSERT_EQ(v, std::floor(v));
  }
  EXPECT_GE(low, -1000.0f);
  EXPECT_LE(high, 999.0f);
  // The two bounds above would also accept silence; these ask for values near both ends of the
  // range.
  EXPECT_LT(low, -900.0f);
  EXPECT_GT(high, 900.0f);
}

TEST(WakePipeline, TheEmbeddedModelsLoadAndScoreNoise) {
  auto p = WakePipeline::create();
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->priming_embeddings(), 41u);
  const auto noise = priming_noise(kChunkSamples * 8);
  // With a warm-up of five chunks, only chunks 5 to 7 bring real classifier scores; a shorter run
  // could see nothing but zeros.
  for (std::size_t c = 0; c < 8; ++c) {
    auto scores = p->process_chunk(std::span<const float>(noise).subspan(c * kChunkSamples, kChunkSamples));
    ASSERT_TRUE(scores) << scores.error().to_string();
    for (const auto& [name, score] : *scores) {
      EXPECT_GE(score, 0.0f);
      EXPECT_LT(score, 0.5f) << name << " fires on noise";
    }
  }
}

// What the program holds is what resources/wakeword holds: a build that
// kept an object of older models (a compiler cache does not read .incbin
// files) fails here.
TEST(WakePipeline, TheEmbeddedClassifiersAreTheCommittedOnes) {
  const ModelBytes models = embedded_models();
  const std::filesystem::path dir = torvex::test::build_file(TORVEX_WAKEWORD_CLASSIFIERS_DIR);
  const auto names = model_names();
  for (std::size_t i = 0; i < models.classifiers.size(); ++i) {
    SCOPED_TRACE(std::string(names[i]));
    std::ifstream in(dir / (std::string(names[i]) + ".onnx"), std::ios::binary);
    ASSERT_TRUE(in);
    // The extra parentheses keep this from being read as a function declaration.
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string held(reinterpret_cast<const char*>(models.classifiers[i].data()), models.classifiers[i].size());
    EXPECT_EQ(held.size(), file.size());
    // Comparing to a bool keeps gtest from printing two whole binary files when they differ.
    EXPECT_TRUE(held == file);
  }
}

// ---- resampler ----

TEST(MicResampler, CopiesAudioAlreadyAt16000) {
  MicResampler r(16000.0);
  std::vector<float> in = {1.0f, -2.0f, 3.5f, 0.0f, 7.0f};
  std::vector<float> out;
  r.process(in, out);
  EXPECT_EQ(out, in);
  EXPECT_EQ(r.pending(), 0u);
}

TEST(MicResampler, At48000CutsAt7200AndKeepsOneSampleInThree) {
  MicResampler r(48000.0);
  EXPECT_DOUBLE_EQ(r.cutoff(), 0.15);
  EXPECT_DOUBLE_EQ(r.step(), 3.0);
  double sum = 0.0;
  for (float t : r.taps()) sum += static_cast<double>(t);
  EXPECT_NEAR(sum, 1.0, 1e-6);
  std::vector<float> out;
  r.process(std::vector<float>(63, 1.0f), out);
  EXPECT_TRUE(out.empty());
  r.process(std::vector<float>(1, 1.0f), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NEAR(out[0], 1.0f, 1e-5f);  // unit gain at 0 Hz
  // A second's worth, in uneven buffers.
  MicResampler second(48000.0);
  std::vector<float> all;
  std::size_t fed = 0;
  // Sizes run 1, 14, 27 and so on up to 1009 at most, and process() appends, so all collects the
  // whole second.
  for (std::size_t size = 1; fed < 48000; size = size % 997 + 13) {
    const std::size_t n = std::min(size, 48000 - fed);
    second.process(std::vector<float>(n, 0.5f), all);
    fed += n;
    ASSERT_LT(second.pending(), 64u);
  }
  // The first output needs 64 inputs and each further one 3 more: (48000 - 64) / 3 + 1 is 15979,
  // 21 short of 16000.
  EXPECT_NEAR(static_cast<double>(all.size()), 16000.0, 25.0);
}

TEST(MicResampler, Below16000CapsTheCutoffAndMakesMoreThanItGets) {
  MicResampler r(8000.0);
  // 7200 / 8000 would be 0.9, above the Nyquist limit of 0.5 cycles per sample, so the cutoff
  // stops at 0.45.
  EXPECT_DOUBLE_EQ(r.cutoff(), 0.45);
  EXPECT_DOUBLE_EQ(r.step(), 0.5);
  std::vector<float> out;
  r.process(std::vector<float>(8000, 0.25f), out);
  EXPECT_GT(out.size(), 8000u);
  EXPECT_LT(r.pending(), 64u);
}

// ---- endpointing ----

// The chunk on which the command ends, for levels given chunk by chunk (the
// last level repeats).
std::uint32_t ends_on(const std::vector<float>& levels) {
  CommandEndpointer e;
  for (std::uint32_t i = 0; i < 1000; ++i) {
    // Chunks are counted from 1, which leaves 0 to mean that no end came within 1000 chunks.
    if (e.push(levels[std::min<std::size_t>(i, levels.size() - 1)])) return i + 1;
  }
  return 0;
}

TEST(CommandEndpointer, EndsWhereTheRulesSay) {
  struct Case {
    const char* what;
    std::vector<float> levels;
    std::uint32_t chunk;
  };
  std::vector<float> loud_after_quiet = {5.0f};
  loud_after_quiet.push_back(90.0f);  // exactly the bound: speech
  // Twelve quiet chunks of 80 ms in a row end a command, the first chunk included. The burst is
  // last loud on chunk 4, so it ends on 4 + 12 = 16. Steady 4000 is quiet because it sets the
  // floor itself and the bound lies at 2.5 times the floor. Speech that does not stop is cut off
  // at chunk 125, after 10 seconds.
  const Case cases[] = {
      {"silence", {3.0f}, 12},
      {"steady speech at the first level", {4000.0f}, 12},
      {"quiet first, then speech at the bound", loud_after_quiet, 125},
      {"quiet first, then loud", {10.0f, 1000.0f}, 125},
      {"a burst of speech", {20.0f, 1000.0f, 1000.0f, 1000.0f, 20.0f}, 16},
      {"NaN counts as speech", {1.0f, std::numeric_limits<float>::quiet_NaN()}, 125},
  };
  for (const Case& c : cases) EXPECT_EQ(ends_on(c.levels), c.chunk) << c.what;
}

TEST(CommandEndpointer, TheFloorIsTheFirstChunkAndTheBoundAtLeast90) {
  CommandEndpointer e;
  EXPECT_FALSE(e.noise_floor());
  e.push(10.0f);
  EXPECT_EQ(e.noise_floor(), 10.0f);
  // 89.9 is quiet with a floor of 10 (bound 90, not 25).
  e.push(89.9f);
  // Two chunks of 80 ms: the one that set the floor counts as quiet too.
  EXPECT_EQ(e.quiet_ms(), 160u);
  e.push(90.0f);
  EXPECT_EQ(e.quiet_ms(), 0u);
  CommandEndpointer zero;
  zero.push(0.0f);
  EXPECT_EQ(zero.noise_floor(), 1e-9f);
}

TEST(ChunkLevel, IsTheRootMeanSquare) {
  std::vector<float> chunk(kChunkSamples, 3.0f);
  // Alternating signs make the plain mean 0, while the root of the mean square stays 3.
  for (std::size_t i = 0; i < chunk.size(); i += 2) chunk[i] = -3.0f;
  EXPECT_FLOAT_EQ(chunk_level(chunk), 3.0f);
}

// ---- the phrase that fires ----

TEST(Choose, TheBestAtOrAboveTheThresholdWithTheLaterOneOnATie) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::array<float, 3> scores;
    std::optional<std::string_view> fires;
  };
  // Exactly 0.85 is enough to fire. A later phrase wins on equal scores only: 0.99 in first place
  // beats 0.90 in last. A NaN does not fire and does not block a real score.
  const Case cases[] = {
      {{0.84f, 0.86f, 0.86f}, "torvex_mane"},
      {{0.85f, 0.10f, 0.20f}, "hey_torvex"},
      {{0.99f, 0.86f, 0.90f}, "hey_torvex"},
      {{0.84f, 0.849f, 0.0f}, std::nullopt},
      {{nan, nan, 0.5f}, std::nullopt},
      {{nan, 0.9f, nan}, "hey_dj"},
  };
  for (const Case& c : cases) {
    Scores scores;
    for (std::size_t i = 0; i < 3; ++i) scores.emplace_back(model_names()[i], c.scores[i]);
    const auto chosen = choose(scores, 0.85f);
    ASSERT_EQ(chosen.has_value(), c.fires.has_value());
    if (chosen) {
      EXPECT_EQ(chosen->first, *c.fires);
    }
  }
}

}  // namespace
}  // namespace torvex::wakeword
