# Runs the constants generator on each fixture: the good file must give a
# header; every bad one must fail, name the file and line, and leave no header.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY "${TRABALHO}")
set(declaradas "NUMERO:inteiro|FRASE:texto|CHAVE:bytes")

function(gerar arquivo resultado_var erro_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DARQUIVO=${FIXTURES}/${arquivo}"
                          "-DSAIDA=${TRABALHO}/saida.h" "-DDECLARADAS=${declaradas}"
                          -P "${GERADOR}"
                  RESULT_VARIABLE r ERROR_VARIABLE e OUTPUT_QUIET)
  set(${resultado_var} "${r}" PARENT_SCOPE)
  set(${erro_var} "${e}" PARENT_SCOPE)
endfunction()

gerar(constantes-boas.txt r e)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "good file refused: ${e}")
endif()
file(READ "${TRABALHO}/saida.h" h)
foreach(esperado
    "inline constexpr std::int64_t NUMERO = -42LL;"
    "inline constexpr char FRASE[] = \"a;b c\";"
    "inline constexpr std::array<std::uint8_t, 3> CHAVE{0x0a,0xBC,0xff,};")
  string(FIND "${h}" "${esperado}" pos)
  if(pos EQUAL -1)
    message(FATAL_ERROR "header lacks: ${esperado}\n${h}")
  endif()
endforeach()

foreach(caso "constantes-faltando.txt::missing"
             "constantes-desconhecida.txt:3:undeclared"
             "constantes-malformada.txt:2:malformed"
             "constantes-bytes-ruins.txt:3:must be bytes")
  string(REPLACE ":" ";" partes "${caso}")
  list(GET partes 0 arquivo)
  list(GET partes 1 linha)
  list(GET partes 2 motivo)
  gerar(${arquivo} r e)
  # CMake wraps long messages; a deep checkout path puts a line break
  # anywhere in the text, so compare with the white space collapsed.
  string(REGEX REPLACE "[ \t\r\n]+" " " e "${e}")
  if(r EQUAL 0)
    message(FATAL_ERROR "${arquivo} accepted")
  endif()
  if(linha STREQUAL "")
    string(FIND "${e}" "${arquivo}: " pos)
  else()
    string(FIND "${e}" "${arquivo}:${linha}: " pos)
  endif()
  string(FIND "${e}" "${motivo}" pos2)
  if(pos EQUAL -1 OR pos2 EQUAL -1)
    message(FATAL_ERROR "${arquivo}: expected '${arquivo}:${linha}: ...${motivo}', got: ${e}")
  endif()
  if(EXISTS "${TRABALHO}/saida.h")
    message(FATAL_ERROR "${arquivo}: a header was left behind")
  endif()
endforeach()
gerar(nao-existe.txt r e)
if(r EQUAL 0 OR EXISTS "${TRABALHO}/saida.h")
  message(FATAL_ERROR "a missing file was accepted")
endif()
