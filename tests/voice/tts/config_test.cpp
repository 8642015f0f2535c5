// The voice settings as the providers read them, the key rule, the
// gateway's spellings and the choice of provider.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gateway_config/gateway_config.h"
#include "support/env.h"
#include "support/temp_dir.h"
#include "tts/tts.h"
#include "voice/voice_support.h"

namespace torvex::tts {
namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The library is open just for this call, so the config handed back has to own its values. A
// library that will not open is an EXPECT failure, as ASSERT cannot be used in a function that
// returns a value; the test then goes on with what load_config makes of null.
VoiceConfig config_of(const test::TempDir& dir, const Settings& settings) {
  auto db = test::library_with(dir.path(), settings);
  EXPECT_TRUE(db);
  return load_config(db ? &*db : nullptr);
}

TEST(VoiceSettings, RowsReadAsTrimmedTextAndASpeedKeptInRange) {
  // Puts the secret store on empty tiers in memory until the test ends, so the key expected below
  // is std::nullopt whatever the machine's keychain holds.
  test::MemorySecrets secrets;
  test::TempDir dir;
  const VoiceConfig read = config_of(dir, {{"voice.provider", "  OpenAI "},
                                           {"voice.endpoint", " http://127.0.0.1:9/v1 "},
                                           {"voice.voice", "\tnova "},
                                           {"voice.model", " tts-1-hd"},
                                           {"voice.speed", " 1.25 "}});
  // The provider name is put in lower case as well as trimmed. 1.25 has an exact binary form, so
  // comparing the speed with == holds.
  EXPECT_EQ(read, (VoiceConfig{"openai", "http://127.0.0.1:9/v1", "nova", "tts-1-hd", std::nullopt, 1.25f}));
  // Without a library, and with a library without voice rows: the defaults.
  EXPECT_EQ(load_config(nullptr), VoiceConfig{});
  // A second folder, because the library in the first already holds the rows above. A provider of
  // blanks alone counts as not set.
  test::TempDir empty;
  EXPECT_EQ(config_of(empty, {{"voice.provider", "   "}}), VoiceConfig{});

  // A finite number is brought into 0.5 to 2.0, so 3 gives 2.0 and -2 gives 0.5. Text that is not
  // a finite number as a whole gives 1.0: "inf" is not cut to 2.0, nor is "1.5x" read as 1.5.
  const std::pair<const char*, float> speeds[] = {
      {"3", 2.0f},    {"0.1", 0.5f},  {"inf", 1.0f},  {"NaN", 1.0f}, {"fast", 1.0f},
      {"", 1.0f},     {"1.5x", 1.0f}, {"+0.75", 0.75f}, {"-2", 0.5f}, {" 2.0 ", 2.0f},
  };
  for (const auto& [text, speed] : speeds) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_speed_setting(text), speed);
  }
}

TEST(VoiceSettings, TheVoiceKeyServesEveryProviderButTheGatewayWhichTakesOnlyItsSignInKey) {
  test::ScopedEnv compiled_gateway(gateway_config::kApiBaseVariable, std::nullopt);
  const std::string gateway = std::string(gateway_config::kApiBase) + ":443/api/v1/";
  const std::string gateway_key = std::string(gateway_config::kKeyPrefix) + "signed-in";
  struct Case {
    const char* name;
    std::string provider, endpoint;
    std::optional<std::string> copilot_key;
    std::optional<std::string> expected;
  } cases[] = {
      {"openai elsewhere: the voice key", "openai", "https://tts.example/v1", gateway_key, "voice-key"},
      {"gateway: the sign-in key", "openai", gateway, gateway_key, gateway_key},
      {"gateway: a copilot key of another kind", "openai", gateway, "sk-not-the-gateway", std::nullopt},
      {"gateway: the prefix alone", "openai", gateway, std::string(gateway_config::kKeyPrefix).substr(0, 2),
       std::nullopt},
      {"gateway: no copilot key", "openai", gateway, std::nullopt, std::nullopt},
      {"elevenlabs on the gateway's address: the voice key", "elevenlabs", gateway, gateway_key, "voice-key"},
      {"system: the voice key", "system", "", gateway_key, "voice-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // MemorySecrets swaps the store's backends for the whole process and its destructor sets them
    // to null, so two must not overlap. One per case also keeps a copilot key from reaching the
    // next case.
    test::MemorySecrets secrets;
    // The voice key is there in each case, so a gateway case that expects std::nullopt shows that
    // it is no fallback for a missing or unsuitable sign-in key.
    secrets.shared.put(secret_store::kVoiceApiKey, "voice-key");
    if (c.copilot_key) secrets.shared.put(secret_store::kCopilotApiKey, *c.copilot_key);
    test::TempDir dir;
    const VoiceConfig read = config_of(dir, {{"voice.provider", c.provider}, {"voice.endpoint", c.endpoint}});
    EXPECT_TRUE(test::secret_is(read.api_key, c.expected));
  }
  // A keychain that cannot be read is no key, and the settings still read.
  test::MemorySecrets secrets;
  secrets.shared.fail_reads("locked");
  secrets.legacy.fail_reads("locked");
  test::TempDir dir;
  const VoiceConfig read = config_of(dir, {{"voice.provider", "elevenlabs"}});
  EXPECT_EQ(read.provider, "elevenlabs");
  EXPECT_FALSE(read.api_key.has_value());
}

TEST(GatewayEndpoint, OnlyTheEightSpellingsOfTheBuildsGatewayAreIt) {
  test::ScopedEnv compiled_gateway(gateway_config::kApiBaseVariable, std::nullopt);
  const std::string base(gateway_config::kApiBase);
  ASSERT_TRUE(base.starts_with("https://"));
  const std::string host = base.substr(8);
  // Two ports, two paths, and no closing slash or one: 2 x 2 x 2 = 8 spellings.
  for (const std::string port : {"", ":443"}) {
    for (const std::string path : {"/api/v1", "/api/v1/audio/speech"}) {
      for (const std::string slash : {"", "/"}) {
        const std::string spelling = base + port + path + slash;
        EXPECT_TRUE(is_quillon_gateway(spelling)) << spelling;
        EXPECT_TRUE(is_quillon_gateway("  " + spelling + "\n")) << "trimmed: " << spelling;
      }
    }
  }
  // Upper case in the scheme or path, a second closing slash, another port, user info, a query or
  // a fragment each rule an address out. The last two carry the gateway's host in the path or as
  // the start of a longer host name, which a plain search for the host would accept.
  for (const std::string& near_miss : {
           "http://" + host + "/api/v1",
           "HTTPS://" + host + "/api/v1",
           base + "/API/v1",
           base + "/api/v1//",
           base + "/api/v1/audio/speech//",
           base + ":8443/api/v1",
           "https://user@" + host + "/api/v1",
           base + "/api/v1?x=1",
           base + "/api/v1#top",
           base + "/api/v2",
           base + "/api/v1/llm",
           base,
           base + "/",
           "https://evil.example/" + host + "/api/v1",
           "https://" + host + ".evil.example/api/v1",
       }) {
    EXPECT_FALSE(is_quillon_gateway(near_miss)) << near_miss;
  }
  EXPECT_EQ(gateway_speech_url(), base + "/api/v1/audio/speech");

  // A test build follows the environment's base; an explicit port has no
  // ":443" spelling.
  test::ScopedEnv stand_in(gateway_config::kApiBaseVariable, "http://127.0.0.1:4555");
  EXPECT_TRUE(is_quillon_gateway("http://127.0.0.1:4555/api/v1/audio/speech/"));
  EXPECT_FALSE(is_quillon_gateway("http://127.0.0.1:4555:443/api/v1"));
  EXPECT_FALSE(is_quillon_gateway(base + "/api/v1"));
  EXPECT_EQ(gateway_speech_url(), "http://127.0.0.1:4555/api/v1/audio/speech");
}

TEST(ProviderChoice, EachNameMakesItsProviderWithItsDefaultsAndAnyOtherIsRefused) {
  // The folder does not exist and the providers are made all the same; the system provider creates
  // it when it synthesizes.
  const std::filesystem::path work = "/nonexistent/work";
  VoiceConfig config;
  auto system = provider_for(config, work);
  ASSERT_TRUE(system);
  EXPECT_EQ((*system)->name(), "system");
  EXPECT_EQ((*system)->audio_extension(), "wav");
  EXPECT_EQ(dynamic_cast<const SystemSay&>(**system).command(), "/usr/bin/espeak-ng");

  // One config is changed step by step, so what is not set here carries over: model and key are
  // still empty, which gives "tts-1" and no key.
  config.provider = "openai";
  config.endpoint = "http://127.0.0.1:9/v1/";
  auto openai = provider_for(config, work);
  ASSERT_TRUE(openai);
  const auto& compat = dynamic_cast<const OpenAiCompat&>(**openai);
  EXPECT_EQ(compat.endpoint(), "http://127.0.0.1:9/v1/");
  EXPECT_EQ(compat.model(), "tts-1");
  EXPECT_EQ(compat.audio_extension(), "wav");
  EXPECT_FALSE(compat.has_key());

  config.provider = "elevenlabs";
  config.endpoint.clear();
  config.model = "eleven_turbo_v2";
  config.api_key = "k";
  {
    test::ScopedEnv compiled("TORVEX_DJ_ELEVENLABS_URL", std::nullopt);
    auto eleven = provider_for(config, work);
    ASSERT_TRUE(eleven);
    const auto& labs = dynamic_cast<const ElevenLabs&>(**eleven);
    EXPECT_EQ(labs.base_url(), "https://api.elevenlabs.io");
    EXPECT_EQ(labs.model(), "eleven_turbo_v2");
    EXPECT_EQ(labs.audio_extension(), "mp3");
    EXPECT_TRUE(labs.has_key());
  }
  {
    // A test build's environment may point it at a stand-in, but never at
    // plain http elsewhere.
    test::ScopedEnv stand_in("TORVEX_DJ_ELEVENLABS_URL", "http://127.0.0.1:4556/");
    EXPECT_EQ(elevenlabs_api_base(), "http://127.0.0.1:4556");
    test::ScopedEnv remote("TORVEX_DJ_ELEVENLABS_URL", "http://tts.example");
    EXPECT_EQ(elevenlabs_api_base(), "https://api.elevenlabs.io");
  }
  config.model.clear();
  auto defaulted = provider_for(config, work);
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(dynamic_cast<const ElevenLabs&>(**defaulted).model(), "eleven_multilingual_v2");

  // "OpenAI" is refused because names are compared exactly; load_config has put them in lower case
  // before. The empty name is refused too, as the default "system" comes from VoiceConfig and not
  // from provider_for.
  for (const char* name : {"sapi", "say", "OpenAI", ""}) {
    config.provider = name;
    auto refused = provider_for(config, work);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().to_string(),
              std::string("unknown voice provider '") + name + "' (expected system, openai, or elevenlabs)");
  }
}

TEST(PrivateFolder, IsMadeOrNarrowedTo0700AndNeverTakenThroughALink) {
  test::TempDir dir;
  const std::filesystem::path made = dir / "a" / "b" / "announce";
  ASSERT_TRUE(ensure_private_dir(made));
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::filesystem::path open = dir / "open";
  // The umask can narrow the mode of a new folder, so chmod then sets 0777 outright and there is
  // something to take away.
  std::filesystem::create_directory(open);
  ::chmod(open.c_str(), 0777);
  ASSERT_TRUE(ensure_private_dir(open));
  ASSERT_EQ(::stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // The link leads to a folder that by now is this user's own with mode 0700, so following it
  // would find nothing to refuse: the error comes from the link itself.
  const std::filesystem::path link = dir / "link";
  std::filesystem::create_directory_symlink(open, link);
  auto refused = ensure_private_dir(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "not a private folder of this user");
}

}  // namespace
}  // namespace torvex::tts
