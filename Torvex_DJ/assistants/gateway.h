#pragma once

// The maker's AI gateway as the copilot views name it, from the build's
// gateway header (the core's own values): the API base with its final "/",
// the chat endpoint (base and "api/v1/llm"), the voice endpoint (base and
// "api/v1", no final "/"), the default and the legacy model. Builds with
// tests take the base from the same environment variable as the core when
// it holds an https address or an http one on a loopback host.

#include <QString>

namespace torvex::models::gateway {

QString apiBase();
QString chatEndpoint();
QString voiceEndpoint();
QString defaultModel();
QString legacyModel();

}  // namespace torvex::models::gateway
