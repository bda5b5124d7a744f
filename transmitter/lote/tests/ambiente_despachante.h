// What a packing dispatcher under test works with: its folders, tables of
// one kind for JW, and a fake "-Lote" child (a shell script, started through
// posix_spawn like the real one).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/parametros.h"
#include "testing/pasta_temporaria.h"
#include "configuracao/configuracao.h"

// Tables in which one authority, JW, takes the kind through one access.
inline std::shared_ptr<TabelasParametros> TabelasDespachante(const std::string& tipo = "TEF") {
  auto t = std::make_shared<TabelasParametros>();
  t->NumDocumentos = 1;
  t->Doc[0].TipoDocumento = tipo;
  t->Doc[0].TipoProcessamento = 3;
  t->NumUFs = 1;
  t->DadoUF[0] = {"JW", "Estado de Teste"};
  t->NumVORNs = 1;
  t->VORN[0].IndiceUF = 0;
  t->VORN[0].NumTiposDocumentos = 1;
  t->VORN[0].IndiceDocVorn[0] = 0;
  t->NumInfoDocVorns = 1;
  t->InfoDocVorn[0].IndiceDocumento = 0;
  t->InfoDocVorn[0].IndiceVorn = 0;
  t->InfoDocVorn[0].IndiceAcesso = 0;
  t->NumAcessosTotal = 1;
  t->Acesso[0].EndTransmissao = "127.0.0.1";
  t->Acesso[0].IndiceVorn = 0;
  return t;
}

// The fake child at caminho: a shell script of those lines, executable.
// False when it could not be written.
inline bool EscreverFilhoFalso(const std::string& caminho, const std::string& linhas) {
  if (!EscreverArquivoTeste(caminho, "#!/bin/sh\n" + linhas)) return false;
  return chmod(caminho.c_str(), 0700) == 0;
}

// The folders under a test's folder: the to-transmit, encrypted, rejected and
// receipts folders, one TEF document for JW waiting in its folder, and the
// settings that name them published, with a configuration file that holds no
// per-authority keys (so no waiting time). Returns false when a file could
// not be written. historico, when given, names the history file.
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
