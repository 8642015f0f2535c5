// The rule sheet's row state as QML drives it: the rows it holds, the
// operator fitting on a field change, and when the rule JSON text notifies
// (once per changed text, never for an unchanged one).

#include "prep/rule_sheet_state.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvex::models {
namespace {

namespace rules = smart_crate_rule_sheet;

// Counts rulesJsonChanged.
struct Notes {
  // The lambda keeps the address of this object, so a Notes must not be copied or moved and has to
  // exist for as long as the state can still notify. Counting starts here: changes made to the
  // state before construction are not included.
  explicit Notes(RuleSheetState& state) {
    QObject::connect(&state, &RuleSheetState::rulesJsonChanged, [this] { ++count; });
  }
  int count = 0;
};

// Reads a cell through the model interface, as a view does. An invalid QVariant turns into an
// empty string, so an expected "" does not tell an empty text from a role without a value.
QString role(const RuleSheetState& state, int row, RuleSheetState::Role r) {
  return state.data(state.index(row), r).toString();
}

TEST(RuleSheetState, StartsWithOneDefaultRowAllAndNoRuleJson) {
  RuleSheetState state;
  ASSERT_EQ(state.count(), 1);
  EXPECT_TRUE(state.matchAll());
  EXPECT_FALSE(state.rulesJson().has_value());
  EXPECT_EQ(role(state, 0, RuleSheetState::FieldIdRole), "bpm");
  EXPECT_EQ(role(state, 0, RuleSheetState::OpIdRole), "between");
  EXPECT_EQ(role(state, 0, RuleSheetState::PlaceholderRole), "min");
  EXPECT_TRUE(state.data(state.index(0), RuleSheetState::BetweenRole).toBool());
  // The order matters beyond the display, because setOp takes a position in this list: 0 is
  // between, 1 at least, 2 at most and 3 is.
  EXPECT_EQ(state.data(state.index(0), RuleSheetState::OpLabelsRole).toStringList(),
            (QStringList{"between", "at least", "at most", "is"}));
  // Thirteen fields make 0 to 12 the valid positions for setField; the out-of-range test uses 13
  // as the first bad one.
  EXPECT_EQ(RuleSheetState::fieldLabels().size(), 13);
}

TEST(RuleSheetState, RemovingTheLastRowLeavesOneFreshDefaultRow) {
  RuleSheetState state;
  state.setField(0, 8);  // Genre
  state.setV1(0, QStringLiteral("House"));
  const QString oldId = role(state, 0, RuleSheetState::RowIdRole);
  // Made after the setup on purpose: setV1 has just completed the Genre row and so changed the
  // rule JSON, and that notice must not count towards the one expected from removeRow.
  Notes notes(state);
  state.removeRow(0);
  ASSERT_EQ(state.count(), 1);
  // A new id shows that the row was replaced by another one and not merely cleared in place.
  EXPECT_NE(role(state, 0, RuleSheetState::RowIdRole), oldId);
  EXPECT_EQ(role(state, 0, RuleSheetState::FieldIdRole), "bpm");
  EXPECT_EQ(role(state, 0, RuleSheetState::OpIdRole), "between");
  EXPECT_EQ(role(state, 0, RuleSheetState::V1Role), "");
  EXPECT_EQ(role(state, 0, RuleSheetState::V2Role), "");
  // The complete row went, so the rule JSON went with it: one notice.
  EXPECT_FALSE(state.rulesJson().has_value());
  EXPECT_EQ(notes.count, 1);
}

TEST(RuleSheetState, NotifiesOncePerChangedRuleTextAndNeverForAnUnchangedOne) {
  RuleSheetState state;
  Notes notes(state);
  struct Step {
    const char* what;
    std::function<void()> act;
    int notices;  // rulesJsonChanged emitted by this step
  };
  // The steps run in order on one state and build on each other, so moving one changes the notices
  // of those after it. Row 0 grows into the range 120 to 128 while row 1 stays incomplete. "128 "
  // changes the cell but not the number, so the JSON text stays the same. The "x" makes row 0
  // incomplete, which takes the JSON from a text to none and counts as one change; after that,
  // switching to "all" has nothing to alter.
  const std::vector<Step> steps = {
      {"add a default row", [&] { state.addRow(); }, 0},
      {"half a range", [&] { state.setV1(0, QStringLiteral("120")); }, 0},
      {"the range completes", [&] { state.setV2(0, QStringLiteral("128")); }, 1},
      {"same text again", [&] { state.setV2(0, QStringLiteral("128")); }, 0},
      {"a bound that reads alike", [&] { state.setV2(0, QStringLiteral("128 ")); }, 0},
      {"a changed bound", [&] { state.setV2(0, QStringLiteral("130")); }, 1},
      {"typing into the incomplete row", [&] { state.setV1(1, QStringLiteral("9")); }, 0},
      {"any", [&] { state.setMatchAll(false); }, 1},
      {"any again", [&] { state.setMatchAll(false); }, 0},
      {"removing the incomplete row", [&] { state.removeRow(1); }, 0},
      {"the only complete row becomes incomplete", [&] { state.setV2(0, QStringLiteral("x")); }, 1},
      {"all without a complete row", [&] { state.setMatchAll(true); }, 0},
  };
  for (const Step& step : steps) {
    const int before = notes.count;
    step.act();
    EXPECT_EQ(notes.count - before, step.notices) << step.what;
  }
}

TEST(RuleSheetState, AFieldChangeFitsTheOperatorAndKeepsTheTexts) {
  struct Case {
    int fromOp;  // position in the BPM operators
    int toField;
    const char* op;
    bool between;
  };
  // An operator the new field also offers is kept: "is" survives the move to Genre (8), "at least"
  // the move to Energy (1). Otherwise the new field's first operator steps in, so between becomes
  // eq on Genre and "at least" becomes hasTag on Tag (11).
  for (const Case& c : {Case{3, 8, "eq", false}, Case{0, 8, "eq", false}, Case{1, 11, "hasTag", false},
                        Case{0, 12, "onOrAfter", false}, Case{1, 1, "gte", false}}) {
    RuleSheetState state;
    // Has to come before setField, because the position is looked up in the operators of the row's
    // current field, which is still BPM here.
    state.setOp(0, c.fromOp);
    state.setV1(0, QStringLiteral("126"));
    state.setV2(0, QStringLiteral("130"));
    state.setField(0, c.toField);
    EXPECT_EQ(role(state, 0, RuleSheetState::OpIdRole), c.op) << c.toField;
    EXPECT_EQ(state.data(state.index(0), RuleSheetState::BetweenRole).toBool(), c.between);
    EXPECT_EQ(role(state, 0, RuleSheetState::V1Role), "126");
    EXPECT_EQ(role(state, 0, RuleSheetState::V2Role), "130");
  }
}

TEST(RuleSheetState, OutOfRangeRowsAndIndexesChangeNothing) {
  RuleSheetState state;
  Notes notes(state);
  state.removeRow(5);
  state.removeRow(-1);
  // The bad values sit right at the edges: 13 is one past the last field, 4 one past the last BPM
  // operator, and -1 lies just below the first position.
  state.setField(0, 13);
  state.setField(0, -1);
  state.setOp(0, 4);
  state.setV1(3, QStringLiteral("1"));
  EXPECT_EQ(state.count(), 1);
  EXPECT_EQ(role(state, 0, RuleSheetState::FieldIdRole), "bpm");
  EXPECT_EQ(role(state, 0, RuleSheetState::OpIdRole), "between");
  EXPECT_EQ(notes.count, 0);
}

TEST(RuleSheetState, StoredRulesReplaceTheRowsAndAnUnreadableSetChangesNothing) {
  RuleSheetState state;
  Notes notes(state);
  // A "not" rule is nothing the rows can express, so reading gives no value, and apply answers
  // false without touching rows, match mode or notice count.
  EXPECT_FALSE(state.apply(rules::readBuilderRules(R"({"type":"not","rule":{}})")));
  EXPECT_EQ(state.count(), 1);
  EXPECT_TRUE(state.matchAll());
  EXPECT_EQ(notes.count, 0);

  ASSERT_TRUE(state.apply(rules::readBuilderRules(
      R"({"type":"group","operator":"or","rules":[)"
      R"({"type":"condition","field":"genre","operator":"equals","value":"House"},)"
      R"({"type":"condition","field":"duration","operator":"between","value":{"min":5,"max":15}}]})")));
  ASSERT_EQ(state.count(), 2);
  EXPECT_FALSE(state.matchAll());
  EXPECT_EQ(role(state, 0, RuleSheetState::V1Role), "House");
  EXPECT_EQ(role(state, 1, RuleSheetState::FieldIdRole), "duration");
  EXPECT_EQ(role(state, 1, RuleSheetState::V2Role), "15");
  EXPECT_TRUE(state.rulesJson().has_value());
  // Replacing the default row by two rows and switching to "any" is one change of the rule text
  // and gives one notice, not one for each row. The refused apply above added none.
  EXPECT_EQ(notes.count, 1);

  ASSERT_TRUE(state.apply(rules::readBuilderRules(R"({"type":"group","operator":"and","rules":[]})")));
  // A stored group without rules still leaves one row, the same default row that remains after the
  // last one is removed. That row is incomplete, so there is no rule JSON.
  EXPECT_EQ(state.count(), 1);
  EXPECT_TRUE(state.matchAll());
  EXPECT_EQ(role(state, 0, RuleSheetState::FieldIdRole), "bpm");
  EXPECT_FALSE(state.rulesJson().has_value());
}

}  // namespace
}  // namespace torvex::models
