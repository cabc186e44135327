# SPDX-License-Identifier: AGPL-3.0-or-later
# quorvane::mupdf: MuPDF built from Debian's source package with colour management on (Debian's own
# build has it off, so CMYK and ICC colours would come out with the naive formula).
#
# The library is built once, at configure time, by cmake/mupdf/build-mupdf into
# build/mupdf/<key>/, shared by every preset (dev, asan, fuzz, release all link the same
# uninstrumented archive) and reused until one of its inputs changes: the Debian version, our
# patches, the build script, the compiler, Debian's build flags. QUORVANE_MUPDF_CACHE moves it.
set(QUORVANE_MUPDF_CACHE "${PROJECT_SOURCE_DIR}/build/mupdf"
    CACHE PATH "Where the MuPDF libraries built from Debian's source are kept")

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(MUPDF_DEPS REQUIRED IMPORTED_TARGET lcms2 harfbuzz freetype2 libopenjp2 jbig2dec
                  zlib libjpeg gumbo mujs)

find_program(QUORVANE_DPKG_QUERY dpkg-query REQUIRED)
find_program(QUORVANE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
execute_process(COMMAND ${QUORVANE_DPKG_QUERY} -W -f=\${Version} libmupdf-dev
                OUTPUT_VARIABLE mupdf_version RESULT_VARIABLE mupdf_found ERROR_QUIET)
if(NOT mupdf_found EQUAL 0 OR mupdf_version STREQUAL "")
  message(FATAL_ERROR "libmupdf-dev is not installed: run scripts/install-deps")
endif()
# Debian's archive gives the built-in fonts' objects that the repacked source lacks.
find_file(QUORVANE_DEBIAN_MUPDF_ARCHIVE libmupdf.a PATHS /usr/lib /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}
          NO_DEFAULT_PATH REQUIRED)

set(mupdf_dir "${PROJECT_SOURCE_DIR}/cmake/mupdf")
file(GLOB mupdf_patches "${mupdf_dir}/patches/*.patch")
list(SORT mupdf_patches)
# A new Debian version replaces its libmupdf.a too: configure again, and build for it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${mupdf_dir}/build-mupdf"
                                       ${mupdf_patches} "${QUORVANE_DEBIAN_MUPDF_ARCHIVE}")

execute_process(COMMAND cc --version OUTPUT_VARIABLE mupdf_cc ERROR_QUIET)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --modversion lcms2 OUTPUT_VARIABLE mupdf_lcms2
                ERROR_QUIET)
# The flags name the working directory (-ffile-prefix-map): ask from one place every time.
execute_process(COMMAND ${QUORVANE_DPKG_BUILDFLAGS} WORKING_DIRECTORY "${mupdf_dir}"
                OUTPUT_VARIABLE mupdf_flags ERROR_QUIET)
set(mupdf_inputs "${mupdf_version}\n${mupdf_cc}\n${mupdf_flags}\n${mupdf_lcms2}\n")
foreach(input IN LISTS mupdf_patches ITEMS "${mupdf_dir}/build-mupdf")
  file(SHA256 "${input}" input_hash)
  string(APPEND mupdf_inputs "${input_hash}\n")
endforeach()
string(SHA256 mupdf_key "${mupdf_inputs}")
string(SUBSTRING "${mupdf_key}" 0 16 mupdf_key)
set(QUORVANE_MUPDF_DIR "${QUORVANE_MUPDF_CACHE}/${mupdf_version}-${mupdf_key}")

# Several presets may configure at once: the first builds, the others wait and reuse.
file(MAKE_DIRECTORY "${QUORVANE_MUPDF_CACHE}")
file(LOCK "${QUORVANE_MUPDF_DIR}.lock" GUARD FILE TIMEOUT 1800)
if(NOT EXISTS "${QUORVANE_MUPDF_DIR}/lib/libmupdf.a")
  message(STATUS "Building MuPDF ${mupdf_version} with colour management in ${QUORVANE_MUPDF_DIR}")
  execute_process(
    COMMAND "${mupdf_dir}/build-mupdf" "${QUORVANE_MUPDF_DIR}" "${mupdf_version}"
            "${QUORVANE_DEBIAN_MUPDF_ARCHIVE}" ${mupdf_patches}
    RESULT_VARIABLE mupdf_built)
  if(NOT mupdf_built EQUAL 0)
    message(FATAL_ERROR "Building MuPDF from Debian's source failed (see above)")
  endif()
endif()
file(LOCK "${QUORVANE_MUPDF_DIR}.lock" RELEASE)

if(NOT TARGET quorvane::mupdf)
  # Static archives: their users need the whole private link line, littleCMS included.
  add_library(quorvane_mupdf INTERFACE)
  add_library(quorvane::mupdf ALIAS quorvane_mupdf)
  target_include_directories(quorvane_mupdf SYSTEM INTERFACE "${QUORVANE_MUPDF_DIR}/include")
  target_link_libraries(
    quorvane_mupdf INTERFACE "${QUORVANE_MUPDF_DIR}/lib/libmupdf.a"
                             "${QUORVANE_MUPDF_DIR}/lib/libmupdf-third.a"
                             PkgConfig::MUPDF_DEPS m Threads::Threads)
endif()
