# Build rules shared by every folder.

# Every result must be computed exactly as written: a fused multiply-add or
# reassociation can flip a threshold comparison, so both are forbidden.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra)
if(QUELDO_WERROR)
  add_compile_options(-Werror)
endif()
if(QUELDO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(QUELDO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The real test recordings live in the repository, so a clone anywhere passes.
set(QUELDO_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

# queldo_library(NAME <folder> [QT] [DEPS targets...])
# One static library per folder from the folder's *.cpp files. The core
# libraries are built without exceptions; only the Qt side of platform/ has them.
# With QT, only the files named qt_*.cpp are taken, and Qt is linked privately.
function(queldo_library)
  cmake_parse_arguments(ARG "QT" "NAME;DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  set(picked)
  foreach(s IN LISTS sources)
    get_filename_component(base ${s} NAME)
    string(REGEX MATCH "^qt_" is_qt ${base})
    if((ARG_QT AND is_qt) OR (NOT ARG_QT AND NOT is_qt))
      list(FIND ARG_EXCLUDE ${base} excluded)
      if(excluded EQUAL -1)
        list(APPEND picked ${s})
      endif()
    endif()
  endforeach()
  if(picked)
    add_library(${ARG_NAME} STATIC ${picked})
    target_include_directories(${ARG_NAME} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} PUBLIC ${ARG_DEPS})
    if(NOT ARG_QT)
      target_compile_options(${ARG_NAME} PRIVATE -fno-exceptions -fno-rtti)
    endif()
  else()
    add_library(${ARG_NAME} INTERFACE)
    target_include_directories(${ARG_NAME} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${ARG_NAME} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# The fuzz build instruments every library for coverage; the targets
# themselves add the libFuzzer driver.
if(QUELDO_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
