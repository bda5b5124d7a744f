// The send scheduler over a fake clock, with thread procedures that record
// their calls: when synchronisations, connection tests and sends start, the
// blocked list, and the switch to new parameters.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/processo.h"
#include "transmitter/envio/tests/agendador_ajuda.h"

namespace {

using agendador::AgendadorTest;

std::vector<std::int64_t> De(std::int64_t inicio, std::int64_t fim, std::int64_t passo) {
  std::vector<std::int64_t> v;
  for (std::int64_t s = inicio; s <= fim; s += passo) v.push_back(s);
  return v;
}

// The home state's access is synchronised at once and every 600 s after (a
// test due in the same second goes first); tests come every 60 s, every 600 s
// after ten successes in a row, and every 60 s again after a failure.
TEST_F(AgendadorTest, SincronismoETestesNosSeusIntervalos) {
  PassosAte(1259);
  teste_passa_.store(false);
  PassosAte(1400);
  EXPECT_EQ(Segundos(kThreadSincronismo), (std::vector<std::int64_t>{0, 601, 1201}));
  std::vector<std::int64_t> testes = De(60, 660, 60);
  testes.push_back(1260);
  testes.push_back(1320);  // the failure at 1260 brings the interval back to 60 s
  testes.push_back(1380);
  EXPECT_EQ(Segundos(kThreadTeste), testes);
  // Another state's access is tested, never synchronised.
  EXPECT_TRUE(Segundos(kThreadSincronismo, "KX").empty());
  // Its first look came at 1 s: the synchronisation ends the walk of the accesses.
  EXPECT_EQ(Segundos(kThreadTeste, "KX").front(), 61);
  EXPECT_TRUE(log_.Contem("JW TEF  Criando a thread de sincronismo de parâmetros com ID:"));
  EXPECT_TRUE(log_.Contem("JW  Fechando a thread de teste de conexão ID"));
}

// A slot with waiting time 9999 is never tested and never sends; the home
// state's access is still synchronised.
TEST_F(AgendadorTest, EsperaNoveMilNoveNoveNove) {
  DefinirEspera("JW", 9999);
  DefinirEspera("KX", 9999);
  Pacote("JW_TEF_0001.zip");
  Pacote("KX_TEF_0001.zip");
  contexto_->bloco->estatisticas[0].EstadoConexao.store(1);
  contexto_->estatisticas[0].versao_servidor.store(20000);
  PassosAte(700);
  EXPECT_EQ(Segundos(kThreadSincronismo), (std::vector<std::int64_t>{0, 600}));
  EXPECT_TRUE(Segundos(kThreadTeste).empty());
  EXPECT_TRUE(Segundos(kThreadTeste, "KX").empty());
  EXPECT_TRUE(Segundos(kThreadTransmissao).empty());
  EXPECT_TRUE(Segundos(kThreadTransmissao, "KX").empty());
}

// Packages go only after a passed test, one send thread per slot at a time.
TEST_F(AgendadorTest, EnviaSoDepoisDoTesteUmaThreadPorSlot) {
  const std::string pacote = Pacote("JW_TEF_0001.zip");
  PassosAte(59);
  EXPECT_TRUE(Segundos(kThreadTransmissao).empty());
  EXPECT_TRUE(log_.Contem("JW TEF => não tem versão do ZUV_SERVER"));
  {
    std::lock_guard<std::mutex> t(trava_);
    segurar_envio_ = true;
  }
  // 60: the test starts; the send follows in the same call or the next one
  // (the test thread may end before the walk of the slots) and is held.
  int inicios = 0;
  for (int i = 0; i < 7; ++i) {
    inicios += Passo() == 0 ? 1 : 0;
    relogio_.Avancar(1000);
  }
  EXPECT_EQ(inicios, 1);
  const std::vector<std::int64_t> segurado = Segundos(kThreadTransmissao);
  ASSERT_EQ(segurado.size(), 1u);
  EXPECT_TRUE(segurado[0] == 60 || segurado[0] == 61) << segurado[0];
  Liberar();
  agendador_->AguardarFimThreads();
  EXPECT_EQ(Passo(), 0);  // 67: the ended thread is closed and the package (still there) goes again
  EXPECT_EQ(Segundos(kThreadTransmissao), (std::vector<std::int64_t>{segurado[0], 67}));
  EXPECT_TRUE(log_.Contem("JW TEF  Criando a thread de transmissão do pacote de " + pacote + " com ID"));
}

// A failed connection test keeps the packages of the access waiting.
TEST_F(AgendadorTest, TesteFalhoImpedeEnvio) {
  Pacote("JW_TEF_0001.zip");
  teste_passa_.store(false);
  PassosAte(200);
  EXPECT_EQ(Segundos(kThreadTeste), (std::vector<std::int64_t>{60, 120, 180}));
  EXPECT_TRUE(Segundos(kThreadTransmissao).empty());
  EXPECT_EQ(contexto_->bloco->estatisticas[0].EstadoConexao.load(), 0);
}

// A package that failed after transmission is logged once, then skipped.
TEST_F(AgendadorTest, PacoteBloqueadoAvisaUmaVez) {
  const std::string pacote = Pacote("JW_TEF_0001.zip");
  BloquearArquivoTransmitido(pacote);
  PassosAte(70);
  EXPECT_TRUE(Segundos(kThreadTransmissao).empty());
  const std::string texto = log_.Texto();
  const std::string aviso = "E#C7469: Não vai transmitir " + pacote;
  const auto primeiro = texto.find(aviso);
  ASSERT_NE(primeiro, std::string::npos);
  EXPECT_EQ(texto.find(aviso, primeiro + 1), std::string::npos);
}

// A blocked package does not hold back the packages of its slot behind it.
TEST_F(AgendadorTest, PacoteBloqueadoNaoSeguraOsSeguintes) {
  const std::string bloqueado = Pacote("JW_TEF_0001.zip");
  const std::string seguinte = Pacote("JW_TEF_0002.zip");
  BloquearArquivoTransmitido(bloqueado);
  PassosAte(61);
  std::vector<std::string> enviados;
  {
    std::lock_guard<std::mutex> t(trava_);
    for (const auto& c : chamadas_) {
      if (c.tipo == kThreadTransmissao) enviados.push_back(c.pacote);
    }
  }
  ASSERT_FALSE(enviados.empty());
  for (const auto& e : enviados) EXPECT_EQ(e, seguinte);
  EXPECT_TRUE(log_.Contem("E#C7469: Não vai transmitir " + bloqueado));
}

// The receipt work file of a send still running goes at the orderly stop; one
// left by a run that ended during a send goes when the next run starts. Other
// files of the receipts folder stay.
TEST_F(AgendadorTest, ComprovanteDeTrabalhoSaiNaParadaENaPartida) {
  const std::string comprovantes = pasta_.Caminho() + "/comprovantes";
  std::filesystem::create_directories(comprovantes);
  auto cfg = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
  cfg->pasta_comprovantes = comprovantes;
  PublicarConfiguracaoTEF(cfg);
  const std::string trabalho = comprovantes + "/JW_TEF_comprovante.dat";
  const std::vector<std::string> ficam = {comprovantes + "/JW_T1234567.RCB", comprovantes + "/JW_TEF_comprovante.txt",
                                          comprovantes + "/JW_OUTRO_comprovante.dat"};
  for (const auto& f : ficam) ASSERT_TRUE(EscreverArquivoTeste(f, "x"));

  Pacote("JW_TEF_0001.zip");
  {
    std::lock_guard<std::mutex> t(trava_);
    segurar_envio_ = true;
  }
  PassosAte(61);  // the send is held in its retry
  ASSERT_EQ(agendador_->ThreadsAtivas(), 1);
  ASSERT_TRUE(EscreverArquivoTeste(trabalho, "recibo"));
  agendador_->PararTransmissaoPacotes();
  EXPECT_FALSE(std::filesystem::exists(trabalho));

  ASSERT_TRUE(EscreverArquivoTeste(comprovantes + "/KX_TEF-DIMP_comprovante.dat", "recibo"));
  // A receipt whose writer was killed while it wrote, and one still written.
  const std::string parcial = comprovantes + "/JW_E_A2026000000023.RCB.temp";
  const std::string escrito = comprovantes + "/JW_E_A2026000000024.RCB.temp";
  ASSERT_TRUE(EscreverArquivoTeste(parcial, "meio recibo"));
  ASSERT_TRUE(EscreverArquivoTeste(escrito, "meio recibo"));
  const int escritor = open(escrito.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(escritor, 0);
  ASSERT_EQ(flock(escritor, LOCK_EX | LOCK_NB), 0);
  AgendadorEnvio seguinte(contexto_, RotinasEnvio{});
  EXPECT_FALSE(std::filesystem::exists(comprovantes + "/KX_TEF-DIMP_comprovante.dat"));
  EXPECT_FALSE(std::filesystem::exists(parcial));
  EXPECT_TRUE(std::filesystem::exists(escrito));
  close(escritor);
  for (const auto& f : ficam) EXPECT_TRUE(std::filesystem::exists(f)) << f;
}

// New parameters from a synchronisation: while a send runs nothing new
// starts and the call returns 0; then the service switches to them.
TEST_F(AgendadorTest, NovosParametrosEsperamAsTransmissoes) {
  contexto_->bloco->versao_parametros.store(10203);  // as the main loop publishes the tables in force
  Pacote("JW_TEF_0001.zip");
  PassosAte(60);  // synchronised at 0 (nothing new), tested at 60
  {
    std::lock_guard<std::mutex> t(trava_);
    segurar_envio_ = true;
  }
  EXPECT_EQ(Passo(), 0);  // 61: the send is held
  auto novas = std::make_shared<TabelasParametros>(*tabelas_);
  novas->Versao = 2;
  novas->Doc[0].DescricaoDocumento = "Nova descrição";
  novas_ = novas;
  contexto_->bloco->tabelas_novas.Publicar(novas);
  // The next synchronisation at 601 reads them; the test at 660 waits.
  for (std::int64_t s = 62; s <= 700; ++s) {
    relogio_.Avancar(1000);
    Passo();
  }
  EXPECT_TRUE(agendador_->ParametrosPendentes());
  EXPECT_EQ(contexto_->bloco->tabelas_atuais.Ler(), tabelas_);
  EXPECT_EQ(contexto_->bloco->versao_parametros.load(), 10203);
  EXPECT_EQ(Passo(), 0);
  EXPECT_EQ(Segundos(kThreadTeste).back(), 600);
  EXPECT_TRUE(log_.Contem("Alterou versão: 1 para 2"));
  EXPECT_TRUE(log_.Contem("  Doc[0] Alterou DescricaoDocumento:  para Nova descrição"));
  Liberar();
  agendador_->AguardarFimThreads();
  relogio_.Avancar(1000);
  EXPECT_EQ(Passo(), 0);  // closes the send and switches
  EXPECT_FALSE(agendador_->ParametrosPendentes());
  EXPECT_EQ(contexto_->bloco->tabelas_atuais.Ler(), novas);
  EXPECT_EQ(contexto_->bloco->versao_parametros.load(), 20203);
  EXPECT_EQ(contexto_->bloco->estatisticas[0].EstadoConexao.load(), kEstadoConexaoDesconhecido);
  // The switch's history lines name the computer in both brackets.
  const std::vector<std::string> linhas = LinhasHistorico();
  for (const std::string mensagem : {"Recebeu NOVOS PARAMETROS 2.2.3. Aguardando encerramento das transmissões",
                                     "USANDO OS NOVOS PARAMETROS 2.2.3 (era 1.2.3)", "ZUVSEND reiniciado - versão "}) {
    auto linha = std::find_if(linhas.begin(), linhas.end(),
                              [&](const std::string& l) { return l.find(mensagem) != std::string::npos; });
    ASSERT_NE(linha, linhas.end()) << mensagem;
    EXPECT_NE(linha->find("[vm]<=[vm][" + std::to_string(IdProcesso()) + "."), std::string::npos) << *linha;
  }
}

// Many send threads ask and fill the blocked list at once.
TEST(BloqueadosConcorrencia, VariasThreads) {
  ReiniciarArquivosBloqueados();
  std::vector<std::thread> threads;
  for (int n = 0; n < 8; ++n) {
    threads.emplace_back([n] {
      for (int i = 0; i < 50; ++i) {
        const std::string nome = "p" + std::to_string(n) + "_" + std::to_string(i);
        BloquearArquivoTransmitido(nome);
        EXPECT_EQ(VerSeArquivoEstahBloqueado(nome), 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(TotalArquivosBloqueados(), 400);
  ReiniciarArquivosBloqueados();
}

}  // namespace
