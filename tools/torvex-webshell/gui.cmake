# The window of torvex-webshell (TORVEX_WEBSHELL_GUI): a Qt WebEngine view of
# the bundled command console, which reaches the shell through a web channel.
# Included by this folder's CMakeLists.txt.

# The page's scheme, its files and the window's navigation rule: a library of
# their own, which the window's tests read too.
add_library(torvex_webshell_page STATIC ${CMAKE_CURRENT_LIST_DIR}/gui_scheme.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_scheme.h)
target_include_directories(torvex_webshell_page PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(torvex_webshell_page PUBLIC Qt6::Core Qt6::WebEngineCore PRIVATE torvex_build_flags)
set_target_properties(torvex_webshell_page PROPERTIES AUTOMOC ON)
# Qt's signal keywords would take the shell's emit(); the macros stand in.
target_compile_definitions(torvex_webshell_page PUBLIC QT_NO_KEYWORDS)
# The page, served on the window's scheme from :/webshell/page.
qt_add_resources(torvex_webshell_page webshell_page
  PREFIX /webshell/page
  BASE ${CMAKE_CURRENT_LIST_DIR}/gui_page
  FILES ${CMAKE_CURRENT_LIST_DIR}/gui_page/index.html ${CMAKE_CURRENT_LIST_DIR}/gui_page/torvex.js
        ${CMAKE_CURRENT_LIST_DIR}/gui_page/console.js ${CMAKE_CURRENT_LIST_DIR}/gui_page/console.css)
torvex_check_dependencies(torvex_webshell_page)

target_sources(torvex-webshell PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/gui_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gui_bridge.cpp ${CMAKE_CURRENT_LIST_DIR}/gui_bridge.h)
set_target_properties(torvex-webshell PROPERTIES AUTOMOC ON)
target_link_libraries(torvex-webshell PRIVATE torvex_webshell_page Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebChannel)
# A debug build may show the development server instead (TORVEX_WEBSHELL_DEV=1).
target_compile_definitions(torvex-webshell PRIVATE $<$<CONFIG:Debug>:TORVEX_WEBSHELL_DEV_SERVER=1>)
