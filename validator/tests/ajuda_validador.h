// Shared fixtures of the validator's tests: a temporary folder per test, the
// municipality table, a fixed or scripted clock, and a run in this process.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"
#include "support/log.h"
#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/relatorio_leitor.h"
#include "validator/execucao.h"
#include "validator/relatorio.h"
#include "testing/pasta_temporaria.h"

// The validation month is the local current month: the tests run in the
// authority's zone, whatever TZ the runner has.
class FusoSaoPaulo : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "America/Sao_Paulo", 1);
    tzset();
  }
};
inline ::testing::Environment* const kFusoSaoPaulo =
    ::testing::AddGlobalTestEnvironment(new FusoSaoPaulo);

// 2024-06-15 15:00 UTC (12:00 local): a quiet mid-month instant.
inline constexpr std::int64_t kAgoraFixo = 1718463600;
// 2024-07-01 02:30 UTC, still 2024-06-30 in São Paulo.
inline constexpr std::int64_t kVirada = 1719801000;

// The folder of one validator test, removed with all it holds.
class PastaValidador {
 public:
  PastaValidador() {
    std::string modelo = ModeloTemporario("zuvval.XXXXXX");
    if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp");
    caminho_ = modelo;
  }
  ~PastaValidador() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  const std::string& Caminho() const { return caminho_; }
  std::string operator/(const std::string& nome) const { return caminho_ + "/" + nome; }

 private:
  std::string caminho_;
};

inline std::string LerArquivo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void GravarArquivo(const std::string& caminho, const std::string& texto) {
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f << texto;
}

inline std::string CaminhoBiblioteca() { return std::string(ZUV_PASTA_PROGRAMA) + "/libzuvcheck.so"; }

// A test with its folder, the table in it, and a fixed clock.
class TesteValidador : public ::testing::Test {
 protected:
  void SetUp() override {
    tabela_ = GravarTabelaMunicipios(pasta_.Caminho());
    FixarRelogio(kAgoraFixo);
    DefinirRelogioMonotonico([] { return std::int64_t{1000000}; });
    EsquecerVersoes();
  }
  void TearDown() override {
    ReiniciarLog();
    DefinirRelogio({});
    DefinirRelogioMonotonico({});
  }
  static void FixarRelogio(std::int64_t segundos) {
    DefinirRelogio([segundos] { return Instante{segundos, 0}; });
  }

  struct Resultado {
    int retorno = 0;
    std::string relatorio;  // its path
    RelatorioLido lido;
    std::unique_ptr<ExecucaoValidacao> execucao;
  };

  // Validates arquivo in this process; the report is read back when present.
  Resultado Validar(const std::string& arquivo, const char* nivel = "0",
                    std::function<void(ExecucaoValidacao&)> preparar = {}) {
    Resultado r;
    r.execucao = std::make_unique<ExecucaoValidacao>();
    r.execucao->Configuracao.PastaCorrente = pasta_.Caminho();
    r.execucao->Configuracao.CaminhoModulo = CaminhoBiblioteca();
    r.execucao->Configuracao.PastaZuvSend = pasta_.Caminho();
    if (preparar) preparar(*r.execucao);
    const std::string log = pasta_ / "zuvcheck.log";
    r.retorno = ExecutarValidacao(*r.execucao, arquivo.c_str(), nivel, log.c_str(), "0");
    r.relatorio = r.execucao->NomeRelatorio;
    if (access(r.relatorio.c_str(), F_OK) == 0) r.lido = LerRelatorio(r.relatorio);
    return r;
  }
  Resultado ValidarTexto(const std::string& texto, const char* nivel = "0") {
    const std::string arquivo = pasta_ / "dimp.txt";
    GravarArquivo(arquivo, texto);
    return Validar(arquivo, nivel);
  }

  PastaValidador pasta_;
  TabelaMunicipiosEscrita tabela_;
};
