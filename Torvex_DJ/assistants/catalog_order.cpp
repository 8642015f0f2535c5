/*
 * Reads a model-list answer into rows, sorts them for display and words their menu labels.
 * catalogFromAnswer() skips what it cannot use and ends in sortCatalog(), which shares its
 * comparison with catalogBefore(), so both agree on the order.
 */
#include "assistants/catalog_order.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "shell/json_fields.h"

namespace torvex::models {

namespace {

QCollator caseInsensitiveCollator() {
  QCollator collator{QLocale()};
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  return collator;
}

bool before(const CatalogModel& a, const CatalogModel& b, const QCollator& collator) {
  if (a.free != b.free) return a.free;
  // A missing price counts as the largest double, so two rows without one tie here and are ordered
  // by name.
  constexpr double kNoPrice = std::numeric_limits<double>::max();
  const double pa = a.priceIn.value_or(kNoPrice);
  const double pb = b.priceIn.value_or(kNoPrice);
  if (pa != pb) return pa < pb;
  return collator.compare(QString::fromStdString(a.displayName), QString::fromStdString(b.displayName)) < 0;
}

// A finite JSON number, or absent.
std::optional<double> price(const nlohmann::json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // A NaN would differ from every price yet be less than none, which breaks the consistent
  // ordering std::stable_sort requires.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

QString CatalogModel::price(double perMillion) {
  // Two decimals would show a price of 0.0025 as $0.00; four show $0.0025, while 0.15 stays $0.15.
  return perMillion < 0.01 ? QString::asprintf("$%.4f", perMillion) : QString::asprintf("$%.2f", perMillion);
}

QString CatalogModel::menuLabel() const {
  const QString name = QString::fromStdString(displayName);
  if (free) return name + QStringLiteral(" \u2014 FREE");
  // One price alone is not shown; the label needs both.
  if (!priceIn || !priceOut) return name;
  return name + QStringLiteral(" \u2014 ") + price(*priceIn) + QStringLiteral(" in / ") + price(*priceOut) +
         QStringLiteral(" out per 1M");
}

bool catalogBefore(const CatalogModel& a, const CatalogModel& b) { return before(a, b, caseInsensitiveCollator()); }

void sortCatalog(std::vector<CatalogModel>& catalog) {
  const QCollator collator = caseInsensitiveCollator();
  std::stable_sort(catalog.begin(), catalog.end(),
                   [&collator](const CatalogModel& a, const CatalogModel& b) { return before(a, b, collator); });
}

std::vector<CatalogModel> catalogFromAnswer(const std::string& json) {
  std::vector<CatalogModel> out;
  const nlohmann::json value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return out;
  const nlohmann::json* rows = &value;
  if (value.is_object()) {
    const auto it = value.find("models");
    if (it == value.end()) return out;
    rows = &*it;
  }
  if (!rows->is_array()) return out;
  for (const nlohmann::json& row : *rows) {
    // A bad row costs only itself; the rows after it are still read.
    if (!row.is_object()) continue;
    auto id = json_fields::text(row, "id");
    if (!id) continue;
    CatalogModel m;
    // This must come before the id is moved from on the next line, or the fallback would copy a
    // moved-from string.
    m.displayName = json_fields::text(row, "display_name").value_or(*id);
    m.id = std::move(*id);
    m.free = json_fields::flag(row, "free", false);
    m.priceIn = price(row, "price_input_per_m");
    m.priceOut = price(row, "price_output_per_m");
    out.push_back(std::move(m));
  }
  sortCatalog(out);
  return out;
}

}  // namespace torvex::models
