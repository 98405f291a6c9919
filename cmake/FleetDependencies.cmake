# What velkor-fleet builds on, looked for when the build is configured, each
# with the package that provides it (scripts/install-deps.sh installs them):
# a missing one stops the configure step, not the build half-way through.
find_package(Threads REQUIRED)

find_package(nlohmann_json 3 CONFIG QUIET)
if(NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "velkor-fleet needs nlohmann-json 3 (Debian: nlohmann-json3-dev)")
endif()

find_package(CLI11 CONFIG QUIET)
if(NOT CLI11_FOUND)
    message(FATAL_ERROR "velkor-fleet needs CLI11 (Debian: libcli11-dev)")
endif()

find_package(yaml-cpp QUIET)
if(NOT yaml-cpp_FOUND)
    message(FATAL_ERROR "velkor-fleet needs yaml-cpp (Debian: libyaml-cpp-dev)")
endif()

# Standalone Asio is headers only and ships no CMake package.
find_path(VELKOR_ASIO_INCLUDE_DIR asio.hpp)
if(NOT VELKOR_ASIO_INCLUDE_DIR)
    message(FATAL_ERROR "velkor-fleet needs standalone Asio (Debian: libasio-dev)")
endif()
add_library(velkor_asio INTERFACE)
target_include_directories(velkor_asio SYSTEM INTERFACE ${VELKOR_ASIO_INCLUDE_DIR})
target_compile_definitions(velkor_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(velkor_asio INTERFACE Threads::Threads)
if(WIN32)
    target_compile_definitions(velkor_asio INTERFACE _WIN32_WINNT=0x0A00)
    target_link_libraries(velkor_asio INTERFACE ws2_32 mswsock)
endif()
