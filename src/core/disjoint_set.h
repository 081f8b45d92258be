#pragma once

// Union-find over node numbers 0..n-1. Join hangs the root of its second
// argument under the root of its first and keeps no rank, so which node
// stays a root depends only on the order of the joins; callers that number
// components by their root rely on that.

#include <cstdint>
#include <numeric>
#include <vector>

namespace router {

class DisjointSet {
 public:
  DisjointSet() = default;
  explicit DisjointSet(std::uint64_t count) { Reset(count); }

  // Every node its own set again.
  void Reset(std::uint64_t count) {
    parent_.resize(count);
    std::iota(parent_.begin(), parent_.end(), std::uint64_t{0});
  }

  // A new node in a set of its own; returns its number.
  std::uint64_t Add() {
    parent_.push_back(parent_.size());
    return parent_.size() - 1;
  }

  [[nodiscard]] std::uint64_t Size() const { return parent_.size(); }

  // The root; every node on the way is pointed straight at it.
  std::uint64_t Find(std::uint64_t node) {
    std::uint64_t root = node;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[node] != root) {
      const std::uint64_t next = parent_[node];
      parent_[node] = root;
      node = next;
    }
    return root;
  }

  // False when a and b were in one set already.
  bool Join(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t root_a = Find(a);
    const std::uint64_t root_b = Find(b);
    if (root_a == root_b) return false;
    parent_[root_b] = root_a;
    return true;
  }

 private:
  std::vector<std::uint64_t> parent_;
};

}  // namespace router
