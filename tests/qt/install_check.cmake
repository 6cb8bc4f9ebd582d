# Installs the Designer plugin into a fresh prefix and checks, with QT_PLUGIN_PATH pointing
# there, that the lookup finds it. Run as: cmake -DBUILD_DIR=... -DPREFIX=... -DPLUGIN_DIR=...
#   -DCHECK=<installed_plugin_check> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" --component designer_plugin
                RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
if(NOT EXISTS "${PREFIX}/${PLUGIN_DIR}")
  message(FATAL_ERROR "nothing installed in ${PREFIX}/${PLUGIN_DIR}")
endif()
get_filename_component(plugin_path "${PREFIX}/${PLUGIN_DIR}" DIRECTORY)
set(ENV{QT_PLUGIN_PATH} "${plugin_path}")
execute_process(COMMAND "${CHECK}" "${PREFIX}" RESULT_VARIABLE found TIMEOUT 60)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT found EQUAL 0)
  message(FATAL_ERROR "the installed plugin was not found through QT_PLUGIN_PATH")
endif()
