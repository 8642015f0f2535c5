#pragma once

// The scheme the window's bundled page is served on: torvex://velmora/...,
// from the page's resources (index.html, its script and style sheet) and the
// web channel's client script (qwebchannel.js). Nothing else is served, and
// only GET; the scheme is secure, so the page is a secure context.
//
// register_page_scheme() must run before the QApplication is made.

#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace torvex::webshell_tool {

void register_page_scheme();

// torvex://velmora/index.html
QUrl bundled_page_url();

// The resource a request for `url` is answered from, or empty when the URL
// names none of the page's files.
QString page_resource(const QUrl& url);

// Whether the window may show `url` while its page is `home`: the same
// scheme, host and port.
bool same_origin(const QUrl& url, const QUrl& home);

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace torvex::webshell_tool
