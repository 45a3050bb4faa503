# Release packages made by CPack (scripts/package.sh drives it):
# - Linux: Debian packages, one per component: kestrune (the command line),
#   kestrune-gui (the Qt window), python3-kestrune (the Python module). Build
#   with CMAKE_INSTALL_PREFIX=/usr for them.
# - Windows (win64 preset): one zip of Kestrune.exe, cli/kestrune.exe, README.md
#   and LICENSE, unpacked as it is.

set(KESTRUNE_PACKAGE_MAINTAINER "Kestrune developers <kestrune@example.org>"
    CACHE STRING "Maintainer named by the Debian packages")

set(CPACK_PACKAGE_NAME kestrune)
set(CPACK_PACKAGE_VENDOR "Kestrune developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KESTRUNE_PACKAGE_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report what a file tells about its packing with UPX")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kestrune-${PROJECT_VERSION}-win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  # scripts/package.sh builds the two programs; CPack's install step must not
  # build every test program of the cross build first.
  set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
find_program(GZIP gzip REQUIRED)

set(components)
if(KESTRUNE_BUILD_CLI)
  list(APPEND components cli)
endif()
if(KESTRUNE_BUILD_QT)
  list(APPEND components gui)
endif()
if(KESTRUNE_BUILD_PYTHON)
  list(APPEND components python)
endif()

# Every package carries the licence in Debian's machine-readable form and the
# changelog. The changelog's date is the build's, or SOURCE_DATE_EPOCH's when
# set, so that a release can be rebuilt to the same bytes.
set(debian_dir ${PROJECT_BINARY_DIR}/debian)
string(TIMESTAMP KESTRUNE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${debian_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${debian_dir}/changelog @ONLY)
# A version without a Debian revision makes these native packages, whose
# changelog Debian names changelog.gz.
add_custom_command(OUTPUT ${debian_dir}/changelog.gz
  COMMAND ${GZIP} -9nkf ${debian_dir}/changelog
  DEPENDS ${debian_dir}/changelog
  COMMENT "Debian changelog")
add_custom_target(kestrune-debian-changelog ALL DEPENDS ${debian_dir}/changelog.gz)

set(package_cli kestrune)
set(package_gui kestrune-gui)
set(package_python python3-kestrune)
foreach(component ${components})
  install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package_${component}} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL ${components})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KESTRUNE_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# Dependencies as the binaries need them (dpkg-shlibdeps), added to the ones
# named below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The first line of a description is its synopsis; the rest its long text.
# (No CPACK_PACKAGE_DESCRIPTION_SUMMARY here: CPack would put it before each.)
set(about_upx "Kestrune examines one file, usually a Windows PE executable (PE32 or PE32+),
and reports what it can tell about its packing with the UPX executable packer:
whether a UPX loader is present and which release range made it, which
scrambler or protector altered it afterwards, the UPX pack header fields, the
packer version with its release date, and PE facts up to the original entry
point.")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME ${package_cli})
set(CPACK_DEBIAN_CLI_DESCRIPTION "report what files tell about their packing with UPX
${about_upx}

This package holds the command line program kestrune: text reports or JSON
Lines, many files in parallel, folder walks and a summary.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME ${package_gui})
# Qt finds its platform plugins (xcb, wayland) at run time: no library link
# names them, and without one the window cannot open.
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_GUI_DESCRIPTION "desktop window reporting a file's packing with UPX
${about_upx}

This package holds the desktop window kestrune-gui (Qt 6): drop a file on it
to see its report.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME ${package_python})
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python module reporting files' packing with UPX
${about_upx}

This package holds the Python 3 module kestrune: analyse, analyse_bytes and a
parallel scan give each file's findings as a dict, and kestrune.dask runs the
analysis on the workers of a Dask cluster.")
if(KESTRUNE_BUILD_PYTHON)
  # The extension is built for one interpreter version.
  string(REPLACE "." ";" python_parts ${KESTRUNE_PYTHON_VERSION})
  list(GET python_parts 0 python_major)
  list(GET python_parts 1 python_minor)
  math(EXPR python_next "${python_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${KESTRUNE_PYTHON_VERSION}), python3 (<< ${python_major}.${python_next})")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-distributed, python3-pandas")
endif()

include(CPack)
