// The system provider: its command line through a recording stand-in for
// the speech program, its failures, and the real espeak-ng.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/env.h"
#include "support/temp_dir.h"
#include "tts/tts.h"
#include "voice/voice_support.h"

namespace torvex::tts {
namespace {

namespace fs = std::filesystem;

// A stand-in speech program: it writes its arguments, one a line, to
// $FAKE_SAY_ARGS, then by $FAKE_SAY_MODE copies $FAKE_SAY_WAV to the file
// after "-w", writes an empty file, writes nothing, or fails with the bytes
// of $FAKE_SAY_STDERR on its standard error.
class FakeSay : public ::testing::Test {
 protected:
  // The script takes its second argument as the output file, so it works as long as "-w" and the
  // path come first. It records the arguments before it looks at the mode, so a failing run leaves
  // them too.
  void SetUp() override {
    program_ = dir_ / "fake-say";
    test::write_file(program_,
                     "#!/bin/sh\n"
                     "printf '%s\\n' \"$@\" > \"$FAKE_SAY_ARGS\"\n"
                     "case \"$FAKE_SAY_MODE\" in\n"
                     "  wav) cat \"$FAKE_SAY_WAV\" > \"$2\" ;;\n"
                     "  empty) : > \"$2\" ;;\n"
                     "  silent) ;;\n"
                     "  fail) cat \"$FAKE_SAY_STDERR\" >&2; exit 3 ;;\n"
                     "esac\n");
    fs::permissions(program_, fs::perms::owner_all);
    test::write_file(dir_ / "clip.wav", test::sine_wav_bytes(0.05, 440.0, 0.2f));
  }

  std::vector<std::string> recorded_args() const {
    std::ifstream in(dir_ / "args");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The program inherits these variables from this process, so they have to stay set until
  // synthesize returns.
  foundation::Result<AudioBytes> run(const std::string& mode, std::string_view text, std::string_view voice, float speed) {
    test::ScopedEnv args("FAKE_SAY_ARGS", (dir_ / "args").string());
    test::ScopedEnv m("FAKE_SAY_MODE", mode);
    test::ScopedEnv wav("FAKE_SAY_WAV", (dir_ / "clip.wav").string());
    test::ScopedEnv err("FAKE_SAY_STDERR", (dir_ / "stderr").string());
    return SystemSay(program_, work()).synthesize(text, voice, speed);
  }

  // The fixture does not make this folder: creating it is left to the provider.
  fs::path work() const { return dir_ / "work"; }

  test::TempDir dir_;
  fs::path program_;
};

TEST_F(FakeSay, TheTextComesLastAfterTheOptionsAndTheFileIsReadAndDeleted) {
  // The rate is 175 times the speed, the speed held to 0.5 to 2.0, with halves going to the even
  // number: 87.5 gives 88 and 262.5 gives 262. Close to 1.0 there is no "-s" at all, although
  // 1.005 would round to 176.
  struct Case {
    std::string voice;
    float speed;
    std::vector<std::string> options;
  } cases[] = {
      {"", 1.0f, {}},
      {"", 1.005f, {}},
      {"  ", 0.995f, {}},
      {" en-us ", 1.0f, {"-v", "en-us"}},
      {"", 0.5f, {"-s", "88"}},
      {"", 1.5f, {"-s", "262"}},
      {"", 2.0f, {"-s", "350"}},
      {"", 7.0f, {"-s", "350"}},
      {"mb-en1", 0.25f, {"-v", "mb-en1", "-s", "88"}},
  };
  const std::string clip = test::read_file(dir_ / "clip.wav");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.voice + " at " + std::to_string(c.speed));
    // The text reads like an option naming an output file; the "--" before it makes it plain text.
    auto bytes = run("wav", "-w /home/u/.bashrc", c.voice, c.speed);
    ASSERT_TRUE(bytes) << bytes.error().to_string();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), clip);
    const std::vector<std::string> args = recorded_args();
    // The shortest command line is "-w", the path, "--" and the text. Stopping here keeps the
    // indexing below within the list.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[0], "-w");
    const fs::path output = args[1];
    EXPECT_EQ(output.parent_path(), work());
    EXPECT_TRUE(output.filename().string().starts_with("say-" + std::to_string(::getpid()) + "-"));
    // Nine fixed characters, the process id and 32 more: with the id 4711 that is 9 + 4 + 32 = 45.
    EXPECT_EQ(output.filename().string().size(), std::string("say--.wav").size() +
                                                     std::to_string(::getpid()).size() + 32);
    EXPECT_FALSE(fs::exists(output));
    // The path is taken from the recording, as its last part is not known beforehand.
    std::vector<std::string> expected{"-w", output.string()};
    expected.insert(expected.end(), c.options.begin(), c.options.end());
    expected.push_back("--");
    expected.push_back("-w /home/u/.bashrc");
    EXPECT_EQ(args, expected);
  }
  struct stat st {};
  ASSERT_EQ(::stat(work().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::is_empty(work()));
}

TEST_F(FakeSay, AFailedProgramAMissingFileAndAnEmptyOneAreEachTheirOwnError) {
  // 250 two-byte characters and a stray byte: 200 characters are kept.
  std::string noise = "  ";
  for (int i = 0; i < 250; ++i) noise += "\xc3\xa9";
  test::write_file(dir_ / "stderr", "\xff" + noise + "\n");
  auto failed = run("fail", "hello", "", 1.0f);
  ASSERT_FALSE(failed);
  // The stray byte becomes one replacement character, and with it in front the two blanks are not
  // at the edge and stay: 1 + 2 + 197 = 200 characters. They take 3 + 2 + 394 = 399 bytes, so the
  // limit counts characters.
  std::string kept = "\xef\xbf\xbd" + std::string("  ");
  for (int i = 0; i < 197; ++i) kept += "\xc3\xa9";
  EXPECT_EQ(failed.error().to_string(), "say failed (exit status 3): " + kept);

  // The program exits with 0 here, so the missing file is noticed when it is read.
  auto silent = run("silent", "hello", "", 1.0f);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message(), "read say output file");
  EXPECT_NE(silent.error().cause(), nullptr);

  auto empty = run("empty", "hello", "", 1.0f);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "say produced an empty audio file");
  EXPECT_TRUE(fs::is_empty(work())) << "the empty file is deleted too";

  auto missing = SystemSay(dir_ / "no-such-program", work()).synthesize("hello", "", 1.0f);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("spawn " + (dir_ / "no-such-program").string() + ": "))
      << missing.error().to_string();

  // A plain file stands where a parent folder is needed, so the work folder cannot be created
  // whatever the user's rights.
  test::write_file(dir_ / "a-file", "x");
  auto no_folder = SystemSay(program_, dir_ / "a-file" / "work").synthesize("hello", "", 1.0f);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message(), "create voice work dir " + (dir_ / "a-file" / "work").string());
}

TEST(EspeakNg, SpeaksATextThatLooksLikeAnOptionAndRefusesAnUnknownVoice) {
  test::TempDir dir;
  // This file would appear if espeak-ng took the text for its own "-w" option.
  const fs::path planted = dir / "x";
  SystemSay say("/usr/bin/espeak-ng", dir / "work");
  auto bytes = say.synthesize("-w " + planted.string(), "", 1.0f);
  ASSERT_TRUE(bytes) << bytes.error().to_string();
  // A plain WAV header takes 44 bytes, so a larger file holds samples as well.
  ASSERT_GT(bytes->size(), 44u);
  EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_TRUE(fs::is_empty(dir / "work"));

  // Half the speed, well over half as long again.
  auto normal = say.synthesize("one two three", "en-us", 1.0f);
  auto slow = say.synthesize("one two three", "en-us", 0.5f);
  ASSERT_TRUE(normal) << normal.error().to_string();
  ASSERT_TRUE(slow) << slow.error().to_string();
  // Half speed should come near twice the length; asking for more than 3/2 leaves room for parts
  // that do not stretch evenly.
  EXPECT_GT(slow->size(), normal->size() * 3 / 2);

  auto unknown = say.synthesize("hello", "nosuchvoice", 1.0f);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().to_string().starts_with("say failed (exit status 1): ")) << unknown.error().to_string();
  // These words are espeak-ng's own, so its standard error has reached the caller.
  EXPECT_NE(unknown.error().to_string().find("voice does not exist"), std::string::npos)
      << unknown.error().to_string();
  EXPECT_TRUE(fs::is_empty(dir / "work"));
}

}  // namespace
}  // namespace torvex::tts
