# Headers each component lends to the precompiled header of every target that
# links it: the listing headers of the records (whose compile-time checks and
# listings cost seconds in every file that reads them) and the interfaces most
# files of the floors above read. Heavy third-party headers (Beast, libpq,
# GTK) never go here.
file(GLOB QV_CORE_PUBLIC_HEADERS ${CMAKE_SOURCE_DIR}/libs/core/include/qv/core/*.h)
set(QV_PCH_core ${QV_CORE_PUBLIC_HEADERS})
set(QV_PCH_runtime
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>
  ${CMAKE_SOURCE_DIR}/libs/runtime/include/qv/runtime/runtime.h)
set(QV_PCH_driver ${CMAKE_SOURCE_DIR}/libs/driver/include/qv/driver/driver.h)
option(QV_PCH "precompile the heaviest shared headers" ON)
option(QV_PCH_SHARED "share one precompiled header between targets that would make the same" ON)

# The qv_ libraries a target links, itself included, through every floor.
function(qv_link_closure out target)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(links ${t} LINK_LIBRARIES)
    get_target_property(ilinks ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l IN LISTS links ilinks)
      # "$<LINK_LIBRARY:WHOLE_ARCHIVE,qv_core>" links qv_core too.
      if(l MATCHES "(qv_[A-Za-z0-9_-]+)")
        list(APPEND todo ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# qv_precompile(TARGET [EXTRA...]): the precompiled header of a target, made
# of what the components it links lend, plus EXTRA.
#
# Targets of one kind (library or test program) whose closures lend the same
# headers share one precompiled header, made once by a holder target: each
# header costs a minute or more to make, and most targets would make the same
# one. The lending components keep their own, since a holder links them.
function(qv_precompile target)
  if(NOT QV_PCH)
    return()
  endif()
  qv_link_closure(closure ${target})
  set(headers ${ARGN})
  set(lenders "")
  foreach(c IN ITEMS core runtime driver)
    if(qv_${c} IN_LIST closure)
      list(APPEND headers ${QV_PCH_${c}})
      list(APPEND lenders qv_${c})
    endif()
  endforeach()
  if(NOT headers)
    return()
  endif()
  if(target IN_LIST lenders OR NOT QV_PCH_SHARED)
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(optimised ${target} QV_OPTIMISED_PROGRAM)
  if(optimised)
    # A benchmark is compiled as the libraries are, so it takes theirs; the
    # libraries' header was made position-independent, and a header made so
    # is refused by a file compiled otherwise.
    set(kind lib)
    target_compile_options(${target} PRIVATE -fPIC)
  elseif(type STREQUAL "EXECUTABLE")
    set(kind test)
  else()
    set(kind lib)
  endif()
  list(JOIN lenders "_" key)
  set(holder qv_pch_${kind}_${key})
  if(NOT TARGET ${holder})
    qv_pch_holder(${holder} ${kind} "${lenders}" "${headers}")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# The holder of a shared precompiled header: an object library of one empty
# source compiled exactly as the targets that reuse its header are, so that
# the compiler accepts the header in theirs.
function(qv_pch_holder holder kind lenders headers)
  add_library(${holder} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_holder.cpp)
  target_link_libraries(${holder} PRIVATE ${lenders})
  if(kind STREQUAL "lib")
    set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    target_link_libraries(${holder} PRIVATE GTest::gtest Threads::Threads)
    target_compile_definitions(${holder} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    if(NOT QV_SANITIZE AND QV_TEST_OPT)
      target_compile_options(${holder} PRIVATE ${QV_TEST_OPT})
    endif()
  endif()
  target_precompile_headers(${holder} PRIVATE ${headers})
endfunction()

# qv_library(NAME SOURCES... [DEPS ...] [PRIVATE_DEPS ...])
#   A static library libs/NAME with public headers under libs/NAME/include.
function(qv_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qv_${name} STATIC ${A_SOURCES})
  target_include_directories(qv_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(qv_${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  set_target_properties(qv_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  qv_precompile(qv_${name})
endfunction()

# Compile-time levers for the test programs, chosen by measurement: their own
# sources are compiled without optimisation (most of a test file's compile
# time went to optimising code that runs once), several test files are
# compiled as one translation unit (each header is read once per batch), and
# GoogleTest with the heaviest shared headers is precompiled once per test
# program. The libraries under test keep the program's optimisation.
set(QV_TEST_OPT "-O0" CACHE STRING "optimisation flags of the test programs' own sources")
set(QV_TEST_UNITY_BATCH 8 CACHE STRING "test files compiled together (0 or 1: one by one)")
# Headers every test program reads; precompiled where QV_PCH is on.
set(QV_TEST_PCH_HEADERS
  <gtest/gtest.h>
  <chrono> <filesystem> <fstream> <functional> <future> <map> <memory> <mutex>
  <optional> <set> <string> <thread> <vector>)

# qv_test(NAME SOURCES... [DEPS ...] [LABELS ...] [WHOLE])
#   One GoogleTest executable per library, registered with ctest: each test
#   case as a ctest test of its own, or with WHOLE the program as one test,
#   for suites whose server takes longer to start than their cases to run
#   (every ctest test is a process of its own, and each starts its server).
function(qv_test name)
  if(NOT QV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "WHOLE" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT QV_SANITIZE AND QV_TEST_OPT)
    target_compile_options(${name} PRIVATE ${QV_TEST_OPT})
  endif()
  if(QV_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
  endif()
  qv_precompile(${name} ${QV_TEST_PCH_HEADERS})
  if(A_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:")
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${A_LABELS}" ENVIRONMENT "DBUS_SESSION_BUS_ADDRESS=disabled:")
endfunction()
