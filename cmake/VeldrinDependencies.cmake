# Every installed library the engine calls, found once here so that each
# subsystem's CMakeLists only names targets.

find_package(Threads REQUIRED)

if(VELDRIN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELDRIN_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# Libraries built from Debian source packages by scripts/setup live here.
set(VELDRIN_DEPS_PREFIX ${PROJECT_SOURCE_DIR}/deps/prefix CACHE PATH
    "Prefix of the libraries scripts/setup builds from source packages")
