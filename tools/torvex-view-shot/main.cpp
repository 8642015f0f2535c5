// torvex-view-shot: draws one view of the front end over an unstarted
// application model set from a JSON state, and saves it as a PNG.
//
//   torvex-view-shot --view T [--side x] [--state s.json] [--click name]
//                    [--wait ms] [--size WxH] [--slot n] [--section case]
//                    --out p.png [--texts] [--calls]
//   torvex-view-shot [--live DIR] --view T [--state s.json] [--size WxH]
//                    {--play deck=path | --click name | --choose picker=text
//                     | --drop item=path,... | --pick path,... | --wait ms
//                     | --texts} ... --out p.png
//
// --live DIR: the application model starts on the data folder DIR (the
// real core and engine) and the library panel's models use the real core;
// without it every model keeps the state given by --state and no view
// calls the core (see view_shot.h for the state's sections, "sidebar" and
// "importer" among them).
// --calls prints the calls the scripted copilot and autopilot cores received
// (copilot<TAB>call, autopilot<TAB>call; see "copilot" in view_shot.h).
// --texts prints objectName<TAB>text of every visible item that has both
// (with <name>.tooltip, <name>.option<i>, a symbol's name with
// <name>.color, and the clipboard); a field that hides its text (the
// AcoustID key) prints only <name>.placeholder.
// --section case chooses the preparation workspace's section once the view
// shows (the main window switches to PREP for it; see "prep" in view_shot.h).
// --drop item=path,... drops the paths' file URLs on the middle of the item
// named and prints drop<TAB>item<TAB>taken (or refused).
// --pick path,... answers the next open panels, one path per panel in turn
// (an empty path, or none left, cancels), instead of showing them; each
// panel prints panel<TAB>title<TAB>proposed name.
// Without --live the MIDI views run over the state's scripted MIDI core
// ("midiCore"), whose calls print as midi<TAB>call at the end.
// Once any of --live, --play, --choose, --drop or --pick is given, these
// options and --click, --wait and --texts are steps that run in the order
// given once the view shows; --texts prints at its place in that order.

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/shell.h"
#include "view_shot.h"

int main(int argc, char** argv) {
  // Without --live the views draw a model that calls nothing; a view that
  // sends a command anyway (a platter's feel when it is shown) must not
  // start an engine on the machine's audio server. Set before any thread.
  bool live = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--live") == 0 || std::strncmp(argv[i], "--live=", 7) == 0) live = true;
  if (!live) ::setenv("TORVEX_HEADLESS", "1", 1);
  QGuiApplication app(argc, argv);
  torvex::app::configureLook();
  QCommandLineParser parser;
  torvex::viewshot::declareOptions(parser);
  parser.process(app);
  const torvex::viewshot::Options options = torvex::viewshot::optionsFrom(parser, app.arguments());
  const QString out = parser.value("out");
  if (out.isEmpty()) {
    std::fputs("torvex-view-shot: --out is required\n", stderr);
    return 2;
  }
  const torvex::viewshot::Result result = torvex::viewshot::run(options);
  if (!result.image.isNull()) result.image.save(out, "PNG");
  for (const QString& line : result.lines) std::printf("%s\n", line.toUtf8().constData());
  for (const QString& call : result.midiCalls) std::printf("midi\t%s\n", call.toUtf8().constData());
  if (parser.isSet("texts")) {
    for (const auto& [name, text] : result.texts) {
      std::printf("%s\t%s\n", name.toUtf8().constData(), text.toUtf8().constData());
    }
  }
  if (parser.isSet("calls")) {
    for (const QString& call : torvex::viewshot::scriptedCalls()) std::printf("%s\n", call.toUtf8().constData());
  }
  if (!result.ok) {
    std::fprintf(stderr, "torvex-view-shot: %s\n", result.error.toUtf8().constData());
    return 1;
  }
  return 0;
}
