// The TLS client against a real OpenSSL server: the e-CNPJ is presented and
// the server is checked against the CA file, its common name and its CNPJ;
// sessions are saved and reused; the key file never stays behind.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "support/falhas_processo.h"
#include "testing/pasta_temporaria.h"
#include "transfer/tests/tls_ajuda.h"
#include "transfer/tests/troca_ajuda.h"
#include "transfer/tls.h"

namespace {

using tls_teste::AmbienteTLS;
using tls_teste::OpcoesServidor;
using tls_teste::ServidorOpenSSL;

// This is row 11, as the expected texts below show: it appears in messages such as SSL_connect(11)
// and in the name of the key file, temp11.dat.
constexpr int kLinha = troca::kLinhaTeste;

// Each test starts a server with Servidor, which also points the resolver at its port, and then
// runs exchanges with Trocar, which checks after each one that the row is free of TLS objects and
// key file. The caller must keep the returned server alive until its last exchange.
class TLSTest : public troca::TrocaTest {
 protected:
  TLSTest() : troca::TrocaTest(5) {}
  void SetUp() override {
    troca::TrocaTest::SetUp();
    FalhaTLS.store(0);
    ReiniciarConfiguracaoTEF();
    ambiente_.Preparar();
  }
  void TearDown() override {
    // Saved sessions outlive the exchange that made them, so they are released here; otherwise a
    // later test could resume one instead of negotiating its own.
    LiberarSessoesSSL();
    FalhaTLS.store(0);
    ReiniciarBaseCertificados();
    ReiniciarConfiguracaoTEF();
    troca::TrocaTest::TearDown();
  }

  // A server with its own certificate, listening for the exchanges.
  std::unique_ptr<ServidorOpenSSL> Servidor(const std::string& nome, const OpcoesServidor& o) {
    std::string crt;
    std::string key;
    ambiente_.EmitirServidor(nome, o, crt, key);
    // The server's folder is new for each nome, so a name can be used once in a test: a second
    // mkdir would fail.
    const std::string pasta = ambiente_.Pasta() + "/servidor/" + nome;
    EXPECT_EQ(::mkdir(pasta.c_str(), 0755), 0);
    auto s = std::make_unique<ServidorOpenSSL>(pasta, crt, key, ArquivoCertificadosAC());
    EXPECT_NE(s->Porta(), 0) << s->Saida();
    resolvedor_.DefinirPorta(kServicoZuvServer, s->Porta());
    return s;
  }

  // An exchange that asks for TLS, with the authority's CNPJ.
  int Trocar(const std::string& host, const std::string& cnpj_autoridade = tls_teste::kCNPJServidor) {
    ContextoCliente c = Contexto(host);
    c.configuracao = ObterConfiguracaoTEF();
    auto tabelas = troca::Tabelas(0x20, 1);
    tabelas->NumVORNs = 1;
    tabelas->VORN[0].CNPJ = cnpj_autoridade;
    tabelas->InfoDocVorn[0].IndiceVorn = 0;
    c.tabelas = tabelas;
    // The checks below run whatever the result is, so the tests of refused servers and failed
    // handshakes cover the cleanup of those paths as well.
    const int r = Executar(c, kLinha);
    struct stat st {};
    EXPECT_NE(::lstat(ArquivoChaveHandshake(ambiente_.Temporaria(), kLinha).c_str(), &st), 0)
        << "the key file stayed behind";
    EXPECT_EQ(SlotDaLinha(kLinha)->contexto_tls, nullptr);
    EXPECT_EQ(SlotDaLinha(kLinha)->conexao_tls, nullptr);
    return r;
  }

  PastaTemporaria pasta_{"zuvtls"};
  AmbienteTLS ambiente_{pasta_.Caminho()};
};

TEST_F(TLSTest, TrocaSeguraApresentaOECNPJEAceitaOServidor) {
  auto servidor = Servidor("bom", OpcoesServidor{});
  ASSERT_EQ(Trocar("127.0.0.1"), 0);
  // The login went through TLS; the server answered its first line reversed.
  EXPECT_EQ(troca::DadosTratador(), "AHNES_XT\n");
  EXPECT_TRUE(log_.ContemTexto("  A sessão foi negociada\n"));
  EXPECT_TRUE(log_.ContemTexto("  CN: 127.0.0.1 == 127.0.0.1\n"));
  EXPECT_TRUE(log_.ContemTexto("  Verificando o CNPJ do servidor: 11222333000181\n"));
  EXPECT_TRUE(log_.Contem("SSL verify_callback:"));
  EXPECT_TRUE(log_.Contem("verify return: 1"));
  EXPECT_TRUE(log_.Contem("SSL msg_cb: >>> "));
  // The server saw and verified the company's certificate.
  EXPECT_NE(servidor->Saida().find("EMPRESA TESTE LTDA:12345678000195"), std::string::npos) << servidor->Saida();
  EXPECT_EQ(FalhaTLS.load(), 0);
  // Neither the key's password nor the credential reach the log.
  EXPECT_FALSE(log_.Contem(tls_teste::kSenhaChave));
  EXPECT_FALSE(log_.Contem("CREDENCIAL-DE-TESTE"));
}

// The first exchange leaves its session in the server cache and the second, to the same address
// and port, resumes it. One server has to serve both, since it is the one that issued the session.
TEST_F(TLSTest, SegundaTrocaReutilizaASessaoSalva) {
  auto servidor = Servidor("bom", OpcoesServidor{});
  ASSERT_EQ(Trocar("127.0.0.1"), 0);
  EXPECT_TRUE(CopiarCacheServidores().at(0).tem_sessao_tls);
  ASSERT_EQ(Trocar("127.0.0.1"), 0);
  EXPECT_TRUE(log_.ContemTexto("  Reutilizar a sessão SSL anterior\n"));
  EXPECT_TRUE(log_.ContemTexto("  A sessão foi reutilizada\n"));
}

// nome becomes part of the test's name, so it may hold only letters and digits. trecho is a piece
// of log text that must appear for acceptance and refusal alike.
struct CasoNome {
  const char* nome;
  std::string cn;
  std::string host;
  int resultado;
  const char* trecho;
};

class NomeComumTest : public TLSTest, public ::testing::WithParamInterface<CasoNome> {};

TEST_P(NomeComumTest, ComparaONomeComumComOHost) {
  const CasoNome& caso = GetParam();
  // The made-up host resolves to the loopback address, so the exchange reaches the local server
  // while the name check still sees caso.host.
  resolvedor_.DefinirNome(caso.host, {"127.0.0.1"});
  OpcoesServidor o;
  o.cn = caso.cn;
  auto servidor = Servidor("nome", o);
  EXPECT_EQ(Trocar(caso.host), caso.resultado);
  EXPECT_TRUE(log_.ContemTexto(caso.trecho)) << log_.Texto();
  EXPECT_EQ(Figura(FiguraConexao::ErroCertificado), caso.resultado == 0 ? 0 : 1);
}

// The common name may match the host in any letter case, or match the server's IP address instead.
// "*.exemplo.gov" covers zuv.exemplo.gov but not the bare exemplo.gov. A mismatch gives 16, with
// one error code for a wildcard name (C2866) and another for a plain one (C2874).
INSTANTIATE_TEST_SUITE_P(
    Casos, NomeComumTest,
    ::testing::Values(
        CasoNome{"Igual", "zuv.exemplo.gov", "zuv.exemplo.gov", 0, "  CN: zuv.exemplo.gov == zuv.exemplo.gov\n"},
        CasoNome{"OutraCaixa", "ZUV.Exemplo.GOV", "zuv.exemplo.gov", 0, "  CN: ZUV.Exemplo.GOV == zuv.exemplo.gov\n"},
        CasoNome{"IPDoServidor", "127.0.0.1", "zuv.exemplo.gov", 0, "  CN: 127.0.0.1 == 127.0.0.1\n"},
        CasoNome{"Dominio", "*.exemplo.gov", "zuv.exemplo.gov", 0, "  CN: *.exemplo.gov == zuv.exemplo.gov (domínio)\n"},
        CasoNome{"DominioNu", "*.exemplo.gov", "exemplo.gov", 16,
                 "E#C2866[JW:TEF]: Common name não confere com o nome do host: *.exemplo.gov # exemplo.gov e 127.0.0.1"},
        CasoNome{"Outro", "outro.exemplo.gov", "zuv.exemplo.gov", 16,
                 "E#C2874[JW:TEF]: Common name não confere com o nome do host: outro.exemplo.gov # zuv.exemplo.gov e "
                 "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.nome); });

// An empty cnpj_autoridade stands for an authority without a CNPJ on record. Each text in trechos
// must be in the log, in no particular order.
struct CasoServidor {
  const char* nome;
  OpcoesServidor opcoes;
  std::string cnpj_autoridade;
  int resultado;
  std::vector<std::string> trechos;
};

class ServidorTest : public TLSTest, public ::testing::WithParamInterface<CasoServidor> {};

TEST_P(ServidorTest, JulgaOCertificadoDoServidor) {
  const CasoServidor& caso = GetParam();
  auto servidor = Servidor("caso", caso.opcoes);
  EXPECT_EQ(Trocar("127.0.0.1", caso.cnpj_autoridade), caso.resultado);
  for (const std::string& t : caso.trechos) EXPECT_TRUE(log_.ContemTexto(t)) << t << "\n" << log_.Texto();
  if (caso.resultado != 0) {
    EXPECT_EQ(troca::DadosTratador(), "");  // refused before any protocol line
    EXPECT_EQ(Figura(FiguraConexao::ErroCertificado), 1);
  }
  // A server refused for its certificate is not a failure of the local TLS setup, so the flag
  // stays 0 in the refused cases too.
  EXPECT_EQ(FalhaTLS.load(), 0);
}

// Starts from the default options and lets the case change what it needs, so that an entry of the
// list below shows just its difference. Lambdas passed here cannot capture, as the parameter is a
// plain function pointer.
OpcoesServidor Com(void (*ajuste)(OpcoesServidor&)) {
  OpcoesServidor o;
  ajuste(o);
  return o;
}

// "verify return: 1" beside an error means that the callback lets the handshake go on; the refusal
// comes later, from SSL_get_verify_result. With an unknown CA the callback reports 20 and then 21,
// and the last one is what the result holds. An authority without a CNPJ accepts whatever CNPJ the
// certificate has, yet a certificate with none is refused even then.
INSTANTIATE_TEST_SUITE_P(
    Casos, ServidorTest,
    ::testing::Values(
        CasoServidor{"OutraAC", Com([](OpcoesServidor& o) { o.outra_ac = true; }), tls_teste::kCNPJServidor, 16,
                     {"verify error:num=20:", "verify return: 1\n",
                      "E#C2865[JW:TEF]: Falhou SSL_get_verify_result(11) com erro 21! unable to verify the first "
                      "certificate\n"}},
        CasoServidor{"Expirado", Com([](OpcoesServidor& o) { o.janela = JanelaValidade::Expirado; }),
                     tls_teste::kCNPJServidor, 16,
                     {"verify error:num=10:", "notAfter=", "verify return: 1\n",
                      "E#C2865[JW:TEF]: Falhou SSL_get_verify_result(11) com erro 10! Issued certificate has expired.\n"}},
        CasoServidor{"AindaNaoValido", Com([](OpcoesServidor& o) { o.janela = JanelaValidade::AindaNaoValido; }),
                     tls_teste::kCNPJServidor, 16,
                     {"notBefore=", "com erro 9! Issued certificate not yet valid.\n"}},
        CasoServidor{"OutroCNPJ", OpcoesServidor{}, "99888777000166", 16,
                     {"E#C2857[JW:TEF]: CNPJ 11222333000181 não confere com o 99888777000166 encontrado no "
                      "parametros.dat"}},
        CasoServidor{"SemCNPJ", Com([](OpcoesServidor& o) { o.cnpj.clear(); }), "", 16,
                     {"E#C2873[JW:TEF]: certificado do servidor não possui CNPJ do titular! Deveria ser: \n"}},
        CasoServidor{"CNPJDoSerialNumber", Com([](OpcoesServidor& o) { o.cnpj_no_serial = true; }),
                     tls_teste::kCNPJServidor, 0, {"  Verificando o CNPJ do servidor: 11222333000181\n"}},
        CasoServidor{"AutoridadeSemCNPJ", OpcoesServidor{}, "", 0,
                     {"  Verificando o CNPJ do servidor: 11222333000181\n"}}),
    [](const auto& info) { return std::string(info.param.nome); });

TEST_F(TLSTest, SemChavePrivadaNaBaseRecusaSemFalhaTLS) {
  auto servidor = Servidor("bom", OpcoesServidor{});
  // A temporary folder that does not exist: the key cannot be written.
  auto c = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
  // Only a copy of the configuration is changed and then published, and Trocar picks up the
  // published one, so this must come before the exchange. Running out of a key file ends with 25
  // like the setup failures below, but leaves FalhaTLS at 0.
  c->diretorio_temporario = ambiente_.Pasta() + "/nao-existe";
  PublicarConfiguracaoTEF(c);
  EXPECT_EQ(Trocar("127.0.0.1"), 25);
  EXPECT_TRUE(log_.Contem("E#C2868[JW:TEF]: Não achou a chave privada " + ambiente_.Pasta() +
                          "/nao-existe/temp11.dat do ZUVSEND!"));
  EXPECT_EQ(FalhaTLS.load(), 0);
}

TEST_F(TLSTest, ArquivoDeACInvalidoMarcaFalhaTLS) {
  auto servidor = Servidor("bom", OpcoesServidor{});
  // The file is spoiled after the server has started, because the server takes its own CA from the
  // same path. From here on, just the client meets the bad content.
  ASSERT_TRUE(EscreverArquivoTeste(ArquivoCertificadosAC(), "nada aqui\n"));
  EXPECT_EQ(Trocar("127.0.0.1"), 25);
  EXPECT_TRUE(log_.Contem("E#C2858[JW:TEF]: Falhou SSL_CTX_load_verify_locations(" + ArquivoCertificadosAC() + ")!"));
  // A CA file that cannot be loaded is a fault of the local setup, which is what raises the flag;
  // TearDown clears it for the next test.
  EXPECT_EQ(FalhaTLS.load(), 1);
}

TEST_F(TLSTest, ChaveQueNaoEDoCertificadoMarcaFalhaTLS) {
  auto servidor = Servidor("bom", OpcoesServidor{});
  // The e-CNPJ file holds another certificate than the base's key.
  const CertificadoFabricado outro =
      ambiente_.Fabrica().Emitir(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, std::time(nullptr)));
  // The replacement comes from the same CA, so nothing but its key pair makes it unfit. The base
  // still holds the key of the first e-CNPJ.
  ASSERT_TRUE(outro.GravarCertificado(ArquivoCertificadoECNPJ()));
  EXPECT_EQ(Trocar("127.0.0.1"), 25);
  // The library compares key and certificate as it loads the key.
  EXPECT_TRUE(log_.Contem("E#C2855[JW:TEF]: Falhou SSL_CTX_use_PrivateKey_file(" +
                          ArquivoChaveHandshake(ambiente_.Temporaria(), kLinha) + ")!"));
  EXPECT_EQ(FalhaTLS.load(), 1);
}

TEST_F(TLSTest, ServidorQueNaoFalaTLSFalhaOHandshake) {
  std::uint16_t porta = 0;
  const int escuta = EscutarLoopback(1, porta);
  ASSERT_GE(escuta, 0);
  // Accepts one connection, answers with plain text and closes. The client tries to read that text
  // as a TLS record, which fails as a protocol error (SSL_ERROR_SSL) and not as a lost connection.
  std::thread servidor([escuta] {
    const int s = ::accept(escuta, nullptr, nullptr);
    if (s >= 0) {
      const char texto[] = "NAO SOU TLS\n";
      (void)::send(s, texto, sizeof texto - 1, MSG_NOSIGNAL);
      ::shutdown(s, SHUT_RDWR);
      ::close(s);
    }
  });
  resolvedor_.DefinirPorta(kServicoZuvServer, porta);
  EXPECT_EQ(Trocar("127.0.0.1"), 20);
  // The thread waits in accept until the client connects, so the join comes after the exchange,
  // and the listening socket is closed after the thread has stopped using it.
  servidor.join();
  ::close(escuta);
  EXPECT_TRUE(log_.Contem("E#C2860[JW:TEF]: Falhou SSL_connect(11): SSL_ERROR_SSL"));
  // A broken handshake gives 20 and counts as ErroSSL, apart from the 16 and ErroCertificado of a
  // refused certificate and the 25 of a failed setup.
  EXPECT_EQ(Figura(FiguraConexao::ErroSSL), 1);
  EXPECT_EQ(FalhaTLS.load(), 0);
}

}  // namespace
