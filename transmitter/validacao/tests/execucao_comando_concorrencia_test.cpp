// Commands run with captured output (two reader threads), on real processes (/bin/sh as the
// command under test).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/log.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"
#include "transmitter/validacao/execucao_comando.h"

using ::testing::HasSubstr;

namespace {

// Ended: gone, or a zombie waiting for its new parent.
class ExecucaoComandoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarLog();
    DefinirNomeArquivoLog(pasta_.Caminho() + "/log");
    NivelLog = 7;
    anuncio_ = std::tmpfile();
    ASSERT_NE(anuncio_, nullptr);
    opcoes_.anuncio = anuncio_;
  }
  void TearDown() override {
    std::fclose(anuncio_);
    ReiniciarLog();
  }
  std::string Anuncio() {
    std::rewind(anuncio_);
    std::string texto;
    for (int c; (c = std::fgetc(anuncio_)) != EOF;) texto += static_cast<char>(c);
    return texto;
  }
  std::string Log() const { return LerArquivoTeste(pasta_.Caminho() + "/log.LOG"); }

  PastaTemporaria pasta_{"execucao_comando"};
  std::FILE* anuncio_ = nullptr;
  OpcoesComando opcoes_;
  std::string saida_, erros_;
};

TEST_F(ExecucaoComandoTest, SaidaEErrosSeparadosEOProcessoAnunciado) {
  opcoes_.pasta = pasta_.Caminho();
  const long n = ExecutarComando("teste", {"/bin/sh", "-c", "printf 'jarfile=%s' \"$(pwd)\"; printf erro >&2"}, saida_,
                                 kTamSaidaComando, erros_, kTamErrosComando, opcoes_);
  EXPECT_EQ(saida_, "jarfile=" + pasta_.Caminho());
  EXPECT_EQ(erros_, "erro");
  EXPECT_EQ(n, static_cast<long>(saida_.size() + erros_.size()));
  const std::string anuncio = Anuncio();
  unsigned pid = 0;
  ASSERT_EQ(std::sscanf(anuncio.c_str(), "processo_teste: \"%u\"\n", &pid), 1) << anuncio;
  EXPECT_GT(pid, 0u);
  EXPECT_THAT(Log(), HasSubstr("  PID: " + std::to_string(pid) + "\r\n"));
}

// Output beyond the buffers is drained, so the command ends; the buffers keep
// their first bytes.
TEST_F(ExecucaoComandoTest, SaidaAlemDoBufferEhDescartadaSemBloquear) {
  const long n =
      ExecutarComando("grande", {"/bin/sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; head -c 50000 /dev/zero >&2"},
                      saida_, 1000, erros_, 10, opcoes_);
  EXPECT_EQ(saida_, std::string(999, 'a'));
  EXPECT_EQ(erros_, std::string(9, '\0'));
  EXPECT_EQ(n, 1008);
}

// A command that never ends, and a process it started that holds the pipes,
// are ended with their group once the limit has passed.
TEST_F(ExecucaoComandoTest, ComandoPenduradoEhEncerradoComSeuGrupo) {
  opcoes_.limite = std::chrono::milliseconds(300);
  const std::string marca = pasta_.Caminho() + "/filho.pid";
  ExecutarComando("pendurado", {"/bin/sh", "-c", "sleep 1000 & echo $! > '" + marca + "'; echo antes; exec sleep 1000"},
                  saida_, kTamSaidaComando, erros_, kTamErrosComando, opcoes_);
  EXPECT_EQ(saida_, "antes\n");
  const int filho = std::stoi(LerArquivoTeste(marca));
  EXPECT_FALSE(SobreviveAoFim(filho));
  EXPECT_THAT(Log(), HasSubstr("excedeu o tempo limite"));
}

TEST_F(ExecucaoComandoTest, ProgramaInexistente) {
  EXPECT_EQ(ExecutarComando("nada", {pasta_.Caminho() + "/nao_existe"}, saida_, kTamSaidaComando, erros_,
                            kTamErrosComando, opcoes_),
            -1);
  EXPECT_THAT(Log(), HasSubstr("E#C8130: Falhou CreateProcess() com erro: 2 - "));
  EXPECT_EQ(Anuncio(), "");
}

TEST(TextoLinhaComando, AspasOndeHaBrancos) {
  EXPECT_EQ(TextoLinhaComando({"/p/java", "-jar", "/p/Zuv Mark.jar", "", "a\"b"}),
            "/p/java -jar \"/p/Zuv Mark.jar\" \"\" \"a\"b\"");
}

}  // namespace
