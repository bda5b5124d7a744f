// The folders a packing dispatcher works in, under a test's folder: the
// to-transmit, encrypted, rejected and receipts folders, one TEF document for
// JW waiting in its folder, and the settings that name them published, with a
// configuration file that holds no per-authority keys (so no waiting time).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"

// Returns false when a file could not be written. historico, when given,
// names the history file.
inline bool PublicarPastasDespachante(const std::string& base, const std::string& historico = "") {
  auto c = std::make_shared<ConfiguracaoTEF>();
  c->diretorio_transmitir = base + "/transmitir";
  c->diretorio_encriptados = base + "/encriptados";
  c->diretorio_rejeitados = base + "/rejeitados";
  c->pasta_comprovantes = base + "/comprovantes";
  c->arquivo_historico = historico;
  c->tempo_espera_geral = 1;
  for (const auto* p : {&c->diretorio_transmitir, &c->diretorio_encriptados, &c->diretorio_rejeitados,
                        &c->pasta_comprovantes}) {
    std::filesystem::create_directories(*p);
  }
  std::filesystem::create_directories(c->diretorio_transmitir + "/TEF/JW");
  if (!EscreverArquivoTeste(c->diretorio_transmitir + "/TEF/JW/doc.txt", "10 documento\r\n")) return false;
  PublicarConfiguracaoTEF(c);
  if (!EscreverArquivoTeste(base + "/zuvsend.ini", "[QMBSRVR]\r\n")) return false;
  OpcoesConfiguracaoTEF opcoes;
  opcoes.pasta_configuracao = base;
  DefinirOpcoesConfiguracaoTEF(opcoes);
  return true;
}
