// zuvsend's start-up values, a plain struct that the batch child and the
// service read; filled by the start-up (transmitter/partida.h).
#pragma once

#include <string>

// Filled once by IniciarZuvsend, before any thread starts; read by the rest
// of zuvsend.
struct ValoresPartida {
  std::string nome_programa;     // also the event source and the title of message boxes
  std::string nome_servico;
  std::string nome_usuario;
  std::string nome_computador;
  std::string caminho_programa;  // /proc/self/exe, whole
  std::string pasta_programa;    // with its trailing "/"
  std::string arquivo_configuracao;  // <folder> + chaves_configuracao::kArquivoConfiguracao
  std::string arquivo_parada;        // <folder>.parar_zuvsend
  int versao_maior = 0;
  int versao_menor = 0;
  int versao_build = 0;
  std::string arquivo_enviar;   // single-file run
  std::string uf;               // batch child
  std::string documento;        // batch child
  std::string arquivo_validar;  // validate-only run
};
