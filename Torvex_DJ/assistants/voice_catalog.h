#pragma once

// The gateway's voices for each of its three speech engines, fixed in the
// front end (nothing is read from the core or the gateway), the membership
// tests on voice ids, and the gateway's API base as the voice settings store
// it with the test that tells whether an endpoint is that gateway.

#include <QString>
#include <QVariantList>

#include <span>
#include <string>
#include <string_view>

namespace torvex::models {

struct CatalogVoice {
  const char* id;
  const char* label;
};

namespace VoiceCatalog {

// The first entry of each is the engine's default voice.
std::span<const CatalogVoice> elevenLabsVoices();
std::span<const CatalogVoice> kokoroVoices();
std::span<const CatalogVoice> vibeVoiceVoices();

// Exact, case-sensitive equality with one of the list's ids.
bool isVibeVoice(std::string_view id);
bool isKokoroVoice(std::string_view id);
bool contains(std::span<const CatalogVoice> voices, std::string_view id);

}  // namespace VoiceCatalog

// The gateway's API base as this build names it (its compiled host, never a
// test override) and "/api/v1".
std::string quillonGatewayBase();
// Whether the endpoint (trimmed of white space at both ends) is one of the
// eight spellings of the gateway: "https://", the gateway host, an optional
// ":443" and one of "/api/v1", "/api/v1/", "/api/v1/audio/speech",
// "/api/v1/audio/speech/", compared case-sensitively; the match is then read
// as a URL and must be https on that host (port absent or 443), with no user,
// password, query or fragment, and one of the two paths.
bool isQuillonGateway(std::string_view endpoint);
bool isQuillonGatewayOnHost(std::string_view endpoint, std::string_view host);

}  // namespace torvex::models
