#pragma once

// Texts and absent values as the models hand them to QML, and the trimming
// of names and queries that the models share.

#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <string_view>

namespace torvex::models {

// A UTF-8 text as a QString.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }
inline QString qsView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// QML's null, which absent fields read as (an invalid QVariant reads as
// undefined).
inline QVariant qmlNull() { return QVariant::fromValue(nullptr); }

// A text that may be absent as QML reads it: the text, or undefined.
inline QVariant optionalText(const std::optional<std::string>& text) {
  return text ? QVariant(qs(*text)) : QVariant();
}

// Names and queries lose their leading and trailing spaces and tabs only: a
// line break stays.
inline std::string_view trimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace torvex::models
