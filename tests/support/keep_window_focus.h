#pragma once

// Every program of a test run draws on the run's one X server, and without
// a window manager each window shown takes the server's input focus: the
// window of a test in another program then loses it, and with it Qt's
// focus window, so its dialogs miss Escape and Return and its fields the
// keys the test sends. The tests' keys and clicks are made inside the
// program (QTest), so the X server's focus is never needed: install() makes
// this program ignore the focus leaving its windows. Call it once, after
// the application is made.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>

#include <cstdint>

namespace torvex::test {

class KeepWindowFocus final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* /*result*/) override {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    // An X event's first byte is its type, the top bit marking one sent by
    // a client; FocusOut is 10.
    constexpr std::uint8_t kFocusOut = 10;
    return (*static_cast<const std::uint8_t*>(message) & 0x7f) == kFocusOut;
  }

  static void install() {
    static KeepWindowFocus filter;
    QCoreApplication::instance()->installNativeEventFilter(&filter);
  }
};

}  // namespace torvex::test
