// The facts of the company's e-CNPJ certificate, read once when the
// certificate files are prepared; the receipt texts print them.
#pragma once

#include <cstdint>

#include "configuracao/configuracao.h"

struct InfosCertificado {
  char cnpj[50];               // "%2.2s.%3.3s.%3.3s/%4.4s-%2.2s"
  char titular[300];           // the holder: the subject's common name
  char cpf[50];                // "%3.3s.%3.3s.%3.3s-%2.2s"
  char responsaveis[2][100];
  int quantidadeResponsaveis;
  char emissor[100];           // issuer's common name
  char numeroSerie[100];       // decimal
  char inicioValidade[50];     // "%02d/%02d/%04d %02d:%02d:%02d", local time
  char fimValidade[50];
  std::int64_t fimValidadeSegundos;  // since 1970
};

// The process-wide facts (empty until read).
const InfosCertificado& InfosCertificadoAtuais();

// 1 when the facts were read, 0 otherwise (mensagem filled for the A1/A3
// mismatch with the configured mode).
int ObterInfosCertificado(const char* arquivo, char* mensagem, int tamMensagem);
// The same against a given mode (the form above takes it from the
// configuration snapshot; not yet read counts as A1).
int ObterInfosCertificado(const char* arquivo, char* mensagem, int tamMensagem, ModoCertificado modo);
