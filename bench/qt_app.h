#pragma once

// ratio_report.cpp supplies main; benchmarks of the Qt models need a
// QCoreApplication before the first benchmark runs. Include this header in
// one source file of such a benchmark and name the program once:
//   TORVEX_BENCH_QT_APP("bench_app_poll");

#include <QCoreApplication>

namespace torvex::bench {

struct QtApp {
  explicit QtApp(const char* program) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(program), nullptr};
    static QCoreApplication app(argc, argv);
  }
};

}  // namespace torvex::bench

#define TORVEX_BENCH_QT_APP(program) \
  namespace torvex::bench {          \
  const QtApp qt_app{program};       \
  }
