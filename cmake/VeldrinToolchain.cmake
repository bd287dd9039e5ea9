# Compiler settings shared by every target of the engine.

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# Subsystem archives are linked into the engine's shared library.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

find_program(VELDRIN_CCACHE ccache)
if(VELDRIN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VELDRIN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELDRIN_CCACHE})
endif()

# The engine fixes single-precision steps and exact boundaries: no FMA
# contraction, no fast-math. Source paths in assertion texts are relative
# to the repository.
add_compile_options(
  -Wall -Wextra
  -ffp-contract=off
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g" CACHE STRING "" FORCE)

if(VELDRIN_SANITIZE)
  # The sanitizers' instrumentation gives g++ 12 false "maybe used
  # uninitialized" findings inside libstdc++ (std::regex); the plain build
  # keeps the warning. g++'s "undefined" leaves out float-to-integer casts
  # that overflow, which script numbers reach.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(VELDRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELDRIN_FUZZ needs clang (libFuzzer); configure with CXX=clang++")
  endif()
  # Every library gets the coverage the fuzzer steers by; only the fuzz
  # programs link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Faster links for the many test binaries.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=gold" VELDRIN_HAS_GOLD)
if(VELDRIN_HAS_GOLD AND NOT VELDRIN_SANITIZE AND NOT VELDRIN_FUZZ)
  add_link_options(-fuse-ld=gold)
endif()

# Each of the hundred-odd programs carries the whole engine's debug
# information; compressed, the build tree takes well under half the disk.
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" VELDRIN_HAS_COMPRESSED_DEBUG)
if(VELDRIN_HAS_COMPRESSED_DEBUG)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
