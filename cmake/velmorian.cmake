# Shared build rules: warnings, sanitizers and the one-library-per-folder helper.

set(VELMORIAN_WARNINGS -Wall -Wextra)
if(VELMORIAN_WERROR)
  list(APPEND VELMORIAN_WARNINGS -Werror)
endif()

# Asio decides some of its configuration from macros of the standard library, which exist only
# once a standard header has been read: a unit that includes Asio first would allocate coroutine
# frames with operator new and another free them with std::free. Fixing the choice here makes it
# the same in every unit whatever its include order.
add_compile_definitions($<$<COMPILE_LANGUAGE:CXX>:ASIO_HAS_STD_ALIGNED_ALLOC=1>)

if(VELMORIAN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # With optimisation GCC 12 sees Asio's coroutine frames come from aligned_alloc and go back
  # through the frame's own operator delete, which hands them to std::free: a matched pair that
  # the warning misreads. ASan's own alloc/dealloc check still watches the pair at run time.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-mismatched-new-delete>)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMORIAN_FUZZ)
  # Every library gets coverage instrumentation so the fuzzers can see into it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers <expected> only when __cpp_concepts >= 202002L. Clang 16 implements what
  # that header needs (conditionally trivial special members) but still reports 201907L, so the
  # fuzz build raises the macro; clang 14 and 15 cannot compile the header at all.
  # Asio 1.22 looks for clang's pre-standard coroutine macro and so misses C++20 coroutines on
  # clang; they work with <coroutine>, so co_await support is switched on by hand.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>
                      $<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-DASIO_HAS_CO_AWAIT=1>)
endif()

# velmorian_library(<folder> [DEPS targets...])
# Builds src/<folder>/*.cpp (and linux/*.cpp) into the static library velmorian_<folder>.
function(velmorian_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(sources)
    add_library(velmorian_${folder} STATIC ${sources} ${ARG_EXTRA_SOURCES})
    target_include_directories(velmorian_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(velmorian_${folder} PRIVATE ${VELMORIAN_WARNINGS})
    target_link_libraries(velmorian_${folder} PUBLIC ${ARG_DEPS})
  else()
    # Folder with headers only so far.
    add_library(velmorian_${folder} INTERFACE)
    target_include_directories(velmorian_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src
                               ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(velmorian_${folder} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# velmorian_test_suite(<folder> [DEPS targets...] [LABEL label])
# One GoogleTest executable per tests/<folder>, every case registered with CTest.
function(velmorian_test_suite folder)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${folder} ${sources})
  target_compile_options(test_${folder} PRIVATE ${VELMORIAN_WARNINGS})
  target_include_directories(test_${folder} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${folder} PRIVATE ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(test_${folder} PRIVATE
    VELMORIAN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELMORIAN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(test_${folder} DISCOVERY_MODE PRE_TEST
                       PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300)
endfunction()
