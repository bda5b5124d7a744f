# zuv_testes(<pasta> LIBS <libs...>)
#
# Every <pasta>/tests/*_test.cpp becomes one test executable in the tests
# folder, registered with ctest test by test. A file whose name ends in
# "_concorrencia_test.cpp" holds threaded tests and carries that label. The
# tests named after REDE_PROPRIA run in a network namespace of their own
# (testing/em_rede_propria.sh), with the label "rede_propria": they may bind
# fixed loopback ports. Every test requires the fixture zuv_pastas_teste
# (testing/CMakeLists.txt), which empties the tests' log folder (DIRLOG) and
# temporary root (TMPDIR) before a run.
include(GoogleTest)
find_package(GTest REQUIRED)

function(zuv_testes pasta)
  cmake_parse_arguments(ARG "" "" "LIBS;REDE_PROPRIA" ${ARGN})
  if(NOT ZUV_BUILD_TESTS)
    return()
  endif()
  file(GLOB fontes CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${pasta}/*_test.cpp")
  foreach(fonte IN LISTS fontes)
    get_filename_component(nome "${fonte}" NAME_WE)
    set(alvo "${nome}")
    add_executable(${alvo} "${fonte}")
    target_link_libraries(${alvo} PRIVATE ${ARG_LIBS} zuvteste GTest::gtest GTest::gmock GTest::gtest_main zuv_opcoes)
    set_target_properties(${alvo} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ZUV_PASTA_TESTES}")
    target_compile_definitions(${alvo} PRIVATE
      ZUV_PASTA_PROGRAMA="${ZUV_PASTA_PROGRAMA}"
      ZUV_PASTA_FONTES="${CMAKE_SOURCE_DIR}")
    set(rotulos "")
    if(nome MATCHES "_concorrencia_test$")
      list(APPEND rotulos concorrencia)
    endif()
    if(nome IN_LIST ARG_REDE_PROPRIA)
      # Read by gtest_discover_tests: the listing and every test run through it.
      set_target_properties(${alvo} PROPERTIES
        CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/testing/em_rede_propria.sh")
      list(APPEND rotulos rede_propria)
    endif()
    gtest_discover_tests(${alvo}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED zuv_pastas_teste ENVIRONMENT "TZ=UTC" LABELS "${rotulos}")
  endforeach()
endfunction()

# zuv_biblioteca(<nome> [LIBS ...]): a static library of every *.cpp in the
# current folder (tests and main.cpp excluded).
function(zuv_biblioteca nome)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUIR" ${ARGN})
  file(GLOB fontes CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(ex IN LISTS ARG_EXCLUIR)
    list(REMOVE_ITEM fontes "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  add_library(${nome} STATIC ${fontes})
  target_link_libraries(${nome} PUBLIC zuv_opcoes ${ARG_LIBS})
endfunction()
