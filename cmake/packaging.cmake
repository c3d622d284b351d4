# The Debian package: `cpack -G DEB` (or `cmake --build BUILD --target package`)
# in a build folder configured with -DCMAKE_INSTALL_PREFIX=/usr packs what
# `cmake --install` installs: the command, the module, its host library and
# zucall, the library with its headers and CMake package, and the Python
# package in Debian's Python path. Its version is the project's.
set(PAIRDIST_PACKAGE_CONTACT "The pairdist developers"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_PACKAGE_NAME pairdist)
set(CPACK_PACKAGE_VENDOR "The pairdist developers")
set(CPACK_PACKAGE_VERSION ${pairdist_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${pairdist_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Distances between every pair of observations of a data matrix, or between two sets, in double or single precision on every core, the same bits whatever the thread count or CPU: the pairdist command, the C++ library (headers, static libraries, CMake package), the Python package (SciPy's pdist, cdist and squareform; knn, radius) and the module with its host zucall.")
set(CPACK_PACKAGE_CONTACT "${PAIRDIST_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(PAIRDIST_DPKG dpkg)
if(PAIRDIST_DPKG)
  set(CPACK_GENERATOR DEB)
else()
  set(CPACK_GENERATOR TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the binaries link (libc, libstdc++, zlib), as
# dpkg-shlibdeps reads them off the ELF files; libzuhost is the package's own,
# found through zucall's run path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(_pd_depends "")
if(TARGET pairdist_python)
  # The extension is built for one interpreter's ABI (cpython-3XY).
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _pd_py ${PAIRDIST_PYTHON_VERSION})
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\1" _pd_py_major ${_pd_py})
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)$" "\\2" _pd_py_minor ${_pd_py})
  math(EXPR _pd_py_next "${_pd_py_minor} + 1")
  list(APPEND _pd_depends "python3 (>= ${_pd_py})" "python3 (<< ${_pd_py_major}.${_pd_py_next})"
       python3-numpy)
  set(PAIRDIST_DEB_PYTHON_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${PAIRDIST_PYTHON_INSTALL_DIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/prerm.in ${CMAKE_BINARY_DIR}/debian/prerm @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/prerm)
endif()
if(PAIRDIST_HWY_PATHS)
  # The CMake package's find_dependency(HWY): the library's vector paths link it.
  list(APPEND _pd_depends "libhwy-dev (>= 1.0)")
endif()
list(JOIN _pd_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# A package of another prefix would put the Python package where Debian's
# interpreter does not look: cpack refuses it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/cpack_project_config.cmake.in
               ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")
include(CPack)
