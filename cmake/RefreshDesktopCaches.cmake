# Run by `cmake --install` after the desktop entry and the icon are in place: the desktop's caches
# learn of them, so that "quorvane:" links open the program and the icon shows, without a logout.
# Staged installs (DESTDIR, as packages build them) are left alone: their package's triggers do it.
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(applications "${CMAKE_INSTALL_PREFIX}/${QV_DATADIR}/applications")
set(icons "${CMAKE_INSTALL_PREFIX}/${QV_DATADIR}/icons/hicolor")
find_program(QV_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(QV_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${QV_UPDATE_DESKTOP_DATABASE}" -q "${applications}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "update-desktop-database ${applications} failed (${result}); \"quorvane:\" links may not open the program until it is run")
  endif()
else()
  message(STATUS "update-desktop-database not found: run it on ${applications} for \"quorvane:\" links to open the program")
endif()
find_program(QV_UPDATE_ICON_CACHE gtk-update-icon-cache)
# Only where the theme already has a cache (a stale one would hide the new icon) or its index; without
# either, icons are looked up without a cache.
if(QV_UPDATE_ICON_CACHE AND (EXISTS "${icons}/icon-theme.cache" OR EXISTS "${icons}/index.theme"))
  execute_process(COMMAND "${QV_UPDATE_ICON_CACHE}" -q -t -f "${icons}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "gtk-update-icon-cache ${icons} failed (${result})")
  endif()
endif()
