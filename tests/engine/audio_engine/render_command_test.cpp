/*
 * Checks that copying a load command shares its sample buffer but not its path storage, and pins
 * the variant positions of two commands.
 */
#include "audio_engine/render_command.h"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace torvex::audio_engine {
namespace {

TEST(RenderCommand, ACopiedLoadSharesTheSampleBufferAndOwnsItsPath) {
  DeckAudio audio;
  audio.path = "/music/a.wav";
  audio.samples = make_sample_buffer(std::vector<StereoFrame>(10));
  RenderCommand original = LoadDeck{EngineDeck::B, true, audio};
  // Clearing the local leaves the two commands as the buffer's only owners, hence the use count of
  // 2.
  audio = DeckAudio{};
  RenderCommand copy = original;
  auto& a = std::get<LoadDeck>(original);
  auto& b = std::get<LoadDeck>(copy);
  EXPECT_EQ(a.audio.samples.get(), b.audio.samples.get());
  EXPECT_EQ(a.audio.samples.use_count(), 2);
  EXPECT_NE(a.audio.path.native().data(), b.audio.path.native().data());
  EXPECT_EQ(b.audio.path_text(), "/music/a.wav");
  EXPECT_EQ(copy.index(), 0u);
  EXPECT_EQ(RenderCommand(ClipClear{}).index(), 13u);
}

}  // namespace
}  // namespace torvex::audio_engine
