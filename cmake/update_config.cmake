# The release key and the update endpoint, built into the program here and nowhere else
# (tools/release/release.sh sets both). Without them the build has updates off. The key file is
# checked first of all, so a key that cannot verify a release stops the build before it starts.
# Included by the top-level CMakeLists.txt.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TIDEWICK_UPDATE_KEY_FILE "" CACHE FILEPATH
    "minisign public key file that verifies updates; empty: updates are off")
set(TIDEWICK_UPDATE_ENDPOINT "" CACHE STRING
    "https://<host>/<path>/releases/latest/download/latest.json; empty: updates are off")
set(TIDEWICK_UPDATE_KEY_BASE64 "")
if(TIDEWICK_UPDATE_KEY_FILE OR TIDEWICK_UPDATE_ENDPOINT)
    if(NOT TIDEWICK_UPDATE_KEY_FILE OR NOT TIDEWICK_UPDATE_ENDPOINT)
        message(FATAL_ERROR "TIDEWICK_UPDATE_KEY_FILE and TIDEWICK_UPDATE_ENDPOINT go together: "
                            "set both, or neither for a build with updates off")
    endif()
    if(NOT TIDEWICK_UPDATE_ENDPOINT MATCHES
       "^https://[A-Za-z0-9.-]+(:[0-9]+)?/([A-Za-z0-9._~%-]+/)*releases/latest/download/latest\\.json$")
        message(FATAL_ERROR "TIDEWICK_UPDATE_ENDPOINT must have the form "
                            "https://<host>/<path>/releases/latest/download/latest.json: "
                            "${TIDEWICK_UPDATE_ENDPOINT}")
    endif()
    execute_process(
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/release/update_key.py
                ${TIDEWICK_UPDATE_KEY_FILE}
        OUTPUT_VARIABLE TIDEWICK_UPDATE_KEY_BASE64 ERROR_VARIABLE key_error
        RESULT_VARIABLE key_status OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT key_status EQUAL 0)
        message(FATAL_ERROR "TIDEWICK_UPDATE_KEY_FILE: ${key_error}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TIDEWICK_UPDATE_KEY_FILE})
    message(STATUS "Updates: on, from ${TIDEWICK_UPDATE_ENDPOINT}")
else()
    message(STATUS "Updates: off in this build (no TIDEWICK_UPDATE_KEY_FILE)")
endif()
set(TIDEWICK_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/shell/update_config.h.in
               ${TIDEWICK_GENERATED_INCLUDE}/shell/update_config.h @ONLY)
