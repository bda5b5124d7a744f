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
  // False: the program folder already holds the programs and the table (an
  // installed tree); nothing is copied into it.
  bool copiar_programas = true;
  std::string cnpj = "12345678000195";
  std::string razao_social = "EMPRESA TESTE LTDA";
  std::string senha_base = "base-de-teste";
  std::string nivel_log = "3";
  ConstrutorArquivoParametros parametros = ConstrutorArquivoParametros::Exemplo();
  // Not empty: a server certificate of the installation's CA too, for the
  // server double's TLS mode, with this CNPJ (the authority's) and CN 127.0.0.1.
  std::string cnpj_servidor_tls;
};

struct InstalacaoZuvsend {
  std::string base;       // everything lives below it
  std::string programa;   // the program folder, with its trailing "/"
  std::string transmitir, rejeitados, encriptados, comprovantes, historico, temporaria, log;
  std::string arquivo_base;          // the certificate base
  std::string arquivo_parametros;
  // With OpcoesInstalacao::cnpj_servidor_tls: the server's certificate and
  // key and the CA's certificate, PEM files for the double's --tls-* options.
  std::string tls_certificado, tls_chave, tls_ac;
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

// The parameter file of a one-authority road: the home state JW takes TEF
// (processing type 3) from the server double on 127.0.0.1, the address a bare
// host, as the client takes it.
ConstrutorArquivoParametros ParametrosTEFDaCasa();
