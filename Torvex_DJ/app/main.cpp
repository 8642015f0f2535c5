// torvex-dj: the application. It logs to the system log and to standard
// error, and runs until it quits: the Quit command or the main window
// closed, each of which asks first while a deck plays or a set is recorded;
// SIGTERM, SIGINT and SIGHUP quit as a confirmed Quit does, finishing a set
// being recorded (a second one ends it at once).

#include <QGuiApplication>

#include <syslog.h>

#include "app/shell.h"

int main(int argc, char** argv) {
  openlog("torvex-dj", LOG_PERROR | LOG_PID, LOG_USER);
  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Torvex DJ"));
  QGuiApplication::setOrganizationDomain(QStringLiteral("torvex.app"));
  torvex::app::configureLook();
  torvex::app::Shell shell({});
  shell.quitOnSignals();
  shell.showMain();
  return QGuiApplication::exec();
}
