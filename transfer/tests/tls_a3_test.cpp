// The handshake with an A3 e-CNPJ whose key lives on a token: SoftHSM2
// through OpenSSL's PKCS#11 engine, against a real OpenSSL server that
// requires the client certificate. A process of its own, as the engine
// becomes the library's default while it serves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "support/falhas_processo.h"
#include "testing/gravador_caixas.h"
#include "testing/pasta_temporaria.h"
#include "transfer/certificados/assinatura_token.h"
#include "transfer/certificados/infos_certificado.h"
#include "transfer/tests/tls_ajuda.h"
#include "transfer/tests/troca_ajuda.h"
#include "transfer/tls.h"

// The PKCS#11 engine builds its method tables once and does not free them
// when OpenSSL unloads it at exit; those are its, not ours.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
// LeakSanitizer drops a leak when a frame of its allocation stack matches one of these names. The
// slow unwinder chosen above is what makes those frames visible in libraries built without frame
// pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:EVP_PKEY_meth_new\nleak:EC_KEY_METHOD_new\nleak:RSA_meth_dup\nleak:RSA_meth_set1_name\n";
}

namespace {

// The module path goes into the certificate base for the engine to load in this process, while the
// tool runs as a process of its own. Both find the same token store through SOFTHSM2_CONF.
constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoftHSMUtil = "/usr/bin/softhsm2-util";
constexpr const char* kPin = "1234";
constexpr int kLinha = troca::kLinhaTeste;

// Each test calls Preparar with a PKCS#11 URI, which fills the token and the base, and then
// Trocar, which starts the server and runs one exchange. Preparar has to come first: Trocar needs
// the CA file it writes and the configuration it sets.
class TLSA3 : public troca::TrocaTest {
 protected:
  TLSA3() : troca::TrocaTest(3) {}
  void SetUp() override {
    troca::TrocaTest::SetUp();
    FalhaTLS.store(0);
    ReiniciarConfiguracaoTEF();
    ASSERT_EQ(::mkdir((pasta_.Caminho() + "/tokens").c_str(), 0755), 0);
    conf_ = pasta_.Caminho() + "/softhsm2.conf";
    ASSERT_TRUE(EscreverArquivoTeste(conf_, "directories.tokendir = " + pasta_.Caminho() +
                                                "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"));
    // The module loaded by the engine reads this variable from the process itself, so it has to be
    // set before the exchange; Rodar hands the same path to the tool.
    ASSERT_EQ(::setenv("SOFTHSM2_CONF", conf_.c_str(), 1), 0);
  }
  void TearDown() override {
    LiberarSessoesSSL();
    ::unsetenv("SOFTHSM2_CONF");
    FalhaTLS.store(0);
    ReiniciarBaseCertificados();
    ReiniciarConfiguracaoTEF();
    troca::TrocaTest::TearDown();
  }

  // ASSERT leaves just this helper, so after a failed command Preparar still goes on to its next
  // step, with the test already marked as failed.
  void Rodar(const std::vector<std::string>& argumentos) {
    PedidoProcesso pedido;
    pedido.programa = kSoftHSMUtil;
    pedido.argumentos = argumentos;
    pedido.outras_variaveis = {{"SOFTHSM2_CONF", conf_}};
    const ResultadoProcesso r = ExecutarProcesso(pedido);
    ASSERT_EQ(r.erro_partida, 0);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  }

  // The base names the key id; the e-CNPJ's key goes onto the token "ZUV".
  void Preparar(const std::string& id_chave) {
    tls_teste::AmbienteTLS::Token token{kSoftHSM, id_chave, kPin};
    ambiente_.Preparar(&token);
    const std::string chave = pasta_.Caminho() + "/chave.p8";
    ASSERT_TRUE(ambiente_.ECNPJ().GravarChave(chave));
    // The label ZUV here and the object label ecnpj below are what the URI
    // pkcs11:token=ZUV;object=ecnpj selects. --free takes a slot that holds no token yet.
    Rodar({"--init-token", "--free", "--label", "ZUV", "--pin", kPin, "--so-pin", "5678"});
    Rodar({"--import", chave, "--token", "ZUV", "--label", "ecnpj", "--id", "01", "--pin", kPin});
    ASSERT_EQ(::unlink(chave.c_str()), 0);
    char mensagem[1000] = {};
    ASSERT_EQ(ObterInfosCertificado(ArquivoCertificadoECNPJ().c_str(), mensagem, sizeof mensagem), 1) << mensagem;
  }

  int Trocar() {
    std::string crt;
    std::string key;
    ambiente_.EmitirServidor("a3", tls_teste::OpcoesServidor{}, crt, key);
    const std::string pasta = ambiente_.Pasta() + "/servidor/a3";
    EXPECT_EQ(::mkdir(pasta.c_str(), 0755), 0);
    servidor_ = std::make_unique<tls_teste::ServidorOpenSSL>(pasta, crt, key, ArquivoCertificadosAC());
    EXPECT_NE(servidor_->Porta(), 0) << servidor_->Saida();
    resolvedor_.DefinirPorta(kServicoZuvServer, servidor_->Porta());
    ContextoCliente c = Contexto("127.0.0.1");
    c.configuracao = ObterConfiguracaoTEF();
    auto tabelas = troca::Tabelas(0x20, 1);
    tabelas->NumVORNs = 1;
    tabelas->VORN[0].CNPJ = tls_teste::kCNPJServidor;
    tabelas->InfoDocVorn[0].IndiceVorn = 0;
    c.tabelas = tabelas;
    const int r = Executar(c, kLinha);
    mensagem_ = c.mensagem;
    struct stat st {};
    // The key is used on the token, so no handshake key file may be there, even after a failed
    // exchange. lstat would see a dangling link too.
    EXPECT_NE(::lstat(ArquivoChaveHandshake(ambiente_.Temporaria(), kLinha).c_str(), &st), 0);
    return r;
  }

  // The order matters: ambiente_ takes its path from pasta_, and members are destroyed in reverse,
  // so the server goes before the folder it works in.
  PastaTemporaria pasta_{"zuvtlsa3"};
  tls_teste::AmbienteTLS ambiente_{pasta_.Caminho()};
  std::string conf_;
  std::unique_ptr<tls_teste::ServidorOpenSSL> servidor_;
  std::string mensagem_;
};

TEST_F(TLSA3, ChaveDoTokenAssinaOHandshake) {
  Preparar("pkcs11:token=ZUV;object=ecnpj;type=private");
  ASSERT_EQ(Trocar(), 0) << log_.Texto();
  EXPECT_EQ(troca::DadosTratador(), "AHNES_XT\n");
  EXPECT_NE(servidor_->Saida().find("EMPRESA TESTE LTDA:12345678000195"), std::string::npos) << servidor_->Saida();
  EXPECT_FALSE(log_.Contem(std::string("PIN:") + kPin));
  EXPECT_EQ(FalhaTLS.load(), 0);
}

// Preparar still labels the token ZUV, so a URI that asks for AUSENTE finds no key. The exchange
// ends with 99 and the warning goes to the log, the context's message and a message box, but
// FalhaTLS stays 0.
TEST_F(TLSA3, TokenAusenteAvisaEDa99) {
  Preparar("pkcs11:token=AUSENTE;object=ecnpj;type=private");
  GravadorCaixas caixas;
  EXPECT_EQ(Trocar(), 99);
  // The holder is the e-CNPJ's subject name, as the certificate factory issues it.
  const std::string aviso = std::string("ATENÇÃO: Faltou colocar na máquina o certificado e-CNPJ EMPRESA TESTE "
                                        "LTDA:12345678000195 de validade até ") +
                            InfosCertificadoAtuais().fimValidade + "!";
  EXPECT_TRUE(log_.Contem("E#C2884[JW:TEF]: Não pode usar o engine 'capi'!"));
  EXPECT_TRUE(log_.Contem("E#C2882[JW:TEF]: Não conseguiu obter a chave privada do certificado e-CNPJ!"));
  EXPECT_TRUE(log_.Contem(aviso));
  EXPECT_EQ(mensagem_, aviso);
  ASSERT_EQ(caixas.Caixas().size(), 1u);
  EXPECT_EQ(caixas.Caixas()[0].titulo, "ZUVSEND");
  EXPECT_EQ(caixas.Caixas()[0].tipo, TipoCaixa::Exclamacao);
  EXPECT_EQ(FalhaTLS.load(), 0);
}

}  // namespace
