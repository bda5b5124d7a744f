/*
 * Exercises signing a document with the key and certificate of a certificate base, and reading the
 * document's digest back out of the signature. SetUp clears the process-wide certificate state and
 * lays out a temporary folder; Preparar then builds a base, points the configuration at it and
 * writes the e-CNPJ file, which has to happen before a test signs. The signing call reports its
 * output path, and that file is checked by the openssl tool, so the result is not judged by the
 * code under test alone. Failure cases look at what is left on disk, the log and the base failure
 * flag.
 */
#include "transfer/certificados/assinatura_documento.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/processo.h"
#include "support/falhas_processo.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/gravador_caixas.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSenhaBase = "base de teste";

class AssinaturaDocumento : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CadeiaDeTeste().erro, "");
    // The certificate state belongs to the process, so it is cleared before and after each test to
    // keep one base from showing through in the next.
    ReiniciarEstadoCertificados();
    ASSERT_NO_FATAL_FAILURE(PrepararPastasCertificados(pasta_.Caminho(), {"/ssl", "/bin", "/tmp", "/docs"}));
    cadeia_ = pasta_.Caminho() + "/cadeia.pem";
    // Only the two CA certificates go in. The signer's own is left out, so verification succeeds
    // only if the signature carries it.
    ASSERT_TRUE(EscreverArquivoTeste(cadeia_, CadeiaDeTeste().raiz.pem + CadeiaDeTeste().intermediaria.pem));
  }
  void TearDown() override {
    ReiniciarEstadoCertificados();
  }

  // A base of these rows, and the e-CNPJ file written from it.
  void Preparar(const std::vector<LinhaBaseCertificados>& linhas) {
    PedidoBaseCertificados pedido;
    pedido.arquivo = pasta_.Caminho() + "/certificados.db";
    pedido.senha = kSenhaBase;
    pedido.linhas = linhas;
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    // The configuration must name the same file and password the base was just built with, and it
    // has to be in place before ObterCertificado reads from that base.
    ConfigurarBase(pedido.arquivo, kSenhaBase, true, ModoCertificado::A1, pasta_.Caminho() + "/tmp");
    ObterCertificado(CLIENTE, ArquivoCertificadoECNPJ(), nullptr);
  }

  std::string Documento(const std::string& nome, const std::string& conteudo) {
    const std::string arquivo = pasta_.Caminho() + "/docs/" + nome;
    EXPECT_TRUE(EscreverArquivoTeste(arquivo, conteudo));
    return arquivo;
  }

  // The openssl tool checks the detached signature against the document and
  // the test CAs.
  std::string Verificar(const std::string& assinatura, const std::string& documento) {
    // Returns the tool's error text, and callers take an empty one as a match. With -binary the
    // document is compared byte for byte, without line-end conversion.
    std::string erro;
    certificados_teste::Openssl({"smime", "-verify", "-binary", "-inform", "DER", "-in", assinatura, "-content",
                                 documento, "-CAfile", cadeia_, "-out", "/dev/null"},
                                erro);
    return erro;
  }

  std::string Sha256(const std::string& arquivo) {
    std::string erro;
    // With -r the tool prints the hash, a space and the file name, so cutting at the first space
    // leaves the hash. It is raised to capitals because ObterDigest gives capital hex digits.
    std::string s = certificados_teste::Openssl({"dgst", "-sha256", "-r", arquivo}, erro);
    s = s.substr(0, s.find(' '));
    // The cast to unsigned char matters: toupper is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // The temporary key file carries the process id in its name. This covers the "SP", "TEF" pair
  // only, so a test signing with other names needs its own check.
  bool SemArquivosChave() const {
    return !ExisteCaminho(pasta_.Caminho() + "/tmp/temp_SP_TEF_" + std::to_string(IdProcesso()) + ".dat");
  }

  PastaTemporaria pasta_{"zuvassina"};
  std::string cadeia_;
};

TEST_F(AssinaturaDocumento, AssinaturaDestacadaQueOOpensslConfereComODigestDoDocumento) {
  Preparar(LinhasCompletas(CadeiaDeTeste()));
  // The length is given because the text has a zero byte inside, where a plain conversion would
  // stop. The 22 bytes are 9 for the first line, 8 for the second, the inner zero, "fim" and the
  // literal's own final zero, so mixed line ends and binary data are both covered.
  const std::string documento = Documento("dimp.txt", std::string("linha 1\r\nlinha 2\n\0fim", 22));
  CapturaLog log(9);
  std::string saida;
  ASSERT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaFeita)
      << log.Texto();
  EXPECT_EQ(saida, pasta_.Caminho() + "/docs/dimp.p7b");
  EXPECT_EQ(Verificar(saida, documento), "");
  EXPECT_TRUE(SemArquivosChave());
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);

  // Detached, with the signer's certificate and the default signed attributes.
  std::string erro;
  const std::string estrutura =
      certificados_teste::Openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", saida}, erro);
  EXPECT_EQ(erro, "");
  EXPECT_THAT(estrutura, HasSubstr("eContentType: pkcs7-data"));
  // An absent content is what makes the signature detached: the document is not stored in the
  // file.
  EXPECT_THAT(estrutura, HasSubstr("eContent: <ABSENT>"));
  for (const char* atributo : {"contentType", "signingTime", "messageDigest", "S/MIME Capabilities"}) {
    EXPECT_THAT(estrutura, HasSubstr(std::string("object: ") + atributo)) << atributo;
  }
  EXPECT_THAT(estrutura, HasSubstr("EMPRESA TESTE LTDA"));

  // Starts with other text so that the comparison below proves the digest was really written.
  std::string digest = "antes";
  EXPECT_EQ(ObterDigest(saida, digest), 0);
  EXPECT_EQ(digest, Sha256(documento));
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_TRUE(log.Contem("  ObterDigest(" + saida));
  EXPECT_TRUE(log.Contem("ASN1:\r\n"));

  // A second signature carries the same digest.
  std::string segunda;
  // Signs again over the existing dimp.p7b, so this also covers replacing an earlier signature.
  ASSERT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, segunda), kAssinaturaFeita);
  std::string outro;
  EXPECT_EQ(ObterDigest(segunda, outro), 0);
  EXPECT_EQ(outro, digest);

  // Neither the key's password nor the base's reaches the log.
  EXPECT_THAT(log.Texto(), Not(HasSubstr(kSenhaChaveTeste)));
  EXPECT_THAT(log.Texto(), Not(HasSubstr(kSenhaBase)));
}

TEST_F(AssinaturaDocumento, DigestDeDocumentoVazio) {
  Preparar(LinhasCompletas(CadeiaDeTeste()));
  const std::string documento = Documento("vazio.txt", "");
  std::string saida;
  ASSERT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaFeita);
  std::string digest;
  EXPECT_EQ(ObterDigest(saida, digest), 0);
  // The SHA-256 of zero bytes, a fixed value, so no tool run is needed to know it.
  EXPECT_EQ(digest, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST_F(AssinaturaDocumento, NomeSemExtensaoCortaNoPontoDaPasta) {
  Preparar(LinhasCompletas(CadeiaDeTeste()));
  ASSERT_EQ(::mkdir((pasta_.Caminho() + "/docs/lote.d").c_str(), 0755), 0);
  const std::string documento = Documento("lote.d/documento", "conteúdo");
  std::string saida;
  ASSERT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaFeita);
  // The extension is cut at a dot found in the whole path, not only in the file name. Here
  // "docs/lote.d/documento" becomes "docs/lote" plus ".p7b", so the signature lands beside the
  // folder and not inside it.
  EXPECT_EQ(saida, pasta_.Caminho() + "/docs/lote.p7b");
  EXPECT_EQ(Verificar(saida, documento), "");
}

TEST_F(AssinaturaDocumento, SemChaveNaBaseMarcaFalhaDaBase) {
  const auto& c = CadeiaDeTeste();
  // Only CA rows, so the base opens normally but has no private key to offer.
  Preparar({LinhaAC(c.raiz), LinhaAC(c.intermediaria)});
  const std::string documento = Documento("dimp.txt", "dados");
  CapturaLog log(0);
  std::string saida;
  EXPECT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaSemChave);
  const std::string chave = pasta_.Caminho() + "/tmp/temp_SP_TEF_" + std::to_string(IdProcesso()) + ".dat";
  EXPECT_TRUE(log.Contem("E#C8001: SP Não achou a chave privada " + chave + " do ZUVSEND!")) << log.Texto();
  // A missing key counts as a fault of the base and raises the flag, unlike the failures in the
  // next test, where it stays 0.
  EXPECT_EQ(FalhaBaseCertificados.load(), 1);
  EXPECT_TRUE(SemArquivosChave());
  EXPECT_FALSE(ExisteCaminho(pasta_.Caminho() + "/docs/dimp.p7b"));
}

TEST_F(AssinaturaDocumento, FalhasDaAssinaturaRemovemAAssinaturaParcial) {
  const auto& c = CadeiaDeTeste();
  auto senha_errada = LinhaECNPJ(c);
  // The row keeps its key but gives a password that does not open it, so the failure comes when
  // the key is loaded.
  senha_errada.senha = "errada";
  struct Caso {
    const char* nome;
    LinhaBaseCertificados ecnpj;
    bool documento_existe;
    const char* mensagem;
  };
  const std::vector<Caso> casos = {
      {"senha da chave errada", senha_errada, true, "unable to load signing key file"},
      {"documento ausente", LinhaECNPJ(c), false, "Can't open "},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Preparar({LinhaAC(c.raiz), caso.ecnpj});
    // The first case leaves its document behind, so it is removed here; otherwise the
    // missing-document case would find one and sign it.
    const std::string documento = pasta_.Caminho() + "/docs/dimp.txt";
    ::unlink(documento.c_str());
    if (caso.documento_existe) Documento("dimp.txt", "dados");
    // A signature of an earlier run is not left behind as if it were this one's.
    ASSERT_TRUE(EscreverArquivoTeste(pasta_.Caminho() + "/docs/dimp.p7b", "antiga"));
    CapturaLog log(1);
    GravadorCaixas caixas;
    std::string saida;
    EXPECT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaFalhaArquivos);
    EXPECT_TRUE(log.Contem("E#C8002: ")) << log.Texto();
    EXPECT_TRUE(log.Contem(caso.mensagem)) << log.Texto();
    EXPECT_FALSE(ExisteCaminho(pasta_.Caminho() + "/docs/dimp.p7b"));
    EXPECT_TRUE(SemArquivosChave());
    // These failures go to the log alone; no message box may appear.
    EXPECT_TRUE(caixas.Caixas().empty());
    EXPECT_EQ(FalhaBaseCertificados.load(), 0);
  }
}

TEST_F(AssinaturaDocumento, DocumentoComNomeDeAssinaturaNaoEDestruido) {
  Preparar(LinhasCompletas(CadeiaDeTeste()));
  // The name already ends in .p7b, so the output path would be the document itself. The call has
  // to fail before writing and, just as important, must not delete the file while cleaning up.
  const std::string documento = Documento("recebido.p7b", "documento que vale");
  CapturaLog log(1);
  std::string saida;
  EXPECT_EQ(AssinarArquivoComBaseCertificados("SP", "TEF", documento, saida), kAssinaturaFalhaArquivos);
  EXPECT_EQ(LerArquivoTeste(documento), "documento que vale");
  EXPECT_TRUE(log.Contem("E#C8002: ")) << log.Texto();
}

TEST_F(AssinaturaDocumento, DigestDeArquivoQueNaoEAssinatura) {
  Preparar(LinhasCompletas(CadeiaDeTeste()));
  struct Caso {
    const char* nome;
    std::string arquivo;
    int resultado;
  };
  std::string erro;
  // A certificate is well-formed DER but not a signature, which separates a file that cannot be
  // parsed from one that parses and holds no digest.
  const std::string der_certificado = pasta_.Caminho() + "/cert.der";
  certificados_teste::Openssl(
      {"x509", "-in", CadeiaDeTeste().ecnpj.arquivo, "-outform", "DER", "-out", der_certificado}, erro);
  ASSERT_EQ(erro, "");
  const std::vector<Caso> casos = {
      {"texto", Documento("texto.p7b", "isto não é DER\n"), 1},
      {"vazio", Documento("vazio.p7b", ""), 1},
      {"ausente", pasta_.Caminho() + "/docs/ausente.p7b", 1},
      {"DER sem digest", der_certificado, 0},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    CapturaLog log(0);
    std::string digest = "intacto";
    EXPECT_EQ(ObterDigest(caso.arquivo, digest), caso.resultado);
    // The caller's text must survive in every case, and E#C7700 is logged exactly when the result
    // is 1.
    EXPECT_EQ(digest, "intacto");
    EXPECT_EQ(log.Contem("E#C7700: "), caso.resultado == 1) << log.Texto();
  }
}

}  // namespace
