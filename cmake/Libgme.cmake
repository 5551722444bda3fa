# libgme for every target, through the one INTERFACE target zogme_libgme:
#   ZOGME_LIBGME=system  the installed package, found with pkg-config (Debian 12: 0.6.3)
#   ZOGME_LIBGME=source  the release archive ZOGME_LIBGME_ARCHIVE, checked, unpacked into the
#                        build tree, patched with cmake/libgme-patches/*.patch (patch -p1 in
#                        its top folder) and built as a static library with upstream's own
#                        CMake project
# Code tells the two apart by GME_VERSION from <gme/gme.h>.
set(ZOGME_LIBGME system CACHE STRING "Which libgme to link: system (pkg-config) or source (the archive)")
set_property(CACHE ZOGME_LIBGME PROPERTY STRINGS system source)
set(ZOGME_LIBGME_ARCHIVE ${PROJECT_SOURCE_DIR}/../shared/third_party/libgme-0.6.5.tar.gz
  CACHE FILEPATH "The libgme release archive built by ZOGME_LIBGME=source")
set(ZOGME_LIBGME_SHA256 3c2249d2c876d6ded440230f08e4d89e3285b8d268356d615b6252bb5f90a8f2
  CACHE STRING "The sha256 ZOGME_LIBGME_ARCHIVE must have")
option(ZOGME_LIBGME_PATCHES "Apply the patches of ZOGME_LIBGME_PATCH_DIR to the source build" ON)
set(ZOGME_LIBGME_PATCH_DIR ${PROJECT_SOURCE_DIR}/cmake/libgme-patches CACHE PATH
  "The fixes applied to the source-built libgme, every *.patch in name order")
set(ZOGME_LIBGME_SANITIZE ON CACHE STRING
  "Sanitizers for the source-built libgme's own code: ON for ZOGME_SANITIZE's, OFF, or a list")

add_library(zogme_libgme INTERFACE)

if(ZOGME_LIBGME STREQUAL "system")
  pkg_check_modules(GME REQUIRED IMPORTED_TARGET libgme)
  target_link_libraries(zogme_libgme INTERFACE PkgConfig::GME)
  return()
elseif(NOT ZOGME_LIBGME STREQUAL "source")
  message(FATAL_ERROR "ZOGME_LIBGME is '${ZOGME_LIBGME}'; it must be system or source")
endif()

if(NOT EXISTS "${ZOGME_LIBGME_ARCHIVE}")
  message(FATAL_ERROR "ZOGME_LIBGME=source needs the libgme release archive, and "
    "ZOGME_LIBGME_ARCHIVE (${ZOGME_LIBGME_ARCHIVE}) does not exist")
endif()
file(SHA256 "${ZOGME_LIBGME_ARCHIVE}" archive_sha256)
if(NOT archive_sha256 STREQUAL ZOGME_LIBGME_SHA256)
  message(FATAL_ERROR "ZOGME_LIBGME_ARCHIVE (${ZOGME_LIBGME_ARCHIVE}) has sha256 "
    "${archive_sha256}, not ${ZOGME_LIBGME_SHA256}")
endif()

set(patches "")
if(ZOGME_LIBGME_PATCHES)
  file(GLOB patches CONFIGURE_DEPENDS ${ZOGME_LIBGME_PATCH_DIR}/*.patch)
  list(SORT patches)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZOGME_LIBGME_ARCHIVE} ${patches})

# The unpacked tree is reused while the archive and the patches are the ones it was made from;
# any change unpacks it afresh, so a patch is never applied twice or left over.
set(stamp_text "archive ${archive_sha256}\n")
foreach(p ${patches})
  file(SHA256 ${p} p_sha256)
  get_filename_component(p_name ${p} NAME)
  string(APPEND stamp_text "patch ${p_name} ${p_sha256}\n")
endforeach()
set(unpack_dir ${CMAKE_BINARY_DIR}/libgme-src)
set(stamp ${unpack_dir}/zogme-stamp.txt)
set(old_stamp "")
if(EXISTS ${stamp})
  file(READ ${stamp} old_stamp)
endif()

if(NOT old_stamp STREQUAL stamp_text)
  file(REMOVE_RECURSE ${unpack_dir})
  file(MAKE_DIRECTORY ${unpack_dir})
  # Dated now, not as archived, so that a file a removed patch changes back is rebuilt.
  file(ARCHIVE_EXTRACT INPUT ${ZOGME_LIBGME_ARCHIVE} DESTINATION ${unpack_dir} TOUCH)
endif()
file(GLOB top_dirs LIST_DIRECTORIES true ${unpack_dir}/*)
list(FILTER top_dirs EXCLUDE REGEX "zogme-stamp.txt$")
list(LENGTH top_dirs top_count)
if(NOT top_count EQUAL 1 OR NOT EXISTS ${top_dirs}/gme/gme.h)
  message(FATAL_ERROR "ZOGME_LIBGME_ARCHIVE (${ZOGME_LIBGME_ARCHIVE}) does not hold one "
    "libgme source folder")
endif()
set(ZOGME_LIBGME_SOURCE_DIR ${top_dirs})

if(NOT old_stamp STREQUAL stamp_text)
  if(patches)
    find_program(ZOGME_PATCH_PROGRAM patch REQUIRED)
  endif()
  foreach(p ${patches})
    get_filename_component(p_name ${p} NAME)
    execute_process(
      COMMAND ${ZOGME_PATCH_PROGRAM} -p1 --batch --forward --input=${p}
      WORKING_DIRECTORY ${ZOGME_LIBGME_SOURCE_DIR}
      OUTPUT_VARIABLE patch_output ERROR_VARIABLE patch_output
      RESULT_VARIABLE patch_result)
    if(NOT patch_result EQUAL 0)
      # Left without a stamp, so the next configure starts from the archive again.
      message(FATAL_ERROR "The libgme patch ${p_name} does not apply to "
        "${ZOGME_LIBGME_ARCHIVE}:\n${patch_output}")
    endif()
    message(STATUS "libgme: applied ${p_name}")
  endforeach()
  file(WRITE ${stamp} "${stamp_text}")
endif()

# Upstream's own build of the static library, none of its programs, tests or install steps.
# Its defaults are kept (all ten emulators, Nuked YM2612, zlib for VGZ) as in Debian's package.
# The sanitizer runtimes are the project's (ZOGME_SANITIZE), not libgme's own switches, which
# would also link them into a Windows build that has none.
set(GME_BUILD_SHARED OFF CACHE BOOL "" FORCE)
set(GME_BUILD_STATIC ON CACHE BOOL "" FORCE)
set(GME_BUILD_TESTING OFF CACHE BOOL "" FORCE)
set(GME_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(GME_ENABLE_UBSAN OFF CACHE BOOL "" FORCE)
set(GME_ENABLE_ASAN OFF CACHE BOOL "" FORCE)
add_subdirectory(${ZOGME_LIBGME_SOURCE_DIR} ${CMAKE_BINARY_DIR}/libgme-build EXCLUDE_FROM_ALL)

# Third-party code: its warnings are not the project's to fix, so they neither fail the build
# nor fill its log. Assertions are off (NDEBUG) in every build type: a failed assertion inside
# a player's process would end the player, and the plug-in refuses the inputs known to reach
# them; the flags of this build are those the Windows DLL ships with.
get_target_property(gme_options gme_static COMPILE_OPTIONS)
list(REMOVE_ITEM gme_options -Werror -Wall -W -Wextra)
list(FILTER gme_options EXCLUDE REGEX "^-fsanitize|^-fno-sanitize")
# The sanitizers reach libgme's code so that the sanitizer builds and the fuzz targets see
# faults inside it too. A list narrower than ZOGME_SANITIZE (preset asan-source: address) keeps
# UndefinedBehaviorSanitizer off libgme's own undefined behaviour on paths the plug-in takes:
# int_log (Music_Emu.cpp) shifts by the distance past libgme's fixed fade after a long seek.
set(gme_sanitize "${ZOGME_LIBGME_SANITIZE}")
if(gme_sanitize MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(gme_sanitize "${ZOGME_SANITIZE}")
elseif(gme_sanitize MATCHES "^(OFF|NO|FALSE|N|0|)$")
  set(gme_sanitize "")
endif()
if(gme_sanitize)
  list(APPEND gme_options -fsanitize=${gme_sanitize} -fno-sanitize-recover=all)
  if(gme_sanitize MATCHES "undefined|vptr")
    list(APPEND gme_options -fno-sanitize=vptr) # libgme has no type information either
  endif()
endif()
# Optimised builds compile libgme at -O3, as upstream's Release does: about 7 % faster on a
# Mega Drive VGM than -O2, the same samples (docs/performance.md).
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND gme_options -O3)
endif()
set_target_properties(gme_static PROPERTIES COMPILE_OPTIONS "${gme_options};-w")
target_compile_definitions(gme_static PRIVATE NDEBUG)

target_link_libraries(zogme_libgme INTERFACE gme_static)
# For the tests that show what libgme does where it reads or computes what it should not: a
# sanitizer in libgme's own code turns that into a report.
if(gme_sanitize MATCHES "address")
  target_compile_definitions(zogme_libgme INTERFACE ZOGME_LIBGME_ASAN=1)
endif()
# And for those whose fault a patch of cmake/libgme-patches closes.
if(patches)
  target_compile_definitions(zogme_libgme INTERFACE ZOGME_LIBGME_PATCHED=1)
endif()
if(gme_sanitize MATCHES "undefined")
  target_compile_definitions(zogme_libgme INTERFACE ZOGME_LIBGME_UBSAN=1)
endif()
