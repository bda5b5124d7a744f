// Signing with an A3 e-CNPJ whose key lives on a token: SoftHSM2 through
// OpenSSL's PKCS#11 engine. A process of its own, as the engine becomes the
// library's default once it is set up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/falhas_processo.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/fabrica_certificados.h"
#include "testing/gravador_caixas.h"
#include "transfer/certificados/assinatura_documento.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/infos_certificado.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"

// The PKCS#11 engine builds its RSA, EC and key-method tables once and does
// not free them when OpenSSL unloads it at exit; those are its, not ours.
// Full stacks (libcrypto has no frame pointers) let the suppressions name
// exactly those allocations.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_suppressions() {
  return "leak:EVP_PKEY_meth_new\nleak:EC_KEY_METHOD_new\nleak:RSA_meth_dup\nleak:RSA_meth_set1_name\n";
}

namespace {

using ::testing::HasSubstr;

constexpr const char* kSoftHSM = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kSoftHSMUtil = "/usr/bin/softhsm2-util";
constexpr const char* kPin = "1234";

class AssinaturaToken : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarEstadoCertificados();
    ASSERT_NO_FATAL_FAILURE(
        PrepararPastasCertificados(pasta_.Caminho(), {"/ssl", "/bin", "/tmp", "/docs", "/tokens"}));

    // The token: SoftHSM2 with its own folder, holding the e-CNPJ's key.
    const std::string conf = pasta_.Caminho() + "/softhsm2.conf";
    ASSERT_TRUE(EscreverArquivoTeste(conf, "directories.tokendir = " + pasta_.Caminho() +
                                               "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n"));
    ASSERT_EQ(::setenv("SOFTHSM2_CONF", conf.c_str(), 1), 0);
    DadosECNPJ dados;
    dados.a3 = true;
    ecnpj_ = fabrica_.Emitir(PedidoECNPJ(dados, JanelaValidade::Valido, std::time(nullptr)));
    const std::string chave = pasta_.Caminho() + "/chave.p8";
    ASSERT_TRUE(ecnpj_.GravarChave(chave));
    Rodar({"--init-token", "--free", "--label", "ZUV", "--pin", kPin, "--so-pin", "5678"});
    Rodar({"--import", chave, "--token", "ZUV", "--label", "ecnpj", "--id", "01", "--pin", kPin});
    ASSERT_EQ(::unlink(chave.c_str()), 0);
    cadeia_ = pasta_.Caminho() + "/cadeia.pem";
    ASSERT_TRUE(EscreverArquivoTeste(cadeia_, fabrica_.AC().PemCertificado()));
  }
  void TearDown() override {
    ::unsetenv("SOFTHSM2_CONF");
    ReiniciarEstadoCertificados();
  }

  void Rodar(const std::vector<std::string>& argumentos) {
    PedidoProcesso pedido;
    pedido.programa = kSoftHSMUtil;
    pedido.argumentos = argumentos;
    pedido.outras_variaveis = {{"SOFTHSM2_CONF", pasta_.Caminho() + "/softhsm2.conf"}};
    const ResultadoProcesso r = ExecutarProcesso(pedido);
    ASSERT_EQ(r.erro_partida, 0);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  }

  // A base whose e-CNPJ row names the token and the key on it; the e-CNPJ
  // file and its facts as the service prepares them.
  void Preparar(const std::string& id_chave) {
    PedidoBaseCertificados pedido;
    pedido.arquivo = pasta_.Caminho() + "/certificados.db";
    pedido.senha = "base";
    // An A3 row still holds a key value.
    pedido.linhas = LinhasFabricadas(fabrica_, ecnpj_, "A3", kPin, kSoftHSM, id_chave);
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    ConfigurarBase(pedido.arquivo, "base", true, ModoCertificado::A3, pasta_.Caminho() + "/tmp");
    ObterCertificado(CLIENTE, ArquivoCertificadoECNPJ(), nullptr);
    char mensagem[1000] = {};
    ASSERT_EQ(ObterInfosCertificado(ArquivoCertificadoECNPJ().c_str(), mensagem, sizeof mensagem), 1) << mensagem;
  }

  PastaTemporaria pasta_{"zuvtoken"};
  FabricaCertificados fabrica_;
  CertificadoFabricado ecnpj_;
  std::string cadeia_;
};

TEST_F(AssinaturaToken, AssinaComAChaveDoToken) {
  Preparar("pkcs11:token=ZUV;object=ecnpj;type=private");
  const std::string documento = pasta_.Caminho() + "/docs/doc.pdf";
  ASSERT_TRUE(EscreverArquivoTeste(documento, "%PDF-1.4 conteúdo"));
  CapturaLog log(9);
  std::string saida;
  ASSERT_EQ(AssinarArquivoComBaseCertificados("SP", "PDF", documento, saida), kAssinaturaFeita) << log.Texto();
  EXPECT_EQ(saida, pasta_.Caminho() + "/docs/doc.p7b");
  std::string erro;
  certificados_teste::Openssl({"smime", "-verify", "-binary", "-inform", "DER", "-in", saida, "-content", documento,
                               "-CAfile", cadeia_, "-out", "/dev/null"},
                              erro);
  EXPECT_EQ(erro, "");
  EXPECT_THAT(log.Texto(), ::testing::Not(HasSubstr(std::string("pin-value"))));
  EXPECT_FALSE(ExisteCaminho(ArquivoChaveTemporaria("SP", "PDF")));
}

TEST_F(AssinaturaToken, TokenAusenteAvisaERemoveAAssinatura) {
  Preparar("pkcs11:token=AUSENTE;object=ecnpj;type=private");
  const std::string documento = pasta_.Caminho() + "/docs/doc.pdf";
  ASSERT_TRUE(EscreverArquivoTeste(documento, "%PDF-1.4"));
  CapturaLog log(1);
  GravadorCaixas caixas;
  std::string saida;
  EXPECT_GT(AssinarArquivoComBaseCertificados("SP", "PDF", documento, saida), 0);
  EXPECT_TRUE(log.Contem("cannot load signing key file from engine")) << log.Texto();
  const InfosCertificado& infos = InfosCertificadoAtuais();
  const std::string aviso = std::string("ATENÇÃO: Faltou colocar na máquina o certificado e-CNPJ ") + infos.cnpj +
                            " de validade até " + infos.fimValidade + "!";
  EXPECT_EQ(std::string(infos.cnpj), "12.345.678/0001-95");
  EXPECT_TRUE(log.Contem(aviso)) << log.Texto();
  ASSERT_EQ(caixas.Caixas().size(), 1u);
  EXPECT_EQ(caixas.Caixas()[0].titulo, "ZUVSEND");
  EXPECT_EQ(caixas.Caixas()[0].texto, aviso);
  EXPECT_EQ(caixas.Caixas()[0].tipo, TipoCaixa::Exclamacao);
  EXPECT_FALSE(ExisteCaminho(saida));
  EXPECT_FALSE(ExisteCaminho(ArquivoChaveTemporaria("SP", "PDF")));
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

}  // namespace
