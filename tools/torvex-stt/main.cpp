// torvex-stt FILE.wav: the wake word's speech-to-text program. Reads a WAV
// file of 16000 Hz mono 16-bit PCM, decodes it with pocketsphinx (the US
// English acoustic model, language model and dictionary of
// pocketsphinx-en-us) and prints the hypothesis on one line. Exit status 0
// with the words (an empty line when it heard none), 2 for a file that is
// not of that format or cannot be read, 1 when the recogniser fails.

#include <pocketsphinx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wav_io/wav_io.h"

namespace {

constexpr const char* kModelDir = "/usr/share/pocketsphinx/model/en-us";

int usage() {
  std::fputs("usage: torvex-stt FILE.wav (16000 Hz, mono, 16-bit PCM)\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return usage();
  auto wav = torvex::wav_io::read_wav(argv[1]);
  if (!wav) {
    std::fprintf(stderr, "torvex-stt: %s\n", wav.error().to_string().c_str());
    return 2;
  }
  if (wav->sample_rate != 16000 || wav->channels != 1 || wav->format != torvex::wav_io::SampleFormat::Pcm16) {
    std::fprintf(stderr, "torvex-stt: %s is not 16000 Hz mono 16-bit PCM\n", argv[1]);
    return 2;
  }
  std::vector<int16> pcm(wav->samples.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const float v = std::round(wav->samples[i] * 32768.0f);
    pcm[i] = static_cast<int16>(std::fmax(-32768.0f, std::fmin(32767.0f, v)));
  }

  const std::string dir = kModelDir;
  const std::string hmm = dir + "/en-us";
  const std::string lm = dir + "/en-us.lm.bin";
  const std::string dict = dir + "/cmudict-en-us.dict";
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                 dict.c_str(), "-logfn", "/dev/null", nullptr);
  if (config == nullptr) {
    std::fputs("torvex-stt: cannot configure the recogniser\n", stderr);
    return 1;
  }
  ps_decoder_t* decoder = ps_init(config);
  if (decoder == nullptr) {
    std::fputs("torvex-stt: cannot load the recogniser's models\n", stderr);
    cmd_ln_free_r(config);
    return 1;
  }
  int status = 0;
  if (ps_start_utt(decoder) < 0 || ps_process_raw(decoder, pcm.data(), pcm.size(), FALSE, TRUE) < 0 ||
      ps_end_utt(decoder) < 0) {
    std::fputs("torvex-stt: decoding failed\n", stderr);
    status = 1;
  } else {
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(decoder, &score);
    std::printf("%s\n", hypothesis != nullptr ? hypothesis : "");
  }
  ps_free(decoder);
  cmd_ln_free_r(config);
  return status;
}
