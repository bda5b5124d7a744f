// What the zuvconfig file tests share: a folder of their own with the
// configuration file in it, the log in that folder, recorded message boxes,
// and the password and line helpers.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <cstddef>
#include <string>
#include <vector>

#include "support/log.h"
#include "testing/gravador_caixas.h"
#include "testing/pasta_temporaria.h"
#include "support/protecao/protecao_senhas.h"

inline std::string Protegida(const std::string& senha) {
  std::string protegida;
  EXPECT_EQ(CifrarTextoAES(senha, protegida), 0);
  return protegida;
}

// The plain password of a protected text; "<não decifra>" when it is not one.
inline std::string Desprotegida(const std::string& protegida) {
  std::string intermediario, plana;
  if (DecifrarTextoAES(protegida, intermediario, plana) != 0) return "<não decifra>";
  return plana;
}

inline std::string Linha(const std::string& chave, const std::string& valor) {
  return chave + "=" + valor + "\r\n";
}

class AmbienteZuvconfig : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_.Caminho() + "/log");
    NivelLog = 0;
  }
  void TearDown() override { ReiniciarLog(); }

  // The file: the section header and these lines.
  void Escrever(const std::string& linhas) {
    ASSERT_TRUE(EscreverArquivoTeste(arquivo_, "[QMBSRVR]\r\n" + linhas));
  }
  std::string Conteudo() const { return LerArquivoTeste(arquivo_); }
  std::string Log() const { return LerArquivoTeste(pasta_.Caminho() + "/log.LOG"); }

  // The boxes shown since the last EsquecerCaixas.
  std::vector<CaixaGravada> Caixas() const {
    std::vector<CaixaGravada> caixas = caixas_.Caixas();
    caixas.erase(caixas.begin(), caixas.begin() + static_cast<std::ptrdiff_t>(esquecidas_));
    return caixas;
  }
  void EsquecerCaixas() { esquecidas_ = caixas_.Caixas().size(); }

  PastaTemporaria pasta_{"zuvconfig"};
  const std::string arquivo_ = pasta_.Caminho() + "/zuvsend.ini";
  GravadorCaixas caixas_;
  std::size_t esquecidas_ = 0;
};
