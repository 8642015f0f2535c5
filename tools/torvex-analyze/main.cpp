// torvex-analyze: one analysis of one audio file, as one JSON object on
// standard output.
//
//   torvex-analyze bpm FILE       {"bpm","confidence","method"}
//   torvex-analyze key FILE       {"key","camelot","confidence","key_code"}
//   torvex-analyze grid FILE      the beat grid
//   torvex-analyze loudness FILE  {"loudness_lufs","loudness_peak_dbtp"}
//   torvex-analyze waveform FILE  {"peaks","low","mid","high","sample_count"}
//   torvex-analyze hash FILE      {"audio_hash"}
//
// A failure is written to standard error and the exit status is 1.

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "beatgrid/beatgrid.h"
#include "bpm_detection/bpm_detection.h"
#include "foundation/json.h"
#include "key_detection/key_detection.h"
#include "loudness/loudness.h"
#include "similarity/similarity.h"
#include "waveform/waveform.h"

namespace {

using torvex::foundation::Result;
using torvex::foundation::to_json_text;

// Runs the analysis named by the first argument on the file named by the second and prints the
// result as one line of JSON. main looks the name up in the table from analyses(), whose entries
// call the libraries and mostly go through as_json to turn a value into text. The record types fix
// the output keys where a library's result is not written as it stands. Errors travel back as a
// Result, and main turns them into a message and an exit status.
struct LoudnessRecord {
  double loudness_lufs = 0.0;
  double loudness_peak_dbtp = 0.0;

  // Self is deduced, so one list of fields serves const and non-const records alike. The strings
  // are the keys of the output, so changing one changes what readers of the JSON must look for.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("loudness_lufs", s.loudness_lufs);
    v("loudness_peak_dbtp", s.loudness_peak_dbtp);
  }
};

// Flattens the optional frequency bands into plain arrays. When the analysis gives no bands, low,
// mid and high stay empty but are still described.
struct WaveformRecord {
  std::vector<float> peaks, low, mid, high;
  std::uint64_t sample_count = 0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("peaks", s.peaks);
    v("low", s.low);
    v("mid", s.mid);
    v("high", s.high);
    v("sample_count", s.sample_count);
  }
};

// Wraps the bare hash text so that the output is an object with a key, like the other analyses.
struct HashRecord {
  std::string audio_hash;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("audio_hash", s.audio_hash);
  }
};

// A failed result passes its error on and to_record is not called. Otherwise to_record receives
// the value held in r as an lvalue, which is why the lambdas below can take auto&.
template <class T, class F>
Result<std::string> as_json(Result<T> r, F&& to_record) {
  if (!r) return r.error();
  return to_json_text(to_record(*r));
}

using Analysis = std::function<Result<std::string>(const std::string&)>;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A new analysis needs an entry here and its name in main's usage text.
const std::map<std::string, Analysis>& analyses() {
  namespace t = torvex;
  static const std::map<std::string, Analysis> table{
      {"bpm", [](const std::string& f) { return as_json(t::bpm_detection::detect_bpm(f), [](auto& r) { return r; }); }},
      {"key", [](const std::string& f) { return as_json(t::key_detection::detect_key(f), [](auto& r) { return r; }); }},
      {"grid",
       [](const std::string& f) -> Result<std::string> {
         // The beat grid has its own JSON writer, so this entry does not use as_json. Its lambda
         // spells out the return type because the error and the text are different types and could
         // not be deduced as one.
         auto r = t::beatgrid::generate_beatgrid(f, std::nullopt);
         if (!r) return r.error();
         return t::beatgrid::to_json_text(*r);
       }},
      {"loudness",
       [](const std::string& f) {
         return as_json(t::loudness::measure_file(f), [](auto& r) {
           return LoudnessRecord{r.loudness_lufs, r.loudness_peak_dbtp};
         });
       }},
      {"waveform",
       [](const std::string& f) {
         return as_json(t::waveform::extract_waveform_peaks(f), [](auto& r) {
           WaveformRecord w;
           w.peaks = r.peaks;
           // The bands are optional and must be tested before they are read.
           if (r.frequency_bands) {
             w.low = r.frequency_bands->low;
             w.mid = r.frequency_bands->mid;
             w.high = r.frequency_bands->high;
           }
           w.sample_count = r.sample_count;
           return w;
         });
       }},
      {"hash",
       [](const std::string& f) {
         return as_json(t::similarity::calculate_audio_hash(f), [](auto& r) { return HashRecord{r}; });
       }},
  };
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  const auto& table = analyses();
  // argv[1] is read only when exactly two arguments were given. "torvex-analyze bpm" alone has
  // argc 2 and gets end(), so a wrong count and an unknown name share the usage message below.
  const auto found = argc == 3 ? table.find(argv[1]) : table.end();
  if (found == table.end()) {
    std::fprintf(stderr, "usage: torvex-analyze <bpm|key|grid|loudness|waveform|hash> FILE\n");
    return 1;
  }
  const auto out = found->second(argv[2]);
  // On failure nothing is printed to standard output, so a caller reading it gets either one JSON
  // line or nothing.
  if (!out) {
    std::fprintf(stderr, "torvex-analyze %s: %s\n", argv[1], out.error().to_string().c_str());
    return 1;
  }
  std::printf("%s\n", out->c_str());
  return 0;
}
