#pragma once

// Short builders of rule trees for the smart playlist tests.

#include <utility>

#include "smart_playlist/smart_playlist.h"

namespace torvex::smart_playlist::test {

inline RuleNode cond(RuleField field, ComparisonOperator op, RuleValue value) {
  return RuleNode::condition(field, op, std::move(value));
}

}  // namespace torvex::smart_playlist::test
