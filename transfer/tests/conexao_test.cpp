// Direct connection set-up against a recording target on loopback.
#include "transfer/conexao.h"

#include <gtest/gtest.h>

#include <cstring>

#include "troca_ajuda.h"

namespace {

using namespace troca;

class ConexaoDireta : public TrocaTest {};

TEST_F(ConexaoDireta, LoginExatoNoAlvoEPrimeiraLinhaLimpaParaOTratador) {
  AlvoGravador alvo(kRespostaLogin, kTamLogin);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  resolvedor_.DefinirReverso("127.0.0.1", "alvo.local", {"apelido.local"});
  ContextoCliente c = Contexto("127.0.0.1");
  EXPECT_EQ(Executar(c), 0);
  // The target records on its own, so Executar may return before it has read everything; without
  // this wait the comparison below could see a partial login.
  ASSERT_TRUE(alvo.EsperarBytes(0, kTamLogin, 5000));
  EXPECT_EQ(alvo.Recebido(0), "TX_SENHA\n" + Credencial());
  EXPECT_EQ(DadosTratador(), kRespostaLogin);
  const std::string texto = log_.Texto();
  // Each fragment is searched for separately because the lines also carry text that varies from
  // run to run, such as the port.
  for (const std::string& linha :
       {std::string("JW:TEF IniciarConexao("), "JW:TEF    connect() 127.0.0.1 porta: " + std::to_string(alvo.Porta()),
        std::string(" conectado"), std::string("JW:TEF  servidor: URL: [alvo.local] IP: 127.0.0.1"),
        std::string("JW:TEF  enviando a senha")}) {
    EXPECT_NE(texto.find(linha), std::string::npos) << linha;
  }
  auto cache = CopiarCacheServidores();
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].ip, "127.0.0.1");
  EXPECT_EQ(cache[0].host, "alvo.local");
  ListaIPsAcesso lista = CopiarListaIPsAcesso(0);
  EXPECT_EQ(lista.quantidade, 1);
  EXPECT_EQ(lista.ips[0], "127.0.0.1");
  EXPECT_EQ(lista.ultimo, 0);
  // The credential never reaches the log, as text or as a dump.
  EXPECT_EQ(texto.find("CREDENCIAL-DE-TESTE"), std::string::npos);
  // These are the ASCII codes of "CRED", the start of the credential text, as a hex dump would
  // show them.
  EXPECT_EQ(texto.find("43 52 45 44"), std::string::npos);
}

TEST_F(ConexaoDireta, PortaFechadaDaTresEsperasDe1sE16) {
  resolvedor_.DefinirPorta(kServicoZuvServer, PortaFechada());
  ContextoCliente c = Contexto("127.0.0.1");
  EXPECT_EQ(Executar(c), 16);
  // Each of the three attempts is followed by a wait of 1000 ms, the last one too. The fake clock
  // records the waits, so the test does not spend them.
  EXPECT_EQ(relogio_.Sonos(), (std::vector<int>{1000, 1000, 1000}));
  EXPECT_TRUE(log_.Contem("JW:TEF  conexao recusada. Tentativa 3"));
  EXPECT_TRUE(log_.Contem("E#C2806[JW:TEF]: Falhou conexão com 127.0.0.1. Erro 061: Conexão recusada"));
  // The figure counts exchanges, not attempts: three refusals add one.
  EXPECT_EQ(Figura(FiguraConexao::Recusada), 1);
  EXPECT_NE(estatisticas_[0].Data(FiguraConexao::Recusada), 0);
}

// A peer that never answers the connect (its queue is full): the exchange's
// loop waits for the socket beside the 60 s connect alarm, which ends it.
TEST_F(ConexaoDireta, ConexaoQueNaoCompletaTerminaEm15PeloAlarme) {
  EscutaLotada lotada;
  resolvedor_.DefinirPorta(kServicoZuvServer, lotada.Porta());
  // Each reading of the clock moves it 10 s ahead, so the 60 s alarm falls due after about six
  // readings, without a real minute passing.
  relogio_.DefinirAvancoPorLeitura(10000);
  ContextoCliente c = Contexto("127.0.0.1");
  EXPECT_EQ(Executar(c), 15);
  relogio_.DefinirAvancoPorLeitura(0);
  EXPECT_TRUE(log_.Contem("E#C2878: JW FimTempoConexao("));
  // The alarm must be the only outcome logged: neither this error nor a successful connection may
  // appear beside it.
  EXPECT_FALSE(log_.Contem("E#C2804"));
  EXPECT_FALSE(log_.Contem(" conectado"));
  EXPECT_EQ(Figura(FiguraConexao::FimTempo), 1);
}

TEST_F(ConexaoDireta, NomeQueNaoResolveDa21EFaltaDeIP) {
  ContextoCliente c = Contexto("servidor.inexistente");
  EXPECT_EQ(Executar(c), 21);
  EXPECT_TRUE(log_.Contem("E#C2803[JW:TEF]: Não conseguiu obter IP de servidor.inexistente."));
  EXPECT_EQ(Figura(FiguraConexao::FaltaIP), 1);
  EXPECT_TRUE(CopiarListaIPsAcesso(0).sem_ip);
  // The exchange ends at name resolution, before any connection is tried.
  EXPECT_FALSE(log_.Contem("connect()"));
}

TEST_F(ConexaoDireta, VigesimoPrimeiroEnderecoNaoEGuardadoEATrocaSegue) {
  for (int i = 1; i <= kMaxIPsAcesso; ++i) {
    ASSERT_GE(RegistrarIPAcesso(0, "10.0.0." + std::to_string(i)), 0);
  }
  AlvoGravador alvo(kRespostaLogin, kTamLogin);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  resolvedor_.DefinirNome("zuv.teste", {"127.0.0.1"});
  ContextoCliente c = Contexto("zuv.teste");
  EXPECT_EQ(Executar(c), 0);
  EXPECT_TRUE(log_.Contem("E#C2880[JW:TEF]: Não conseguiu guardar na lista o IP 127.0.0.1."));
  ListaIPsAcesso lista = CopiarListaIPsAcesso(0);
  EXPECT_EQ(lista.quantidade, kMaxIPsAcesso);
  EXPECT_EQ(lista.ips[kMaxIPsAcesso - 1], "10.0.0.20");
}

TEST_F(ConexaoDireta, AutoridadeComTLSNuncaRecebeOLoginEmClaro) {
  AlvoGravador alvo(kRespostaLogin, kTamLogin);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  ContextoCliente c = Contexto("127.0.0.1");
  c.tabelas = Tabelas(0x20, 1);
  EXPECT_EQ(Executar(c), 25);  // no e-CNPJ key configured: E#C2868, before any byte
  // An empty record at the target shows that the failure does not fall back to the clear login.
  EXPECT_EQ(alvo.Recebido(0), "");
}

TEST_F(ConexaoDireta, ServidorQueFechaDa17EQuedaDeConexao) {
  // Closes after the login: empty notifications until the eleventh reads the end.
  AlvoGravador alvo("", kTamLogin, true);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  ContextoCliente c = Contexto("127.0.0.1");
  // A peer that closes has its own result, 17, apart from the 16 of a refused connection and the
  // 15 of a timeout.
  EXPECT_EQ(Executar(c), 17);
  EXPECT_TRUE(log_.Contem("JW:TEF Caiu conexão "));
  EXPECT_EQ(Figura(FiguraConexao::Queda), 1);
  EXPECT_EQ(DadosTratador(), "");
}

TEST_F(ConexaoDireta, LinhaForaDaTabelaERecusada) {
  ContextoCliente c = Contexto("127.0.0.1");
  // Valid rows run from 0 to kMaxSessoes - 1, so this call and the next try the nearest value
  // outside each end.
  EXPECT_EQ(ExecutarTroca(c, kMaxSessoes, 0, "JW"), 25);
  EXPECT_EQ(ExecutarTroca(c, -1, 0, "JW"), 25);
  EXPECT_TRUE(log_.Contem("E#I6212"));
}

TEST(FormatarIP, PrimeiroBytePrimeiro) {
  char b[32];
  const unsigned char bytes[4] = {192, 168, 7, 1};
  std::uint32_t rede = 0;
  // Copying the bytes keeps their memory order on any host, so 192 stays first whatever the
  // machine's endianness.
  std::memcpy(&rede, bytes, 4);
  FormatarIP(b, sizeof b, rede);
  EXPECT_STREQ(b, "192.168.7.1");
  // Six bytes hold five characters and the terminating zero, so the address is cut to "192.1"
  // instead of running past the buffer.
  char curto[6];
  FormatarIP(curto, sizeof curto, rede);
  EXPECT_STREQ(curto, "192.1");
}

}  // namespace
