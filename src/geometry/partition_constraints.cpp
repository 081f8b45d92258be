/*
 * Forces chosen edges into a triangle mesh and then improves its shape, working only by swapping
 * the diagonal shared by two triangles. The mesh holds a triangle list plus an edge map naming the
 * triangles on either side of an edge, and both must change together. RecoverEdge swaps away the
 * sides crossing a wanted edge, and RestoreDelaunay then swaps unconstrained sides that fail the
 * circle test. Both rely on TrySwap, which reuses the two triangle slots, so the triangle count
 * and the vertices stay as they were.
 */
#include "geometry/partition_constraints.h"

#include <algorithm>
#include <array>
#include <deque>

namespace router::geometry {
namespace {

std::uint64_t Corner(const Triangle& t, int i) { return i == 0 ? t.a : (i == 1 ? t.b : t.c); }

// The smaller index goes first, so a side met from either of its triangles compares equal: (9, 4)
// and (4, 9) both give {4, 9}.
PartitionEdge MakeEdge(std::uint64_t i, std::uint64_t j) { return i < j ? PartitionEdge{i, j} : PartitionEdge{j, i}; }

// The first corner of t, in stored order, that is neither end of the edge.
std::optional<std::uint64_t> Opposite(const Triangle& t, std::uint64_t c, std::uint64_t d) {
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t v = Corner(t, i);
    if (v != c && v != d) return v;
  }
  // Reached only when each corner is an end of the edge, as with a repeated corner: {5, 5, 9}
  // against edge 5-9.
  return std::nullopt;
}

bool Crosses(const std::vector<Point>& vertices, Point u, Point v, PartitionEdge edge) {
  return ProperlyCrosses(u, v, vertices[edge.a], vertices[edge.b]);
}

}  // namespace

// The smaller index fills the upper 32 bits, so (7, 3) and (3, 7) share the key 3 * 2^32 + 7.
// Indices must stay below 2^32 or different edges could share a key.
std::uint64_t Mesh::Key(std::uint64_t i, std::uint64_t j) {
  return (std::min(i, j) << 32) | std::max(i, j);
}

void Mesh::Attach(std::uint64_t t) {
  const Triangle& triangle = triangles[t];
  for (int i = 0; i < 3; ++i) {
    // Indexing creates a missing record, and -1 marks a free slot. There is room for two triangles
    // per edge, so an old owner has to be detached before a new one is attached.
    MeshEdge& record = edges[Key(Corner(triangle, i), Corner(triangle, (i + 1) % 3))];
    if (record.first == -1) {
      record.first = static_cast<std::int64_t>(t);
    } else {
      record.second = static_cast<std::int64_t>(t);
    }
  }
}

// Reads the corners still stored for t, so it must run before the triangle is overwritten.
void Mesh::Detach(std::uint64_t t) {
  const Triangle& triangle = triangles[t];
  const auto index = static_cast<std::int64_t>(t);
  for (int i = 0; i < 3; ++i) {
    const auto found = edges.find(Key(Corner(triangle, i), Corner(triangle, (i + 1) % 3)));
    if (found == edges.end()) continue;
    MeshEdge& record = found->second;
    if (record.first == index) {
      // Moving the second triangle down keeps `first` filled while any triangle remains, so
      // `first` at -1 means the edge has no owner and can be erased.
      record.first = record.second;
      record.second = -1;
    } else if (record.second == index) {
      record.second = -1;
    }
    if (record.first == -1) edges.erase(found);
  }
}

const MeshEdge* Mesh::Find(std::uint64_t i, std::uint64_t j) const {
  const auto found = edges.find(Key(i, j));
  return found == edges.end() ? nullptr : &found->second;
}

std::optional<PartitionEdge> TrySwap(Mesh& mesh, const std::vector<Point>& vertices, PartitionEdge edge) {
  const std::uint64_t c = edge.a;
  const std::uint64_t d = edge.b;
  const MeshEdge* record = mesh.Find(c, d);
  if (record == nullptr || record->second == -1) return std::nullopt;
  // Copied out now because detaching both triangles erases this edge's record and leaves `record`
  // dangling.
  const auto t1 = static_cast<std::uint64_t>(record->first);
  const auto t2 = static_cast<std::uint64_t>(record->second);
  const std::optional<std::uint64_t> h = Opposite(mesh.triangles[t1], c, d);
  const std::optional<std::uint64_t> o = Opposite(mesh.triangles[t2], c, d);
  if (!h || !o || *h == *o) return std::nullopt;
  // The new diagonal must separate c from d strictly, or the two new
  // triangles would overlap or collapse.
  const int u = Orientation(vertices[*h], vertices[*o], vertices[c]);
  const int v = Orientation(vertices[*h], vertices[*o], vertices[d]);
  if (u == 0 || v == 0 || u == v) return std::nullopt;
  // Both triangles are detached before either is attached; otherwise an outer side could still
  // list its old owner and a neighbour, and attaching would overwrite one of them.
  mesh.Detach(t1);
  mesh.Detach(t2);
  // Since c and d lie on opposite sides of h-o, these two triangles have opposite winding. Code
  // reading the mesh cannot assume one orientation.
  mesh.triangles[t1] = {c, *h, *o};
  mesh.triangles[t2] = {d, *h, *o};
  mesh.Attach(t1);
  mesh.Attach(t2);
  return MakeEdge(*h, *o);
}

// Returns whether the edge exists at the end. Swaps already made stay in the mesh even when the
// answer is false.
bool RecoverEdge(Mesh& mesh, const std::vector<Point>& vertices, PartitionEdge edge, const EdgeSet& constraints) {
  const Point u = vertices[edge.a];
  const Point v = vertices[edge.b];
  const std::int64_t min_x = std::min(u.x, v.x);
  const std::int64_t max_x = std::max(u.x, v.x);
  const std::int64_t min_y = std::min(u.y, v.y);
  const std::int64_t max_y = std::max(u.y, v.y);
  EdgeSet crossing;
  for (const Triangle& t : mesh.triangles) {
    for (int i = 0; i < 3; ++i) {
      const PartitionEdge side = MakeEdge(Corner(t, i), Corner(t, (i + 1) % 3));
      const Point p = vertices[side.a];
      const Point q = vertices[side.b];
      // A side outside the box of u-v cannot cross it; skipping it early
      // changes no answer.
      if (std::max(p.x, q.x) < min_x || std::min(p.x, q.x) > max_x || std::max(p.y, q.y) < min_y ||
          std::min(p.y, q.y) > max_y) {
        continue;
      }
      if (ProperlyCrosses(u, v, p, q)) crossing.insert(side);
    }
  }
  std::deque<PartitionEdge> queue(crossing.begin(), crossing.end());
  // Bounds the loop, since failed swaps are queued again: 3 crossing sides allow 64 * 4 = 256
  // pops.
  const std::uint64_t budget = 64 * (static_cast<std::uint64_t>(crossing.size()) + 1);
  for (std::uint64_t pops = 0; !queue.empty() && pops < budget; ++pops) {
    const PartitionEdge side = queue.front();
    queue.pop_front();
    // An earlier swap may have removed this side since it was queued.
    if (!mesh.HasEdge(side.a, side.b)) continue;
    if (!Crosses(vertices, u, v, side)) continue;
    if (constraints.count(side) != 0) return false;  // two constraint edges cross
    const std::optional<PartitionEdge> flipped = TrySwap(mesh, vertices, side);
    if (!flipped) {
      // The two triangles do not form a strictly convex quadrilateral yet; swaps of other sides
      // may change that, so the side is retried later.
      queue.push_back(side);
    } else if (Crosses(vertices, u, v, *flipped)) {
      queue.push_back(*flipped);
    }
  }
  return mesh.HasEdge(edge.a, edge.b);
}

void RestoreDelaunay(Mesh& mesh, const std::vector<Point>& vertices, const EdgeSet& constraints) {
  EdgeSet work;
  for (const Triangle& t : mesh.triangles) {
    for (int i = 0; i < 3; ++i) {
      const PartitionEdge side = MakeEdge(Corner(t, i), Corner(t, (i + 1) % 3));
      if (constraints.count(side) == 0) work.insert(side);
    }
  }
  if (work.empty()) return;
  const std::uint64_t budget = (static_cast<std::uint64_t>(work.size()) + 32) * 32;
  for (std::uint64_t pops = 0; !work.empty() && pops < budget; ++pops) {
    const PartitionEdge side = *work.begin();
    work.erase(work.begin());
    const MeshEdge* record = mesh.Find(side.a, side.b);
    if (record == nullptr || record->second == -1) continue;
    const std::uint64_t p = side.a;
    const std::uint64_t q = side.b;
    const std::optional<std::uint64_t> e = Opposite(mesh.triangles[static_cast<std::uint64_t>(record->first)], p, q);
    const std::optional<std::uint64_t> f = Opposite(mesh.triangles[static_cast<std::uint64_t>(record->second)], p, q);
    if (!e || !f) continue;
    Point a = vertices[p];
    Point b = vertices[q];
    // The circle test's sign depends on the winding of its first three points, so the ends are
    // ordered to put e on the positive side.
    if (Orientation(a, b, vertices[*e]) < 0) std::swap(a, b);
    // A tie does not swap, so four points on one circle cannot flip back and forth.
    if (InCircle(a, b, vertices[*e], vertices[*f]) != 1) continue;
    if (!TrySwap(mesh, vertices, side)) continue;
    // The four outer sides now border a changed triangle, so their earlier test no longer holds;
    // constraint sides stay out.
    for (const PartitionEdge next : {MakeEdge(*e, p), MakeEdge(*f, p), MakeEdge(*e, q), MakeEdge(*f, q)}) {
      if (constraints.count(next) == 0) work.insert(next);
    }
  }
}

// Adds absolute values, so mixed winding does not cancel: (0,0), (4,0), (0,3) contributes 12 in
// either order.
UInt128 TotalDoubledArea(const std::vector<Triangle>& triangles, const std::vector<Point>& vertices) {
  UInt128 total = 0;
  for (const Triangle& t : triangles) {
    const Point p0 = vertices[t.a];
    const Point p1 = vertices[t.b];
    const Point p2 = vertices[t.c];
    const Int128 ux = Int128{p1.x} - p0.x;
    const Int128 uy = Int128{p1.y} - p0.y;
    const Int128 vx = Int128{p2.x} - p0.x;
    const Int128 vy = Int128{p2.y} - p0.y;
    // Partition coordinates stay within 2^31, so the cross product is exact;
    // the unsigned arithmetic only keeps wider input from overflowing.
    const auto cross = static_cast<Int128>(static_cast<UInt128>(ux) * static_cast<UInt128>(vy) -
                                           static_cast<UInt128>(uy) * static_cast<UInt128>(vx));
    total += cross < 0 ? UInt128{0} - static_cast<UInt128>(cross) : static_cast<UInt128>(cross);
  }
  return total;
}

// True only when each segment's ends lie strictly on opposite sides of the other's line. Touching,
// collinear overlap and a shared end give a zero orientation and count as no crossing, so sides
// meeting u or v are not queued by RecoverEdge.
bool ProperlyCrosses(Point a, Point b, Point c, Point d) {
  const int o1 = Orientation(a, b, c);
  const int o2 = Orientation(a, b, d);
  if (o1 == 0 || o2 == 0 || o1 == o2) return false;
  const int o3 = Orientation(c, d, a);
  const int o4 = Orientation(c, d, b);
  if (o3 == 0 || o4 == 0) return false;
  return o3 != o4;
}

}  // namespace router::geometry
