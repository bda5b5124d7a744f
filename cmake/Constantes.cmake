# The constants shared with the authority's server (and the built-in keys)
# come from one file, ZUV_CONSTANTS_FILE, turned into one generated header at
# configure time. Each name is declared here with its form:
#   inteiro  - a decimal or 0x integer
#   texto    - "text"
#   bytes    - bytes: followed by hex pairs
set(ZUV_CONSTANTES_DECLARADAS
  "VALORES_DE_TESTE:inteiro"
  # password protection (support/protecao): pass phrase and 8-byte salt of the key derivation
  "FRASE_PROTECAO_SENHAS:bytes" "SAL_PROTECAO_SENHAS:bytes"
  # record scrambler (support/arquivo_cripto): 16-bit seed, addend A, multiplier M
  "SEMENTE_CRIPTO:inteiro" "SOMA_CRIPTO:inteiro" "MULTIPLICADOR_CRIPTO:inteiro"
  # login credential (transfer/credencial): 4-byte lead-in, 8 check weights, 8 shifts
  "ENTRADA_CREDENCIAL:bytes" "PESOS_CREDENCIAL:bytes" "DESLOCAMENTOS_CREDENCIAL:bytes"
  # transfer files (support/documentos/empacotar_transferencia): the weights of the code's five digits
  # (each 1 to 255) and the 8-byte initialisation vector of the data blocks' cipher
  "PESOS_DOCUMENTO:bytes" "VETOR_INICIAL_DOCUMENTO:bytes"
  # package passwords by package kind (transmitter/empacotador): TEF, TEF-DIMP, TEF-PDF,
  # and the RCAD package made with a TEF-DIMP
  "SENHA_PACOTE_TEF:texto" "SENHA_PACOTE_TEF_DIMP:texto" "SENHA_PACOTE_TEF_PDF:texto"
  "SENHA_PACOTE_RCAD:texto"
  # transmission session (transfer/sessao): the check value fold of "IDENTIF.TXT" (16-bit
  # start and multiplier), and the identification scrambler's length offset and substitution key
  "INICIO_VERIFICACAO_IDENTIF:inteiro" "MULTIPLICADOR_VERIFICACAO_IDENTIF:inteiro"
  "DESLOCAMENTO_EMBARALHAR_TEXTO:inteiro" "CHAVE_EMBARALHAR_TEXTO:inteiro"
)

set(ZUV_GERADOR_CONSTANTES "${CMAKE_CURRENT_LIST_DIR}/GerarConstantes.cmake")

function(zuv_gerar_constantes arquivo saida)
  string(REPLACE ";" "|" declaradas "${ZUV_CONSTANTES_DECLARADAS}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DARQUIVO=${arquivo}" "-DSAIDA=${saida}"
            "-DDECLARADAS=${declaradas}" -P "${ZUV_GERADOR_CONSTANTES}"
    RESULT_VARIABLE resultado
    OUTPUT_VARIABLE saida_texto
    ERROR_VARIABLE erro_texto)
  if(NOT resultado EQUAL 0)
    message(FATAL_ERROR "${erro_texto}")
  endif()
  if(saida_texto MATCHES "VALORES_DE_TESTE")
    message(WARNING "${arquivo} holds test values, not the authority's constants")
  endif()
endfunction()

zuv_gerar_constantes("${ZUV_CONSTANTS_FILE}" "${CMAKE_BINARY_DIR}/gerado/constantes_servidor.h")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ZUV_CONSTANTS_FILE}")
