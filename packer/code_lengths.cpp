#include "packer/code_lengths.h"

#include <algorithm>

namespace tavo::packer {
namespace {

// Huffman code lengths in place, in linear time over sorted weights: a holds the
// used symbols' frequencies in ascending order and ends up holding their
// code lengths, longest first. Needs n >= 2; no memory beyond the array.
void HuffmanLengthsInPlace(std::uint64_t* a, int n) {
  // Pass 1: build the tree left to right; a[next] becomes an internal node's
  // weight and, once paired up, the index of its parent.
  a[0] += a[1];
  int root = 0;
  int leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint64_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint64_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  // Pass 2: internal nodes' depths from their parents' (the root is n - 2).
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  // Pass 3: leaves take the depths that internal nodes leave free.
  int available = 1;
  int used = 0;
  std::uint64_t depth = 0;
  int internal = n - 2;
  int next = n - 1;
  while (available > 0) {
    while (internal >= 0 && a[internal] == depth) {
      ++used;
      --internal;
    }
    while (available > used) {
      a[next--] = depth;
      --available;
    }
    available = 2 * used;
    ++depth;
    used = 0;
  }
}

// Package-merge without package trees. Level 0 lists the leaves (weights in
// ascending order); each level above merges the leaves with the pairs of the
// level below, leaves first on equal weights. The code takes the first 2n - 2
// entries of the top level; the packages among the first t entries of a
// level stand for the first 2 x packages of the level below, and a leaf's
// length is the number of levels whose taken entries include it. Those are
// always the cheapest leaves, so counting them per level is enough.
void PackageMergeLengths(const std::uint64_t* weights, int n, int maxLength, std::uint8_t* lengths) {
  const std::size_t width = 2 * static_cast<std::size_t>(n);
  std::vector<std::uint64_t> level(weights, weights + n);
  std::vector<std::uint64_t> merged(width);
  std::vector<std::uint8_t> isLeaf(width * maxLength);  // row d: level d's entries
  std::vector<int> sizes(maxLength);
  sizes[0] = n;
  std::fill_n(isLeaf.begin(), n, 1);
  for (int d = 1; d < maxLength; ++d) {
    const int below = sizes[d - 1];
    const int packages = below / 2;
    std::uint8_t* flags = isLeaf.data() + width * d;
    int i = 0;
    int p = 0;
    int out = 0;
    while (i < n || p < packages) {
      const std::uint64_t pair = p < packages ? level[2 * p] + level[2 * p + 1] : 0;
      if (p >= packages || (i < n && weights[i] <= pair)) {
        merged[out] = weights[i++];
        flags[out++] = 1;
      } else {
        merged[out] = pair;
        flags[out++] = 0;
        ++p;
      }
    }
    sizes[d] = out;
    level.assign(merged.begin(), merged.begin() + out);
  }

  std::fill_n(lengths, n, 0);
  int take = 2 * n - 2;
  for (int d = maxLength - 1; d >= 0 && take > 0; --d) {
    const std::uint8_t* flags = isLeaf.data() + width * d;
    const int end = std::min(take, sizes[d]);
    int leaves = 0;
    for (int k = 0; k < end; ++k) leaves += flags[k];
    for (int k = 0; k < leaves; ++k) lengths[k] += 1;
    take = 2 * (end - leaves);
  }
}

}  // namespace

std::vector<std::uint8_t> LimitedCodeLengths(const std::vector<std::uint32_t>& frequencies,
                                             int maxLength) {
  std::vector<std::uint8_t> lengths(frequencies.size(), 0);
  // Sort keys: frequency above, symbol below, so that equal frequencies
  // keep the symbol order.
  std::vector<std::uint64_t> keys;
  keys.reserve(frequencies.size());
  for (std::size_t i = 0; i < frequencies.size(); ++i)
    if (frequencies[i] != 0) keys.push_back(std::uint64_t{frequencies[i]} << 32 | i);
  const int n = static_cast<int>(keys.size());
  if (n == 0) return lengths;
  if (n == 1) {
    lengths[keys[0] & 0xFFFFFFFFu] = 1;
    return lengths;
  }
  std::sort(keys.begin(), keys.end());

  std::vector<std::uint64_t> weights(n);
  for (int k = 0; k < n; ++k) weights[k] = keys[k] >> 32;
  HuffmanLengthsInPlace(weights.data(), n);
  if (weights[0] <= static_cast<std::uint64_t>(maxLength)) {
    // Huffman is optimal and within the limit.
    for (int k = 0; k < n; ++k) lengths[keys[k] & 0xFFFFFFFFu] = static_cast<std::uint8_t>(weights[k]);
    return lengths;
  }

  for (int k = 0; k < n; ++k) weights[k] = keys[k] >> 32;
  std::vector<std::uint8_t> sorted(n);
  PackageMergeLengths(weights.data(), n, maxLength, sorted.data());
  for (int k = 0; k < n; ++k) lengths[keys[k] & 0xFFFFFFFFu] = sorted[k];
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
