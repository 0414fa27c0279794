# Start-up and idle figures (bench/startup, bench/idle): the bare reference shell and the probe
# that measures both programs from outside. Included from bench/CMakeLists.txt.
find_package(X11 REQUIRED)
add_executable(reference_shell ${CMAKE_CURRENT_LIST_DIR}/reference_shell.cpp)
target_link_libraries(reference_shell PRIVATE PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL)
add_executable(startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE X11::X11)
add_library(frame_counter MODULE ${CMAKE_CURRENT_LIST_DIR}/frame_counter.cpp)
target_link_libraries(frame_counter PRIVATE ${CMAKE_DL_LIBS})
