#pragma once

// The reorder rule of the crate and playlist track lists: the items at a set
// of source positions move, as one block in their relative order, to a
// destination counted in the list before the move (it may equal the length:
// the block goes to the end). A,B,C,D with {0} to 2 gives B,A,C,D; {1,3} to 4
// gives A,C,B,D; {3} to 0 gives D,A,B,C.
//
// Pure functions, any thread.

#include <cstddef>
#include <utility>
#include <vector>

namespace torvex::models {

// The new order as positions into the old list. Source positions may come in
// any order and repeat; those past the end are ignored, and a destination
// past the end counts as the end.
std::vector<std::size_t> listMoveOrder(std::size_t count, const std::vector<std::size_t>& from, std::size_t to);

// `items` reordered by listMoveOrder.
template <class T>
std::vector<T> listMove(const std::vector<T>& items, const std::vector<std::size_t>& from, std::size_t to) {
  std::vector<T> moved;
  moved.reserve(items.size());
  for (const std::size_t i : listMoveOrder(items.size(), from, to)) moved.push_back(items[i]);
  return moved;
}

}  // namespace torvex::models
