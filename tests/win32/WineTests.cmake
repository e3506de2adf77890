# How the Windows build's tests run: through Wine (the toolchain's emulator) in one private
# prefix per build folder, set up once by a fixture and shut down at the end, never ~/.wine.
set(QUORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(QUORVANE_WINE_ENV
  "WINEPREFIX=${QUORVANE_WINEPREFIX}"
  "WINELOADER=${CMAKE_CROSSCOMPILING_EMULATOR}"
  "WINEDEBUG=-all"
  # No Mono or Gecko download prompt while the prefix is made.
  "WINEDLLOVERRIDES=mscoree,mshtml=")
set(QUORVANE_WINE_PREFIX_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/wine-prefix.sh")

# A machine whose kernel cannot start the loader (a 32-bit one without IA-32 support) builds
# the tests and lists them as disabled rather than failing them.
set(QUORVANE_WINE_RUNS OFF)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --version
    RESULT_VARIABLE wine_status OUTPUT_QUIET ERROR_QUIET)
  if(wine_status EQUAL 0)
    set(QUORVANE_WINE_RUNS ON)
  endif()
endif()
# Under scripts/with-i386-binfmt.sh a 32-bit loader runs through qemu-user, some ten times
# slower than on hardware: the time limits grow with it (they bound hangs, not speed).
set(QUORVANE_WINE_TIMEOUT 300)
if(QUORVANE_WINE_RUNS AND "$ENV{QUORVANE_I386_EMULATED}" STREQUAL "1")
  set(QUORVANE_WINE_TIMEOUT 1500)
  message(STATUS "Wine's 32-bit loader runs through qemu-user: time limits ${QUORVANE_WINE_TIMEOUT} s")
endif()
if(NOT QUORVANE_WINE_RUNS)
  message(WARNING "Wine (${CMAKE_CROSSCOMPILING_EMULATOR}) cannot run here: "
    "the Windows tests are built and disabled")
endif()

add_test(NAME wine_prefix_setup COMMAND bash ${QUORVANE_WINE_PREFIX_SCRIPT} setup)
add_test(NAME wine_prefix_cleanup COMMAND bash ${QUORVANE_WINE_PREFIX_SCRIPT} cleanup)
set_tests_properties(wine_prefix_setup PROPERTIES FIXTURES_SETUP wine_prefix
  TIMEOUT ${QUORVANE_WINE_TIMEOUT})
set_tests_properties(wine_prefix_cleanup PROPERTIES FIXTURES_CLEANUP wine_prefix)
foreach(t wine_prefix_setup wine_prefix_cleanup)
  set_tests_properties(${t} PROPERTIES ENVIRONMENT "${QUORVANE_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
  if(NOT QUORVANE_WINE_RUNS)
    set_tests_properties(${t} PROPERTIES DISABLED ON)
  endif()
endforeach()

# Puts a registered test into the prefix: its environment, headless, after the setup.
function(quorvane_wine_test_properties test)
  if(NOT QUORVANE_WINE_RUNS)
    set_tests_properties(${test} PROPERTIES DISABLED ON)
  endif()
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    ENVIRONMENT "${QUORVANE_WINE_ENV}"
    ENVIRONMENT_MODIFICATION "DISPLAY=unset:")
endfunction()

# Listing the tests would run each program under Wine at build time, before any prefix
# exists; here a test program is one CTest test instead, with the properties it was given.
function(gtest_discover_tests target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  add_test(NAME ${target} COMMAND ${target})
  if(arg_PROPERTIES)
    set_tests_properties(${target} PROPERTIES ${arg_PROPERTIES})
  endif()
  quorvane_wine_test_properties(${target})
endfunction()
