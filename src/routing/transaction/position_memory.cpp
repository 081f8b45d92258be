/*
 * Files each text under its 64-bit hash and compares full texts within that bucket; readers share
 * the lock, while a visit holds it alone.
 */
#include "routing/transaction/position_memory.h"

#include <algorithm>
#include <utility>

#include "core/fnv1a.h"

namespace router::routing {
namespace {

bool Holds(const std::vector<std::string>& texts, std::string_view canonical) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.size() == canonical.size() && std::string_view(text) == canonical;
  });
}

}  // namespace

bool PositionMemory::Contains(std::string_view canonical) const {
  const std::shared_lock<std::shared_mutex> lock(mutex_);
  const auto found = texts_by_hash_.find(Fnv1a64(canonical));
  return found != texts_by_hash_.end() && Holds(found->second, canonical);
}

bool PositionMemory::VisitCanonical(std::string canonical) {
  // Hashed before locking, which keeps the exclusive section short.
  const std::uint64_t hash = Fnv1a64(canonical);
  // One exclusive lock spans lookup and insert, so of two threads visiting the same new text
  // exactly one gets true.
  const std::unique_lock<std::shared_mutex> lock(mutex_);
  std::vector<std::string>& texts = texts_by_hash_[hash];
  if (Holds(texts, canonical)) return false;
  texts.push_back(std::move(canonical));
  return true;
}

}  // namespace router::routing
