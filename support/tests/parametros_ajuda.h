// Fixture of the parameter-file tests: a per-test folder, the log at level 9
// in that folder, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/log.h"
#include "support/parametros.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/pasta_temporaria.h"

class ParametrosTeste : public ::testing::Test {
 public:
  void SetUp() override {
    ReiniciarLog();
    AbrirLog();
  }
  void TearDown() override { ReiniciarLog(); }

  void AbrirLog() {
    DefinirNomeArquivoLog(pasta_ + "/log");
    NivelLog = 9;
  }
  // What the log holds so far (the log is closed and opened again).
  std::string Log() {
    ReiniciarLog();
    std::string texto = Ler(pasta_ + "/log.LOG");
    AbrirLog();
    return texto;
  }

  void Gravar(const ConstrutorArquivoParametros& c, const std::string& caminho) {
    std::string msg;
    ASSERT_EQ(c.Gravar(caminho, msg), 0) << msg;
  }
  void Gravar(const ConstrutorArquivoParametros& c) { Gravar(c, arquivo_); }

  static std::string Ler(const std::string& caminho) { return LerArquivoTeste(caminho); }
  static void Escrever(const std::string& caminho, const std::string& conteudo) {
    ASSERT_TRUE(EscreverArquivoTeste(caminho, conteudo)) << caminho;
  }
  static bool Existe(const std::string& caminho) { return ExisteCaminho(caminho); }
  static std::size_t Contar(const std::string& texto, const std::string& trecho) {
    std::size_t n = 0;
    for (std::size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
  }

  PastaTemporaria temporaria_{"parametros"};
  const std::string pasta_ = temporaria_.Caminho();
  const std::string arquivo_ = pasta_ + "/parametros.dat";
};
