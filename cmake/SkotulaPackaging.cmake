# What every install carries besides the programs (the package's copyright
# and changelog, and the fixed calib.cfg when the build has one), and the
# Debian package made from the same install rules by `cpack -G DEB`.
# scripts/make-deb configures the build for it: prefix /usr and
# SKOTULA_CALIB_FILE=/etc/skotula/calib.cfg.

set(SKOTULA_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(SKOTULA_DEB_MAINTAINER "skotula maintainers <maintainers@users.noreply.c-seed-23689708.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The fixed calibration file, holding the bytes the window writes for its
# default texts. A file already there is an administrator's calibration and
# is kept (`cmake --install` again); in a package, dpkg keeps it as a
# conffile.
if(SKOTULA_CALIB_FILE)
  get_filename_component(skotula_calib_folder ${SKOTULA_CALIB_FILE} DIRECTORY)
  get_filename_component(skotula_calib_name ${SKOTULA_CALIB_FILE} NAME)
  file(WRITE ${SKOTULA_PACKAGING_DIR}/calib/${skotula_calib_name} "\"0,062166\",\"-2,045003\"\r\n")
  install(CODE "
    if(EXISTS \"\$ENV{DESTDIR}${SKOTULA_CALIB_FILE}\")
      message(STATUS \"Kept the calibration already in ${SKOTULA_CALIB_FILE}\")
    else()
      file(INSTALL \"${SKOTULA_PACKAGING_DIR}/calib/${skotula_calib_name}\"
           DESTINATION \"${skotula_calib_folder}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()")
endif()

# Debian wants both in /usr/share/doc/<package>: a native package's
# changelog gzipped with the highest compression and no name or time stamp.
set(ENV{SOURCE_DATE_EPOCH} ${SKOTULA_SOURCE_DATE_EPOCH})
string(TIMESTAMP skotula_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${SKOTULA_PACKAGING_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -f -k ${SKOTULA_PACKAGING_DIR}/changelog RESULT_VARIABLE skotula_gzip_result)
if(NOT skotula_gzip_result EQUAL 0)
  message(FATAL_ERROR "Could not gzip ${SKOTULA_PACKAGING_DIR}/changelog")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${SKOTULA_PACKAGING_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package.
find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
math(EXPR skotula_python_next_minor "${Python3_VERSION_MINOR} + 1")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME skotula)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${SKOTULA_DEB_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SKOTULA_DEB_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations (the calibration in /etc) go into the package too.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "measure how much of a picture is dark
Skotula measures the dark area of scans and photographs (BMP, JPEG, PNG,
TIFF): every pixel darker than a grey limit is counted, and the counts become
areas in square millimetres through a linear calibration.
.
The window measures one picture at a time with a preview of the dark pixels,
colour rules for plant work (NGRDI, GLI, excess green, hue) beside grey
limits, a region, a histogram with a suggested limit, lesions inside leaves
(severity), an Objects window with one row per leaf, and a scale from the
file's resolution or a reference object of known area (its picture menu,
on a right click, and Ctrl+Alt+Shift+G for the calibration and scale).
.
The package holds the window (skotula), the batch program for many pictures
(skotula-measure), the Python package skotula over the same measuring code,
and its runner for a Dask cluster (python3 -m skotula.distributed, which needs
python3-distributed and python3-pandas). All of them read the one calibration
in ${SKOTULA_CALIB_FILE}.")
# The libraries the programs and the Python modules link, by dpkg-shlibdeps;
# Python itself and numpy are loaded, not linked, so they are named here. The
# compiled modules are built for this Python version's ABI only.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "python3 (>= ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}~), python3 (<< ${Python3_VERSION_MAJOR}.${skotula_python_next_minor}), python3-numpy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-distributed, python3-pandas")
# Byte-compiling the Python files at install and removing what that made at
# removal, as Debian's own Python packages do; the conffile for dpkg.
foreach(script postinst prerm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/${script}.in ${SKOTULA_PACKAGING_DIR}/control/${script} @ONLY)
endforeach()
set(skotula_control_files ${SKOTULA_PACKAGING_DIR}/control/postinst ${SKOTULA_PACKAGING_DIR}/control/prerm)
if(SKOTULA_CALIB_FILE)
  file(WRITE ${SKOTULA_PACKAGING_DIR}/control/conffiles "${SKOTULA_CALIB_FILE}\n")
  list(APPEND skotula_control_files ${SKOTULA_PACKAGING_DIR}/control/conffiles)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${skotula_control_files})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Refuses, when cpack runs, a package from a build not made for one.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/cpack_checks.cmake.in ${SKOTULA_PACKAGING_DIR}/cpack_checks.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${SKOTULA_PACKAGING_DIR}/cpack_checks.cmake)
include(CPack)
