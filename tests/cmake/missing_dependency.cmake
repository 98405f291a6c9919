# Configures the fleet alone with one of its dependencies hidden, and checks
# that the configure step stops naming the Debian package that provides it.
# Run as: cmake -DSOURCE=... -DWORK=... -P missing_dependency.cmake
set(cases
    "nlohmann-json3-dev|-DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"
    "libcli11-dev|-DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON"
    "libyaml-cpp-dev|-DCMAKE_DISABLE_FIND_PACKAGE_yaml-cpp=ON"
    # Asio is a header found by path: a root with no headers under it hides it.
    "libasio-dev|-DCMAKE_FIND_ROOT_PATH=${WORK}/empty-root|-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY")
file(MAKE_DIRECTORY "${WORK}/empty-root")
set(index 0)
foreach(c IN LISTS cases)
    string(REPLACE "|" ";" parts "${c}")
    list(GET parts 0 package)
    list(SUBLIST parts 1 -1 flags)
    set(build "${WORK}/missing-${index}")
    math(EXPR index "${index} + 1")
    file(REMOVE_RECURSE "${build}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${build}" -DVELKOR_FLEET_ONLY=ON
                -DVELKOR_TESTS=OFF -DVELKOR_BENCH=OFF ${flags}
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(REMOVE_RECURSE "${build}")
    if(result EQUAL 0)
        message(FATAL_ERROR "configured without ${package}: ${flags}")
    endif()
    string(FIND "${err}" "(Debian: ${package})" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "without ${package} the configure step did not name it:\n${err}")
    endif()
    message(STATUS "without ${package}: stopped, naming it")
endforeach()
