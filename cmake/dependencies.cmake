# Every library and tool that the build finds, in one place. A missing one
# stops CMake with the Debian package that brings it (debian-packages has
# them all).
function(require_found found what package)
  if(NOT ${found})
    message(FATAL_ERROR "${what} not found: install the Debian package ${package} "
                        "(apt-get install ${package})")
  endif()
endfunction()

set(CURSES_NEED_NCURSES TRUE)
find_package(Curses)
require_found(CURSES_FOUND ncurses libncurses-dev)

# The decompressors of compressed archives; ISA-L's inflate for gzip,
# several times as fast as zlib's. The static archives where the system has
# them: each shared library costs every run of kippa its loading. ISA-L has
# only a shared library: it is loaded when a gzip stream is met (its name
# as the loader finds it, ISAL_SONAME, from the library's own file name).
find_path(ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
find_library(ISAL_LIBRARY NAMES isal)
require_found(ISAL_INCLUDE_DIR "ISA-L (isa-l/igzip_lib.h)" libisal-dev)
require_found(ISAL_LIBRARY "ISA-L's library" libisal-dev)
get_filename_component(ISAL_FILE ${ISAL_LIBRARY} REALPATH)
get_filename_component(ISAL_FILE ${ISAL_FILE} NAME)
string(REGEX REPLACE "^(lib[^.]+\\.so\\.[0-9]+).*" "\\1" ISAL_SONAME ${ISAL_FILE})
find_path(BZIP2_INCLUDE_DIR bzlib.h)
find_library(BZIP2_LIBRARY NAMES libbz2.a bz2)
require_found(BZIP2_INCLUDE_DIR "libbz2 (bzlib.h)" libbz2-dev)
require_found(BZIP2_LIBRARY "libbz2's library" libbz2-dev)
find_path(LZMA_INCLUDE_DIR lzma.h)
find_library(LZMA_LIBRARY NAMES liblzma.a lzma)
require_found(LZMA_INCLUDE_DIR "liblzma (lzma.h)" liblzma-dev)
require_found(LZMA_LIBRARY "liblzma's library" liblzma-dev)
find_path(ZSTD_INCLUDE_DIR zstd.h)
find_library(ZSTD_LIBRARY NAMES libzstd.a zstd)
require_found(ZSTD_INCLUDE_DIR "libzstd (zstd.h)" libzstd-dev)
require_found(ZSTD_LIBRARY "libzstd's library" libzstd-dev)
find_path(LZ4_INCLUDE_DIR lz4frame.h)
find_library(LZ4_LIBRARY NAMES liblz4.a lz4)
require_found(LZ4_INCLUDE_DIR "liblz4 (lz4frame.h)" liblz4-dev)
require_found(LZ4_LIBRARY "liblz4's library" liblz4-dev)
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
