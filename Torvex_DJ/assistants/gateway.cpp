/*
 * Builds the gateway's addresses and model names from the build's constants. The three addresses
 * start from base(), which strips final slashes so that apiBase and voiceEndpoint can add their
 * own without doubling it.
 */
#include "assistants/gateway.h"

#include <QUrl>

#include <cstdlib>

#include "gateway_config/gateway_config.h"

namespace torvex::models::gateway {

namespace {

QString fromView(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// An empty host is refused for both schemes, and a scheme other than https or http is refused
// whatever the host.
bool usable(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == "https") return true;
  const QString host = url.host();
  return url.scheme() == "http" && (host == "localhost" || host == "::1" || host.startsWith("127."));
}

// Scheme and host without a final "/".
QString base() {
  QString chosen = fromView(gateway_config::kApiBase);
  if constexpr (gateway_config::kBasesFromEnvironment) {
    const char* value = std::getenv(gateway_config::kApiBaseVariable);
    // Read again at each call; an unset or refused value leaves the built-in base in place.
    if (value != nullptr && usable(QUrl(QString::fromUtf8(value)))) chosen = QString::fromUtf8(value);
  }
  while (chosen.endsWith('/')) chosen.chop(1);
  return chosen;
}

}  // namespace

QString apiBase() { return base() + '/'; }
QString chatEndpoint() { return base() + fromView(gateway_config::kLlmPath); }
QString voiceEndpoint() { return base() + QStringLiteral("/api/v1"); }
QString defaultModel() { return fromView(gateway_config::kDefaultModel); }
QString legacyModel() { return fromView(gateway_config::kLegacyModel); }

}  // namespace torvex::models::gateway
