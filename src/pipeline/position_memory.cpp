/*
 * Remembers copper texts already met, grouped by hash but compared in full, so two texts with the
 * same hash stay distinct. Lookups share the lock, while a visit checks and inserts under one
 * exclusive lock, so of several threads offering the same new text exactly one gets true.
 */
#include "pipeline/position_memory.h"

#include <algorithm>
#include <utility>

#include "pipeline/copper_text.h"

namespace router::pipeline {
namespace {

bool Holds(const std::vector<std::string>& texts, std::string_view canonical) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.size() == canonical.size() && std::string_view(text) == canonical;
  });
}

}  // namespace

bool PositionMemory::Contains(std::string_view canonical) const {
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = texts_by_hash_.find(CopperHash(canonical));
  return found != texts_by_hash_.end() && Holds(found->second, canonical);
}

bool PositionMemory::VisitCanonical(std::string canonical) {
  // Hashed before locking, to keep the exclusive section short.
  const std::uint64_t hash = CopperHash(canonical);
  const std::unique_lock<std::shared_mutex> lock(mutex_);
  std::vector<std::string>& texts = texts_by_hash_[hash];
  if (Holds(texts, canonical)) return false;
  texts.push_back(std::move(canonical));
  return true;
}

bool PositionMemory::Visit(const Board& board) { return VisitCanonical(CanonicalCopper(board, Board{})); }

}  // namespace router::pipeline
