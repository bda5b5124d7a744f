# The driver against its test target: each kind of failure ends the run with
# a non-zero code and keeps the very input in the failures folder, and a
# mutated input that fails is caught as well.
#   cmake -DMOTOR=<fuzz_autoteste> -DTRABALHO=<folder> -DSANITIZADO=<0|1> -P testar_motor.cmake
function(esperar_falha nome entrada prefixo)
  set(pasta "${TRABALHO}/${nome}")
  file(REMOVE_RECURSE "${pasta}")
  file(MAKE_DIRECTORY "${pasta}/corpus")
  file(WRITE "${pasta}/corpus/entrada" "${entrada}")
  execute_process(COMMAND "${MOTOR}" "-falhas=${pasta}/falhas" ${ARGN} "${pasta}/corpus"
                  RESULT_VARIABLE r OUTPUT_VARIABLE saida ERROR_VARIABLE erros)
  if(r EQUAL 0)
    message(FATAL_ERROR "${nome}: the driver ended with 0\n${saida}${erros}")
  endif()
  file(GLOB guardadas "${pasta}/falhas/${prefixo}-autoteste-*")
  list(LENGTH guardadas n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "${nome}: ${n} inputs kept as ${prefixo}\n${saida}${erros}")
  endif()
  if(NOT "${ARGN}" MATCHES "execucoes")
    file(READ "${guardadas}" guardada)
    if(NOT guardada STREQUAL entrada)
      message(FATAL_ERROR "${nome}: kept '${guardada}', ran '${entrada}'")
    endif()
  endif()
  if(NOT erros MATCHES "==fuzz== entrada gravada em")
    message(FATAL_ERROR "${nome}: the driver did not say where the input went\n${erros}")
  endif()
endfunction()

esperar_falha(aborta "ABORTA agora" falha)
esperar_falha(lento "LENTO demais" lento -limite_execucao=1)
if(SANITIZADO)
  esperar_falha(estouro "ESTOURO do buffer" falha)
  esperar_falha(transborda "TRANSBORDA o inteiro" falha)
  # Only a mutation makes an input longer than 64 bytes.
  esperar_falha(mutacao "curta" falha -execucoes=100000 -semente=7)
endif()

# A clean corpus replays and mutates to the end with 0 and says how far it went.
set(pasta "${TRABALHO}/limpo")
file(REMOVE_RECURSE "${pasta}")
file(MAKE_DIRECTORY "${pasta}/corpus")
file(WRITE "${pasta}/corpus/a" "x")
execute_process(COMMAND "${MOTOR}" "-falhas=${pasta}/falhas" -execucoes=50 -tamanho_maximo=8 -semente=3
                        "${pasta}/corpus" "${pasta}/ausente"
                RESULT_VARIABLE r OUTPUT_VARIABLE saida ERROR_VARIABLE erros)
if(NOT r EQUAL 0 OR NOT saida MATCHES "semente 3" OR NOT saida MATCHES " 50 ")
  message(FATAL_ERROR "clean run: ${r}\n${saida}${erros}")
endif()
