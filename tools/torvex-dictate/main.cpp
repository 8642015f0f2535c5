// torvex-dictate [--wake] [--seconds N]: one dictation capture from the
// microphone through the on-device recogniser, run by the application's own
// dictation model. Prints "partial: TEXT" whenever the transcript changes,
// then "final: TEXT" (the transcript, trimmed) or "nothing heard".
//
// Without --wake the capture is the copilot button's: it ends after N
// seconds (default 10), as a second press would end it. With --wake it is
// the wake word's: it ends by itself, 1.2 s after the transcript last
// changed, after 6 s without any, or at 14 s.
//
// Exit status 0 after a capture, 1 when none could start (the reason on
// standard error: no speech model, no microphone), 2 for a bad command line.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assistants/dictation.h"
#include "assistants/speech_recognizer.h"

namespace {

int usage() {
  std::fputs("usage: torvex-dictate [--wake] [--seconds N]\n", stderr);
  return 2;
}

void print(const char* label, const QString& text) {
  std::printf("%s%s\n", label, text.toUtf8().constData());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool wake = false;
  double seconds = 10.0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--wake") {
      wake = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      char* end = nullptr;
      seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(seconds > 0.0) || seconds > 3600.0) return usage();
    } else {
      return usage();
    }
  }

  QCoreApplication app(argc, argv);
  using torvex::models::Dictation;
  Dictation dictation(std::make_shared<torvex::models::SpeechRecognizer>(), {}, {}, {}, nullptr);
  bool delivered = false;
  const auto onFinal = [&](const QString& text) {
    delivered = true;
    print("final: ", text);
  };
  const auto finish = [&] {
    if (!delivered) print("nothing heard", {});
    QCoreApplication::exit(0);
  };
  QObject::connect(&dictation, &Dictation::partialChanged, [&] {
    if (!dictation.partial().isEmpty()) print("partial: ", dictation.partial());
  });
  bool began = false;
  QObject::connect(&dictation, &Dictation::stateChanged, [&] {
    switch (dictation.state()) {
      case Dictation::State::denied:
        std::fprintf(stderr, "torvex-dictate: %s\n", dictation.deniedMessage().toUtf8().constData());
        QCoreApplication::exit(1);
        return;
      case Dictation::State::listening:
        began = true;
        std::fputs("torvex-dictate: listening\n", stderr);
        if (!wake) {
          QTimer::singleShot(static_cast<int>(seconds * 1000.0), &dictation, [&] { dictation.stop(true, onFinal); });
        }
        return;
      case Dictation::State::idle:
        // Posted, so that a final delivered by this stop is printed first.
        if (began) QTimer::singleShot(0, &app, finish);
        return;
    }
  });
  if (wake) dictation.onNothingHeard = [] {};
  dictation.start(onFinal);
  return QCoreApplication::exec();
}
