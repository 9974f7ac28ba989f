# Every library and tool that the build finds, in one place. A missing one
# stops CMake with the Debian package that brings it (debian-packages has
# them all).
function(require_found found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                        "(apt-get install ${package})")
  endif()
endfunction()

# Finds the library `title` into <prefix>_INCLUDE_DIR, by its `header`, and
# <prefix>_LIBRARY, by the names of its file that follow (the one preferred
# first); stops CMake naming `package` when either is missing.
function(require_library prefix header title package)
  find_path(${prefix}_INCLUDE_DIR ${header})
  find_library(${prefix}_LIBRARY NAMES ${ARGN})
  require_found(${prefix}_INCLUDE_DIR "${title} (${header})" ${package})
  require_found(${prefix}_LIBRARY "${title}'s library" ${package})
endfunction()

set(CURSES_NEED_NCURSES TRUE)
find_package(Curses)
require_found(CURSES_FOUND ncurses libncurses-dev)

# The decompressors of compressed archives; ISA-L's inflate for gzip,
# several times as fast as zlib's. The static archives where the system has
# them: each shared library costs every run of kippa its loading. ISA-L has
# only a shared library: it is loaded when a gzip stream is met (its name
# as the loader finds it, ISAL_SONAME, from the library's own file name).
require_library(ISAL isa-l/igzip_lib.h "ISA-L" libisal-dev isal)
get_filename_component(ISAL_FILE ${ISAL_LIBRARY} REALPATH)
get_filename_component(ISAL_FILE ${ISAL_FILE} NAME)
string(REGEX REPLACE "^(lib[^.]+\\.so\\.[0-9]+).*" "\\1" ISAL_SONAME ${ISAL_FILE})
require_library(BZIP2 bzlib.h libbz2 libbz2-dev libbz2.a bz2)
require_library(LZMA lzma.h liblzma liblzma-dev liblzma.a lzma)
require_library(ZSTD zstd.h libzstd libzstd-dev libzstd.a zstd)
require_library(LZ4 lz4frame.h liblz4 liblz4-dev liblz4.a lz4)
add_library(compression INTERFACE)
target_include_directories(compression INTERFACE ${ISAL_INCLUDE_DIR} ${BZIP2_INCLUDE_DIR}
                           ${LZMA_INCLUDE_DIR} ${ZSTD_INCLUDE_DIR} ${LZ4_INCLUDE_DIR})
target_link_libraries(compression INTERFACE ${BZIP2_LIBRARY} ${LZMA_LIBRARY} ${ZSTD_LIBRARY}
                      ${LZ4_LIBRARY})
target_compile_definitions(compression INTERFACE ISAL_SONAME="${ISAL_SONAME}")

# The tests and the fuzz targets: GoogleTest, zlib (a second gzip
# implementation that makes the test streams) and Python for the end-to-end
# tests and the fuzzers' seeds.
if(BUILD_TESTING OR FUZZ)
  find_package(ZLIB)
  require_found(ZLIB_FOUND zlib zlib1g-dev)
  find_package(Python3 COMPONENTS Interpreter)
  require_found(Python3_FOUND "Python 3" python3)
endif()
if(BUILD_TESTING)
  find_package(GTest)
  require_found(GTest_FOUND GoogleTest libgtest-dev)
endif()
