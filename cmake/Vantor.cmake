# Shared build rules for every module of the project.

set(VANTOR_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)

# Compiler warnings and sanitizers for one target.
function(vantor_target_options target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      # clang has no -Wshadow=local; -Wshadow-uncaptured-local is its nearest match.
      target_compile_options(${target} PRIVATE -Wshadow-uncaptured-local -Wno-shadow-field-in-constructor)
    else()
      target_compile_options(${target} PRIVATE -Wshadow=local)
    endif()
    if(VANTOR_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

if(VANTOR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VANTOR_FUZZ)
  # Core libraries carry coverage so libFuzzer can steer into them.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# vantor_library(NAME SOURCES ... [DEPS ...] [QT])
# A static library of the core; headers are included as "module/Header.h" from src/.
# Core libraries (no QT flag) are linked into vantor-cli.
function(vantor_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${VANTOR_SRC_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  vantor_target_options(${name})
  if(NOT ARG_QT)
    set_property(GLOBAL APPEND PROPERTY VANTOR_CORE_LIBS ${name})
  endif()
endfunction()

# vantor_test(NAME SOURCES ... [DEPS ...] [QT])
# A GoogleTest executable registered with CTest. QT tests run on the offscreen platform.
function(vantor_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  vantor_target_options(${name})
  target_compile_definitions(${name} PRIVATE VANTOR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    VANTOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  set(props TIMEOUT 600)
  if(ARG_QT)
    list(APPEND props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# vantor_bench(NAME SOURCES ... [DEPS ...])
function(vantor_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  vantor_target_options(${name})
endfunction()

# vantor_fuzzer(NAME SOURCES ... [DEPS ...] CORPUS dir)
# A libFuzzer target; CTest runs it over its seed corpus (and a short bounded run) as fuzz_NAME.
# MAX_LEN bounds the inputs the run makes (for targets whose work grows with the input).
function(vantor_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS;MAX_LEN" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(ARG_CORPUS)
    # New inputs go to a scratch folder in the build tree, never into the seed corpus.
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}.work)
    set(max_len "")
    if(ARG_MAX_LEN)
      set(max_len "-max_len=${ARG_MAX_LEN}")
    endif()
    add_test(NAME fuzz_${name}
      COMMAND sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -runs=20000 -max_total_time=60 -timeout=10 ${max_len} '${work}' '${ARG_CORPUS}'")
    set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Adds every sub-folder of the current folder that holds a CMakeLists.txt (one module's set).
function(vantor_add_child_folders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
