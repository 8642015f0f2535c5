/*
 * Splits the old positions into the moved block and the rest, then joins them again with the block
 * inserted at the corrected destination.
 */
#include "prep/list_move.h"

#include <algorithm>

namespace torvex::models {

std::vector<std::size_t> listMoveOrder(std::size_t count, const std::vector<std::size_t>& from, std::size_t to) {
  // One flag per position makes repeats in from harmless and keeps the block in list order.
  std::vector<bool> moving(count, false);
  for (const std::size_t i : from) {
    if (i < count) moving[i] = true;
  }
  const std::size_t destination = std::min(to, count);
  // The block lands at the destination less the moved items that stood before it.
  std::vector<std::size_t> block;
  std::vector<std::size_t> rest;
  std::size_t before = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (moving[i]) {
      block.push_back(i);
      if (i < destination) ++before;
    } else {
      rest.push_back(i);
    }
  }
  // Never negative nor past the end of rest, since before counts distinct positions below
  // destination. With count 4, {1,3} to 4: before is 2, at is 2, rest is 0,2 and the order
  // 0,2,1,3.
  const auto at = static_cast<std::ptrdiff_t>(destination - before);
  std::vector<std::size_t> order(rest.begin(), rest.begin() + at);
  order.insert(order.end(), block.begin(), block.end());
  order.insert(order.end(), rest.begin() + at, rest.end());
  return order;
}

}  // namespace torvex::models
