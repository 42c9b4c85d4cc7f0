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
