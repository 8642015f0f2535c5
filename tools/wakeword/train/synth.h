#pragma once

// The wake word's synthetic audio, for the trainer and the benchmark: lines
// spoken by espeak-ng (resampled to 16000 Hz by sox), generated music and
// noise, and clips that mix them. Samples are in 16-bit scale.

#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace torvex::wake_train {

inline const std::vector<std::string> kPhrases = {"hey_torvex", "hey_dj", "torvex_mane"};
// How espeak-ng is asked to say each phrase (a few spellings each).
inline const std::vector<std::vector<std::string>> kSpoken = {
    {"Hey Torvex", "hey torvex", "Hey, Torvex"},
    {"Hey DJ", "hey D J", "Hey, DJ"},
    {"Torvex Mane", "torvex mane", "Torvex main"},
};
// Other speech: near misses first, then everyday lines, then the
// announcer's templates as the program itself says them (with names of
// their own; the microphone hears the speakers). Every window of these is a
// negative, so none holds a phrase whole: "hey deejays", "hey torvexes" and
// "torvex manual" would teach a classifier, in the windows that end just
// after the phrase inside them, to stay quiet on its own phrase. Nor do the
// announcer's "MC Torvex Mane ..." lines, which say a phrase; the listener
// does not fire while the program's voice is on the air.
inline const std::vector<std::string> kOtherSpeech = {
    "hey torres",
    "hey forex",
    "hey vortex",
    "hey tor",
    "torvex",
    "hey",
    "DJ",
    "hey D",
    "hey jay",
    "hey dave",
    "the vex mane",
    "torn vex",
    "mane",
    "hey Texas",
    "hey tv",
    "hey hey",
    "hey hey hey",
    "hey there",
    "hey you",
    "okay DJ",
    "okay",
    "turn the music up",
    "play the next track",
    "okay computer",
    "hello there",
    "what time is it",
    "good evening",
    "let's go",
    "one two three four",
    "drop the bass",
    "volume down please",
    "this is the last song",
    "thank you",
    "That was Blue Harbour \u2014 Midnight Run. Up next: Solar Kites \u2014 Paper Moon.",
    "Midnight Run by Blue Harbour. Now rolling into Paper Moon by Solar Kites.",
    "You heard Solar Kites with Paper Moon. Here comes Amber Road \u2014 Glass Houses.",
    "Up next: Amber Road \u2014 Glass Houses."};

inline const std::vector<std::string> kTrainVoices = {"en-us", "en-gb", "en-gb-scotland", "en-gb-x-rp", "en-029"};
inline const std::vector<std::string> kHeldOutVoices = {"en-us-nyc", "en-gb-x-gbclan", "en-gb-x-gbcwmd"};
inline const std::vector<std::string> kTrainVariants = {"", "+m1", "+m2", "+m3", "+m4", "+f1", "+f2", "+f4", "+m7"};
inline const std::vector<std::string> kHeldOutVariants = {"", "+f3", "+m5"};

// One spoken line at 16000 Hz, or empty when espeak-ng or sox fails. The
// work folder takes the intermediate files, removed before this returns.
std::vector<float> speak(const std::filesystem::path& work, const std::string& text, const std::string& voice, int rate,
                         int pitch);

// `samples` of white noise, low-passed noise, or music (a chord of three
// sawtooth voices, a kick on every beat, hats between), chosen at random.
std::vector<float> background(std::mt19937_64& rng, std::size_t samples);

double rms(const std::vector<float>& x);

// A clip of `samples`: the speech (if any) ending 800 to 4800 samples before
// the end, at a peak level drawn at random, over a background 5 to 20 dB
// below it when asked. Where `speech_start` is given, it takes the sample
// of the clip at which the speech begins.
std::vector<float> mix(std::mt19937_64& rng, const std::vector<float>& speech, bool with_background, std::size_t samples,
                       std::size_t* speech_start = nullptr);

}  // namespace torvex::wake_train
