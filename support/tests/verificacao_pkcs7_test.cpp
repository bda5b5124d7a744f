/*
 * Checks PKCS#7 signature verification against messages signed by the real openssl program with
 * certificates issued on the spot. The fixture writes a document and a signer's certificate and
 * key into a temporary folder; a test signs a file there, reads the DER result back and streams
 * it, message first and document after, through the functions under test. Those functions take no
 * handle, so an open check and the CA setting outlive a call, and the fixture resets them before
 * and after each test. Failures are told apart by the code at the start of the message.
 */
#include "support/verificacao_pkcs7.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/relogio.h"
#include "testing/executar_processo.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"

namespace {

// The openssl program from PATH; a missing one fails the test.
std::string ProgramaOpenSSL() {
  // Walks the PATH entries in order and returns the first "openssl" that may be executed. The last
  // entry has no colon after it, which empties resto and ends the loop. No match gives an empty
  // string, which SetUp turns into a failure.
  const char* path = std::getenv("PATH");
  std::string resto = path != nullptr ? path : "/usr/bin:/bin";
  while (!resto.empty()) {
    auto pos = resto.find(':');
    std::string pasta = resto.substr(0, pos);
    resto = pos == std::string::npos ? "" : resto.substr(pos + 1);
    std::string caminho = pasta + "/openssl";
    if (access(caminho.c_str(), X_OK) == 0) return caminho;
  }
  return {};
}

// Digest of dados as lowercase hexadecimal text, two characters a byte: 64 for SHA-256, 40 for
// SHA-1. A byte 0xAF gives "af", since 0xAF >> 4 is 10 and 0xAF & 15 is 15.
std::string Sha(const std::string& dados, const EVP_MD* md) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(dados.data(), dados.size(), d, &n, md, nullptr);
  static const char h[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += h[d[i] >> 4];
    s += h[d[i] & 15];
  }
  return s;
}

// Inverse of Sha: each pair of digits becomes one raw byte, and a lone last digit is left out.
std::string Bytes(const std::string& hexa) {
  std::string b;
  for (std::size_t i = 0; i + 1 < hexa.size(); i += 2) b += static_cast<char>(std::stoi(hexa.substr(i, 2), nullptr, 16));
  return b;
}

// r is -1 when a step before the end failed, otherwise what FinalizarVerificacaoAssinatura
// returned; msg is the text left by the last step made.
struct Resultado {
  int r;
  std::string msg;
};

class VerificacaoPKCS7Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ReiniciarVerificacaoPKCS7();
    openssl_ = ProgramaOpenSSL();
    ASSERT_FALSE(openssl_.empty()) << "openssl não encontrado no PATH";
    documento_ = "conteudo do documento TEF\r\n";
    // Makes the document 58917 bytes long, so Verificar has to send it in 15 pieces: 14 of 4096
    // bytes and a last one of 1573.
    for (int i = 0; i < 5000; ++i) documento_ += "linha " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(EscreverArquivoTeste(Caminho("doc.txt"), documento_));
    Emitir("assinante", JanelaValidade::Valido);
  }
  void TearDown() override { ReiniciarVerificacaoPKCS7(); }

  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }

  // Leaves nome.pem and nome.key in the folder, the pair that Assinar looks for under the same
  // name; a second call with that name replaces them. Without fabrica the issuer is the fixture's
  // own CA. A failed ASSERT_ marks the test as failed but returns from this function alone.
  void Emitir(const std::string& nome, JanelaValidade janela, const FabricaCertificados* fabrica = nullptr) {
    PedidoCertificado p;
    p.sujeito = {{"C", "BR"}, {"O", "ICP-Brasil"}, {"OU", "SRF e-CNPJ"}, {"CN", "EMPRESA TESTE:12345678000195"}};
    p.outros_nomes = {{"2.16.76.1.3.3", "12345678000195", V_ASN1_PRINTABLESTRING}};
    auto periodo = PeriodoDe(janela, Agora().segundos);
    p.inicio = periodo.first;
    p.fim = periodo.second;
    CertificadoFabricado c = (fabrica != nullptr ? *fabrica : fabrica_).Emitir(p);
    ASSERT_TRUE(c.GravarCertificado(Caminho(nome + ".pem")));
    ASSERT_TRUE(c.GravarChave(Caminho(nome + ".key")));
  }

  // openssl with these arguments; the test fails when it does.
  void OpenSSL(std::vector<std::string> argumentos) {
    PedidoProcesso pedido;
    pedido.programa = openssl_;
    pedido.argumentos = std::move(argumentos);
    ResultadoProcesso r = ExecutarProcesso(pedido);
    ASSERT_EQ(r.status, 0) << r.erros;
  }

  // Signs arquivo with the signer's files; extras such as "-nodetach".
  std::string Assinar(const std::string& arquivo, const std::string& assinante, std::vector<std::string> extras,
                      const std::string& comando = "cms") {
    // -binary keeps openssl from translating line ends, so the signed bytes are the ones Verificar
    // streams. Without "-nodetach" the content stays out of the message. Each call writes over
    // sig.p7s, which is why the bytes are returned.
    std::vector<std::string> a = {comando, "-sign", "-binary", "-in", Caminho(arquivo), "-signer",
                                  Caminho(assinante + ".pem"), "-inkey", Caminho(assinante + ".key"),
                                  "-outform", "DER", "-out", Caminho("sig.p7s")};
    a.insert(a.end(), extras.begin(), extras.end());
    OpenSSL(a);
    return LerArquivoTeste(Caminho("sig.p7s"));
  }

  // The streamed check: the message, then the document in pieces.
  Resultado Verificar(const std::string& assinatura, const std::string& conteudo, const std::string& hash) {
    char msg[2000] = {};
    if (IniciarVerificacaoAssinatura(msg, sizeof(msg)) != 0) return {-1, msg};
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // The first argument is 1 for the signature message and 0 for a piece of the document. An
    // accepted piece can return 1, as the last test shows, so failure is tested as a negative
    // value and not as non-zero.
    if (AtualizarVerificacaoAssinatura(1, u(assinatura), static_cast<int>(assinatura.size()), msg, sizeof(msg)) < 0) {
      // Returning without FinalizarVerificacaoAssinatura leaves nothing open: the failure itself
      // closes the check, and a later Verificar in the same test can start again.
      return {-1, msg};
    }
    // Empty content makes no call here, so an attached message is checked from the message alone.
    for (std::size_t i = 0; i < conteudo.size(); i += 4096) {
      std::string parte = conteudo.substr(i, 4096);
      if (AtualizarVerificacaoAssinatura(0, u(parte), static_cast<int>(parte.size()), msg, sizeof(msg)) < 0) {
        return {-1, msg};
      }
    }
    int r = FinalizarVerificacaoAssinatura(hash.c_str(), msg, sizeof(msg));
    return {r, msg};
  }

  PastaTemporaria pasta_{"zuvpkcs7"};
  FabricaCertificados fabrica_;
  std::string openssl_;
  std::string documento_;
};

// Covers two digest sizes, 32 and 20 bytes, and a message with no signed attributes, where the
// signature is made directly over the content instead of over attributes that hold its digest.
TEST_F(VerificacaoPKCS7Test, AssinaturasDoOpenSSLConferem) {
  struct Caso {
    const char* nome;
    std::string comando;
    std::vector<std::string> extras;
    const EVP_MD* md;
  };
  const Caso casos[] = {
      {"cms sha256", "cms", {"-md", "sha256"}, EVP_sha256()},
      {"cms sha1", "cms", {"-md", "sha1"}, EVP_sha1()},
      {"pkcs7 sem atributos", "smime", {"-noattr", "-md", "sha256"}, EVP_sha256()},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    std::string sig = Assinar("doc.txt", "assinante", c.extras, c.comando);
    int destacada = -1;
    char msg[500] = {};
    EXPECT_EQ(LerDadosPKCS7(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(sig.size()),
                            &destacada, msg, sizeof(msg)),
              EVP_MD_get_size(c.md));
    EXPECT_EQ(destacada, 1);
    Resultado r = Verificar(sig, documento_, Sha(documento_, c.md));
    EXPECT_EQ(r.r, 0) << r.msg;
    // Without a digest to compare, the signature alone is checked.
    EXPECT_EQ(Verificar(sig, documento_, "").r, 0);
  }
}

TEST_F(VerificacaoPKCS7Test, DocumentoAlteradoFalha) {
  std::string sig = Assinar("doc.txt", "assinante", {});
  std::string alterado = documento_;
  // Replaces the final line feed, so the length stays the same and the difference is in the last
  // piece alone.
  alterado.back() = 'X';
  // The caller's digest of the changed file: the signature does not hold.
  Resultado r = Verificar(sig, alterado, Sha(alterado, EVP_sha256()));
  EXPECT_EQ(r.r, -1);
  EXPECT_EQ(r.msg.rfind("E#C5321: Erro ", 0), 0u) << r.msg;
  // The digest of the original against the changed stream: the digests differ.
  r = Verificar(sig, alterado, Sha(documento_, EVP_sha256()));
  // The signature would fail here too, yet the reported code is the digest one: the caller's
  // digest is compared before the signature is checked.
  EXPECT_EQ(r.msg, "E#C5326: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_COMPUTED_HASH_PARAM)!\n");
  // A changed byte of the signature itself.
  std::string sig_alterada = sig;
  // The signature value is at the end of the DER message, so flipping one bit there keeps the
  // structure readable and spoils nothing but the signature.
  sig_alterada[sig_alterada.size() - 5] ^= 0x01;
  r = Verificar(sig_alterada, documento_, Sha(documento_, EVP_sha256()));
  EXPECT_EQ(r.r, -1);
  EXPECT_EQ(r.msg.rfind("E#C5321: Erro ", 0), 0u) << r.msg;
}

TEST_F(VerificacaoPKCS7Test, AssinanteErrado) {
  // The message without the signer's certificate.
  std::string sig = Assinar("doc.txt", "assinante", {"-nocerts"});
  Resultado r = Verificar(sig, documento_, Sha(documento_, EVP_sha256()));
  EXPECT_EQ(r.msg.rfind("E#C5319: Erro ", 0), 0u) << r.msg;

  // A signer of another CA, once the CA file is set.
  FabricaCertificados outra("AC Outra");
  Emitir("estranho", JanelaValidade::Valido, &outra);
  sig = Assinar("doc.txt", "estranho", {});
  // Until DefinirConfiancaPKCS7 names a CA file, the issuer plays no part in the result. The same
  // bytes are refused below once the file is set.
  EXPECT_EQ(Verificar(sig, documento_, Sha(documento_, EVP_sha256())).r, 0);  // trusted as it comes
  ASSERT_TRUE(EscreverArquivoTeste(Caminho("ac.pem"), fabrica_.AC().PemCertificado()));
  ASSERT_EQ(DefinirConfiancaPKCS7(Caminho("ac.pem")), 0);
  r = Verificar(sig, documento_, Sha(documento_, EVP_sha256()));
  EXPECT_EQ(r.r, -1);
  EXPECT_NE(r.msg.find("cadeia"), std::string::npos) << r.msg;
  // Counterpart to the refusal above: a signer of the CA in ac.pem still passes, so it was the
  // issuer that made the difference.
  sig = Assinar("doc.txt", "assinante", {});
  r = Verificar(sig, documento_, Sha(documento_, EVP_sha256()));
  EXPECT_EQ(r.r, 0) << r.msg;
}

TEST_F(VerificacaoPKCS7Test, ValidadeDoCertificado) {
  struct Caso {
    JanelaValidade janela;
    const char* msg;
  };
  for (const Caso& c : {Caso{JanelaValidade::Expirado, "O certificado saiu do período de validade!"},
                        Caso{JanelaValidade::AindaNaoValido, "O certificado não entrou no período de validade!"}}) {
    // openssl signs with a certificate outside its dates, so the signature itself holds and the
    // validity window is the sole reason for the failure. Both rounds reuse the name "fora"; each
    // signature is made before the files are replaced.
    Emitir("fora", c.janela);
    std::string sig = Assinar("doc.txt", "fora", {});
    Resultado r = Verificar(sig, documento_, Sha(documento_, EVP_sha256()));
    EXPECT_EQ(r.r, -1);
    EXPECT_EQ(r.msg, c.msg);
  }
}

TEST_F(VerificacaoPKCS7Test, MensagemComOResumoComoConteudo) {
  const std::string hash = Sha(documento_, EVP_sha256());
  // The signed content is the 32 raw bytes of the document's digest, not the document and not the
  // 64 hexadecimal characters.
  ASSERT_TRUE(EscreverArquivoTeste(Caminho("hash.bin"), Bytes(hash)));
  std::string sig = Assinar("hash.bin", "assinante", {"-nodetach"});
  int destacada = -1;
  char msg[500] = {};
  EXPECT_EQ(LerDadosPKCS7(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(sig.size()),
                          &destacada, msg, sizeof(msg)),
            32);
  EXPECT_EQ(destacada, 0);
  EXPECT_EQ(Verificar(sig, "", hash).r, 0);
  // With attached content the caller's digest is compared with the content itself, hence E#C5325
  // here and E#C5326 for a detached document.
  Resultado r = Verificar(sig, "", Sha("outro", EVP_sha256()));
  EXPECT_EQ(r.msg, "E#C5325: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_CONTENT_PARAM)!\n");
  // An attached message takes no further content.
  r = Verificar(sig, "mais", hash);
  EXPECT_EQ(r.msg.rfind("E#C5307: Erro ", 0), 0u) << r.msg;
}

TEST_F(VerificacaoPKCS7Test, MensagensQueNaoSaoAssinaturas) {
  // Creates a well-formed message of type data (1) instead of signed data (2), so the refusal
  // comes from the type and not from the parsing.
  OpenSSL({"cms", "-data_create", "-in", Caminho("doc.txt"), "-outform", "DER", "-out", Caminho("dados.p7")});
  std::string dados = LerArquivoTeste(Caminho("dados.p7"));
  char msg[500] = {};
  int destacada = -1;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  EXPECT_EQ(LerDadosPKCS7(u(dados), static_cast<int>(dados.size()), &destacada, msg, sizeof(msg)), -1);
  EXPECT_STREQ(msg, "E#C5304: Tipo 1 é diferente de 2!\n");
  Resultado r = Verificar(dados, "", "");
  EXPECT_EQ(r.msg, "E#C5310: Tipo 1 é diferente de 2!\n");

  const std::string lixo = "isto nao e DER";
  EXPECT_EQ(LerDadosPKCS7(u(lixo), static_cast<int>(lixo.size()), &destacada, msg, sizeof(msg)), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5302: Erro ", 0), 0u) << msg;
  // Getting E#C5307 and not E#C5300 also shows that the failed check on dados did not stay open.
  r = Verificar(lixo, documento_, "");
  EXPECT_EQ(r.msg.rfind("E#C5307: Erro ", 0), 0u) << r.msg;
}

TEST_F(VerificacaoPKCS7Test, UmaVerificacaoPorVezEFechaNaFalha) {
  char msg[500] = {};
  // 0x30 is the DER tag of a sequence: a plausible first byte, but far from a whole message.
  const unsigned char byte = 0x30;
  EXPECT_EQ(AtualizarVerificacaoAssinatura(1, &byte, 1, msg, sizeof(msg)), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5307: ", 0), 0u);
  ASSERT_EQ(IniciarVerificacaoAssinatura(msg, sizeof(msg)), 0);
  // The refused second start leaves the first check open, which is why the piece sent next is
  // accepted.
  EXPECT_EQ(IniciarVerificacaoAssinatura(msg, sizeof(msg)), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5300: Erro ", 0), 0u);
  // The message never completed.
  EXPECT_EQ(AtualizarVerificacaoAssinatura(0, &byte, 1, msg, sizeof(msg)), 1);
  EXPECT_EQ(FinalizarVerificacaoAssinatura("", msg, sizeof(msg)), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5308: Erro ", 0), 0u);
  // Closed: a new one may start.
  EXPECT_EQ(IniciarVerificacaoAssinatura(msg, sizeof(msg)), 0);
  // A small message buffer is cut and ends with its zero byte.
  char curta[8];
  // Filling with 'z' proves that the ending zero was written by the call: 7 characters and the
  // zero take up the 8 bytes.
  std::memset(curta, 'z', sizeof(curta));
  EXPECT_EQ(FinalizarVerificacaoAssinatura("", curta, sizeof(curta)), -1);
  EXPECT_STREQ(curta, "E#C5308");
}

}  // namespace
