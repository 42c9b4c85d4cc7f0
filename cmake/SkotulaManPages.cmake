# The manual pages skotula(1) and skotula-measure(1), made by help2man from
# the built programs' own --help and --version at build time, so a page never
# says other than the program does. Installed gzipped (as Debian keeps them,
# and man reads them so from any prefix) to share/man/man1.

# The date on the pages and on the package's changelog: the last commit's,
# when the sources are a git checkout, so building twice gives the same bytes.
set(SKOTULA_SOURCE_DATE_EPOCH 1700000000)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE skotula_commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE skotula_git_result ERROR_QUIET)
  if(skotula_git_result EQUAL 0 AND skotula_commit_time MATCHES "^[0-9]+$")
    set(SKOTULA_SOURCE_DATE_EPOCH ${skotula_commit_time})
  endif()
endif()

if(NOT SKOTULA_MAN_PAGES)
  return()
endif()
find_program(SKOTULA_HELP2MAN help2man)
find_program(SKOTULA_GZIP gzip)
if(NOT SKOTULA_HELP2MAN OR NOT SKOTULA_GZIP)
  message(FATAL_ERROR "The manual pages need help2man and gzip (scripts/install-deps installs them); "
                      "configure with -DSKOTULA_MAN_PAGES=OFF to build without them.")
endif()

set(SKOTULA_MAN_DIR ${PROJECT_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${SKOTULA_MAN_DIR})

# skotula_man_page(<target> <one-line description> <include file>)
function(skotula_man_page target description include_file)
  set(page ${SKOTULA_MAN_DIR}/${target}.1)
  # The program is started by its bare name from a PATH holding only its own
  # folder first, so the usage line says "skotula", not the build folder's
  # path. C.UTF-8 and a fixed date keep the page the same on every build.
  add_custom_command(OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env
            "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}" LC_ALL=C.UTF-8 LANGUAGE=
            QT_QPA_PLATFORM=offscreen SOURCE_DATE_EPOCH=${SKOTULA_SOURCE_DATE_EPOCH}
            ${SKOTULA_HELP2MAN} --no-info --no-discard-stderr --section=1
            "--name=${description}" "--include=${include_file}" "--output=${page}" ${target}
    COMMAND ${SKOTULA_GZIP} -9 -n -f -k ${page}
    DEPENDS ${target} ${include_file}
    COMMENT "Making the manual page ${target}(1) from ${target} --help"
    VERBATIM)
  add_custom_target(${target}_man ALL DEPENDS ${page} ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# What --help does not say in full: where the calibration lives, and the
# other page.
if(SKOTULA_CALIB_FILE)
  set(SKOTULA_MAN_CALIB_FILES ".TP\n.I ${SKOTULA_CALIB_FILE}\n\
The calibration (slope and intercept) that the window, skotula-measure, the Python package \
and the cluster runner all read, one for the machine. The window offers to save edited values \
to it when closed; it can do so only for a user who may write the file (an administrator can \
make it writable for a group). A file named with --calib, or the Python functions' calib=, \
is read instead.")
else()
  set(SKOTULA_MAN_CALIB_FILES ".TP\n.I calib.cfg\n\
In the folder holding the program: the calibration (slope and intercept) that the window, \
skotula-measure, the Python package and the cluster runner read. The window offers to save \
edited values to it when closed. A file named with --calib, or the Python functions' calib=, \
is read instead.")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/skotula.h2m.in ${SKOTULA_MAN_DIR}/skotula.h2m @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/man/skotula-measure.h2m.in ${SKOTULA_MAN_DIR}/skotula-measure.h2m @ONLY)
skotula_man_page(skotula "measure how much of a picture is dark" ${SKOTULA_MAN_DIR}/skotula.h2m)
skotula_man_page(skotula-measure "measure the dark area of many pictures without a window"
                 ${SKOTULA_MAN_DIR}/skotula-measure.h2m)
