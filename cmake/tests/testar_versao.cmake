# cmake -DMODULO=<ZuvVersao.cmake> -P testar_versao.cmake
#
# The version helper accepts 1 to 4 dot-separated numbers, each of the first
# three at most 99, and stops the configure step on anything else.
cmake_minimum_required(VERSION 3.25)
if(DEFINED VERSAO)
  include("${MODULO}")
  zuv_validar_versao("${VERSAO}")
  return()
endif()

function(validar versao resultado_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMODULO=${MODULO}" "-DVERSAO=${versao}"
                          -P "${CMAKE_CURRENT_LIST_FILE}"
                  RESULT_VARIABLE r OUTPUT_QUIET ERROR_QUIET)
  set(${resultado_var} "${r}" PARENT_SCOPE)
endfunction()

foreach(boa "1" "10.0.6" "10.0.6.6" "99.99.99.12345" "5.9.0.0" "0.0")
  validar("${boa}" r)
  if(NOT r EQUAL 0)
    message(FATAL_ERROR "refused a good version: ${boa}")
  endif()
endforeach()
foreach(ruim "" "1.2.3.4.5" "100.0" "1.100" "1.2.100.4" "1..2" ".1" "1." "1.2a" "v1" "1,2")
  validar("${ruim}" r)
  if(r EQUAL 0)
    message(FATAL_ERROR "accepted a bad version: '${ruim}'")
  endif()
endforeach()
