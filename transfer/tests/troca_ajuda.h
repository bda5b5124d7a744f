// What the set-up tests share: a fake clock and resolver, captured log,
// bound statistics, one-entry parameter tables, SOCKS settings, and a
// protocol handler that records the first bytes after the login and ends the
// exchange with 0.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "support/tests/captura_log_ajuda.h"
#include "testing/alvo_gravador.h"
#include "testing/relogio_falso.h"
#include "testing/resolvedor_falso.h"
#include "transfer/conexao.h"
#include "transfer/estatisticas.h"
#include "transfer/servidores.h"

namespace troca {

inline constexpr char kRespostaLogin[] = "OK_SENHA\n";
// The 9 counts the eight characters of "TX_SENHA" plus the newline, without a terminating zero.
inline constexpr std::size_t kTamLogin = 9 + kTamCredencial;  // "TX_SENHA\n" + credential
inline constexpr int kLinhaTeste = 11;

// Guards g_dados_tratador, which the handler appends to and a test reads through DadosTratador().
inline std::mutex g_trava;
inline std::string g_dados_tratador;

// Records what the protocol client would get, and ends with 0.
inline int TratadorGravador(SlotConexao&, std::string_view dados) {
  std::lock_guard<std::mutex> t(g_trava);
  // Appends, so data delivered over several calls adds up until SetUp clears it.
  g_dados_tratador.append(dados);
  return 0;
}
inline std::string DadosTratador() {
  std::lock_guard<std::mutex> t(g_trava);
  return g_dados_tratador;
}

inline std::string Credencial() {
  std::string c = "CREDENCIAL-DE-TESTE-0123456789-abcdefghijk";
  // Pads with '#' or cuts, so the length is exactly kTamCredencial whatever the text above
  // measures; kTamLogin and the copy in Contexto() count on that.
  c.resize(kTamCredencial, '#');
  return c;
}

inline std::shared_ptr<TabelasParametros> Tabelas(int tipo_autenticacao = 0, int deve = 0) {
  auto t = std::make_shared<TabelasParametros>();
  t->NumInfoDocVorns = 1;
  t->InfoDocVorn[0].IndiceAcesso = 0;
  t->InfoDocVorn[0].DeveAutenticar = deve;
  t->InfoDocVorn[0].TipoAutenticacao = tipo_autenticacao;
  t->NumAcessosTotal = 1;
  return t;
}

struct Socks {
  int versao = 5;
  std::string servidor = "127.0.0.1";
  int porta = 0;
  bool autenticacao = false;
  std::string usuario;
  std::string senha;
};

inline std::shared_ptr<ConfiguracaoTEF> Config(const Socks* socks) {
  auto c = std::make_shared<ConfiguracaoTEF>();
  if (socks != nullptr) {
    c->usar_socks = true;
    c->versao_socks = socks->versao;
    c->servidor_socks = socks->servidor;
    // The cast keeps the low 16 bits, so porta must stay within 0 to 65535: 65536 would arrive as
    // 0.
    c->porta_socks = static_cast<std::uint16_t>(socks->porta);
    c->socks_com_autenticacao = socks->autenticacao;
    c->usuario_socks = socks->usuario;
    c->senha_socks = TextoSecreto(socks->senha);
  }
  return c;
}

class TrocaTest : public ::testing::Test {
 protected:
  explicit TrocaTest(int nivel_log = 3) : log_(nivel_log) {}
  // Servers, statistics, the registered handler and the recorded bytes outlive a single test, so
  // each test starts by resetting them all.
  void SetUp() override {
    ReiniciarServidores();
    ReiniciarEstatisticasDocVorn();
    RegistrarTratadorProtocolo(TratadorGravador);
    {
      std::lock_guard<std::mutex> t(g_trava);
      g_dados_tratador.clear();
    }
  }
  void TearDown() override {
    RegistrarTratadorProtocolo(nullptr);
    ReiniciarServidores();
  }

  ContextoCliente Contexto(const std::string& host, const Socks* socks = nullptr) {
    ContextoCliente c;
    c.host = host;
    c.pasta = "/tmp";
    c.arquivo = "arquivo.zip";
    c.documento = "TEF";
    const std::string cred = Credencial();
    std::copy(cred.begin(), cred.end(), c.credencial.begin());
    c.configuracao = Config(socks);
    // The default tables ask for no authentication; a test that needs it replaces c.tabelas before
    // calling Executar.
    c.tabelas = Tabelas();
    return c;
  }

  // Runs the exchange and then checks that the row's slot was left empty, whatever the result. The
  // checks are EXPECT_ ones because gtest's ASSERT_ macros need a function returning void, and
  // this one hands the result back.
  int Executar(ContextoCliente& c, int linha = kLinhaTeste) {
    int r = ExecutarTroca(c, linha, 0, "JW");
    // Nothing of the exchange stays behind.
    const SlotConexao* s = SlotDaLinha(linha);
    EXPECT_EQ(s->socket, -1);
    EXPECT_EQ(s->entrada.primeira, nullptr);
    EXPECT_EQ(s->saida.primeira, nullptr);
    EXPECT_EQ(TemEvento(linha), 0);
    EXPECT_EQ(TemAlarme(linha), 0);
    return r;
  }

  std::int64_t Figura(FiguraConexao f) const { return estatisticas_[0].Contagem(f); }

  // Built before SetUp and destroyed after TearDown, so the fakes and the log capture are in place
  // during both.
  RelogioFalso relogio_;
  ResolvedorFalso resolvedor_;
  CapturaLog log_;
  // The process's statistics table, as zuvsend's runs have it.
  TabelaEstatisticas& estatisticas_ = EstatisticasDocVorn();
};

}  // namespace troca
