#pragma once

// 128-bit integers for exact geometry. g++ spells them __int128; the aliases
// keep that spelling in one place (and out of -Wpedantic's way).
namespace router {

__extension__ using Int128 = __int128;
__extension__ using UInt128 = unsigned __int128;

}  // namespace router
