/*
 * Turns the confidence and classification of duplicates into the fixed names under which they are
 * stored, so changing a spelling here would no longer match names already written.
 */
#include "models/duplicates.h"

namespace torvex::models {

std::string_view confidence_name(ConfidenceLevel level) {
  switch (level) {
    case ConfidenceLevel::High:
      return "High";
    case ConfidenceLevel::Medium:
      return "Medium";
    case ConfidenceLevel::Low:
      return "Low";
  }
  // Reached only by a value outside the enum; without a default case, compilers can warn about an
  // enumerator that has no name.
  return "Low";
}

std::string_view classification_name(DuplicateClassification classification) {
  switch (classification) {
    case DuplicateClassification::ExactCopy:
      return "ExactCopy";
    case DuplicateClassification::LikelyDuplicate:
      return "LikelyDuplicate";
    case DuplicateClassification::RemixOrVersion:
      return "RemixOrVersion";
    case DuplicateClassification::LiveVsStudio:
      return "LiveVsStudio";
    case DuplicateClassification::PossiblyDifferentVersion:
      return "PossiblyDifferentVersion";
    case DuplicateClassification::Uncertain:
      return "Uncertain";
  }
  return "Uncertain";
}

}  // namespace torvex::models
