/*
 * Hands out three constant voice tables and decides whether an endpoint text names the gateway.
 * The returned spans point into static storage, so they and their ids stay valid for the whole
 * run. The endpoint test works in two stages that must both agree: an exact comparison with the
 * allowed spellings, then a reading of the same text as a URL.
 */
#include "assistants/voice_catalog.h"

#include <QUrl>

#include <algorithm>
#include <array>

#include "gateway_config/gateway_config.h"

namespace torvex::models {

namespace {

// The count in the type must match the rows: a larger one would add rows with null ids, which
// contains() cannot compare.
constexpr std::array<CatalogVoice, 10> kElevenLabs{{
    {"IKne3meq5aSn9XLyUdCD", "Charlie \u2014 Deep, Confident, Energetic (default)"},
    {"CwhRBWXzGAHq8TQ4Fs17", "Roger \u2014 Laid-Back, Resonant"},
    {"JBFqnCBsd6RMkjVDRZzb", "George \u2014 Warm Storyteller"},
    {"N2lVS1w4EtoT3dr4eOWO", "Callum \u2014 Husky"},
    {"TX3LPaxmHKxFdv7VOQHJ", "Liam \u2014 Energetic"},
    {"SOYHLrjzK2X1ezoPC6cr", "Harry \u2014 Fierce"},
    {"EXAVITQu4vr4xnSDxMaL", "Sarah \u2014 Confident"},
    {"FGY2WhTYpPnrIDTdsKH5", "Laura \u2014 Quirky"},
    {"Xb7hH8MSUJpSbSDYk0k2", "Alice \u2014 Clear"},
    {"SAz9YHcvj6GT2YYXdXww", "River \u2014 Relaxed Neutral"},
}};

constexpr std::array<CatalogVoice, 11> kKokoro{{
    {"am_michael", "Michael \u2014 MC Torvex Mane (default)"},
    {"am_onyx", "Onyx (deep)"},
    {"am_adam", "Adam"},
    {"am_echo", "Echo"},
    {"am_liam", "Liam"},
    {"af_bella", "Bella"},
    {"af_nicole", "Nicole (soft)"},
    {"af_sarah", "Sarah"},
    {"af_sky", "Sky"},
    {"bm_george", "George (British)"},
    {"bf_emma", "Emma (British)"},
}};

// No id here occurs in the other two tables. The settings model relies on that when it works out
// the engine from a voice id.
constexpr std::array<CatalogVoice, 10> kVibeVoice{{
    {"onyx", "Onyx \u2014 Frank (default)"},
    {"alloy", "Alloy \u2014 Alice"},
    {"echo", "Echo \u2014 Carter"},
    {"fable", "Fable \u2014 Maya"},
    {"nova", "Nova \u2014 Mary"},
    {"shimmer", "Shimmer \u2014 Alice"},
    {"en-Frank_man", "Frank (native)"},
    {"en-Alice_woman", "Alice (native)"},
    {"en-Carter_man", "Carter (native)"},
    {"en-Maya_woman", "Maya (native)"},
}};

// Written out so that the result does not depend on the locale and bytes above 127 need no cast.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it must not outlive it. Text of white space
// alone gives an empty view.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The compiled API base's host ("gateway.torvex.app").
std::string compiledHost() {
  std::string_view base = gateway_config::kApiBase;
  if (const auto at = base.find("://"); at != std::string_view::npos) base.remove_prefix(at + 3);
  if (const auto slash = base.find('/'); slash != std::string_view::npos) base = base.substr(0, slash);
  return std::string(base);
}

}  // namespace

namespace VoiceCatalog {

std::span<const CatalogVoice> elevenLabsVoices() { return kElevenLabs; }
std::span<const CatalogVoice> kokoroVoices() { return kKokoro; }
std::span<const CatalogVoice> vibeVoiceVoices() { return kVibeVoice; }

bool contains(std::span<const CatalogVoice> voices, std::string_view id) {
  return std::any_of(voices.begin(), voices.end(), [id](const CatalogVoice& v) { return id == v.id; });
}
bool isVibeVoice(std::string_view id) { return contains(kVibeVoice, id); }
bool isKokoroVoice(std::string_view id) { return contains(kKokoro, id); }

}  // namespace VoiceCatalog

std::string quillonGatewayBase() { return "https://" + compiledHost() + "/api/v1"; }

bool isQuillonGateway(std::string_view endpoint) { return isQuillonGatewayOnHost(endpoint, compiledHost()); }

bool isQuillonGatewayOnHost(std::string_view endpoint, std::string_view host) {
  const std::string_view t = trimmed(endpoint);
  bool spelled = false;
  for (const char* port : {"", ":443"}) {
    for (const char* path : {"/api/v1", "/api/v1/", "/api/v1/audio/speech", "/api/v1/audio/speech/"}) {
      if (t == "https://" + std::string(host) + port + path) spelled = true;
    }
  }
  if (!spelled) return false;
  // Strict mode makes Qt reject malformed text where its tolerant mode would repair it.
  const QUrl url(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())), QUrl::StrictMode);
  if (!url.isValid()) return false;
  if (url.scheme().toLower() != "https") return false;
  if (url.host().toLower() != QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())).toLower()) return false;
  // port(443) gives 443 when the URL names no port, so one test covers both spellings.
  if (url.port(443) != 443) return false;
  if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
  QString path = url.path();
  // Without its last slash, each of the four allowed paths becomes one of the two compared below.
  if (path.endsWith('/')) path.chop(1);
  return path == "/api/v1" || path == "/api/v1/audio/speech";
}

}  // namespace torvex::models
