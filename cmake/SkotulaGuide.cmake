# The user guide as HTML, made offline from docs/guide/*.md by Debian's
# python3-markdown at build time, into share/doc/skotula/guide of the build
# folder: the window started from a build folder finds it there as an
# installed one finds PREFIX/share/doc/skotula/guide (beside its bin/).

option(SKOTULA_GUIDE "Make the user guide's HTML from docs/guide (needs python3-markdown)" ON)
if(NOT SKOTULA_GUIDE)
  return()
endif()
set(SKOTULA_GUIDE_PYTHON /usr/bin/python3)
execute_process(COMMAND ${SKOTULA_GUIDE_PYTHON} -c "import markdown"
                RESULT_VARIABLE skotula_markdown_result OUTPUT_QUIET ERROR_QUIET)
if(NOT skotula_markdown_result EQUAL 0)
  message(FATAL_ERROR "The user guide's HTML needs Debian's python3-markdown (scripts/install-deps installs it); "
                      "configure with -DSKOTULA_GUIDE=OFF to build without it.")
endif()

set(SKOTULA_GUIDE_HTML_DIR ${PROJECT_BINARY_DIR}/share/doc/skotula/guide)
file(GLOB skotula_guide_chapters CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/guide/*.md)
add_custom_command(OUTPUT ${SKOTULA_GUIDE_HTML_DIR}/index.html
  COMMAND ${SKOTULA_GUIDE_PYTHON} ${PROJECT_SOURCE_DIR}/docs/build_guide.py
          ${PROJECT_SOURCE_DIR}/docs/guide ${SKOTULA_GUIDE_HTML_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/build_guide.py ${skotula_guide_chapters} ${PROJECT_SOURCE_DIR}/docs/screenshot.png
          ${PROJECT_SOURCE_DIR}/docs/report-split.png
  COMMENT "Making the user guide's HTML from docs/guide"
  VERBATIM)
add_custom_target(guide ALL DEPENDS ${SKOTULA_GUIDE_HTML_DIR}/index.html)
install(DIRECTORY ${SKOTULA_GUIDE_HTML_DIR} DESTINATION ${CMAKE_INSTALL_DOCDIR})
