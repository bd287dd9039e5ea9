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

# Our Lua runtime and luabind, built by scripts/setup from Debian's source
# packages. The engine never links the runtime: it loads it by name from its
# own folder, so only the runtime's headers are a target here; luabind is a
# static archive whose Lua calls land on the engine's API forwarders.
set(VELDRIN_LUA_RUNTIME ${VELDRIN_DEPS_PREFIX}/lib/liblua-5.1.5.so)
foreach(file lib/liblua-5.1.5.so lib/libluabind.a include/lua5.1/lua_extras.h
             include/luabind/luabind.hpp)
  if(NOT EXISTS ${VELDRIN_DEPS_PREFIX}/${file})
    message(FATAL_ERROR "${VELDRIN_DEPS_PREFIX}/${file} is missing: run scripts/setup")
  endif()
endforeach()
add_library(Veldrin::lua_headers INTERFACE IMPORTED)
set_target_properties(Veldrin::lua_headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${VELDRIN_DEPS_PREFIX}/include/lua5.1)
add_library(Veldrin::luabind STATIC IMPORTED)
set_target_properties(Veldrin::luabind PROPERTIES
  IMPORTED_LOCATION ${VELDRIN_DEPS_PREFIX}/lib/libluabind.a
  INTERFACE_INCLUDE_DIRECTORIES ${VELDRIN_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS "LUABIND_USE_CXX11;BOOST_BIND_GLOBAL_PLACEHOLDERS"
  INTERFACE_LINK_LIBRARIES Veldrin::lua_headers)

# The 3-D engine: OpenGL through GLFW (GLX), GLU's mipmaps; PNG for the GL
# tests' mismatch images.
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL GLX)
find_package(glfw3 3.3 REQUIRED)
if(VELDRIN_BUILD_TESTS)
  # The window tests read the window's properties from the X server.
  find_package(X11 REQUIRED)
endif()
find_package(PNG REQUIRED)

# Audio: SFML 2.5 over OpenAL Soft, whose distance model and source limits
# the engine also sets directly.
find_package(SFML 2.5 REQUIRED COMPONENTS audio system)
find_package(OpenAL REQUIRED)

# Texture decoding: Debian's compiled stb (no implementation macros here).
find_package(PkgConfig REQUIRED)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
# Whole-buffer inflate for the browser's frames.
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
