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

class ParametrosTeste : public ::testing::Test {
 public:
  void SetUp() override {
    ReiniciarLog();
    char modelo[] = "/tmp/parametros_XXXXXX";
    ASSERT_NE(mkdtemp(modelo), nullptr);
    pasta_ = modelo;
    arquivo_ = pasta_ + "/parametros.dat";
    AbrirLog();
  }
  void TearDown() override {
    ReiniciarLog();
    std::error_code erro;
    std::filesystem::remove_all(pasta_, erro);
  }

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

  static std::string Ler(const std::string& caminho) {
    std::string conteudo;
    FILE* f = std::fopen(caminho.c_str(), "rb");
    if (f == nullptr) return "<ausente>";
    char b[65536];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) conteudo.append(b, n);
    std::fclose(f);
    return conteudo;
  }
  static void Escrever(const std::string& caminho, const std::string& conteudo) {
    FILE* f = std::fopen(caminho.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(conteudo.data(), 1, conteudo.size(), f);
    std::fclose(f);
  }
  static bool Existe(const std::string& caminho) {
    struct stat st {};
    return lstat(caminho.c_str(), &st) == 0;
  }
  static std::size_t Contar(const std::string& texto, const std::string& trecho) {
    std::size_t n = 0;
    for (std::size_t p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
    return n;
  }

  std::string pasta_;
  std::string arquivo_;
};
