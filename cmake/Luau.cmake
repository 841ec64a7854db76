# Luau comes from the luau0-src crate, pinned in deps/luau/Cargo.lock. Cargo
# only downloads it; we compile the sources here so that Luau is built
# position-independent, with hidden symbols and exactly the defines that our
# own code sees when it includes lua.h.

find_program(CARGO cargo HINTS $ENV{HOME}/.cargo/bin REQUIRED)
set(_pin ${PROJECT_SOURCE_DIR}/deps/luau/Cargo.toml)

execute_process(
  COMMAND ${CARGO} fetch --locked --manifest-path ${_pin}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cargo fetch of luau0-src failed:\n${_err}")
endif()
execute_process(
  COMMAND ${CARGO} metadata --locked --offline --format-version 1 --manifest-path ${_pin}
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _meta ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "cargo metadata failed:\n${_err}")
endif()

string(JSON _count LENGTH "${_meta}" packages)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  string(JSON _name GET "${_meta}" packages ${_i} name)
  if(_name STREQUAL "luau0-src")
    string(JSON _manifest GET "${_meta}" packages ${_i} manifest_path)
    string(JSON LUAU_CRATE_VERSION GET "${_meta}" packages ${_i} version)
  endif()
endforeach()
if(NOT _manifest)
  message(FATAL_ERROR "luau0-src is missing from cargo metadata")
endif()
get_filename_component(_crate ${_manifest} DIRECTORY)
set(LUAU_SOURCE_DIR ${_crate}/luau)
string(REGEX REPLACE ".*\\+luau([0-9]+)$" "0.\\1" LUAU_VERSION "${LUAU_CRATE_VERSION}")
message(STATUS "Luau ${LUAU_VERSION} from luau0-src ${LUAU_CRATE_VERSION}")

file(GLOB _luau_sources CONFIGURE_DEPENDS
  ${LUAU_SOURCE_DIR}/Ast/src/*.cpp
  ${LUAU_SOURCE_DIR}/Bytecode/src/*.cpp
  ${LUAU_SOURCE_DIR}/Common/src/*.cpp
  ${LUAU_SOURCE_DIR}/Compiler/src/*.cpp
  ${LUAU_SOURCE_DIR}/VM/src/*.cpp)

add_library(luau STATIC ${_luau_sources})
set_target_properties(luau PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
# Third-party code: no warnings from it, and its headers count as system ones.
target_compile_options(luau PRIVATE -w)
target_include_directories(luau
  PRIVATE ${LUAU_SOURCE_DIR}/Ast/include ${LUAU_SOURCE_DIR}/Bytecode/include
          ${LUAU_SOURCE_DIR}/VM/src)
target_include_directories(luau SYSTEM
  PUBLIC ${LUAU_SOURCE_DIR}/VM/include ${LUAU_SOURCE_DIR}/Compiler/include
         ${LUAU_SOURCE_DIR}/Common/include)
# Errors raised inside Luau must unwind our C++ frames so destructors run:
# C++ exceptions, never longjmp.
target_compile_definitions(luau PUBLIC LUA_USE_LONGJMP=0)
if(VESK_SANITIZE)
  target_compile_definitions(luau PUBLIC LUAU_ENABLE_ASSERT=1)
endif()
