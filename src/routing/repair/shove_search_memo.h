#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/free_space_path.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// What a memo holds at most, about: past it, answers are no longer kept (a
// board of many vias that kept shoves move holds a copy of them per move).
inline constexpr std::uint64_t kShoveSearchMemoBytes = std::uint64_t{64} << 20;

// The answers of the free-space searches shoves make with every movable
// conductor taken away (the first search of each shove, and the one with
// the movable vias shrunk), kept for every shove that shares it. Such a
// search reads the board without its tracks: its fixed copper, its track
// arcs and the vias it is given. A stage's shoves try the same open
// connections on board after board that differ in tracks and vias alone
// (each kept shove begins the tries after it again), and a search that
// finds no way round the fixed copper classified millions of legs to say so
// each time. An answer kept is the search's own, its legs included, so a
// shove's result and the legs it counts are those of searching again.
//
// The shoves sharing one memo must have one configuration and boards whose
// copper apart from tracks, track arcs and vias is the same: the memo tells
// boards apart by their track arcs and vias alone. Safe to share between
// threads.
class ShoveSearchMemo {
 public:
  // A search's conductor (its net, layer and clearance radius) and ends.
  struct Ends {
    std::int32_t net = 0;
    RoutingLayer layer = 0;
    Point from;
    Point to;
    std::int64_t radius = 0;
    friend bool operator==(const Ends&, const Ends&) = default;
  };
  // What a search asks: its ends, and the copper it searches among apart
  // from the board's fixed copper.
  struct Question {
    Ends ends;
    const std::vector<TrackArc>* arcs = nullptr;
    const std::vector<Via>* vias = nullptr;
  };
  ShoveSearchMemo();
  ~ShoveSearchMemo();
  ShoveSearchMemo(const ShoveSearchMemo&) = delete;
  ShoveSearchMemo& operator=(const ShoveSearchMemo&) = delete;

  // The answer kept for `question`. While another shove searches for it,
  // waits for that search's answer: on a board a kept shove replaced, a try
  // goes on with the search it began, and the try begun again on the new
  // board asks the same question moments later. None when no answer is kept
  // and none is being searched for: the question is then the caller's, who
  // must end it with Keep or Drop, since others asking it wait till then.
  [[nodiscard]] std::optional<FreeSpacePathResult> Claim(const Question& question);
  // Keeps `answer` to `question` unless an answer to it is kept already, or
  // the memo is full, and ends the caller's claim on it. A stopped search
  // answered nothing: its caller drops its claim instead.
  void Keep(const Question& question, FreeSpacePathResult answer);
  // Ends the caller's claim on `question` with no answer kept.
  void Drop(const Question& question);
  // Questions asked and answered from the memo.
  [[nodiscard]] std::uint64_t Asked() const;
  [[nodiscard]] std::uint64_t Answered() const;

 private:
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace router::routing
