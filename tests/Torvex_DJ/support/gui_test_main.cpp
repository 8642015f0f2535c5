// A GoogleTest main with a GUI application on the run's X server
// (scripts/with-test-services starts Xvfb). Listing the tests needs no
// display, so the application is made only when tests run.

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "app/shell.h"
#include "support/keep_window_focus.h"
#include "support/pace_frames.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QGuiApplication> app;
  if (!listing) {
    app = std::make_unique<QGuiApplication>(argc, argv);
    torvex::test::KeepWindowFocus::install();
    torvex::test::PaceFrames::install();
    torvex::app::configureLook();
  }
  return RUN_ALL_TESTS();
}
