/*
 * Checks that replacing a list's content with assignChanges reaches a view as small row updates
 * and not as a reset. Each case fills a fresh list, attaches a Mirror that replays the row signals
 * on its own copy, assigns the new rows, then compares the model, the copy and the signal tallies.
 * The Mirror has to be attached between the two assignments: the first is setup and must not be
 * counted.
 */
#include "prep/prep_list_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace torvex::models {
namespace {

PrepCrate crate(std::int64_t id, const std::string& name, std::int64_t trackCount = 0) {
  PrepCrate c;
  c.id = id;
  c.name = name;
  c.trackCount = trackCount;
  return c;
}

// What a view sees of a list model: its own copy of every row's name and
// track count, kept only from the model's row signals, and how many rows
// those signals touched.
struct Mirror {
  // The connections capture this without a context object, so a Mirror must stay where it was
  // built and the model must not signal after it is gone. The test declares it after the list, so
  // it is destroyed first.
  explicit Mirror(PrepRecordList<PrepCrate>& model) : list(model) {
    const QHash<int, QByteArray> roles = model.roleNames();
    nameRole = roles.key("name");
    countRole = roles.key("trackCount");
    rows = read(0, model.rowCount());
    QObject::connect(&model, &QAbstractItemModel::modelReset, [this] {
      ++resets;
      rows = read(0, list.rowCount());
    });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
      // A signal's last row is inclusive while read stops before its end, hence last + 1.
      // rowsInserted comes once the rows are in the model, so they can be read from it here.
      const auto added = read(first, last + 1);
      rows.insert(rows.begin() + first, added.begin(), added.end());
      touched += last - first + 1;
    });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
      rows.erase(rows.begin() + first, rows.begin() + last + 1);
      touched += last - first + 1;
    });
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                       const auto changed = read(topLeft.row(), bottomRight.row() + 1);
                       std::copy(changed.begin(), changed.end(), rows.begin() + topLeft.row());
                       touched += bottomRight.row() - topLeft.row() + 1;
                     });
    QObject::connect(&model, &PrepListModel::countChanged, [this] { ++counts; });
  }

  std::vector<std::string> read(int begin, int end) const {
    std::vector<std::string> out;
    for (int r = begin; r < end; ++r) {
      const QModelIndex at = list.index(r);
      out.push_back(list.data(at, nameRole).toString().toStdString() + "/" +
                    std::to_string(list.data(at, countRole).toLongLong()));
    }
    return out;
  }

  PrepRecordList<PrepCrate>& list;
  int nameRole = 0;
  int countRole = 0;
  std::vector<std::string> rows;
  int resets = 0;
  int touched = 0;
  int counts = 0;
};

std::vector<std::string> labels(const std::vector<PrepCrate>& crates) {
  std::vector<std::string> out;
  for (const PrepCrate& c : crates) out.push_back(c.name + "/" + std::to_string(c.trackCount));
  return out;
}

TEST(PrepRecordList, AssignChangesTouchesOnlyTheRowsThatDiffer) {
  const std::vector<PrepCrate> base = {crate(1, "A"), crate(2, "B"), crate(3, "C"), crate(4, "D"), crate(5, "E")};
  struct Case {
    const char* what;
    std::vector<PrepCrate> before;
    std::vector<PrepCrate> after;
    int touched;
  };
  // Expected counts go by position. In "one renamed and moved", A and E stay put while B, C, D
  // become C, D, Da, so three rows differ. In "all new, shorter", two rows change in place and
  // three go, which makes 5; removing all five and inserting two would make 7.
  const std::vector<Case> cases = {
      {"the same list", base, base, 0},
      {"one count changed", base, {crate(1, "A"), crate(2, "B"), crate(3, "C", 9), crate(4, "D"), crate(5, "E")}, 1},
      {"one inserted first",
       base,
       {crate(9, "0"), crate(1, "A"), crate(2, "B"), crate(3, "C"), crate(4, "D"), crate(5, "E")},
       1},
      {"one removed inside", base, {crate(1, "A"), crate(2, "B"), crate(4, "D"), crate(5, "E")}, 1},
      {"two removed last", base, {crate(1, "A"), crate(2, "B"), crate(3, "C")}, 2},
      {"one renamed and moved", base, {crate(1, "A"), crate(3, "C"), crate(4, "D"), crate(2, "Da"), crate(5, "E")}, 3},
      {"one replaced by two",
       base,
       {crate(1, "A"), crate(7, "Ba"), crate(8, "Bb"), crate(3, "C"), crate(4, "D"), crate(5, "E")},
       2},
      {"all new, shorter", base, {crate(6, "F"), crate(7, "G")}, 5},
      {"from empty", {}, base, 5},
      {"to empty", base, {}, 5},
  };
  for (const Case& c : cases) {
    PrepRecordList<PrepCrate> list(nullptr);
    list.assign(c.before);
    Mirror view(list);
    list.assignChanges(c.after);
    EXPECT_EQ(list.items(), c.after) << c.what;
    EXPECT_EQ(view.rows, labels(c.after)) << c.what;
    EXPECT_EQ(view.resets, 0) << c.what;
    EXPECT_EQ(view.touched, c.touched) << c.what;
    // One countChanged is expected however many rows came or went, and none when the size stays
    // the same, even if rows changed.
    EXPECT_EQ(view.counts, c.before.size() != c.after.size() ? 1 : 0) << c.what;
  }
}

}  // namespace
}  // namespace torvex::models
