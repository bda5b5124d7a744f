// Certificate and key loading, password sources, the prompt method, engine
// set-up and TextoErrosOpenSSL; keys and files also made by the openssl tool.
#include "transfer/certificados/carga_certificados.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ui.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "transfer/certificados/opcoes_openssl.h"
#include "transfer/certificados/tests/certificados_ajuda.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a started, empty error text, so that a check on the text sees only messages of
// that test.
class CargaTeste : public CertificadosTeste {
 protected:
  void SetUp() override {
    CertificadosTeste::SetUp();
    InicializarOpenSSL();
    // Without a started text the messages would be dropped and the checks on them would fail.
    NovoTextoErrosOpenSSL();
  }
  void TearDown() override {
    DescartarTextoErrosOpenSSL();
    // OpenSSL keeps its error queue per thread, so entries left here would turn up in a later
    // test.
    ERR_clear_error();
    CertificadosTeste::TearDown();
  }
  // Sees only what was written since the last NovoTextoErrosOpenSSL; tests start a new text
  // between cases so that an old message cannot satisfy a check.
  bool Texto(const std::string& trecho) { return TextoErrosOpenSSL().find(trecho) != std::string::npos; }

  CertificadoFabricado Emitir() {
    return Fabrica().Emitir(PedidoECNPJ(DadosECNPJ{}, JanelaValidade::Valido, kAgoraTeste));
  }
};

TEST(TextoErrosOpenSSL, SemTextoODescarta) {
  // Other tests of the process may have left a text open; the first half needs none.
  DescartarTextoErrosOpenSSL();
  EscreverTextoErrosOpenSSL("perdido %d\n", 1);
  EXPECT_EQ(TextoErrosOpenSSL(), "");
  NovoTextoErrosOpenSSL();
  EscreverTextoErrosOpenSSL("guardado %s\n", "aqui");
  ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
  // Moves the queued OpenSSL errors into the text and leaves the queue empty, which the
  // ERR_peek_error check confirms.
  AcrescentarFilaErrosOpenSSL();
  std::string texto = TextoErrosOpenSSL();
  EXPECT_EQ(texto.rfind("guardado aqui\n", 0), 0u);
  EXPECT_NE(texto.find("no start line"), std::string::npos) << texto;
  EXPECT_EQ(ERR_peek_error(), 0u);
  // Starting a text over an existing one empties it.
  NovoTextoErrosOpenSSL();
  EXPECT_EQ(TextoErrosOpenSSL(), "");
  DescartarTextoErrosOpenSSL();
}

// ---- Option parsing ----

enum { kSign = 1, kIn, kOutform, kPassin, kNum, kCipher, kMd };
// The identifiers start at 1 because Proxima returns 0 at the end of the options and -1 on an
// error.
constexpr OpcaoComando kTabela[] = {
    {"sign", kSign, ValorOpcao::Nenhum},
    {"in", kIn, ValorOpcao::ArquivoEntrada},
    {"outform", kOutform, ValorOpcao::Formato},
    {"passin", kPassin, ValorOpcao::Texto},
    {"num", kNum, ValorOpcao::Numero},
    {"cipher", kCipher, ValorOpcao::Cifra},
    {"md", kMd, ValorOpcao::Digest},
};

TEST(AnalisadorOpcoesOpenSSL, OpcoesValoresERestantes) {
  NovoTextoErrosOpenSSL();
  AnalisadorOpcoesOpenSSL a("smime", kTabela,
                            {"-sign", "-in", "doc.txt", "-outform", "der", "-passin", "pass:x", "-num", "42",
                             "-cipher", "aes-256-cbc", "-md", "sha256", "resto1", "-resto2"});
  EXPECT_EQ(a.Proxima(), kSign);
  EXPECT_EQ(a.Proxima(), kIn);
  EXPECT_EQ(a.Argumento(), "doc.txt");
  EXPECT_EQ(a.Proxima(), kOutform);
  EXPECT_EQ(a.Formato(), FormatoOpenSSL::DER);
  EXPECT_EQ(a.Proxima(), kPassin);
  EXPECT_EQ(a.Argumento(), "pass:x");
  EXPECT_EQ(a.Proxima(), kNum);
  EXPECT_EQ(a.Numero(), 42);
  EXPECT_EQ(a.Proxima(), kCipher);
  // Comparing pointers works because the built-in cipher object is a single static one per
  // algorithm.
  EXPECT_EQ(a.Cifra(), EVP_aes_256_cbc());
  EXPECT_EQ(a.Proxima(), kMd);
  EXPECT_NE(a.Digest(), nullptr);
  // "resto1" is not an option and ends the parsing, so "-resto2" after it is handed over untouched
  // instead of being reported as unknown.
  EXPECT_EQ(a.Proxima(), 0);
  EXPECT_EQ(a.Restantes(), (std::vector<std::string>{"resto1", "-resto2"}));
  EXPECT_EQ(TextoErrosOpenSSL(), "");

  // A "--" ends the options and is itself dropped; the "-in" behind it is then a plain argument
  // and needs no value.
  AnalisadorOpcoesOpenSSL fim("asn1parse", kTabela, {"-sign", "--", "-in"});
  EXPECT_EQ(fim.Proxima(), kSign);
  EXPECT_EQ(fim.Proxima(), 0);
  EXPECT_EQ(fim.Restantes(), (std::vector<std::string>{"-in"}));
  DescartarTextoErrosOpenSSL();
}

TEST(AnalisadorOpcoesOpenSSL, Erros) {
  struct Caso {
    std::vector<std::string> argumentos;
    const char* mensagem;
  };
  const Caso casos[] = {
      {{"-xyz"}, "smime: Option unknown option -xyz\n"},
      {{"-in"}, "smime: Option -in needs a value\n"},
      {{"-outform", "XML"}, "smime: Invalid format \"XML\" for -outform\n"},
      {{"-num", "12a"}, "smime: Invalid number \"12a\" for -num\n"},
      {{"-cipher", "nao-existe"}, "smime: Unknown cipher nao-existe\n"},
      {{"-md", "nao-existe"}, "smime: Unknown digest nao-existe\n"},
  };
  // Each faulty argument must fail on the first Proxima with its own message, followed by the help
  // line. "12a" shows that a number with trailing characters is refused and not cut to 12.
  for (const Caso& c : casos) {
    NovoTextoErrosOpenSSL();
    AnalisadorOpcoesOpenSSL a("smime", kTabela, c.argumentos);
    EXPECT_EQ(a.Proxima(), -1);
    EXPECT_EQ(TextoErrosOpenSSL(), std::string(c.mensagem) + "smime: Use -help for summary.\n");
  }
  DescartarTextoErrosOpenSSL();
}

TEST(ObterFormatoOpenSSL, NomesEmQualquerCaixa) {
  EXPECT_EQ(ObterFormatoOpenSSL("PEM"), FormatoOpenSSL::PEM);
  EXPECT_EQ(ObterFormatoOpenSSL("der"), FormatoOpenSSL::DER);
  EXPECT_EQ(ObterFormatoOpenSSL("Engine"), FormatoOpenSSL::ENGINE);
  EXPECT_EQ(ObterFormatoOpenSSL("p12"), FormatoOpenSSL::PKCS12);
  EXPECT_EQ(ObterFormatoOpenSSL("smime"), FormatoOpenSSL::SMIME);
  EXPECT_EQ(ObterFormatoOpenSSL("pvk"), FormatoOpenSSL::PVK);
  // An unknown or empty name gives no value instead of a default format.
  EXPECT_EQ(ObterFormatoOpenSSL("xml"), std::nullopt);
  EXPECT_EQ(ObterFormatoOpenSSL(""), std::nullopt);
  EXPECT_TRUE(FormatoTexto(FormatoOpenSSL::SMIME));
  EXPECT_FALSE(FormatoTexto(FormatoOpenSSL::DER));
}

TEST_F(CargaTeste, FontesDeSenha) {
  setenv("ZUV_SENHA_TESTE", "do ambiente", 1);
  // Only the first line counts, and both the carriage return and the line feed are removed from
  // it.
  EscreverArquivoTeste(Caminho("senha"), "primeira linha\r\nsegunda\n");
  // One line longer than the limit: the password is cut to kTamMaximoSenhaArquivo characters and
  // the call still succeeds.
  EscreverArquivoTeste(Caminho("longa"), std::string(2000, 'x'));
  struct Caso {
    std::string fonte;
    bool ok;
    std::optional<std::string> senha;
  };
  // An empty password after "pass:" is a valid one and differs from no password. A source without
  // a known prefix is refused, not taken as the password itself.
  const Caso casos[] = {
      {"pass:abc", true, "abc"},
      {"pass:", true, ""},
      {"env:ZUV_SENHA_TESTE", true, "do ambiente"},
      {"env:ZUV_SENHA_QUE_NAO_EXISTE", false, std::nullopt},
      {"file:" + Caminho("senha"), true, "primeira linha"},
      {"file:" + Caminho("longa"), true, std::string(kTamMaximoSenhaArquivo, 'x')},
      {"file:" + Caminho("nao-existe"), false, std::nullopt},
      {"senha", false, std::nullopt},
  };
  for (const Caso& c : casos) {
    // The old value shows that a failing source also clears the result, so a caller cannot go on
    // with a stale password.
    std::optional<std::string> senha = "antes";
    EXPECT_EQ(ObterSenhaOpenSSL(c.fonte.c_str(), senha), c.ok) << c.fonte;
    EXPECT_EQ(senha, c.senha) << c.fonte;
  }
  EXPECT_TRUE(Texto("Invalid password argument \"senha\"\n"));
  EXPECT_TRUE(Texto("Can't open " + Caminho("nao-existe") + " for reading, "));
  std::optional<std::string> nenhuma = "antes";
  // No source at all is a success without a password, unlike a source that cannot be read.
  EXPECT_TRUE(ObterSenhaOpenSSL(nullptr, nenhuma));
  EXPECT_EQ(nenhuma, std::nullopt);
  unsetenv("ZUV_SENHA_TESTE");
}

TEST_F(CargaTeste, ChavePEMComESemSenha) {
  CertificadoFabricado c = Emitir();
  ASSERT_TRUE(c.GravarChave(Caminho("cifrada.key"), "s3nha"));
  ASSERT_TRUE(c.GravarChave(Caminho("aberta.key")));
  ChavePtr chave = CarregarChavePrivadaOpenSSL(Caminho("cifrada.key").c_str(), FormatoOpenSSL::PEM, "s3nha",
                                               nullptr, "signing key file");
  ASSERT_TRUE(chave);
  EXPECT_EQ(EVP_PKEY_eq(chave.get(), c.chave.get()), 1);
  EXPECT_TRUE(CarregarChavePrivadaOpenSSL(Caminho("aberta.key").c_str(), FormatoOpenSSL::PEM, nullptr,
                                          nullptr, "signing key file"));
  EXPECT_EQ(TextoErrosOpenSSL(), "");

  // The cast gives both list elements the same type, which the loop needs to deduce one. An
  // encrypted key without a password fails just as with a wrong one.
  for (const char* senha : {"errada", static_cast<const char*>(nullptr)}) {
    NovoTextoErrosOpenSSL();
    EXPECT_FALSE(CarregarChavePrivadaOpenSSL(Caminho("cifrada.key").c_str(), FormatoOpenSSL::PEM, senha,
                                             nullptr, "signing key file"));
    EXPECT_TRUE(Texto("unable to load signing key file\n")) << TextoErrosOpenSSL();
  }
}

TEST_F(CargaTeste, ChavesFeitasPeloPrograma_openssl) {
  std::string pem = Caminho("rsa.key");
  RodarOpenSSL({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-aes-256-cbc", "-pass",
                "pass:segredo", "-out", pem});
  ChavePtr chave = CarregarChavePrivadaOpenSSL(pem.c_str(), FormatoOpenSSL::PEM, "segredo", nullptr, "key");
  ASSERT_TRUE(chave) << TextoErrosOpenSSL();
  EXPECT_EQ(EVP_PKEY_get_base_id(chave.get()), EVP_PKEY_RSA);

  std::string der = Caminho("rsa.der");
  // No cipher is named for the output, so the DER file is not encrypted and is loaded below
  // without a password.
  RodarOpenSSL({"pkey", "-in", pem, "-passin", "pass:segredo", "-outform", "DER", "-out", der});
  ChavePtr chave_der = CarregarChavePrivadaOpenSSL(der.c_str(), FormatoOpenSSL::DER, nullptr, nullptr, "key");
  ASSERT_TRUE(chave_der) << TextoErrosOpenSSL();
  EXPECT_EQ(EVP_PKEY_eq(chave.get(), chave_der.get()), 1);

  CertificadoFabricado c = Emitir();
  ASSERT_TRUE(c.GravarCertificado(Caminho("c.pem")));
  ASSERT_TRUE(c.GravarChave(Caminho("c.key")));
  std::string p12 = Caminho("c.p12");
  // The container holds both the key and the certificate; the two loaders below each take their
  // part from the same file with the same password.
  RodarOpenSSL({"pkcs12", "-export", "-in", Caminho("c.pem"), "-inkey", Caminho("c.key"), "-passout",
                "pass:p12senha", "-out", p12});
  ChavePtr chave_p12 =
      CarregarChavePrivadaOpenSSL(p12.c_str(), FormatoOpenSSL::PKCS12, "p12senha", nullptr, "key");
  ASSERT_TRUE(chave_p12) << TextoErrosOpenSSL();
  EXPECT_EQ(EVP_PKEY_eq(chave_p12.get(), c.chave.get()), 1);
  X509Ptr x = CarregarCertificadoOpenSSL(p12.c_str(), FormatoOpenSSL::PKCS12, "certificate", "p12senha");
  ASSERT_TRUE(x);
  // X509_cmp gives 0 for equal certificates, whereas EVP_PKEY_eq gives 1 for equal keys.
  EXPECT_EQ(X509_cmp(x.get(), c.certificado.get()), 0);
}

TEST_F(CargaTeste, CertificadosPEMEDER) {
  CertificadoFabricado c = Emitir();
  ASSERT_TRUE(c.GravarCertificado(Caminho("c.pem")));
  std::string der = Caminho("c.der");
  RodarOpenSSL({"x509", "-in", Caminho("c.pem"), "-outform", "DER", "-out", der});
  X509Ptr de_pem =
      CarregarCertificadoOpenSSL(Caminho("c.pem").c_str(), FormatoOpenSSL::PEM, "signer certificate");
  X509Ptr de_der = CarregarCertificadoOpenSSL(der.c_str(), FormatoOpenSSL::DER, "signer certificate");
  ASSERT_TRUE(de_pem);
  ASSERT_TRUE(de_der);
  EXPECT_EQ(X509_cmp(de_pem.get(), de_der.get()), 0);

  // Two PEM blocks one after the other in one file; the loader must go on after the first.
  EscreverArquivoTeste(Caminho("cadeia.pem"), c.PemCertificado() + Fabrica().AC().PemCertificado());
  EXPECT_EQ(CarregarCertificadosOpenSSL(Caminho("cadeia.pem").c_str(), "chain").size(), 2u);
  EXPECT_EQ(TextoErrosOpenSSL(), "");

  // The format is taken as given and not guessed: DER bytes read as PEM fail. The message here
  // does not use the description passed in, unlike the one for keys.
  EXPECT_FALSE(CarregarCertificadoOpenSSL(der.c_str(), FormatoOpenSSL::PEM, "signer certificate"));
  EXPECT_TRUE(Texto("unable to load certificate\n"));
  EXPECT_TRUE(CarregarCertificadosOpenSSL(der.c_str(), "chain").empty());
  EXPECT_TRUE(Texto("unable to load certificates\n"));
}

TEST_F(CargaTeste, ArquivosQueNaoAbrem) {
  CertificadoFabricado c = Emitir();
  ASSERT_TRUE(c.GravarCertificado(Caminho("c.pem")));
  // The target is a good certificate, so a failure can only come from the refusal to follow the
  // link.
  fs::create_symlink(Caminho("c.pem"), Caminho("link.pem"));
  fs::create_directories(Caminho("pasta"));
  for (const std::string& nome : {Caminho("link.pem"), Caminho("pasta"), Caminho("nao-existe.pem")}) {
    NovoTextoErrosOpenSSL();
    EXPECT_FALSE(CarregarCertificadoOpenSSL(nome.c_str(), FormatoOpenSSL::PEM, "signer certificate"));
    EXPECT_TRUE(Texto("Can't open " + nome + " for reading, ")) << TextoErrosOpenSSL();
    EXPECT_TRUE(Texto("unable to load certificate\n"));
  }
  NovoTextoErrosOpenSSL();
  // The folder "pasta/x" does not exist, and opening for writing does not create it.
  EXPECT_FALSE(AbrirArquivoOpenSSL(Caminho("pasta/x/y.p7b").c_str(), 'w', FormatoOpenSSL::DER));
  EXPECT_TRUE(Texto("Can't open " + Caminho("pasta/x/y.p7b") + " for writing, "));
  BioPtr saida = AbrirArquivoOpenSSL(Caminho("saida.der").c_str(), 'w', FormatoOpenSSL::DER);
  ASSERT_TRUE(saida);
  EXPECT_EQ(BIO_write(saida.get(), "abc", 3), 3);
  // Closing the BIO flushes its buffer; read before this, the file could still be empty.
  saida.reset();
  EXPECT_EQ(LerArquivoTeste(Caminho("saida.der")), "abc");
}

TEST_F(CargaTeste, MensagensDaChave) {
  EXPECT_FALSE(
      CarregarChavePrivadaOpenSSL(nullptr, FormatoOpenSSL::PEM, nullptr, nullptr, "signing key file"));
  // The specific cause comes with the general "unable to load" message, so a caller can look for
  // either.
  EXPECT_TRUE(Texto("no keyfile specified\n"));
  EXPECT_TRUE(Texto("unable to load signing key file\n"));
  NovoTextoErrosOpenSSL();
  EXPECT_FALSE(
      CarregarChavePrivadaOpenSSL("container", FormatoOpenSSL::ENGINE, nullptr, nullptr, "signing key file"));
  EXPECT_TRUE(Texto("no engine specified\n"));
}

TEST_F(CargaTeste, ConfiguracaoDeMotor) {
  // "auto" yields no engine and no message, so null alone does not mean a failure; the unknown
  // name below also returns null but leaves a text.
  EXPECT_EQ(ConfigurarMotorOpenSSL("auto", false), nullptr);
  EXPECT_EQ(TextoErrosOpenSSL(), "");
  EXPECT_EQ(ConfigurarMotorOpenSSL("motor-que-nao-existe", true), nullptr);
  EXPECT_TRUE(Texto("invalid engine \"motor-que-nao-existe\"\n")) << TextoErrosOpenSSL();

  NovoTextoErrosOpenSSL();
  // "dynamic" is OpenSSL's own loader engine, so it can be set without extra modules, and it has
  // no keys to offer.
  ENGINE* motor = ConfigurarMotorOpenSSL("dynamic", true);
  ASSERT_NE(motor, nullptr) << TextoErrosOpenSSL();
  EXPECT_EQ(TextoErrosOpenSSL(), "engine \"dynamic\" set.\n");
  // An engine without keys: the token-missing text the signing looks for.
  NovoTextoErrosOpenSSL();
  EXPECT_FALSE(
      CarregarChavePrivadaOpenSSL("container", FormatoOpenSSL::ENGINE, "1234", motor, "signing key file"));
  EXPECT_TRUE(Texto("cannot load signing key file from engine\n")) << TextoErrosOpenSSL();
  EXPECT_TRUE(Texto("unable to load signing key file\n"));
  LiberarMotorOpenSSL(motor);
  // Releasing null is accepted, so callers can pass on the result of a set-up that gave no engine.
  LiberarMotorOpenSSL(nullptr);
}

// ---- A3: a PKCS#11 token (SoftHSM2) through the pkcs11 engine ----

constexpr char kModuloSoftHSM[] = "/usr/lib/softhsm/libsofthsm2.so";
// The token is initialised, the key imported and the key opened with this same PIN.
constexpr char kPin[] = "1234";
// "zuv" and "ecnpj" must match the labels that SetUp gives to the token and the key, otherwise the
// engine does not find the key.
constexpr char kChaveToken[] = "pkcs11:token=zuv;object=ecnpj;type=private";

// Creates a software token in the test's own folder and imports a freshly issued key, so signing
// with the token can be compared with the certificate's key.
class TokenTeste : public CargaTeste {
 protected:
  void SetUp() override {
    CargaTeste::SetUp();
    fs::create_directories(Caminho("tokens"));
    conf_ = Caminho("softhsm2.conf");
    EscreverArquivoTeste(conf_,
                         "directories.tokendir = " + Caminho("tokens") + "\nobjectstore.backend = file\n");
    // For the PKCS#11 module loaded into this process. It has to be set before the module starts,
    // since it names the folder with the tokens.
    setenv("SOFTHSM2_CONF", conf_.c_str(), 1);
    SoftHSM({"--init-token", "--free", "--label", "zuv", "--so-pin", "000000", "--pin", kPin});
    certificado_ = Emitir();
    // Written without a password, because the import below passes only the token's PIN.
    ASSERT_TRUE(certificado_.GravarChave(Caminho("chave.p8")));
    SoftHSM(
        {"--import", Caminho("chave.p8"), "--token", "zuv", "--label", "ecnpj", "--id", "01", "--pin", kPin});
  }
  void TearDown() override {
    unsetenv("SOFTHSM2_CONF");
    CargaTeste::TearDown();
  }
  void SoftHSM(std::vector<std::string> argumentos) {
    PedidoProcesso pedido;
    pedido.programa = "/usr/bin/softhsm2-util";
    pedido.argumentos = std::move(argumentos);
    // The tool must read the same configuration as the module in this process, or the two would
    // work on different tokens.
    pedido.outras_variaveis = {{"SOFTHSM2_CONF", conf_}};
    ResultadoProcesso r = ExecutarProcesso(pedido);
    ASSERT_EQ(r.status, 0) << r.saida << r.erros;
  }
  // The engine becomes the default of the process: Liberar takes it out
  // again, so that the factory signs with the built-in methods.
  ENGINE* Motor() {
    ENGINE* motor = ConfigurarMotorOpenSSL("pkcs11", true);
    // Not a fatal assertion, since those need a void function; the caller checks the returned
    // pointer.
    EXPECT_NE(motor, nullptr) << TextoErrosOpenSSL();
    if (motor != nullptr) {
      // The engine needs the path of the PKCS#11 library before a key is requested from it.
      EXPECT_TRUE(ComandoMotorOpenSSL(motor, "MODULE_PATH", kModuloSoftHSM));
    }
    return motor;
  }

  static void Liberar(ENGINE* motor) {
    // Taken out of the defaults first, while the reference is still held; only then is the
    // reference given up.
    RetirarMotorPadraoOpenSSL(motor);
    LiberarMotorOpenSSL(motor);
  }

  std::string conf_;
  CertificadoFabricado certificado_;
};

// Signs a few bytes with the key and checks them with the certificate's key.
bool AssinaComoACertificada(EVP_PKEY* chave, EVP_PKEY* publica) {
  const unsigned char dados[] = "documento";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t tamanho = 0;
  // The call with a null buffer only asks for the largest signature size. The second call writes
  // the signature and sets tamanho to its real length, which the verification uses instead of the
  // vector's size.
  if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, chave) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &tamanho, dados, sizeof dados) != 1) {
    return false;
  }
  std::vector<unsigned char> assinatura(tamanho);
  if (EVP_DigestSign(ctx.get(), assinatura.data(), &tamanho, dados, sizeof dados) != 1) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> v(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Verification gives 1 only for a match, 0 or a negative value otherwise, so the comparison with
  // 1 also catches errors. It uses the issued key held in memory, so a token key of another pair
  // fails here.
  return EVP_DigestVerifyInit(v.get(), nullptr, EVP_sha256(), nullptr, publica) == 1 &&
         EVP_DigestVerify(v.get(), assinatura.data(), tamanho, dados, sizeof dados) == 1;
}

// One test: the module keeps its login (and its token folder) for the whole
// process, so the failures come before the good PIN.
TEST_F(TokenTeste, ChaveDoTokenSoComOPinCerto) {
  int guardado = dup(STDIN_FILENO);  // no console: the prompt must not wait
  int nulo = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Descriptor 0 now reads from /dev/null, so a PIN prompt meets end of input at once; the extra
  // descriptor is no longer needed.
  dup2(nulo, STDIN_FILENO);
  close(nulo);
  struct Caso {
    const char* chave;
    const char* pin;
  };
  // A wrong PIN, no PIN, and the right PIN for a token that does not exist: all three must end in
  // the same engine message.
  for (const Caso& c : {Caso{kChaveToken, "9999"}, Caso{kChaveToken, nullptr},
                        Caso{"pkcs11:token=outro;object=ecnpj;type=private", kPin}}) {
    // Each case sets the engine up again and releases it, so no engine is carried over to the next
    // attempt.
    ENGINE* motor = Motor();
    ASSERT_NE(motor, nullptr);
    NovoTextoErrosOpenSSL();
    EXPECT_FALSE(
        CarregarChavePrivadaOpenSSL(c.chave, FormatoOpenSSL::ENGINE, c.pin, motor, "signing key file"));
    EXPECT_TRUE(Texto("cannot load signing key file from engine\n")) << c.chave << TextoErrosOpenSSL();
    EXPECT_TRUE(Texto("unable to load signing key file\n"));
    Liberar(motor);
  }
  // Standard input goes back to what it was before the part that needs no prompt.
  dup2(guardado, STDIN_FILENO);
  close(guardado);

  NovoTextoErrosOpenSSL();
  ENGINE* motor = Motor();
  ASSERT_NE(motor, nullptr);
  EXPECT_NE(TextoErrosOpenSSL().find("engine \"pkcs11\" set.\n"), std::string::npos);
  ChavePtr chave =
      CarregarChavePrivadaOpenSSL(kChaveToken, FormatoOpenSSL::ENGINE, kPin, motor, "signing key file");
  ASSERT_TRUE(chave) << TextoErrosOpenSSL();
  EXPECT_TRUE(AssinaComoACertificada(chave.get(), certificado_.chave.get()));
  // The key is held through the engine, so it is released before the engine is finished and freed.
  chave.reset();

  // The steps a caller adds around the set-up.
  EXPECT_TRUE(IniciarMotorOpenSSL(motor));
  // An unknown command is reported as false, and the engine remains usable for the steps that
  // follow.
  EXPECT_FALSE(ComandoMotorOpenSSL(motor, "COMANDO_QUE_NAO_EXISTE", "1"));
  EXPECT_TRUE(DefinirMotorPadraoOpenSSL(motor, true));
  // Gives back what IniciarMotorOpenSSL took; Liberar then removes the default and drops the
  // reference from the set-up.
  FinalizarMotorOpenSSL(motor);
  Liberar(motor);
}

// Runs the prompt method for one pass phrase with standard input on /dev/null.
bool PedirSenha(const DadosSenha* dados, std::string& resposta) {
  int guardado = dup(STDIN_FILENO);
  int nulo = open("/dev/null", O_RDONLY | O_CLOEXEC);
  dup2(nulo, STDIN_FILENO);
  close(nulo);
  // Zeroed so that a prompt that fails leaves an empty answer instead of stray bytes.
  char buffer[100] = {};
  UI* ui = UI_new_method(MetodoInterfaceOpenSSL());
  UI_add_user_data(ui, const_cast<DadosSenha*>(dados));
  // The maximum is 99, one less than the buffer, which leaves room for the terminating zero.
  UI_add_input_string(ui, "pass phrase", 0, buffer, 0, sizeof buffer - 1);
  bool ok = UI_process(ui) == 0;
  UI_free(ui);
  // Restored whether the prompt succeeded or not, so that later tests get their standard input
  // back.
  dup2(guardado, STDIN_FILENO);
  close(guardado);
  resposta = buffer;
  return ok;
}

TEST(MetodoInterfaceOpenSSL, SenhaDosDadosSemPerguntar) {
  ASSERT_NE(MetodoInterfaceOpenSSL(), nullptr);
  DadosSenha dados{"1234", "token"};
  std::string resposta;
  EXPECT_TRUE(PedirSenha(&dados, resposta));
  EXPECT_EQ(resposta, "1234");
  // Without a password and without a console the prompt fails at once.
  DadosSenha sem{nullptr, "token"};
  EXPECT_FALSE(PedirSenha(&sem, resposta));
  // This test has no fixture to clean up after it, so the errors of the failed prompt are removed
  // here.
  ERR_clear_error();
}

TEST(CallbackSenha, CopiaOuFalha) {
  char buffer[4];
  DadosSenha dados{"abcdef", "chave"};
  // Four bytes hold three characters and the terminating zero: "abcdef" is cut to "abc", and the
  // result is the length copied, 3.
  EXPECT_EQ(CallbackSenha(buffer, sizeof buffer, 0, &dados), 3);
  EXPECT_STREQ(buffer, "abc");
  DadosSenha sem;
  // Data without a password and no data at all both give -1, which OpenSSL takes as a failure and
  // not as an empty pass phrase.
  EXPECT_EQ(CallbackSenha(buffer, sizeof buffer, 0, &sem), -1);
  EXPECT_EQ(CallbackSenha(buffer, sizeof buffer, 0, nullptr), -1);
}

}  // namespace
