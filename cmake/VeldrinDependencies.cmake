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

find_package(Boost 1.74 REQUIRED COMPONENTS
  log log_setup thread filesystem system date_time context)
find_package(Protobuf REQUIRED)
find_package(absl REQUIRED)
find_package(TBB REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(Poco REQUIRED COMPONENTS Foundation Zip Crypto Net NetSSL Util)
find_package(Snappy REQUIRED)
find_package(FlatBuffers REQUIRED)

# Boost.Log is used as a shared library; Boost.Asio and friends header-only.
add_compile_definitions(BOOST_LOG_DYN_LINK BOOST_ALL_NO_LIB BOOST_BIND_GLOBAL_PLACEHOLDERS)
