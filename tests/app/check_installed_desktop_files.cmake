# cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder to install into> -P this
# Prints "SKIPPED:" when a validator is missing, after running the other.

set(id io.github.skotula.Skotula)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE installed OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${log}")
endif()

set(desktop "${PREFIX}/share/applications/${id}.desktop")
set(metainfo "${PREFIX}/share/metainfo/${id}.metainfo.xml")
foreach(file "${PREFIX}/bin/skotula" "${desktop}" "${metainfo}"
        "${PREFIX}/share/icons/hicolor/256x256/apps/${id}.png")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The manual pages, made from --help when building (unless configured
# without them), gzipped as man reads them; and no calib.cfg: in a prefix it
# is the window's to write beside the program.
if(MAN_PAGES)
  foreach(program skotula skotula-measure)
    set(page "${PREFIX}/share/man/man1/${program}.1.gz")
    if(NOT EXISTS "${page}")
      message(FATAL_ERROR "not installed: ${page}")
    endif()
    execute_process(COMMAND gzip -dc "${page}" OUTPUT_VARIABLE roff RESULT_VARIABLE unzipped)
    string(TOUPPER "${program}" title)
    if(NOT unzipped EQUAL 0 OR NOT roff MATCHES "\\.TH \"?${title}\"? \"?1" OR NOT roff MATCHES "calib\\.cfg")
      message(FATAL_ERROR "${page} is not the manual page of ${program} naming calib.cfg")
    endif()
  endforeach()
endif()
if(EXISTS "${PREFIX}/bin/calib.cfg" OR EXISTS "${PREFIX}/etc")
  message(FATAL_ERROR "a prefix install wrote a calibration file")
endif()
if(NOT EXISTS "${PREFIX}/share/doc/skotula/copyright")
  message(FATAL_ERROR "not installed: ${PREFIX}/share/doc/skotula/copyright")
endif()

# The metadata must name the entry that was installed beside it.
file(READ "${metainfo}" text)
if(NOT text MATCHES "<id>${id}</id>")
  message(FATAL_ERROR "the metadata's id is not ${id}")
endif()
if(NOT text MATCHES "<launchable type=\"desktop-id\">([^<]*)</launchable>"
   OR NOT EXISTS "${PREFIX}/share/applications/${CMAKE_MATCH_1}")
  message(FATAL_ERROR "the metadata launches '${CMAKE_MATCH_1}', which is not installed")
endif()

set(missing "")
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
if(DESKTOP_FILE_VALIDATE)
  execute_process(COMMAND "${DESKTOP_FILE_VALIDATE}" "${desktop}"
                  RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  message("desktop-file-validate: ${said}")
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate refuses ${desktop}")
  endif()
else()
  list(APPEND missing desktop-file-validate)
endif()

find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  execute_process(COMMAND "${APPSTREAMCLI}" validate --no-net --explain "${metainfo}"
                  RESULT_VARIABLE valid OUTPUT_VARIABLE said ERROR_VARIABLE said)
  message("appstreamcli: ${said}")
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "appstreamcli refuses ${metainfo}")
  endif()
else()
  list(APPEND missing appstreamcli)
endif()

if(missing)
  message("SKIPPED: not installed: ${missing} (scripts/install-deps installs them)")
endif()
