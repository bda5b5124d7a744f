// A run that ends while a send completes: the server has accepted the
// package, and the run is gone before the package and its work files are.
// The next run must not send the package again once its receipt is stored,
// must send it when the receipt never was, and must clear the work files no
// send uses any more.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "transfer/marca_aceite.h"
#include "transfer/sobras_transferencia.h"
#include "transmitter/envio/bloqueados.h"
#include "transmitter/envio/envio_arquivo.h"
#include "transmitter/envio/tests/envio_ajuda.h"
#include "transmitter/pastas/mover_arquivo.h"

namespace {

namespace fs = std::filesystem;
using envio::EnvioTest;

int RemoverFalha(const char*) {
  errno = EPERM;
  return -1;
}

std::vector<std::string> Nomes(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

class EnvioInterrompidoTest : public EnvioTest {
 public:
  void TearDown() override {
    DefinirChamadaRemover(nullptr);
    EnvioTest::TearDown();
  }

  // Sends the package with its removal failing: what a run ending after the
  // receipt was stored leaves (the package, its marker, the receipt).
  SessaoTransmissao EnviarSemRemover(const std::string& pacote, const std::string& recibo) {
    Iniciar("recibo protocolo=1234567\n");
    contexto_->estatisticas[0].versao_servidor.store(20000);
    SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
    DefinirChamadaRemover(RemoverFalha);
    EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 1) << s.mensagem;
    EXPECT_EQ(servidor_.Aguardar().status, 0);
    DefinirChamadaRemover(nullptr);
    EXPECT_TRUE(cliente::Existe(pacote));
    EXPECT_TRUE(cliente::Existe(comprovantes_ + "/" + recibo));
    return s;
  }

  // The next run: a new process's blocked list, the queue's start, then the
  // package taken again with the double ready to take it again.
  int EnviarNaProximaRodada(const std::string& pacote) {
    ReiniciarArquivosBloqueados();
    RemoverComprovantesDeTrabalho();
    Iniciar("recibo protocolo=7654321\n");
    SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
    const int r = EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha);
    servidor_.Parar();
    return r;
  }
};

// Receipt stored, package and work files left: the package leaves with no
// second send and is not rejected, its report goes beside its one receipt,
// and the marker goes. A stamped document (type 3) and one without a
// receipt text or stamp (type 1).
TEST_F(EnvioInterrompidoTest, ComprovanteGuardadoConcluiSemReenviar) {
  struct Caso {
    int processamento;
    std::string recibo;
  };
  for (const Caso& c : {Caso{3, "JW_E_A1234567"}, Caso{1, "JW_T1234567"}}) {
    SCOPED_TRACE(c.processamento);
    Reiniciar();
    sessao::TipoTeste tipo;
    tipo.processamento = c.processamento;
    auto t = sessao::TabelasSessaoTeste(tipo);
    t->Acesso[0].IndiceVorn = 0;
    tabelas_ = t;
    TabelasTransferencia().Publicar(t);
    contexto_->bloco->tabelas_atuais.Publicar(t);
    const std::string pacote = CriarPacote(Partes());
    ASSERT_TRUE(EscreverArquivoTeste(comprovantes_ + "/JW_TEF_0001.validacao.xml", "<validacao/>"));
    const SessaoTransmissao primeira = EnviarSemRemover(pacote, c.recibo + ".RCB");
    ASSERT_TRUE(cliente::Existe(CaminhoMarcaAceite(pacote)));
    // What a kill before the work files' removal leaves.
    ASSERT_TRUE(EscreverArquivoTeste(primeira.arquivo_transferencia, "envelope"));
    ASSERT_TRUE(EscreverArquivoTeste(primeira.arquivo_transferencia + ".ass", "assinatura"));
    ASSERT_TRUE(EscreverArquivoTeste(comprovantes_ + "/JW_TEF_comprovante.dat", "texto"));

    EXPECT_EQ(EnviarNaProximaRodada(pacote), 0);
    EXPECT_EQ(servidor_.DocumentosRecebidos().size(), 1u);
    EXPECT_EQ(servidor_.RecibosEmitidos(), std::vector<std::string>{"1234567"});
    EXPECT_FALSE(cliente::Existe(pacote));
    EXPECT_EQ(Nomes(rejeitados_), std::vector<std::string>{});
    EXPECT_EQ(Nomes(comprovantes_), (std::vector<std::string>{c.recibo + ".RCB", c.recibo + ".validacao.xml"}));
    EXPECT_EQ(Nomes(temporaria_), std::vector<std::string>{});
    EXPECT_TRUE(log_->Contem("E#I7475[JW]: O pacote " + pacote + " já foi aceito"));
  }
}

// A marker whose receipt was never stored (the run ended between the two):
// the package goes again and gets its one receipt.
TEST_F(EnvioInterrompidoTest, MarcaSemComprovanteEnviaDeNovo) {
  const std::string pacote = CriarPacote(Partes());
  ASSERT_EQ(GravarMarcaAceite(pacote, "JW_E_A1234567.RCB"), 0);

  EXPECT_EQ(EnviarNaProximaRodada(pacote), 0);
  EXPECT_EQ(servidor_.DocumentosRecebidos().size(), 1u);
  EXPECT_FALSE(cliente::Existe(pacote));
  EXPECT_EQ(Nomes(comprovantes_), std::vector<std::string>{"JW_E_A7654321.RCB"});
}

// The marker names its package: another package's marker, or one written by
// hand, is no proof; a marker whose package already left goes at the start.
TEST_F(EnvioInterrompidoTest, MarcaLidaSoDoSeuPacote) {
  const std::string pacote = encriptados_ + "/JW_TEF_0001.zip";
  const std::string outro = encriptados_ + "/JW_TEF_0002.zip";
  std::string nome;
  EXPECT_EQ(LerMarcaAceite(pacote, nome), ENOENT);
  ASSERT_EQ(GravarMarcaAceite(pacote, "JW_E_A1.RCB"), 0);
  EXPECT_EQ(LerMarcaAceite(pacote, nome), 0);
  EXPECT_EQ(nome, "JW_E_A1.RCB");
  EXPECT_EQ(GravarMarcaAceite(pacote, "../JW_E_A1.RCB"), EINVAL);
  ASSERT_TRUE(EscreverArquivoTeste(CaminhoMarcaAceite(outro), pacote + "\nJW_E_A1.RCB\n"));
  EXPECT_EQ(LerMarcaAceite(outro, nome), EINVAL);
  ASSERT_TRUE(EscreverArquivoTeste(CaminhoMarcaAceite(outro), outro + "\n../x.RCB\n"));
  EXPECT_EQ(LerMarcaAceite(outro, nome), EINVAL);

  // Neither package exists: the well-formed marker of its own package goes.
  RemoverComprovantesDeTrabalho();
  EXPECT_FALSE(cliente::Existe(CaminhoMarcaAceite(pacote)));
  ASSERT_EQ(GravarMarcaAceite(pacote, "JW_E_A1.RCB"), 0);
  ASSERT_TRUE(EscreverArquivoTeste(pacote, "pacote"));
  RemoverComprovantesDeTrabalho();
  EXPECT_TRUE(cliente::Existe(CaminhoMarcaAceite(pacote)));
}

// The work files a send leaves in the temporary folder: the transfer files
// of a package no thread sends go at the queue's start and at any send; the
// received answers only at the start, and never one still being written;
// anything else stays.
TEST_F(EnvioInterrompidoTest, SobrasDaTransferenciaSaem) {
  struct Caso {
    std::string nome;
    bool sai_no_envio;
    bool sai_no_inicio;
  };
  const std::vector<Caso> casos = {
      {"JW_TEF_0009.zip__SAIDA.ENV", true, true},
      {"JW_TEF_0009.zip__SAIDA.ENV.ass", true, true},
      {"JW_RCAD_0009.zip_RSAIDA.ENV", true, true},
      {"JW_12345.RCB", false, true},
      {"JW_IDENTIF.RET", false, true},
      {"JW_segurado.RCB", false, false},  // held by its writer
      {"IDENTIF.TXT", false, false},
      {"temp_JW_TEF_12.dat", false, false},
      {"JW_TEF_0009.zip__SAIDA.ENV.12-3.temp", false, false},
      {"SAIDA.ENV", false, false},
      {"jw_1.RCB", false, false},
  };
  for (int inicio = 0; inicio < 2; ++inicio) {
    SCOPED_TRACE(inicio ? "início" : "envio");
    Reiniciar();
    for (const auto& c : casos) ASSERT_TRUE(EscreverArquivoTeste(temporaria_ + "/" + c.nome, "x"));
    const int fd = open((temporaria_ + "/JW_segurado.RCB").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    if (inicio) {
      RemoverComprovantesDeTrabalho();
    } else {
      // Another package's send, refused by the examination.
      const std::string pacote = encriptados_ + "/JW_TEF_0002.zip";
      ASSERT_TRUE(EscreverArquivoTeste(pacote, "01 isto não é um pacote\r\n"));
      SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
      EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 1);
    }
    close(fd);
    for (const auto& c : casos) {
      EXPECT_EQ(cliente::Existe(temporaria_ + "/" + c.nome), !(inicio ? c.sai_no_inicio : c.sai_no_envio)) << c.nome;
    }
  }
  EXPECT_EQ(PacoteDoArquivoTransferencia("JW_TEF_0009.zip__SAIDA.ENV.ass"), "JW_TEF_0009.zip");
  EXPECT_EQ(PacoteDoArquivoTransferencia("JW_TEF_0009.zip_ASAIDA.ENV"), "JW_TEF_0009.zip");
  EXPECT_EQ(PacoteDoArquivoTransferencia("JW_TEF_0009.zipASAIDA.ENV"), "");
}

// While a package is being sent its transfer files are its own: the sweep
// at the queue's start or stop leaves them, and takes another package's. The
// sweep runs from inside the send, at the package's removal.
std::string g_temporaria;
std::vector<std::string> g_ficaram;

int RemoverVarrendo(const char* caminho) {
  const std::string proprio = g_temporaria + "/JW_TEF_0001.zip__SAIDA.ENV";
  const std::string alheio = g_temporaria + "/JW_TEF_0007.zip__SAIDA.ENV";
  EscreverArquivoTeste(proprio, "x");
  EscreverArquivoTeste(alheio, "x");
  RemoverComprovantesDeTrabalho();
  for (const std::string& c : {proprio, alheio}) {
    if (cliente::Existe(c)) g_ficaram.push_back(c.substr(g_temporaria.size() + 1));
  }
  return unlink(caminho);
}

TEST_F(EnvioInterrompidoTest, TransferenciaEmCursoNaoEVarrida) {
  Iniciar("recibo protocolo=1234567\n");
  const std::string pacote = CriarPacote(Partes());
  g_temporaria = temporaria_;
  g_ficaram.clear();
  DefinirChamadaRemover(RemoverVarrendo);
  SessaoTransmissao s = SessaoDoAgendador(kSessaoTransmissaoArquivo, pacote);
  EXPECT_EQ(EnviarArquivoEncriptado(*contexto_, s, cliente::kLinha), 0) << s.mensagem;
  EXPECT_EQ(servidor_.Aguardar().status, 0);
  EXPECT_EQ(g_ficaram, std::vector<std::string>{"JW_TEF_0001.zip__SAIDA.ENV"});
  EXPECT_FALSE(cliente::Existe(pacote));
}

}  // namespace
