# Flags shared by every target. Results must not depend on the optimisation
# level or the CPU: no fused multiply-add, no fast-math, no -march.
add_compile_options(
  -ffp-contract=off
  -fno-fast-math
  -Wall -Wextra
  -pthread)
add_link_options(-pthread)

if(QUORVEL_WERROR)
  add_compile_options(-Werror)
endif()

if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-O0 -g)
else()
  # One level everywhere; -O2 whatever the build type says. CI's three
  # sanitizer builds take -g1 (line tables, enough for a report's stack) so
  # they fit on the disk together.
  set(QUORVEL_DEBUG_INFO "-g" CACHE STRING "Debug information flag of optimised builds")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 ${QUORVEL_DEBUG_INFO}" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 ${QUORVEL_DEBUG_INFO}" CACHE STRING "" FORCE)
endif()

option(QUORVEL_PROFILE_HOT_LOOPS "Time the zones inside the search's per-step loops" OFF)
if(QUORVEL_PROFILE_HOT_LOOPS)
  add_compile_definitions(QUORVEL_PROFILE_HOT_LOOPS)
endif()

if(QUORVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Coverage instrumentation for libFuzzer in every library, with the same
# sanitizers as QUORVEL_SANITIZE; only the fuzz programs link libFuzzer's main.
if(QUORVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUORVEL_FUZZ needs clang (tools/fuzz.sh configures clang++-16)")
  endif()
  if(QUORVEL_SANITIZE OR QUORVEL_TSAN)
    message(FATAL_ERROR "QUORVEL_FUZZ brings its own sanitizers: leave QUORVEL_SANITIZE and QUORVEL_TSAN off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # clang leaves sized operator delete off by default; g++ has it on, and
  # the engine's search code calls it.
  add_compile_options(-fsized-deallocation)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

if(QUORVEL_TSAN)
  if(QUORVEL_SANITIZE)
    message(FATAL_ERROR "QUORVEL_TSAN and QUORVEL_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The standard headers most files include, compiled once per build tree
# (QUORVEL_PCH, g++ only) and taken by every library, and with GoogleTest's
# by every test program: CI's sanitizer build starts from nothing and waits
# for nothing else, and these headers are about an eighth of its work. Only
# the AddressSanitizer build takes it: with the precompiled header, g++ 12
# at -O2 without AddressSanitizer (a plain build, or the ThreadSanitizer
# one) reports out-of-bounds copies in its own string code (-Warray-bounds,
# where a std::string is built with +) that it does not report without it,
# and -Werror then fails a score of files that are sound.
set(QUORVEL_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <cstddef> <cstdint> <filesystem> <functional> <limits> <map>
  <memory> <optional> <set> <string> <string_view> <utility> <vector>)
set(QUORVEL_USE_PCH OFF)
if(QUORVEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(QUORVEL_SANITIZE)
    set(QUORVEL_USE_PCH ON)
  else()
    message(STATUS "QUORVEL_PCH is taken only with QUORVEL_SANITIZE: without it g++ 12 reports false "
                   "out-of-bounds copies in its own string code through the precompiled header")
  endif()
endif()

# A library of no code of its own that carries a precompiled header for
# others to reuse; `kind` is "library" (the libraries' flags) or "checking"
# (the flags of quorvel_checking_code), and any further arguments are more
# headers.
function(quorvel_pch_carrier name kind)
  set(_anchor ${CMAKE_BINARY_DIR}/pch/${name}.cpp)
  if(NOT EXISTS ${_anchor})
    file(WRITE ${_anchor} "")
  endif()
  add_library(${name} STATIC ${_anchor})
  if(kind STREQUAL "checking")
    quorvel_checking_code(${name})
  endif()
  target_precompile_headers(${name} PRIVATE ${QUORVEL_PCH_HEADERS} ${ARGN})
endfunction()

# Adds one layer library named quorvel_<name> from the sources given.
function(quorvel_library name)
  add_library(quorvel_${name} STATIC ${ARGN})
  target_include_directories(quorvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(quorvel_${name} PUBLIC Threads::Threads)
  if(QUORVEL_USE_PCH)
    if(NOT TARGET quorvel_pch_library)
      quorvel_pch_carrier(quorvel_pch_library library)
    endif()
    target_precompile_headers(quorvel_${name} REUSE_FROM quorvel_pch_library)
  endif()
endfunction()

# The library of one layer directory: every source file in it. An optional
# second argument names a folder below the current one (a stage of a layer
# split into folders), whose files alone make the library.
function(quorvel_layer name)
  set(_folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARGC GREATER 1)
    set(_folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARGV1})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${_folder}/*.cpp)
  if(NOT _sources)
    # A layer whose first sources have not arrived yet still links.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp "")
    set(_sources ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
  endif()
  quorvel_library(${name} ${_sources})
endfunction()

# A sanitizer build checks rather than times: the own code of the test and
# benchmark programs is compiled at -O1, several times faster than at -O2;
# the libraries they link keep the build's flags, so what runs is what ships.
function(quorvel_checking_code target)
  if(QUORVEL_SANITIZE OR QUORVEL_TSAN)
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()
