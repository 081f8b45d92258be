#include "geometry/broad_phase.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/int128.h"
#include "core/thread_placement.h"
#include "geometry/triangulation.h"

namespace router::compute {
namespace {

constexpr Int128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kInt64Max = std::numeric_limits<std::int64_t>::max();

// Cell positions and grown boxes are formed in 128 bits: pitch times column
// and the growths can leave the 64-bit range, and such a box can never lie
// inside an outline of 64-bit points.
struct WideBox {
  Int128 min_x = 0;
  Int128 min_y = 0;
  Int128 max_x = 0;
  Int128 max_y = 0;
};

bool FitsInt64(Int128 v) { return v >= kInt64Min && v <= kInt64Max; }

std::optional<Box> Narrow(const WideBox& box) {
  if (!FitsInt64(box.min_x) || !FitsInt64(box.min_y) || !FitsInt64(box.max_x) || !FitsInt64(box.max_y)) {
    return std::nullopt;
  }
  return Box{static_cast<std::int64_t>(box.min_x), static_cast<std::int64_t>(box.min_y),
             static_cast<std::int64_t>(box.max_x), static_cast<std::int64_t>(box.max_y)};
}

std::size_t OutlinePointCount(const std::vector<std::int64_t>& outline) { return outline.size() / 2; }

bool OutlineCertifiesWide(const BroadPhaseRequest& request, const WideBox& box) {
  const std::optional<Box> narrow = Narrow(box);
  return narrow && OutlineCertifies(request, *narrow);
}

bool Overlaps(const BroadPhaseItem& item, const Box& box) {
  return item.min_x <= box.max_x && item.max_x >= box.min_x && item.min_y <= box.max_y && item.max_y >= box.min_y;
}

// Folds the nets of the touched items into a verdict; false once the verdict
// is settled at -1 and the scan may stop. The result does not depend on the
// order of the items, so bucket candidates and the plain list agree.
bool FoldNet(std::int32_t& verdict, std::int32_t net) {
  if (net <= 0) {
    verdict = kNotCertified;
    return false;
  }
  if (verdict == 0) {
    verdict = net;
  } else if (verdict != net) {
    verdict = kNotCertified;
    return false;
  }
  return true;
}

bool NeighbourInGrid(const BroadPhaseRequest& request, std::int64_t column, std::int64_t row, BroadPhaseStep step) {
  const std::int64_t to_column = column + step.dx;
  const std::int64_t to_row = row + step.dy;
  return to_column >= 0 && to_column < request.columns && to_row >= 0 && to_row < request.rows;
}

Int128 CellX(const BroadPhaseRequest& request, std::int64_t column) {
  return Int128{request.origin.x} + Int128{request.pitch_nm} * column;
}

Int128 CellY(const BroadPhaseRequest& request, std::int64_t row) {
  return Int128{request.origin.y} + Int128{request.pitch_nm} * row;
}

// A step box relative to its cell point: the box spanned by the cell and its
// neighbour, grown on every side, is (x + low_x, y + low_y, x + high_x,
// y + high_y); inverted when the growth is negative enough.
struct StepOffsets {
  Int128 low_x = 0;
  Int128 low_y = 0;
  Int128 high_x = 0;
  Int128 high_y = 0;
};

StepOffsets OffsetsOf(const BroadPhaseRequest& request, BroadPhaseStep step) {
  const Int128 dx = Int128{request.pitch_nm} * step.dx;
  const Int128 dy = Int128{request.pitch_nm} * step.dy;
  const Int128 inflate = request.inflate_nm;
  return StepOffsets{std::min(Int128{0}, dx) - inflate, std::min(Int128{0}, dy) - inflate,
                     std::max(Int128{0}, dx) + inflate, std::max(Int128{0}, dy) + inflate};
}

std::array<StepOffsets, 8> AllOffsets(const BroadPhaseRequest& request) {
  std::array<StepOffsets, 8> offsets{};
  for (std::size_t s = 0; s < offsets.size(); ++s) offsets[s] = OffsetsOf(request, request.steps[s]);
  return offsets;
}

// None when the box leaves the 64-bit range.
std::optional<Box> StepBox(Int128 x, Int128 y, const StepOffsets& offsets) {
  return Narrow(WideBox{x + offsets.low_x, y + offsets.low_y, x + offsets.high_x, y + offsets.high_y});
}

// Adds an offset whose sum with the coordinate is known to fit 64 bits: in
// unsigned arithmetic modulo 2^64 the result is then exact.
std::int64_t AddFitting(std::int64_t coordinate, Int128 offset) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(coordinate) + static_cast<std::uint64_t>(offset));
}

// Offsets from a cell point of the smallest box that holds every step box of
// that cell, whatever the signs of pitch and inflation and the reach of the
// steps. An inverted step box still has its corners within the span of its
// two bounds, which is what is held here.
StepOffsets Reach(const std::array<StepOffsets, 8>& offsets) {
  StepOffsets reach = offsets[0];
  for (const StepOffsets& step : offsets) {
    reach.low_x = std::min({reach.low_x, step.low_x, step.high_x});
    reach.low_y = std::min({reach.low_y, step.low_y, step.high_y});
    reach.high_x = std::max({reach.high_x, step.low_x, step.high_x});
    reach.high_y = std::max({reach.high_y, step.low_y, step.high_y});
  }
  return reach;
}

// Obstacles by layer and bucket, over the board area that the window's step
// boxes can reach. Items are listed in every bucket their span reaches;
// a span is (smaller bound, larger bound) per axis, so an item given with
// inverted bounds is still found wherever the plain overlap test hits it.
class BucketGrid {
 public:
  BucketGrid(const BroadPhaseRequest& request, const CellWindow& window, const StepOffsets& reach) {
    const std::uint32_t width = window.x1 - window.x0;
    const std::uint32_t height = window.y1 - window.y0;
    const Int128 first_x = CellX(request, window.x0);
    const Int128 last_x = CellX(request, std::int64_t{window.x1} - 1);
    const Int128 first_y = CellY(request, window.y0);
    const Int128 last_y = CellY(request, std::int64_t{window.y1} - 1);
    origin_x_ = std::min(first_x, last_x) + reach.low_x;
    origin_y_ = std::min(first_y, last_y) + reach.low_y;
    const Int128 end_x = std::max(first_x, last_x) + reach.high_x;
    const Int128 end_y = std::max(first_y, last_y) + reach.high_y;

    // Buckets eight cells wide; an area far larger than the window (huge
    // inflation or far-reaching steps) gets wider buckets, so the grid never
    // has more buckets than the window has cells plus a border.
    const Int128 eight_cells = Int128{8} * std::max<std::int64_t>(request.pitch_nm, 1);
    Int128 extent_x = end_x - origin_x_;
    Int128 extent_y = end_y - origin_y_;
    bucket_x_ = extent_x / eight_cells + 1 > Int128{width} + 2 ? extent_x / (Int128{width} + 2) + 1 : eight_cells;
    bucket_y_ = extent_y / eight_cells + 1 > Int128{height} + 2 ? extent_y / (Int128{height} + 2) + 1 : eight_cells;
    columns_ = static_cast<std::size_t>(extent_x / bucket_x_ + 1);
    rows_ = static_cast<std::size_t>(extent_y / bucket_y_ + 1);
    area_fits_int64_ = FitsInt64(origin_x_) && FitsInt64(origin_y_) && FitsInt64(end_x) && FitsInt64(end_y);

    if (request.items.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("broad phase: too many items");
    }

    // Items that the area does not reach can touch no step box.
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < request.items.size(); ++i) {
      const BroadPhaseItem& item = request.items[i];
      if (item.layer >= request.layers) continue;
      const Span span = SpanOf(item);
      if (span.max_x < origin_x_ || span.min_x > end_x || span.max_y < origin_y_ || span.min_y > end_y) continue;
      kept.push_back(static_cast<std::uint32_t>(i));
      layers_.push_back(item.layer);
    }
    std::sort(layers_.begin(), layers_.end());
    layers_.erase(std::unique(layers_.begin(), layers_.end()), layers_.end());

    const std::size_t buckets_per_layer = columns_ * rows_;
    offsets_.assign(layers_.size() * buckets_per_layer + 1, 0);
    first_column_.assign(request.items.size(), 0);
    first_row_.assign(request.items.size(), 0);
    std::vector<std::size_t> slot_of(kept.size());
    std::size_t total = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const BroadPhaseItem& item = request.items[kept[k]];
      slot_of[k] =
          static_cast<std::size_t>(std::lower_bound(layers_.begin(), layers_.end(), item.layer) - layers_.begin());
      const Range range = RangeOf(SpanOf(item));
      first_column_[kept[k]] = static_cast<std::uint32_t>(range.column0);
      first_row_[kept[k]] = static_cast<std::uint32_t>(range.row0);
      const std::size_t reached = (range.column1 - range.column0 + 1) * (range.row1 - range.row0 + 1);
      if (__builtin_add_overflow(total, reached, &total) || total > entries_.max_size()) {
        throw std::length_error("broad phase: bucket lists too long");
      }
      for (std::size_t row = range.row0; row <= range.row1; ++row) {
        for (std::size_t column = range.column0; column <= range.column1; ++column) {
          ++offsets_[slot_of[k] * buckets_per_layer + row * columns_ + column + 1];
        }
      }
    }
    for (std::size_t b = 1; b < offsets_.size(); ++b) offsets_[b] += offsets_[b - 1];
    entries_.resize(total);
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const Range range = RangeOf(SpanOf(request.items[kept[k]]));
      for (std::size_t row = range.row0; row <= range.row1; ++row) {
        for (std::size_t column = range.column0; column <= range.column1; ++column) {
          entries_[fill[slot_of[k] * buckets_per_layer + row * columns_ + column]++] = kept[k];
        }
      }
    }
  }

  // Every step box of every window cell has 64-bit coordinates.
  [[nodiscard]] bool AreaFitsInt64() const { return area_fits_int64_; }

  // Layers that hold items, ascending.
  [[nodiscard]] const std::vector<std::uint32_t>& Layers() const { return layers_; }

  struct Range {
    std::size_t column0;
    std::size_t row0;
    std::size_t column1;
    std::size_t row1;
  };

  // The buckets that a box (minimum not above maximum) reaches, the same on
  // every layer.
  [[nodiscard]] Range Reached(const Box& box) const {
    return RangeOf(Span{box.min_x, box.min_y, box.max_x, box.max_y});
  }

  // Replaces `out` with the items of the layer slot whose span meets the
  // box, each once: an item is taken only from the first bucket of the
  // box's range that also lies in its own range.
  void Gather(std::size_t slot, const Box& box, const Range& range, const std::vector<BroadPhaseItem>& items,
              std::vector<std::uint32_t>& out) const {
    out.clear();
    const std::size_t base = slot * columns_ * rows_;
    for (std::size_t row = range.row0; row <= range.row1; ++row) {
      for (std::size_t column = range.column0; column <= range.column1; ++column) {
        const std::size_t bucket = base + row * columns_ + column;
        for (std::size_t e = offsets_[bucket]; e < offsets_[bucket + 1]; ++e) {
          const std::uint32_t index = entries_[e];
          if (std::max<std::size_t>(first_column_[index], range.column0) != column ||
              std::max<std::size_t>(first_row_[index], range.row0) != row) {
            continue;
          }
          const Span span = SpanOf(items[index]);
          if (span.max_x < box.min_x || span.min_x > box.max_x || span.max_y < box.min_y || span.min_y > box.max_y) {
            continue;
          }
          out.push_back(index);
        }
      }
    }
  }

 private:
  struct Span {
    std::int64_t min_x;
    std::int64_t min_y;
    std::int64_t max_x;
    std::int64_t max_y;
  };
  static Span SpanOf(const BroadPhaseItem& item) {
    return Span{std::min(item.min_x, item.max_x), std::min(item.min_y, item.max_y), std::max(item.min_x, item.max_x),
                std::max(item.min_y, item.max_y)};
  }

  // Clamped to the grid. A 64-bit coordinate lies at most 2^64 - 1 past a
  // 64-bit origin, so with such an origin the offset is exact in unsigned
  // 64-bit arithmetic and the 128-bit division is not needed.
  std::size_t Index(std::int64_t v, bool along_x) const {
    const Int128 origin = along_x ? origin_x_ : origin_y_;
    const Int128 size = along_x ? bucket_x_ : bucket_y_;
    const std::size_t count = along_x ? columns_ : rows_;
    if (v <= origin) return 0;
    Int128 index = 0;
    if (area_fits_int64_ && size <= kInt64Max) {
      index = (static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(static_cast<std::int64_t>(origin))) /
              static_cast<std::uint64_t>(size);
    } else {
      index = (v - origin) / size;
    }
    return index >= static_cast<Int128>(count) ? count - 1 : static_cast<std::size_t>(index);
  }

  // Clamped, so any two spans that meet get bucket ranges that meet.
  Range RangeOf(const Span& span) const {
    return Range{Index(span.min_x, true), Index(span.min_y, false), Index(span.max_x, true), Index(span.max_y, false)};
  }

  Int128 origin_x_ = 0;
  Int128 origin_y_ = 0;
  Int128 bucket_x_ = 1;
  Int128 bucket_y_ = 1;
  std::size_t columns_ = 1;
  std::size_t rows_ = 1;
  bool area_fits_int64_ = false;
  std::vector<std::uint32_t> layers_;
  std::vector<std::size_t> offsets_;  // per (layer slot, bucket), plus the end
  std::vector<std::uint32_t> entries_;
  std::vector<std::uint32_t> first_column_;  // per item: first bucket column and row it reaches
  std::vector<std::uint32_t> first_row_;
};

// Everything the workers share; read only while they run, except the verdict
// entries, of which each worker writes only its own rows.
struct Job {
  const BroadPhaseRequest& request;
  const CellWindow& window;
  std::uint32_t width;
  std::uint32_t height;
  std::array<StepOffsets, 8> offsets;
  StepOffsets reach;
  bool reach_certifies_steps;  // a passing neighbourhood box vouches for its step boxes
  const BucketGrid& grid;
  std::vector<std::int32_t>& verdicts;
};

void CertifyRows(const Job& job, std::uint64_t worker, std::uint64_t workers) {
  const BroadPhaseRequest& request = job.request;
  std::vector<std::uint32_t> candidates;
  std::array<Box, 8> boxes{};
  std::array<bool, 8> open{};
  const std::vector<std::uint32_t>& used_layers = job.grid.Layers();

  for (std::uint64_t r = worker; r < job.height; r += workers) {
    const std::int64_t row = std::int64_t{job.window.y0} + static_cast<std::int64_t>(r);
    for (std::uint32_t c = 0; c < job.width; ++c) {
      const std::int64_t column = std::int64_t{job.window.x0} + c;
      const Int128 x = CellX(request, column);
      const Int128 y = CellY(request, row);
      const bool neighbourhood_passes =
          job.reach_certifies_steps &&
          OutlineCertifiesWide(
              request, WideBox{x + job.reach.low_x, y + job.reach.low_y, x + job.reach.high_x, y + job.reach.high_y});

      // The outline part of a verdict is the same on every layer.
      bool any_open = false;
      Box hull{};
      for (std::size_t s = 0; s < 8; ++s) {
        open[s] = false;
        if (!NeighbourInGrid(request, column, row, request.steps[s])) continue;
        std::optional<Box> box;
        if (job.grid.AreaFitsInt64()) {
          // Taken modulo 2^64 (the cell point itself may lie outside the
          // area when far steps meet a negative growth); the sums are exact.
          const std::int64_t x64 = static_cast<std::int64_t>(x);
          const std::int64_t y64 = static_cast<std::int64_t>(y);
          const StepOffsets& offset = job.offsets[s];
          box = Box{AddFitting(x64, offset.low_x), AddFitting(y64, offset.low_y), AddFitting(x64, offset.high_x),
                    AddFitting(y64, offset.high_y)};
        } else {
          box = StepBox(x, y, job.offsets[s]);
        }
        if (!box || !(neighbourhood_passes || OutlineCertifies(request, *box))) continue;
        open[s] = true;
        boxes[s] = *box;
        const Box span{std::min(box->min_x, box->max_x), std::min(box->min_y, box->max_y),
                       std::max(box->min_x, box->max_x), std::max(box->min_y, box->max_y)};
        hull = any_open ? Box{std::min(hull.min_x, span.min_x), std::min(hull.min_y, span.min_y),
                              std::max(hull.max_x, span.max_x), std::max(hull.max_y, span.max_y)}
                        : span;
        any_open = true;
      }
      if (!any_open) continue;  // every entry stays -1

      const BucketGrid::Range reached = job.grid.Reached(hull);
      std::size_t slot = 0;
      for (std::uint64_t layer = 0; layer < request.layers; ++layer) {
        std::int32_t* out = job.verdicts.data() + ((layer * job.height + r) * job.width + c) * 8;
        while (slot < used_layers.size() && used_layers[slot] < layer) ++slot;
        const bool has_items = slot < used_layers.size() && used_layers[slot] == layer;
        if (has_items) job.grid.Gather(slot, hull, reached, request.items, candidates);
        for (std::size_t s = 0; s < 8; ++s) {
          if (!open[s]) continue;
          std::int32_t verdict = 0;
          if (has_items) {
            for (const std::uint32_t index : candidates) {
              const BroadPhaseItem& item = request.items[index];
              if (Overlaps(item, boxes[s]) && !FoldNet(verdict, item.net)) break;
            }
          }
          out[s] = verdict;
        }
      }
    }
  }
}

std::size_t VerdictCount(std::uint64_t width, std::uint64_t height, std::uint64_t layers) {
  // Checked: the plain product wraps for large windows (2^30 x 2^30 cells on
  // two layers is exactly 2^64 entries) and would size a list far too short.
  std::uint64_t count = 0;
  if (__builtin_mul_overflow(width, height, &count) || __builtin_mul_overflow(count, layers, &count) ||
      __builtin_mul_overflow(count, std::uint64_t{8}, &count) || count > std::vector<std::int32_t>().max_size()) {
    throw std::length_error("broad phase: verdict list too long");
  }
  return static_cast<std::size_t>(count);
}

std::uint64_t WorkerCount(std::uint64_t max_threads, std::uint64_t minimum_cells, std::uint32_t width,
                          std::uint32_t height) {
  std::uint64_t workers = max_threads == 0 ? HelperThreads() : CapHelperThreads(max_threads);
  if (workers == 0) return 1;
  const std::uint64_t cells = std::uint64_t{width} * height;
  const std::uint64_t worth = std::max<std::uint64_t>(cells / std::max<std::uint64_t>(minimum_cells, 1), 1);
  workers = std::min(workers, worth);
  return std::min<std::uint64_t>(workers, height);
}

// Runs every worker; with more than one, each on a thread of its own started
// through Placed. A thread that cannot be started has its rows done on the
// calling thread. Exceptions are kept per worker and the lowest worker's is
// rethrown after every thread is joined.
void RunWorkers(const Job& job, std::uint64_t workers) {
  if (workers <= 1) {
    CertifyRows(job, 0, 1);
    return;
  }
  std::vector<std::exception_ptr> failures(workers);
  std::vector<std::thread> threads;
  std::vector<std::uint64_t> not_started;
  threads.reserve(workers);
  for (std::uint64_t k = 0; k < workers; ++k) {
    auto body = Placed([&job, k, workers] { CertifyRows(job, k, workers); });
    try {
      threads.emplace_back([&failure = failures[k], body = std::move(body)]() mutable {
        try {
          body();
        } catch (...) {
          failure = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      not_started.push_back(k);
    }
  }
  for (const std::uint64_t k : not_started) {
    try {
      CertifyRows(job, k, workers);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace

std::string_view CpuBroadPhase::Name() const { return "cpu"; }

std::vector<std::int32_t> CpuBroadPhase::Certify(const BroadPhaseRequest& request, const CellWindow& window) const {
  if (window.x1 < window.x0 || window.y1 < window.y0 ||
      std::int64_t{window.x1} > std::max<std::int64_t>(request.columns, 0) ||
      std::int64_t{window.y1} > std::max<std::int64_t>(request.rows, 0)) {
    throw std::invalid_argument("broad phase: cell window outside the lattice");
  }
  const std::uint32_t width = window.x1 - window.x0;
  const std::uint32_t height = window.y1 - window.y0;
  std::vector<std::int32_t> verdicts(VerdictCount(width, height, request.layers), kNotCertified);
  if (verdicts.empty()) return verdicts;

  const std::array<StepOffsets, 8> offsets = AllOffsets(request);
  const StepOffsets reach = Reach(offsets);
  const BucketGrid grid(request, window, reach);
  // With a margin of -2 or less the grown box is smaller than the box, so an
  // outline edge could cut through a passing neighbourhood box; then every
  // step box is tested on its own.
  const bool reach_certifies_steps = Int128{request.outline_margin_nm} + 1 >= 0;
  const Job job{request, window, width, height, offsets, reach, reach_certifies_steps, grid, verdicts};
  RunWorkers(job, WorkerCount(max_threads, minimum_cells_per_thread, width, height));
  return verdicts;
}

std::unique_ptr<BroadPhaseBackend> MakeCpuBroadPhase(std::uint64_t max_threads) {
  return std::make_unique<CpuBroadPhase>(max_threads);
}

std::int32_t CertifyStep(const BroadPhaseRequest& request, std::uint32_t layer, std::uint32_t column, std::uint32_t row,
                         std::uint64_t step) {
  if (step >= request.steps.size() || layer >= request.layers) return kNotCertified;
  const BroadPhaseStep offset = request.steps[step];
  if (!NeighbourInGrid(request, column, row, offset)) return kNotCertified;
  const std::optional<Box> box = StepBox(CellX(request, column), CellY(request, row), OffsetsOf(request, offset));
  if (!box || !OutlineCertifies(request, *box)) return kNotCertified;
  std::int32_t verdict = 0;
  for (const BroadPhaseItem& item : request.items) {
    if (item.layer == layer && Overlaps(item, *box) && !FoldNet(verdict, item.net)) break;
  }
  return verdict;
}

bool StrictlyInside(const std::vector<std::int64_t>& outline, std::int64_t x, std::int64_t y) {
  const std::size_t n = OutlinePointCount(outline);
  if (n < 3) return false;
  bool inside = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const std::int64_t x1 = outline[2 * i];
    const std::int64_t y1 = outline[2 * i + 1];
    const std::int64_t x2 = outline[2 * j];
    const std::int64_t y2 = outline[2 * j + 1];
    const bool crosses_line = (y < y1) != (y < y2);
    const bool in_edge_box =
        x >= std::min(x1, x2) && x <= std::max(x1, x2) && y >= std::min(y1, y2) && y <= std::max(y1, y2);
    if (!in_edge_box) {
      // Off the edge's box the point cannot lie on the edge, and a crossing
      // at this height lies within the edge's x range: right of the point
      // exactly when the whole range is.
      if (crosses_line && x < std::min(x1, x2)) inside = !inside;
      continue;
    }
    // Sign of g - h with g = (x2 - x1)(y - y1) and h = (y2 - y1)(x - x1).
    const int g_minus_h = geometry::CompareProducts(Int128{x2} - x1, Int128{y} - y1, Int128{y2} - y1, Int128{x} - x1);
    if (g_minus_h == 0) return false;  // on the edge
    if (crosses_line && (y1 < y2 ? g_minus_h > 0 : g_minus_h < 0)) inside = !inside;
  }
  return inside;
}

bool OutlineCertifies(const BroadPhaseRequest& request, const Box& box) {
  const std::vector<std::int64_t>& outline = request.outline;
  const std::size_t n = OutlinePointCount(outline);
  if (n < 3) return false;
  // The edge test is cheaper than the corner tests and decides the same
  // yes-or-no answer whichever runs first.
  const Int128 grow = Int128{request.outline_margin_nm} + 1;
  const Int128 min_x = box.min_x - grow;
  const Int128 min_y = box.min_y - grow;
  const Int128 max_x = box.max_x + grow;
  const Int128 max_y = box.max_y + grow;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const std::int64_t x1 = outline[2 * i];
    const std::int64_t y1 = outline[2 * i + 1];
    const std::int64_t x2 = outline[2 * j];
    const std::int64_t y2 = outline[2 * j + 1];
    if (std::min(x1, x2) <= max_x && std::max(x1, x2) >= min_x && std::min(y1, y2) <= max_y &&
        std::max(y1, y2) >= min_y) {
      return false;
    }
  }
  return StrictlyInside(outline, box.min_x, box.min_y) && StrictlyInside(outline, box.max_x, box.min_y) &&
         StrictlyInside(outline, box.max_x, box.max_y) && StrictlyInside(outline, box.min_x, box.max_y);
}

}  // namespace router::compute
