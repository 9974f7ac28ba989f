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
# The compressors that kippa writes an archive with are loaded from the
# shared libraries, by their names as the loader finds them (their SONAME),
# when an archive is first written: linked in, their code would cost every
# run of kippa its loading, and most runs only read.
function(require_soname prefix library package)
  find_library(${prefix}_SHARED_LIBRARY NAMES lib${library}.so)
  require_found(${prefix}_SHARED_LIBRARY "the shared library of ${library}" ${package})
  get_filename_component(file ${${prefix}_SHARED_LIBRARY} REALPATH)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dynamic}")
  if(NOT CMAKE_MATCH_1)
    get_filename_component(name ${file} NAME)
    string(REGEX REPLACE "^(lib[^.]+\\.so\\.[0-9]+).*" "\\1" name ${name})
    set(CMAKE_MATCH_1 ${name})
  endif()
  set(${prefix}_SONAME ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
require_soname(BZIP2 bz2 libbz2-dev)
require_soname(LZMA lzma liblzma-dev)
require_soname(ZSTD zstd libzstd-dev)

add_library(compression INTERFACE)
target_include_directories(compression INTERFACE ${ISAL_INCLUDE_DIR} ${BZIP2_INCLUDE_DIR}
                           ${LZMA_INCLUDE_DIR} ${ZSTD_INCLUDE_DIR} ${LZ4_INCLUDE_DIR})
target_link_libraries(compression INTERFACE ${BZIP2_LIBRARY} ${LZMA_LIBRARY} ${ZSTD_LIBRARY}
                      ${LZ4_LIBRARY})
target_compile_definitions(compression INTERFACE ISAL_SONAME="${ISAL_SONAME}"
                           BZIP2_SONAME="${BZIP2_SONAME}" LZMA_SONAME="${LZMA_SONAME}"
                           ZSTD_SONAME="${ZSTD_SONAME}")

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
