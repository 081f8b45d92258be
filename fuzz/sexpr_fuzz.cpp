// The s-expression parser under arbitrary bytes: a document parses or is
// refused with a ParseError, and the queries of the tree stay within it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kicad/sexpr_parser.h"

namespace {

// Visits every list with the queries the readers use, iteratively: the
// parser's depth bound is what keeps recursion safe, not this walk.
void Query(const router::kicad::SExpression& root) {
  std::vector<const router::kicad::SExpression*> pending{&root};
  while (!pending.empty()) {
    const router::kicad::SExpression* node = pending.back();
    pending.pop_back();
    if (node->is_atom) continue;
    const std::string_view head = node->Head();
    (void)node->Find(head);
    (void)node->FindAll(head);
    (void)node->At(node->children.size());
    for (const router::kicad::SExpression& child : node->children) pending.push_back(&child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    Query(router::kicad::ParseSExpression(text));
  } catch (const router::kicad::ParseError&) {
  }
  return 0;
}
