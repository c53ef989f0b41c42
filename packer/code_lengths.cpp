#include "packer/code_lengths.h"

#include <algorithm>
#include <numeric>

namespace tavo::packer {
namespace {

// Package-merge: a node is a leaf (a used symbol) or a package of two nodes
// of the level below.
struct Node {
  std::uint64_t weight;
  std::int32_t leaf;  // symbol, or -1 for a package
  std::int32_t left;
  std::int32_t right;
};

void CountLeaves(const std::vector<Node>& pool, std::int32_t node, std::vector<std::uint8_t>& lengths) {
  // Iterative walk: packages nest up to maxLength deep.
  std::vector<std::int32_t> stack{node};
  while (!stack.empty()) {
    const Node& n = pool[stack.back()];
    stack.pop_back();
    if (n.leaf >= 0) {
      lengths[n.leaf] += 1;
    } else {
      stack.push_back(n.left);
      stack.push_back(n.right);
    }
  }
}

}  // namespace

std::vector<std::uint8_t> LimitedCodeLengths(const std::vector<std::uint32_t>& frequencies,
                                             int maxLength) {
  std::vector<std::uint8_t> lengths(frequencies.size(), 0);
  std::vector<std::int32_t> used;
  for (std::size_t i = 0; i < frequencies.size(); ++i)
    if (frequencies[i] != 0) used.push_back(static_cast<std::int32_t>(i));
  if (used.empty()) return lengths;
  if (used.size() == 1) {
    lengths[used[0]] = 1;
    return lengths;
  }
  std::stable_sort(used.begin(), used.end(), [&](std::int32_t a, std::int32_t b) {
    return frequencies[a] < frequencies[b];
  });

  std::vector<Node> pool;
  std::vector<std::int32_t> leaves;
  for (std::int32_t symbol : used) {
    leaves.push_back(static_cast<std::int32_t>(pool.size()));
    pool.push_back({frequencies[symbol], symbol, -1, -1});
  }

  std::vector<std::int32_t> level = leaves;
  for (int depth = 1; depth < maxLength; ++depth) {
    std::vector<std::int32_t> packages;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      packages.push_back(static_cast<std::int32_t>(pool.size()));
      pool.push_back({pool[level[i]].weight + pool[level[i + 1]].weight, -1, level[i],
                      level[i + 1]});
    }
    std::vector<std::int32_t> merged;
    merged.reserve(leaves.size() + packages.size());
    std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(),
               std::back_inserter(merged), [&](std::int32_t a, std::int32_t b) {
                 return pool[a].weight < pool[b].weight;
               });
    level = std::move(merged);
  }

  const std::size_t take = 2 * used.size() - 2;
  for (std::size_t i = 0; i < take && i < level.size(); ++i) CountLeaves(pool, level[i], lengths);
  return lengths;
}

std::vector<std::uint16_t> CanonicalCodes(const std::vector<std::uint8_t>& lengths) {
  int count[17] = {};
  for (std::uint8_t len : lengths) count[len] += 1;
  count[0] = 0;
  std::uint32_t next[17] = {};
  std::uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint16_t> codes(lengths.size(), 0);
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i] != 0) codes[i] = static_cast<std::uint16_t>(next[lengths[i]]++);
  return codes;
}

}  // namespace tavo::packer
