#pragma once

// The smart-crate rule builder's logic, without a window: the rule row, the
// thirteen fields and nine operators with their labels and wire names, the
// operators each field offers, the value field's hint, operator fitting, a
// row's condition, the whole rule JSON, and the reading back of a crate's
// stored rules into rows.
//
// The builder writes one shape only: a single "and"/"or" group whose
// members are all conditions. Stored rules of any other shape (nested
// groups, negations, fields or operators the builder does not offer) read
// back as none, never as part of the rows.
//
// Everything but parseBuilderRules is a pure function (any thread).
// parseBuilderRules calls the core directly and waits for it; the rule sheet
// calls it on the main thread.

#include <QUuid>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace torvex::models {
class PrepCore;
}

namespace torvex::models::smart_crate_rule_sheet {

struct RuleRow {
  // Cases in picker order; the first six are the number fields.
  enum class Field {
    bpm,
    energy,
    loudness,
    duration,
    playCount,
    year,
    camelot,
    key,
    genre,
    artist,
    title,
    tag,
    dateAdded
  };
  // Cases in their listing order.
  enum class Op { between, gte, lte, eq, contains, compatibleWith, hasTag, onOrAfter, before };

  QUuid id;  // fresh for every new row; the row's identity in the list
  Field field = Field::bpm;
  Op op = Op::between;
  std::string v1;  // the value, or the lower bound of `between`; as typed
  std::string v2;  // the upper bound of `between`; kept when the operator changes

  // A new id, BPM, between, both values empty.
  static RuleRow makeDefault();

  // The row's condition {"type": "condition", "field", "operator", "value"},
  // or none while the row is incomplete: a text value that is empty after
  // trimming spaces and tabs, or a number that does not read (parseNumber).
  std::optional<nlohmann::json> conditionJSON() const;

  // Sets the field and fits the operator to it (fittedOperator); v1 and v2
  // stay as typed.
  void changeField(Field newField);

  bool operator==(const RuleRow&) const = default;
};

using Field = RuleRow::Field;
using Op = RuleRow::Op;

// ---- the field table ----
std::span<const Field> allFields() noexcept;
// The raw value, also the picker identity ("playCount").
std::string_view id(Field field) noexcept;
// The picker text ("Play Count").
std::string_view label(Field field) noexcept;
// The field name written into the rule JSON ("play_count").
std::string_view wire(Field field) noexcept;
// The operators offered, in display order; the first is the default.
std::span<const Op> operators(Field field) noexcept;
// bpm, energy, loudness, duration, playCount, year.
bool isNumber(Field field) noexcept;
// The field whose raw value is exactly this text.
std::optional<Field> fieldFromId(std::string_view id) noexcept;

// ---- the operator table ----
std::span<const Op> allOps() noexcept;
std::string_view id(Op op) noexcept;
// The operator picker's text ("at least").
std::string_view label(Op op) noexcept;
// The operator name written into the rule JSON ("greater_than_or_equal").
std::string_view wire(Op op) noexcept;
std::optional<Op> opFromId(std::string_view id) noexcept;

// The operator after a field change: kept when the new field offers it,
// else the new field's first operator.
Op fittedOperator(Field newField, Op current) noexcept;

// The hint of the row's value field: "min" (between) or "value" on number
// fields, "8A", "text", "peak-hour", "2026-01-01" on the text fields.
std::string_view placeholder(const RuleRow& row) noexcept;

// A typed number: spaces and tabs trimmed, at most one leading "+" dropped,
// then the whole rest read as a decimal floating-point number (optional "-",
// digits with an optional fraction and exponent). None for anything else,
// and for values that JSON cannot hold: infinities, NaN and numbers out of
// the double range ("1e999").
std::optional<double> parseNumber(std::string_view text) noexcept;

// The rows, in order, whose condition is not none.
std::vector<RuleRow> completeRows(const std::vector<RuleRow>& rows);

// {"type": "group", "operator": "and" (matchAll) or "or", "rules": the
// conditions of the complete rows} as compact UTF-8 JSON text; none when no
// row is complete or the text cannot be written.
std::optional<std::string> rulesJson(const std::vector<RuleRow>& rows, bool matchAll);

// ---- reading stored rules back ----

struct BuilderRules {
  bool matchAll = true;
  std::vector<RuleRow> rows;  // may be empty (a stored group without rules)
};

// One stored condition as a row with a fresh id, or none when the object is
// no condition the builder can show.
std::optional<RuleRow> parseCondition(const nlohmann::json& object);

// The text of a stored JSON number as a row shows it: integral values
// within the signed 64-bit range as plain integers ("128", "-14"), any other
// number in the shortest form that reads back as the same double ("0.5",
// "1e+30").
std::string numberText(const nlohmann::json& number);

// Stored rule text read back: one condition gives (all, one row); one group
// of conditions gives (operator exactly "and", its rows in order); anything
// else, "null" included, gives none. All or nothing.
std::optional<BuilderRules> readBuilderRules(std::string_view rulesText);

// The crate's stored rules (PrepCore::crateRules, called synchronously on
// the calling thread) read back by readBuilderRules; none when the call
// fails, whatever it throws.
std::optional<BuilderRules> parseBuilderRules(std::int64_t crateId, PrepCore& core);
// The same on the shared real core.
std::optional<BuilderRules> parseBuilderRules(std::int64_t crateId);

}  // namespace torvex::models::smart_crate_rule_sheet
