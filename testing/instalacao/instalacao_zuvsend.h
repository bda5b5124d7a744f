// A zuvsend installation of the tests' own, and of the demo: the program
// folder with the built programs, libraries and stand-ins beside the tests'
// municipality table, a parameter file, an encrypted certificate base that
// holds a CA and the company's e-CNPJ A1, the folders the service uses, and a
// complete "zuvsend.ini" pointing at all of them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "testing/arquivo_parametros_builder.h"

struct OpcoesInstalacao {
  std::string pasta_build;         // the build's program folder (deliverables)
  std::string tabela_municipios;   // the municipality table to install
  std::string cnpj = "12345678000195";
  std::string razao_social = "EMPRESA TESTE LTDA";
  std::string senha_base = "base-de-teste";
  std::string nivel_log = "3";
  ConstrutorArquivoParametros parametros = ConstrutorArquivoParametros::Exemplo();
};

struct InstalacaoZuvsend {
  std::string base;       // everything lives below it
  std::string programa;   // the program folder, with its trailing "/"
  std::string transmitir, rejeitados, encriptados, comprovantes, historico, temporaria, log;
  std::string arquivo_base;          // the certificate base
  std::string arquivo_parametros;
  // The keys of "zuvsend.ini", in order; change them and write again.
  std::vector<std::pair<std::string, std::string>> chaves;
};

// Builds the installation below base (created when missing): empty, or why
// it could not be built.
std::string MontarInstalacaoZuvsend(const std::string& base, const OpcoesInstalacao& opcoes,
                                    InstalacaoZuvsend& instalacao);

// (Re)writes "zuvsend.ini" in the program folder from instalacao.chaves.
void GravarConfiguracaoInstalacao(const InstalacaoZuvsend& instalacao);

// Sets one key (added when missing) and writes the file again.
void DefinirChaveInstalacao(InstalacaoZuvsend& instalacao, const std::string& chave, const std::string& valor);
