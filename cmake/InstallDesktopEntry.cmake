# Run by `cmake --install`: writes the desktop entry for the prefix actually installed to (which
# `--prefix` may change after configuring), naming the program by its full path, since a per-user
# prefix is not on PATH.
set(executable "${CMAKE_INSTALL_PREFIX}/${QV_BINDIR}/quorvane")
if(executable MATCHES "[ \t\"'\\\\$`%]")
  message(FATAL_ERROR "The install prefix must not hold blanks, quotes, backslashes, dollar or percent signs: ${CMAKE_INSTALL_PREFIX}")
endif()
set(QV_INSTALLED_EXECUTABLE "${executable}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${QV_DATADIR}/applications")
configure_file("${QV_SOURCE_DIR}/data/app.quorvane.Quorvane.desktop.in" "${target}/app.quorvane.Quorvane.desktop" @ONLY)
message(STATUS "Installing: ${target}/app.quorvane.Quorvane.desktop")
