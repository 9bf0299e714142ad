# nlohmann/json is header-only; the cross build sees no host packages, so it
# gets a folder that holds only nlohmann's headers.
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_package(nlohmann_json 3.10 CONFIG QUIET)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(TZ6_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(tz6_nlohmann_only ${CMAKE_BINARY_DIR}/nlohmann-include)
  file(MAKE_DIRECTORY ${tz6_nlohmann_only})
  file(CREATE_LINK ${TZ6_NLOHMANN_DIR}/nlohmann ${tz6_nlohmann_only}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${tz6_nlohmann_only})
endif()
