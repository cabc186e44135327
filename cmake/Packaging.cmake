# SPDX-License-Identifier: AGPL-3.0-or-later
# The Debian package: `cpack -G DEB` in a release build folder. Its library dependencies are found
# by dpkg-shlibdeps from what the executables really link.
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT "Quorvane <packages@quorvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turn every page of PDF files into image files")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program and a command-line tool, quorvane-convert, that turn
every page of a list of PDF files into JPEG, PNG or GIF images at 100, 200,
300 or 400 per cent, named after the document and the page number.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.quorvane.example/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so shlibdeps cannot see it: Qt's platform plugins, without which the window
# cannot open on any display.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_GENERATOR DEB)
include(CPack)
