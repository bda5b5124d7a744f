// Set-up through the scripted SOCKS proxy to a recording target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/proxy_socks/proxy_socks.h"
#include "troca_ajuda.h"

namespace {

using namespace troca;

// Builds the string one value at a time, so zero bytes are kept; a C string literal would end at
// the first one.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += static_cast<char>(x);
  return s;
}
// High byte first, as SOCKS sends a port: 8017 becomes 0x1F 0x51.
std::string Porta(std::uint16_t p) { return Bytes({p >> 8, p & 0xFF}); }
const std::string kVerifique = " Verifique as configurações de servidor SOCKS.";

// One recording target serves all exchanges of a test, while the proxy is usually made anew for
// each case with its own script. The target's connection numbers therefore keep rising.
class SocksRoteirizado : public TrocaTest {
 protected:
  SocksRoteirizado() : alvo_(kRespostaLogin, kTamLogin) {}
  void SetUp() override {
    TrocaTest::SetUp();
    resolvedor_.DefinirPorta(kServicoZuvServer, alvo_.Porta());
  }
  // Fills in only the version and the port. autenticacao stays at its default, so a test can let
  // missing credentials pass the configuration check and surface only when the proxy asks for
  // them.
  Socks Config(const ProxySocksRoteirizado& proxy, int versao) {
    Socks s;
    s.versao = versao;
    s.porta = proxy.Porta();
    return s;
  }
  AlvoGravador alvo_;
};

// host decides the address form of the request (dotted or name), while tipo_resposta is the
// address type in the proxy's reply. The two are independent: a dotted request may be answered
// with type 3 or 4.
struct CasoSucesso {
  const char* nome;
  int versao;
  std::string host;
  RoteiroSocks::Entrega entrega;
  int tipo_resposta;
  bool usuario_senha;
};

// Each case is checked from both ends: the target must receive exactly the login, and the proxy
// exactly the SOCKS request followed by that login, however the replies were cut up.
TEST_F(SocksRoteirizado, RespostasInteirasDivididasEDeTodoTipoLevamAoLoginExato) {
  using En = RoteiroSocks::Entrega;
  const CasoSucesso casos[] = {
      {"v5 tipo 1 inteira", 5, "127.0.0.1", En::Inteira, 1, false},
      {"v5 tipo 3 em pedacos", 5, "127.0.0.1", En::Pedacos, 3, false},
      {"v5 tipo 4 byte a byte", 5, "127.0.0.1", En::ByteAByte, 4, false},
      {"v5 usuario/senha byte a byte", 5, "127.0.0.1", En::ByteAByte, 1, true},
      {"v5 nome", 5, "srv.teste", En::Pedacos, 1, false},
      {"v4 em pedacos", 4, "127.0.0.1", En::Pedacos, 1, false},
      {"v4a byte a byte", 4, "srv.teste", En::ByteAByte, 1, false},
  };
  const std::string porta = Porta(alvo_.Porta());
  int conexao_alvo = 0;
  for (const CasoSucesso& c : casos) {
    SCOPED_TRACE(c.nome);
    RoteiroSocks roteiro;
    roteiro.metodo = c.usuario_senha ? 2 : 0;
    roteiro.entrega = c.entrega;
    roteiro.tipo_endereco = c.tipo_resposta;
    roteiro.nomes["srv.teste"] = "127.0.0.1";
    ProxySocksRoteirizado proxy(roteiro);
    Socks s = Config(proxy, c.versao);
    s.usuario = c.usuario_senha ? "ana" : "";
    s.senha = c.usuario_senha ? "s3nha" : "";
    s.autenticacao = c.usuario_senha;
    {
      // The handler's data is shared and guarded by g_trava. Without clearing it, the exact
      // comparison below would also see the replies of the earlier cases.
      std::lock_guard<std::mutex> t(g_trava);
      g_dados_tratador.clear();
    }
    ContextoCliente ctx = Contexto(c.host, &s);
    EXPECT_EQ(Executar(ctx), 0);
    EXPECT_EQ(DadosTratador(), kRespostaLogin);
    ASSERT_TRUE(alvo_.EsperarBytes(conexao_alvo, kTamLogin, 5000));
    EXPECT_EQ(alvo_.Recebido(conexao_alvo), "TX_SENHA\n" + Credencial());
    ++conexao_alvo;

    std::string pedido;
    if (c.versao == 5) {
      // The greeting offers two methods, 0 (none) and 2 (user/password), whether or not
      // credentials are configured; the proxy's choice decides if the user/password message
      // follows. Each of its fields carries a length byte: 3 for ana, 5 for s3nha.
      pedido = Bytes({5, 2, 0, 2});
      if (c.usuario_senha) pedido += Bytes({1, 3}) + "ana" + Bytes({5}) + "s3nha";
      // A name goes out as address type 3 with its length, 9 for srv.teste, and is left to the
      // proxy to resolve. A dotted address goes out as type 1 with four bytes.
      pedido += c.host == "srv.teste" ? Bytes({5, 1, 0, 3, 9}) + "srv.teste" + porta
                                      : Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + porta;
    } else {
      pedido = c.host == "srv.teste" ? Bytes({4, 1}) + porta + Bytes({0, 0, 0, 1, 0}) + "srv.teste" +
                                           Bytes({0})
                                     : Bytes({4, 1}) + porta + Bytes({127, 0, 0, 1, 0});
    }
    EXPECT_EQ(proxy.Recebido(0), pedido + "TX_SENHA\n" + Credencial());
  }
  EXPECT_TRUE(log_.Contem("  SOCKS TipoOperacao: ESPERA_RESPOSTA_METODO_V5"));
  EXPECT_TRUE(log_.Contem("  SOCKS TipoOperacao: ESPERA_AUTORIZACAO_SOCKS5"));
  EXPECT_TRUE(log_.Contem("  SOCKS TipoOperacao: ESPERA_CONEXAO_SOCKS4"));
  EXPECT_TRUE(log_.Contem("JW:TEF Servidor SOCKS V5 escolheu autenticacao usuario/senha"));
  EXPECT_EQ(Figura(FiguraConexao::ErroSOCKS), 0);
}

struct CasoFalha {
  const char* nome;
  int versao;
  RoteiroSocks roteiro;
  int resultado;
  std::string mensagem;
  const char* codigo;
};

// A codigo of -1 forces no refusal in the connection reply: the level-9 test logs in with R(-1,
// 2). A status of 1 makes the proxy reject the user and password.
RoteiroSocks R(int codigo, int metodo = 0, int status = 0) {
  RoteiroSocks r;
  r.codigo = codigo;
  r.metodo = metodo;
  r.status_autenticacao = status;
  return r;
}
// Puts bytes directly behind the reply. The server has nothing to say before the login, so the
// client must treat them as an invalid reply and not hand them on as server data.
RoteiroSocks Extra(RoteiroSocks r, std::string extra) {
  r.extra = std::move(extra);
  return r;
}
RoteiroSocks Tipo(int tipo) {
  RoteiroSocks r;
  r.tipo_endereco = tipo;
  return r;
}

TEST_F(SocksRoteirizado, CadaRespostaDeFalhaDaSuaMensagemE99) {
  const std::string v5 = "Falhou conexão SOCKS V5: ";
  const std::string invalida = "Resposta inválida do servidor SOCKS." + kVerifique;
  // SOCKS 4 codes 91 to 93 and SOCKS 5 codes 1 to 8 have their own texts; 77 and 44 exercise the
  // fallback. Method 1 is refused like 0xFF because the greeting offered only 0 and 2.
  const CasoFalha casos[] = {
      {"v4 91", 4, R(91), 99, "Erro 91: Servidor SOCKS V4 conexão falhou ou foi rejeitada." + kVerifique, "E#C2813"},
      {"v4 92", 4, R(92), 99, "Erro 92: Servidor SOCKS V4 conexão rejeitada porque falhou a conexão com IDENT nesta maquina." + kVerifique, "E#C2813"},
      {"v4 93", 4, R(93), 99, "Erro 93: Servidor SOCKS V4 conexão recusada porque IDENTD e esta biblioteca reportam diferentes id de usuario." + kVerifique, "E#C2813"},
      {"v4 77", 4, R(77), 99, "Erro 77: Servidor SOCKS V4 conexão rejeitada por razao desconhecida." + kVerifique, "E#C2813"},
      {"v5 metodo FF", 5, R(-1, 0xFF), 99, "Servidor SOCKS V5 recusou método de autenticação." + kVerifique, "E#C2814"},
      {"v5 metodo 01 nao oferecido", 5, R(-1, 0x01), 99, "Servidor SOCKS V5 recusou método de autenticação." + kVerifique, "E#C2814"},
      {"v5 sem usuario", 5, R(-1, 2), 99, "Faltou fornecer usuario para se autenticar com o servidor SOCKS." + kVerifique, "E#C2815"},
      {"v5 1", 5, R(1), 99, v5 + "Erro 1: Falha geral do servidor SOCKS.", "E#C2819"},
      {"v5 2", 5, R(2), 99, v5 + "Erro 2: Conexão não permitida por conjunto de regras.", "E#C2819"},
      {"v5 3", 5, R(3), 99, v5 + "Erro 3: Rede não acessível.", "E#C2819"},
      {"v5 4", 5, R(4), 99, v5 + "Erro 4: Host não acessível.", "E#C2819"},
      {"v5 5", 5, R(5), 99, v5 + "Erro 5: Conexão recusada.", "E#C2819"},
      {"v5 6", 5, R(6), 99, v5 + "Erro 6: Expirou o tempo de vida (TTL).", "E#C2819"},
      {"v5 7", 5, R(7), 99, v5 + "Erro 7: Comando não suportado.", "E#C2819"},
      {"v5 8", 5, R(8), 99, v5 + "Erro 8: Tipo de endereço não suportado.", "E#C2819"},
      {"v5 44", 5, R(44), 99, v5 + "Erro 44: desconhecido.", "E#C2819"},
      {"v5 tipo desconhecido", 5, Tipo(9), 99, invalida, "E#C2891"},
      {"v5 bytes depois da resposta", 5, Extra(R(-1), "OK_SENHA\n"), 99, invalida, "E#C2891"},
      {"v4 bytes depois da resposta", 4, Extra(R(-1), "X"), 99, invalida, "E#C2891"},
  };
  int erros = 0;
  for (const CasoFalha& c : casos) {
    SCOPED_TRACE(c.nome);
    ProxySocksRoteirizado proxy(c.roteiro);
    Socks s = Config(proxy, c.versao);
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), c.resultado);
    EXPECT_EQ(ctx.mensagem, c.mensagem);
    EXPECT_TRUE(log_.Contem(std::string(c.codigo) + "[JW:TEF]: " + c.mensagem));
    // The counter is never reset between cases, so it must rise by exactly one for each failure.
    EXPECT_EQ(Figura(FiguraConexao::ErroSOCKS), ++erros);
    EXPECT_EQ(DadosTratador(), "");  // no reply byte reaches the line stream
  }
  // After a bad reply the login never goes out.
  for (int i = 0; i < alvo_.Conexoes(); ++i) EXPECT_EQ(alvo_.Recebido(i), "");
}

TEST_F(SocksRoteirizado, SenhaRecusadaEUsuarioGrandeDemais) {
  {
    ProxySocksRoteirizado proxy(R(-1, 2, 1));
    Socks s = Config(proxy, 5);
    s.usuario = "ana";
    s.senha = "errada";
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, "Falhou autenticação do servidor SOCKS. Verifique as configurações de usuário/senha de servidor SOCKS.");
  }
  // The message gives each length a single byte, so 255 is the limit. Cut to a byte, 300 would be
  // sent as 44 and 256 as 0, and the proxy would misread the rest.
  for (const auto& [usuario, senha] : {std::pair<std::string, std::string>{std::string(300, 'u'), "p"},
                                       {"u", std::string(256, 'p')}}) {
    ProxySocksRoteirizado proxy(R(-1, 2));
    Socks s = Config(proxy, 5);
    s.usuario = usuario;
    s.senha = senha;
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, "O nome do usuário ou senha são muito grandes." + kVerifique);
    EXPECT_EQ(proxy.Recebido(0), Bytes({5, 2, 0, 2}));  // nothing after the greeting
  }
  {
    ProxySocksRoteirizado proxy(R(-1, 2));
    Socks s = Config(proxy, 5);
    s.usuario = "ana";
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, "Faltou fornecer a senha para se autenticar com o servidor SOCKS." + kVerifique);
  }
}

TEST_F(SocksRoteirizado, NomesGrandesDemaisNoSocks4) {
  {
    ProxySocksRoteirizado proxy(R(-1));
    Socks s = Config(proxy, 4);
    // The request would take 8 bytes of header, 992 of user and a closing zero, 1001 in all. The
    // user is blamed, with result 99.
    s.usuario = std::string(992, 'u');
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, "O nome do usuário SOCKS é muito grande." + kVerifique);
    EXPECT_TRUE(log_.Contem("E#C2810[JW:TEF]"));
  }
  {
    ProxySocksRoteirizado proxy(R(-1));
    Socks s = Config(proxy, 4);
    // Here the user alone needs 8 + 900 + 1 = 909 bytes, and the 100-character name with its zero
    // byte brings the request to 1010. The result is the internal error 25, and nothing is sent.
    s.usuario = std::string(900, 'u');
    ContextoCliente ctx = Contexto(std::string(95, 'h') + ".test", &s);
    EXPECT_EQ(Executar(ctx), 25);
    EXPECT_TRUE(log_.Contem("E#C2811[JW:TEF]: Erro interno!"));
    EXPECT_EQ(proxy.Recebido(0), "");
  }
}

TEST_F(SocksRoteirizado, ConfiguracaoIncompletaNaoTentaConexao) {
  ProxySocksRoteirizado proxy(R(-1));
  struct Caso {
    Socks socks;
    std::string mensagem;
    const char* codigo;
  };
  // Each case spoils one setting of a configuration that points at a running proxy, so the zero
  // connections at the end show that the client stopped before trying.
  Socks base = Config(proxy, 5);
  Socks sem_servidor = base;
  sem_servidor.servidor = "";
  Socks sem_porta = base;
  sem_porta.porta = 0;
  Socks sem_usuario = base;
  sem_usuario.autenticacao = true;
  sem_usuario.senha = "x";
  Socks sem_senha = base;
  sem_senha.autenticacao = true;
  sem_senha.usuario = "ana";
  Socks nome_ruim = base;
  nome_ruim.servidor = "proxy.inexistente";
  const Caso casos[] = {
      {sem_servidor, "Não foi configurado o endereço do servidor SOCKS." + kVerifique, "E#C2887"},
      {sem_porta, "Não foi configurado o número da porta do servidor SOCKS." + kVerifique, "E#C2888"},
      {sem_usuario, "Faltou fornecer usuário para se autenticar no servidor SOCKS." + kVerifique, "E#C2889"},
      {sem_senha, "Faltou fornecer a senha para se autenticar no servidor SOCKS." + kVerifique, "E#C2890"},
      {nome_ruim, "Não conseguiu obter o IP do servidor SOCKS. Verifique as configurações de servidor SOCKS e do DNS.", "E#C2802"},
  };
  int erros = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.codigo);
    ContextoCliente ctx = Contexto("127.0.0.1", &c.socks);
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, c.mensagem);
    EXPECT_TRUE(log_.Contem(std::string(c.codigo) + "[JW:TEF]: " + c.mensagem));
    EXPECT_EQ(Figura(FiguraConexao::ErroSOCKS), ++erros);
  }
  EXPECT_EQ(proxy.Conexoes(), 0);
  EXPECT_FALSE(log_.Contem("connect()"));
}

TEST_F(SocksRoteirizado, ProxyQueFechaOuRecusa) {
  {
    RoteiroSocks r;
    r.parcial_e_fecha = true;
    ProxySocksRoteirizado proxy(r);
    Socks s = Config(proxy, 5);
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    EXPECT_EQ(Executar(ctx), 17);  // a partial reply is never success
    EXPECT_EQ(DadosTratador(), "");
    EXPECT_EQ(Figura(FiguraConexao::Queda), 1);
  }
  {
    Socks s;
    // This time the proxy's own port is closed. The client waits 1000 three times on the test
    // clock before giving up, and the refusal is not counted under Recusada.
    s.porta = PortaFechada();
    ContextoCliente ctx = Contexto("127.0.0.1", &s);
    relogio_.LimparSonos();
    EXPECT_EQ(Executar(ctx), 99);
    EXPECT_EQ(ctx.mensagem, "Conexão recusada pelo servidor SOCKS." + kVerifique);
    EXPECT_TRUE(log_.Contem("E#C2805[JW:TEF]"));
    EXPECT_EQ(relogio_.Sonos(), (std::vector<int>{1000, 1000, 1000}));
    EXPECT_EQ(Figura(FiguraConexao::Recusada), 0);
  }
}

TEST_F(SocksRoteirizado, CacheEListaUsamOServidorENaoOProxy) {
  resolvedor_.DefinirNome("srv.teste", {"127.0.0.2"});
  resolvedor_.DefinirReverso("127.0.0.2", "srv.reverso");
  resolvedor_.DefinirReverso("127.0.0.1", "proxy.reverso");
  RoteiroSocks r;
  r.nomes["srv.teste"] = "127.0.0.1";
  r.nomes["outro.teste"] = "127.0.0.1";
  ProxySocksRoteirizado proxy(r);
  Socks s = Config(proxy, 5);
  ContextoCliente ctx = Contexto("srv.teste", &s);
  EXPECT_EQ(Executar(ctx), 0);
  EXPECT_TRUE(log_.Contem("JW:TEF  servidor: URL: [srv.reverso] IP: 127.0.0.2"));
  // A name the client cannot resolve: keyed by its text, no IP text, and the
  // exchange goes on.
  ContextoCliente ctx2 = Contexto("outro.teste", &s);
  EXPECT_EQ(Executar(ctx2), 0);
  EXPECT_TRUE(log_.Contem(" Não conseguiu obter o IP de outro.teste."));
  EXPECT_TRUE(log_.Contem("JW:TEF  servidor: URL: [] IP: \r"));
  auto cache = CopiarCacheServidores();
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[0].ip, "127.0.0.2");
  EXPECT_EQ(cache[0].host, "srv.reverso");
  EXPECT_EQ(cache[1].ip, "outro.teste");
  ListaIPsAcesso lista = CopiarListaIPsAcesso(0);
  // The unresolved host still takes an entry: the cache keeps its name in the ip field, while this
  // list holds the word SOCKS and sets sem_ip.
  ASSERT_EQ(lista.quantidade, 2);
  EXPECT_EQ(lista.ips[0], "127.0.0.2");
  EXPECT_EQ(lista.ips[1], "SOCKS");
  EXPECT_TRUE(lista.sem_ip);
}

class SocksTracoCompleto : public TrocaTest {
 protected:
  SocksTracoCompleto() : TrocaTest(9) {}
};

TEST_F(SocksTracoCompleto, NivelNoveNaoMostraSenhaNemCredencial) {
  AlvoGravador alvo(kRespostaLogin, kTamLogin);
  resolvedor_.DefinirPorta(kServicoZuvServer, alvo.Porta());
  ProxySocksRoteirizado proxy(R(-1, 2));
  Socks s;
  s.porta = proxy.Porta();
  s.autenticacao = true;
  s.usuario = "ana";
  s.senha = "SenhaSocksSecreta";
  ContextoCliente ctx = Contexto("127.0.0.1", &s);
  EXPECT_EQ(Executar(ctx), 0);
  const std::string texto = log_.Texto();
  // Shows that the password stage really was traced; without it the searches below could pass on
  // an empty log.
  EXPECT_NE(texto.find("SOCKS TipoOperacao: ESPERA_AUTORIZACAO_SOCKS5"), std::string::npos);
  // Secrets are searched for as text and as hex byte pairs, with both letter cases for the
  // password, because a trace may dump bytes in hex.
  for (const std::string& segredo :
       {std::string("SenhaSocksSecreta"), std::string("53 65 6E 68 61"), std::string("53 65 6e 68 61"),
        std::string("CREDENCIAL-DE-TESTE"), std::string("43 52 45 44"), std::string("43 52 45 44")}) {
    EXPECT_EQ(texto.find(segredo), std::string::npos) << segredo;
  }
  EXPECT_FALSE(texto.find("Senha SOCKS") != std::string::npos);
}

class SocksSilencioso : public TrocaTest {
 protected:
  SocksSilencioso() : TrocaTest(0) {}
};

TEST_F(SocksSilencioso, ProxyMudoTerminaEm15PeloAlarme) {
  RoteiroSocks r;
  r.silencio = true;
  ProxySocksRoteirizado proxy(r);
  Socks s;
  s.porta = proxy.Porta();
  // Each read moves the test clock on by 10000, so the alarm expires without a real wait. It is
  // set back to 0 once the exchange has ended with 15.
  relogio_.DefinirAvancoPorLeitura(10000);
  ContextoCliente ctx = Contexto("127.0.0.1", &s);
  EXPECT_EQ(Executar(ctx), 15);
  relogio_.DefinirAvancoPorLeitura(0);
  EXPECT_EQ(Figura(FiguraConexao::FimTempo), 1);
  NivelLog.store(3);  // the time-out line is a level-3 line
  EXPECT_FALSE(log_.Contem("Caiu"));
}

}  // namespace
