#pragma once

// Values as QML hands them to the drawn items.

#include <QVariant>

#include <optional>

namespace torvex::views {

// A number, or none for undefined, null and anything that is not one.
inline std::optional<double> numberOf(const QVariant& v) {
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!v.isValid() || v.isNull() || !ok) return std::nullopt;
  return d;
}

}  // namespace torvex::views
