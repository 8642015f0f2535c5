/*
 * Maps the page's URLs to bundled resources and answers requests from them. A request passes a
 * method check, then page_resource(), whose empty result means refusal, and the file found is sent
 * back whole.
 */
#include "gui_scheme.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace torvex::webshell_tool {

namespace {

constexpr char kScheme[] = "torvex";
constexpr char kHost[] = "velmora";
// The page's files, as gui.cmake bundles them.
constexpr char kPageRoot[] = ":/webshell/page";
// The web channel's client script, which Qt WebEngine carries as a resource.
constexpr char kWebChannelScript[] = ":/qtwebchannel/qwebchannel.js";

QByteArray mime_type(const QString& path) {
  if (path.endsWith(".html")) return "text/html";
  if (path.endsWith(".js")) return "text/javascript";
  if (path.endsWith(".css")) return "text/css";
  return "application/octet-stream";
}

}  // namespace

QString page_resource(const QUrl& url) {
  if (url.scheme() != kScheme || url.host() != kHost) return {};
  const QString path = QDir::cleanPath(url.path());
  if (path == "/qwebchannel.js") return kWebChannelScript;
  if (path.isEmpty() || path == "/") return QString(kPageRoot) + "/index.html";
  const QString resource = QDir::cleanPath(QString(kPageRoot) + path);
  // The slash belongs to the test: ":/webshell/page2/x" starts with the root's text but lies
  // outside it.
  if (!resource.startsWith(QString(kPageRoot) + "/")) return {};
  return resource;
}

bool same_origin(const QUrl& url, const QUrl& home) {
  return url.scheme() == home.scheme() && url.host() == home.host() && url.port() == home.port();
}

void register_page_scheme() {
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl bundled_page_url() { return QUrl(QString(kScheme) + "://" + kHost + "/index.html"); }

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QString resource = page_resource(job->requestUrl());
  QFile file(resource);
  if (resource.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job reads the buffer after this function returns, so the job owns it and it holds its own
  // bytes, independent of the local file.
  auto* body = new QBuffer(job);
  body->setData(file.readAll());
  // Typed by the resource, not the URL, so a request for "/" is answered as text/html.
  job->reply(mime_type(resource), body);
}

}  // namespace torvex::webshell_tool
