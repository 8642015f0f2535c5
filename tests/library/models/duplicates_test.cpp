/*
 * Fixes the names and default values of the duplicate records: enum values turn into text spelled
 * like the enumerator, and a fresh group or pair starts with low confidence and no firm class.
 */
#include "models/duplicates.h"

#include <gtest/gtest.h>

#include <utility>

namespace torvex::models {
namespace {

// The tables are written by hand, so a new enumerator is covered once a row is added for it; the
// loops do not notice one that is left out.
TEST(DuplicateRecords, ConfidenceAndClassificationAreNamedByTheirVariants) {
  const std::pair<ConfidenceLevel, const char*> levels[] = {
      {ConfidenceLevel::High, "High"}, {ConfidenceLevel::Medium, "Medium"}, {ConfidenceLevel::Low, "Low"}};
  for (const auto& [level, name] : levels) EXPECT_EQ(confidence_name(level), name);
  const std::pair<DuplicateClassification, const char*> classes[] = {
      {DuplicateClassification::ExactCopy, "ExactCopy"},
      {DuplicateClassification::LikelyDuplicate, "LikelyDuplicate"},
      {DuplicateClassification::RemixOrVersion, "RemixOrVersion"},
      {DuplicateClassification::LiveVsStudio, "LiveVsStudio"},
      {DuplicateClassification::PossiblyDifferentVersion, "PossiblyDifferentVersion"},
      {DuplicateClassification::Uncertain, "Uncertain"},
  };
  for (const auto& [classification, name] : classes) EXPECT_EQ(classification_name(classification), name);
}

TEST(DuplicateRecords, ANewGroupIsPendingWithLowConfidenceAndAnUncertainClass) {
  // The group is const and has no initializer, which C++ accepts because its members bring their
  // own initial values.
  const DuplicateGroup group;
  EXPECT_FALSE(group.id);
  EXPECT_EQ(group.status, "pending");
  EXPECT_EQ(group.confidence, ConfidenceLevel::Low);
  EXPECT_EQ(group.classification, DuplicateClassification::Uncertain);
  const DuplicatePair pair;
  EXPECT_FALSE(pair.metadata_similarity);
  EXPECT_EQ(pair.confidence, ConfidenceLevel::Low);
  EXPECT_EQ(pair.classification, DuplicateClassification::Uncertain);
}

}  // namespace
}  // namespace torvex::models
