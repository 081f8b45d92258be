#pragma once

// Certificates for the grid search's steps: for every cell of a lattice
// window, every layer and each of eight steps, whether the step's box
// (grown by the request's inflation) lies inside the board outline and
// touches no obstacle (0), touches obstacles of one net only (that net's
// number), or cannot be certified (-1).

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/board_model.h"

namespace router::compute {

// An obstacle: an inclusive box on one layer. A net of 0 or below is no net.
struct BroadPhaseItem {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  std::int32_t net = 0;
  std::uint32_t layer = 0;  // items whose layer is not below the request's `layers` are ignored
};

// A step offset in cells.
struct BroadPhaseStep {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};

struct BroadPhaseRequest {
  Point origin;                           // board position of cell (0, 0)
  std::int64_t pitch_nm = 0;              // distance between neighbouring cells
  std::int32_t columns = 0;               // valid columns 0 .. columns - 1
  std::int32_t rows = 0;                  // valid rows 0 .. rows - 1
  std::uint32_t layers = 0;               // valid layers 0 .. layers - 1
  std::array<BroadPhaseStep, 8> steps{};  // in the order of the verdicts
  std::int64_t inflate_nm = 0;            // added on every side of a step's box
  std::int64_t outline_margin_nm = 0;     // distance a box keeps from the outline's edges
  // x and y of the first outline point, then of the second, ...; fewer than
  // three points means no outline (and no certificates).
  std::vector<std::int64_t> outline;
  std::vector<BroadPhaseItem> items;
};

// Columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of the lattice.
struct CellWindow {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t x1 = 0;
  std::uint32_t y1 = 0;
};

// An inclusive query box.
struct Box {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
};

inline constexpr std::int32_t kNotCertified = -1;

// The fewest window cells Certify gives a thread. A thread started and
// joined costs about what a few hundred cells do, and far more on a busy
// machine, where the caller waits for the last of them to be given a
// processor. The copper each branch lays has its small window certified
// again, mostly on the routing thread, which started a thread for every row
// of it up to the budget and waited for them all.
inline constexpr std::uint64_t kMinimumCellsPerThread = 4096;

class BroadPhaseBackend {
 public:
  virtual ~BroadPhaseBackend() = default;
  [[nodiscard]] virtual std::string_view Name() const = 0;
  // width x height x layers x 8 verdicts; the verdict of step s from window
  // cell (c, r) on layer l is at ((l * height + r) * width + c) * 8 + s.
  // Throws std::length_error when that list would be too long for memory
  // indexing, and std::invalid_argument for a window that is inverted or
  // reaches beyond the lattice; never anything for odd geometry.
  [[nodiscard]] virtual std::vector<std::int32_t> Certify(const BroadPhaseRequest& request,
                                                          const CellWindow& window) const = 0;
};

class CpuBroadPhase final : public BroadPhaseBackend {
 public:
  explicit CpuBroadPhase(std::uint64_t max_threads_limit = 0) : max_threads(max_threads_limit) {}

  [[nodiscard]] std::string_view Name() const override;
  // Runs on up to min(thread budget, window height, window cells /
  // minimum_cells_per_thread) helper threads, each started through
  // router::Placed (a single worker runs on the calling thread); the
  // verdicts do not depend on how many.
  [[nodiscard]] std::vector<std::int32_t> Certify(const BroadPhaseRequest& request,
                                                  const CellWindow& window) const override;

  std::uint64_t max_threads = 0;  // 0: the helper-thread budget alone decides
  std::uint64_t minimum_cells_per_thread = kMinimumCellsPerThread;
};

[[nodiscard]] std::unique_ptr<BroadPhaseBackend> MakeCpuBroadPhase(std::uint64_t max_threads);

// The verdict of one step from the absolute cell (column, row), scanning
// every item: the reference that Certify agrees with entry for entry. A layer
// not below `layers` or a step index above 7 gives -1.
[[nodiscard]] std::int32_t CertifyStep(const BroadPhaseRequest& request, std::uint32_t layer, std::uint32_t column,
                                       std::uint32_t row, std::uint64_t step);

// Even-odd test on the flat outline list; points on the outline are not
// inside. Exact for every 64-bit coordinate.
[[nodiscard]] bool StrictlyInside(const std::vector<std::int64_t>& outline, std::int64_t x, std::int64_t y);

// The box's four corners are strictly inside the outline, and no outline
// edge's bounding box comes within outline_margin_nm + 1 of the box.
[[nodiscard]] bool OutlineCertifies(const BroadPhaseRequest& request, const Box& box);

}  // namespace router::compute
