#pragma once

// The copilot's model catalog: one row per model an endpoint lists, read
// from the model-list answer, and the order it is shown in (free first, then
// by input price with a missing price last, then by name compared
// case-insensitively under the current locale's collation; a stable sort,
// so rows that tie keep the answer's order), and each row's menu label.
// Also the copilot settings tab's initial state.

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace torvex::models {

struct CatalogModel {
  std::string id;
  std::string displayName;
  bool free = false;
  std::optional<double> priceIn;
  std::optional<double> priceOut;
  bool operator==(const CatalogModel&) const = default;

  // "Name — FREE", "Name — $0.15 in / $0.60 out per 1M", or the name alone
  // when a price is missing.
  QString menuLabel() const;
  // "$%.4f" below 0.01, else "$%.2f".
  static QString price(double perMillion);
};

// Whether `a` belongs before `b`; `id` and `priceOut` are never compared.
bool catalogBefore(const CatalogModel& a, const CatalogModel& b);
// Sorts stably with catalogBefore, one collator for the whole sort.
void sortCatalog(std::vector<CatalogModel>& catalog);
// The rows of a model-list answer ({"models": [...]} or a bare array) in the
// answer's order, then sorted; rows without a text "id" are dropped, a
// missing "display_name" is the id. An answer that does not read is empty.
std::vector<CatalogModel> catalogFromAnswer(const std::string& json);

// What a new copilot settings tab holds before its own loading fills it.
struct CopilotSettingsInitialState {
  enum class Preset { quillon, custom };
  Preset preset = Preset::custom;
  std::string endpoint;
  std::string model;
  std::string apiKey;
  bool keyPresent = false;
  std::optional<std::string> saveStatus;
  std::optional<std::string> keyStatus;
  int toolCount = 0;
  std::vector<CatalogModel> catalog;
  std::optional<std::string> catalogStatus;
  bool loadingCatalog = false;
  bool useCustomModel = false;
  std::string stashedCustomEndpoint;
  std::string stashedCustomModel;
};

}  // namespace torvex::models
