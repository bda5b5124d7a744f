/*
 * Runs CarregarCertificados against a certificate base written to a temporary folder and compares
 * its result, its message and the files it leaves with a chain made by openssl. Each test begins
 * from reset process-wide state, with pasta/bin standing as the program's folder and the output
 * files falling in pasta/ssl. Construir then writes the chosen rows to the base and publishes a
 * configuration pointing at it, which has to happen before the load. Datar needs the base on disk
 * too, because it dates the output files relative to it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>
#include <vector>

#include "support/falhas_processo.h"
#include "support/tests/captura_log_ajuda.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/infos_certificado.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kSenhaBase = "base";

class CarregarCertificadosTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    // The chain is made on first use and shared by the whole program. If openssl failed, its error
    // text shows up here and the test stops before comparing anything with empty certificates.
    ASSERT_EQ(CadeiaDeTeste().erro, "");
    ReiniciarEstadoCertificados();
    // Must follow the reset, which would undo the base folder set here. Only /bin is made, so that
    // each test decides through Construir whether ssl exists.
    ASSERT_NO_FATAL_FAILURE(PrepararPastasCertificados(pasta_.Caminho(), {"/bin"}));
    base_ = pasta_.Caminho() + "/certificados.db";
  }
  void TearDown() override {
    ReiniciarEstadoCertificados();
  }

  void Construir(const std::vector<LinhaBaseCertificados>& linhas, bool com_ssl = true,
                 ModoCertificado modo = ModoCertificado::A1) {
    // The base lies in pasta itself, so it can still be built when ssl is left out; only the
    // output files lose their folder.
    if (com_ssl) ::mkdir((pasta_.Caminho() + "/ssl").c_str(), 0755);
    PedidoBaseCertificados pedido;
    pedido.arquivo = base_;
    pedido.senha = kSenhaBase;
    pedido.linhas = linhas;
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    ConfigurarBase(base_, kSenhaBase, true, modo);
  }

  // Moves a file's modification time by segundos from the base's.
  void Datar(const std::string& arquivo, long segundos) {
    // Counting from the base's own time, not from the clock, keeps the order of the two dates
    // independent of how long the test takes.
    struct stat base {};
    ASSERT_EQ(::stat(base_.c_str(), &base), 0);
    struct utimbuf tempos {base.st_mtime + segundos, base.st_mtime + segundos};
    ASSERT_EQ(::utime(arquivo.c_str(), &tempos), 0);
  }

  PastaTemporaria pasta_{"zuvcarga"};
  std::string base_;
};

TEST_F(CarregarCertificadosTeste, BaseCompletaGravaOsTresArquivosUmaVezPorProcesso) {
  const auto& c = CadeiaDeTeste();
  Construir(LinhasCompletas(c));
  CapturaLog log(3);
  // Starts non-empty so that the check below proves a successful load clears the message.
  std::string mensagem = "antes";
  ASSERT_EQ(CarregarCertificados(1, &mensagem), 1) << mensagem << log.Texto();
  EXPECT_EQ(mensagem, "");
  EXPECT_EQ(CNPJCertificado(), kCNPJTeste);
  EXPECT_THAT(LerArquivoTeste(ArquivoCertificadosAC()), StartsWith("Dono: " + c.raiz.subject + "\n"));
  EXPECT_EQ(LerArquivoTeste(ArquivoCertificadoECNPJ()), c.ecnpj.pem);
  // The chain climbs from the e-CNPJ's issuer to the self-signed root, where Dono and Emitente are
  // equal. The e-CNPJ itself is not part of it.
  EXPECT_EQ(LerArquivoTeste(ArquivoCadeiaCertificados()),
            "Dono: " + c.intermediaria.subject + "\nEmitente: " + c.raiz.subject + "\n" + c.intermediaria.pem +
                "Dono: " + c.raiz.subject + "\nEmitente: " + c.raiz.subject + "\n" + c.raiz.pem);
  EXPECT_TRUE(log.Contem("  retorno CarregarCertificados: 1\r\n"));
  EXPECT_EQ(ArquivoCertificadosAC(), pasta_.Caminho() + "/bin/../ssl/AC_ZUVSEND.crt");
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);

  // A second call of the process does not look at the files.
  ASSERT_EQ(::unlink(ArquivoCertificadoECNPJ().c_str()), 0);
  EXPECT_EQ(CarregarCertificados(1, &mensagem), 1);
  EXPECT_FALSE(ExisteCaminho(ArquivoCertificadoECNPJ()));
}

TEST_F(CarregarCertificadosTeste, PrimeiraChamadaSemMensagemNaoFazNada) {
  Construir(LinhasCompletas(CadeiaDeTeste()));
  // A call with a null message returns 1 without writing files, yet it still counts as the first
  // one: the later call with a message writes nothing either.
  EXPECT_EQ(CarregarCertificados(1, nullptr), 1);
  EXPECT_FALSE(ExisteCaminho(ArquivoCertificadosAC()));
  std::string mensagem;
  EXPECT_EQ(CarregarCertificados(1, &mensagem), 1);
  EXPECT_FALSE(ExisteCaminho(ArquivoCertificadosAC()));
}

TEST_F(CarregarCertificadosTeste, SoReescreveOsArquivosDesatualizados) {
  const auto& c = CadeiaDeTeste();
  Construir(LinhasCompletas(c));
  // Text that no load would write, so finding it afterwards proves the file was left alone.
  const std::string marca = "Dono: arquivo mais novo que a base\n";
  ASSERT_TRUE(EscreverArquivoTeste(ArquivoCertificadosAC(), marca));
  Datar(ArquivoCertificadosAC(), 10);
  ASSERT_TRUE(EscreverArquivoTeste(ArquivoCertificadoECNPJ(), "velho"));
  // Ten seconds older than the base, so this file is replaced, while the AC file, ten seconds
  // newer, is kept. The chain file does not exist yet and is created.
  Datar(ArquivoCertificadoECNPJ(), -10);
  std::string mensagem;
  ASSERT_EQ(CarregarCertificados(0, &mensagem), 1) << mensagem;
  EXPECT_EQ(LerArquivoTeste(ArquivoCertificadosAC()), marca);
  EXPECT_EQ(LerArquivoTeste(ArquivoCertificadoECNPJ()), c.ecnpj.pem);
  EXPECT_TRUE(ExisteCaminho(ArquivoCadeiaCertificados()));
}

TEST_F(CarregarCertificadosTeste, MotivosDeFalha) {
  const auto& c = CadeiaDeTeste();
  struct Caso {
    const char* nome;
    std::vector<LinhaBaseCertificados> linhas;
    bool com_ssl;
    // The mode the program is configured for. The shared e-CNPJ has A1 in its OU, so A3 here makes
    // the two disagree.
    ModoCertificado modo;
    const char* mensagem;
  };
  const std::vector<Caso> casos = {
      {"sem pasta ssl", LinhasCompletas(c), false, ModoCertificado::A1,
       "E#C8204: Não achou os certificados de ACs de confiança do ZUVSEND na base de certificados!"},
      {"sem ACs", {LinhaECNPJ(c)}, true, ModoCertificado::A1,
       "E#C8206: Não foram carregados os certificados de ACs de confiança na base de certificados do ZUVSEND!"},
      {"sem e-CNPJ", {LinhaAC(c.raiz), LinhaAC(c.intermediaria)}, true, ModoCertificado::A1,
       "E#C8207: Não foi carregado o certificado e-CNPJ com chave privada na base de certificados do ZUVSEND!"},
      {"sem a raiz", {LinhaAC(c.intermediaria), LinhaECNPJ(c)}, true, ModoCertificado::A1,
       "E#C8205: Não achou a cadeia completa de certificados de ACs do certificado e-CNPJ do ZUVSEND!"},
      {"A1 com o programa em A3", LinhasCompletas(c), true, ModoCertificado::A3, "E#C7809: "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    // The reset also drops the base's folder, so it has to be set again before the output paths
    // are asked for.
    ReiniciarBaseCertificados();
    DefinirPastaBaseCertificados(pasta_.Caminho() + "/bin/");
    ::rmdir((pasta_.Caminho() + "/ssl").c_str());
    // The files go before the folder because rmdir removes only an empty one. A file left by an
    // earlier case could also pass for up to date.
    for (const auto& a : {ArquivoCertificadosAC(), ArquivoCertificadoECNPJ(), ArquivoCadeiaCertificados()}) {
      ::unlink(a.c_str());
    }
    ::rmdir((pasta_.Caminho() + "/ssl").c_str());
    Construir(caso.linhas, caso.com_ssl, caso.modo);
    std::string mensagem;
    EXPECT_EQ(CarregarCertificados(1, &mensagem), 0);
    EXPECT_THAT(mensagem, StartsWith(caso.mensagem));
  }
}

// Neither the base nor the ssl folder exists here, and the missing base is what gets reported,
// with the path from the configuration.
TEST_F(CarregarCertificadosTeste, BaseAusente) {
  ConfigurarBase(base_, kSenhaBase);
  std::string mensagem;
  EXPECT_EQ(CarregarCertificados(1, &mensagem), 0);
  EXPECT_EQ(mensagem, "E#C8200: Não existe o arquivo " + base_);
}

}  // namespace
