/*
 * Tests the packer from three sides: its output is compared byte for byte with a reference script,
 * unpacked again with the library's own reading pieces, and provoked into failures that must leave
 * no output behind. The fixture fixes the clock, since the code in the text header depends on it,
 * and works in a temporary folder. Signed documents are signed by the openssl tool with a
 * certificate made for each test. The last tests cover the recogniser of text headers and the
 * marker search on plain strings, without any files.
 */
#include "support/documentos/empacotar_transferencia.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "constantes_servidor.h"
#include "platform/relogio.h"
#include "support/arquivo_cripto.h"
#include "support/cifra_des_cfb.h"
#include "support/documentos/cabecalho_generico.h"
#include "support/md5.h"
#include "testing/executar_processo.h"
#include "testing/pasta_temporaria.h"

namespace {

constexpr std::int64_t kSegundoFixo = 1765000000;

// Two hex digits per byte; par has a third place for the closing zero that snprintf writes. The
// digits let binary tables travel as arguments to the reference script.
std::string Hexa(const unsigned char* p, std::size_t n) {
  std::string s;
  char par[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(par, sizeof par, "%02x", p[i]);
    s += par;
  }
  return s;
}

template <typename C>
std::string Hexa(const C& c) {
  return Hexa(c.data(), c.size());
}

// The same seed gives the same bytes on each call, so a test can build its expected content anew.
std::string Bytes(std::size_t n, unsigned semente) {
  std::mt19937 gerador(semente);
  std::string s(n, '\0');
  // Text-like bytes that compress, with a zero byte now and then.
  for (auto& c : s) c = static_cast<char>(gerador() % 7 == 0 ? gerador() % 256 : 'a' + gerador() % 6);
  return s;
}

// A document with a generic header: plain text, CR LF, 804 scrambled bytes.
std::string DocumentoGenerico(std::size_t tamanho_corpo) {
  // 2 + 87 characters, the line end and 804 more make 895. The line end sits at offsets 89 and 90,
  // and the scrambled part starts at 91.
  std::string cabecalho = "02" + std::string(87, 'X') + "\r\n" + std::string(804, 'h');
  // Each letter follows from its position (offset 91 gives 91 % 26 = 13, an 'N'), so a test can
  // rebuild the unscrambled header with the same formula.
  for (std::size_t i = 91; i < kTamCabecalhoTEF; ++i) cabecalho[i] = static_cast<char>('A' + i % 26);
  Encripto(&cabecalho[91], &cabecalho[91], 804);
  return cabecalho + Bytes(tamanho_corpo, 7);
}

class EmpacotarTransferencia : public ::testing::Test {
 protected:
  // The code in the text header is drawn from the current second; with a fixed one it can be
  // predicted.
  void SetUp() override {
    DefinirRelogio([] { return Instante{kSegundoFixo, 0}; });
  }
  void TearDown() override { DefinirRelogio({}); }

  std::string Caminho(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }

  // Sorted because a directory is listed in no particular order.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(pasta_.Caminho())) {
      nomes.push_back(e.path().filename().string());
    }
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }

  // Packs conteudo under fixed names, so a second call in the same test meets the output of the
  // first.
  int Empacotar(int modo, const std::string& cabecalho, const std::string& conteudo, std::string& msg) {
    EXPECT_TRUE(EscreverArquivoTeste(Caminho("entrada"), conteudo));
    char texto[400];
    // Filled with a visible character, so a message that is not written or not closed with a zero
    // byte shows up in the comparison.
    std::memset(texto, 'Z', sizeof texto);
    int r = Encriptar(modo, cabecalho.data(), static_cast<int>(cabecalho.size()), Caminho("entrada").c_str(),
                      Caminho("saida.ENV").c_str(), texto, sizeof texto);
    msg = texto;
    return r;
  }

  PastaTemporaria pasta_{"empacotar"};
};

// The transfer file read back with the library's own pieces: the header
// block, then every data block deciphered as one stream and inflated.
struct Desempacotado {
  std::vector<unsigned char> bloco;
  std::vector<std::size_t> pedacos;  // input bytes per data block
  std::string dados;
};

// Walks the file as a receiver has to: check the text header, recover the header block, make the
// key from it, then decipher and inflate block after block. The positions rest on each length
// read, so one wrong length upsets all that follows.
Desempacotado Desempacotar(const std::string& arquivo) {
  Desempacotado d;
  const auto* p = reinterpret_cast<const unsigned char*>(arquivo.data());
  EXPECT_EQ(EhArquivoDocumento(p, arquivo.size()), static_cast<int>(kTamCabecalhoDocumento));
  EXPECT_EQ(LerBlocoCabecalhoDocumento(p, arquivo.size(), kTamCabecalhoDocumento, 70000, d.bloco), Z_OK);
  std::size_t pos = kTamCabecalhoDocumento;
  // Steps over the two length bytes and the scrambled block to the first data block.
  pos += 2 + (static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1]);
  const std::string_view chave(reinterpret_cast<const char*>(d.bloco.data()), d.bloco.size());
  // Created once outside the loop, because the data blocks form a single cipher stream; a new
  // object per block would decipher only the first one correctly.
  CifraDesCfb64 cifra(ChaveDesDeTexto(chave), zuv::constantes::VETOR_INICIAL_DOCUMENTO);
  while (pos + 2 <= arquivo.size()) {
    const std::size_t n = static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1];
    EXPECT_LE(pos + 2 + n, arquivo.size());
    std::vector<unsigned char> bloco(p + pos + 2, p + pos + 2 + n);
    cifra.Decifrar(bloco.data(), bloco.data(), n);
    // Room for exactly one full piece, so a block that held more than 50000 input bytes would fail
    // to inflate.
    std::vector<unsigned char> plano(kTamPedacoEntrada);
    uLongf tam = plano.size();
    EXPECT_EQ(uncompress(plano.data(), &tam, bloco.data(), n), Z_OK);
    d.pedacos.push_back(tam);
    d.dados.append(reinterpret_cast<const char*>(plano.data()), tam);
    pos += 2 + n;
  }
  // Shows that no stray bytes follow the last block.
  EXPECT_EQ(pos, arquivo.size());
  return d;
}

// ---- Byte for byte against the reference packer ----

struct CasoReferencia {
  const char* nome;
  int modo;
  std::size_t tamanho_cabecalho;
  std::string conteudo;
};

// googletest prints the parameter of a failing case; the name replaces a dump of its content.
void PrintTo(const CasoReferencia& caso, std::ostream* os) { *os << caso.nome; }

class TransferenciaReferencia : public EmpacotarTransferencia,
                                public ::testing::WithParamInterface<CasoReferencia> {};

// Runs the packer and the reference script on the same input and compares the files whole. The
// tables and constants go to the script as arguments, so both sides work with the same values.
TEST_P(TransferenciaReferencia, IgualAoEmpacotadorDeReferencia) {
  const CasoReferencia& caso = GetParam();
  const std::string cabecalho = Bytes(caso.tamanho_cabecalho, 3);
  std::string msg;
  ASSERT_EQ(Empacotar(caso.modo, cabecalho, caso.conteudo, msg), 0) << msg;
  EXPECT_EQ(msg, "");
  const std::string produzido = LerArquivoTeste(Caminho("saida.ENV"));
  ASSERT_GE(produzido.size(), kTamCabecalhoDocumento);
  // "DOCUMENTO;" takes 10 characters and the check value 8, so the code starts at 18.
  const std::string codigo = produzido.substr(18, 5);
  char esperado[8];
  std::snprintf(esperado, sizeof esperado, "%05d", SortearCodigoDocumento(kSegundoFixo));
  EXPECT_EQ(codigo, esperado);

  // The header text goes through a file, because it may contain zero bytes, which an argument
  // cannot carry.
  ASSERT_TRUE(EscreverArquivoTeste(Caminho("cabecalho"), cabecalho));
  PedidoProcesso pedido;
  pedido.programa = "/usr/bin/perl";
  pedido.argumentos = {std::string(ZUV_PASTA_FONTES) + "/support/tests/transferencia_referencia.pl",
                       std::to_string(caso.modo),
                       Caminho("cabecalho"),
                       Caminho("entrada"),
                       codigo,
                       Hexa(zuv::constantes::PESOS_DOCUMENTO),
                       Hexa(zuv::constantes::VETOR_INICIAL_DOCUMENTO),
                       std::to_string(zuv::constantes::SEMENTE_CRIPTO),
                       std::to_string(zuv::constantes::SOMA_CRIPTO),
                       std::to_string(zuv::constantes::MULTIPLICADOR_CRIPTO)};
  const ResultadoProcesso r = ExecutarProcesso(pedido);
  ASSERT_EQ(r.erro_partida, 0);
  ASSERT_EQ(r.status, 0) << r.erros;
  // The sizes are compared first and the bytes through EXPECT_TRUE, so a failure reports two
  // numbers and a line of text and not the binary content.
  EXPECT_EQ(produzido.size(), r.saida.size());
  EXPECT_TRUE(produzido == r.saida) << "the packed file differs from the reference";
}

// The last case joins three edges: mode 7 is treated as plain, the header block is just CR LF, and
// 50000 bytes fill one piece exactly, so the packer must not add an empty block.
INSTANTIATE_TEST_SUITE_P(Casos, TransferenciaReferencia,
                         ::testing::Values(CasoReferencia{"Vazio", kModoPlano, 675, ""},
                                           CasoReferencia{"TresBlocos", kModoPlano, 675, Bytes(120000, 1)},
                                           CasoReferencia{"GenericoTEF", kModoTEFGenerico, 675,
                                                          DocumentoGenerico(60000)},
                                           CasoReferencia{"SemTextoDoChamador", 7, 0, Bytes(50000, 2)}),
                         [](const auto& info) { return std::string(info.param.nome); });

// ---- Layout ----

TEST_F(EmpacotarTransferencia, EntradaVaziaDaSoCabecalhos) {
  std::string msg;
  // An empty input is no failure: the file ends behind the header block and has no data block at
  // all.
  ASSERT_EQ(Empacotar(kModoPlano, std::string(675, 'E'), "", msg), 0) << msg;
  const Desempacotado d = Desempacotar(LerArquivoTeste(Caminho("saida.ENV")));
  EXPECT_EQ(std::string(d.bloco.begin(), d.bloco.end()), std::string(675, 'E') + "\r\n");
  EXPECT_TRUE(d.pedacos.empty());
}

TEST_F(EmpacotarTransferencia, CentoEVinteMilBytesEmTresBlocos) {
  const std::string conteudo = Bytes(120000, 5);
  std::string msg;
  ASSERT_EQ(Empacotar(kModoPlano, "cabecalho", conteudo, msg), 0) << msg;
  const Desempacotado d = Desempacotar(LerArquivoTeste(Caminho("saida.ENV")));
  // Two full pieces and the rest; the last one is short, which is how the packer notices the end.
  EXPECT_EQ(d.pedacos, (std::vector<std::size_t>{50000, 50000, 20000}));
  EXPECT_TRUE(d.dados == conteudo);
}

TEST_F(EmpacotarTransferencia, ModoGenericoLevaOCabecalhoDesembaralhado) {
  // The header's CRC field holds ordinary letters here; packing in mode 1 unscrambles the header
  // but does not ask for a matching CRC.
  const std::string documento = DocumentoGenerico(1000);
  std::string msg;
  ASSERT_EQ(Empacotar(kModoTEFGenerico, std::string(675, 'V'), documento, msg), 0) << msg;
  const Desempacotado d = Desempacotar(LerArquivoTeste(Caminho("saida.ENV")));
  ASSERT_EQ(d.bloco.size(), 675u + 895u + 2u);
  // The first 89 characters are taken as they stand, and two blanks take the place of the line
  // end.
  std::string esperado = std::string(675, 'V') + documento.substr(0, 89) + "  ";
  for (std::size_t i = 91; i < kTamCabecalhoTEF; ++i) esperado += static_cast<char>('A' + i % 26);
  EXPECT_EQ(std::string(d.bloco.begin(), d.bloco.end()), esperado + "\r\n");
  // The whole document travels in the data, its header a second time.
  EXPECT_TRUE(d.dados == documento);
}

TEST_F(EmpacotarTransferencia, MesmoSegundoMesmoCodigo) {
  std::string msg;
  ASSERT_EQ(Empacotar(kModoPlano, "a", "um", msg), 0);
  const std::string primeiro = LerArquivoTeste(Caminho("saida.ENV")).substr(0, kTamCabecalhoDocumento);
  // Header text and content both differ from the first call, so only the clock can account for
  // equal text headers.
  ASSERT_EQ(Empacotar(kModoPlano, "b", "outro", msg), 0);
  EXPECT_EQ(LerArquivoTeste(Caminho("saida.ENV")).substr(0, kTamCabecalhoDocumento), primeiro);
  EXPECT_EQ(primeiro, MontarCabecalhoDocumento(SortearCodigoDocumento(kSegundoFixo)));
}

// ---- Failures ----

TEST_F(EmpacotarTransferencia, GenericoCurtoFalhaSemDeixarArquivo) {
  std::string msg;
  // 500 bytes are fewer than the 895 of the header. The failure comes after the temporary output
  // was created, so the missing file shows that it was not put in place.
  EXPECT_EQ(Empacotar(kModoTEFGenerico, "env", std::string(500, 'x'), msg), -1);
  EXPECT_EQ(msg, "E#C5416: Cabeçalho incompleto no arquivo " + Caminho("entrada"));
  EXPECT_FALSE(ExisteCaminho(Caminho("saida.ENV")));
}

TEST_F(EmpacotarTransferencia, FalhaGuardaOArquivoAnterior) {
  ASSERT_TRUE(EscreverArquivoTeste(Caminho("saida.ENV"), "anterior"));
  std::string msg;
  // The five bytes of "curto" are too few for the generic header, so this run fails with the
  // output already begun.
  EXPECT_EQ(Empacotar(kModoTEFGenerico, "env", "curto", msg), -1);
  EXPECT_EQ(LerArquivoTeste(Caminho("saida.ENV")), "anterior");
  // No temporary file is left beside it.
  EXPECT_EQ(Nomes(), (std::vector<std::string>{"entrada", "saida.ENV"}));
  // A success does replace the earlier file under the same name.
  EXPECT_EQ(Empacotar(kModoPlano, "env", "certo", msg), 0);
  EXPECT_TRUE(Desempacotar(LerArquivoTeste(Caminho("saida.ENV"))).dados == "certo");
}

TEST_F(EmpacotarTransferencia, NomesEArquivosRuins) {
  char msg[300];
  // Input errors come before the output is created, so the relative name "s" leaves nothing in the
  // working directory.
  EXPECT_EQ(Encriptar(0, "x", 1, "", "s", msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "E#C5400: Faltou informar o nome do arquivo");
  EXPECT_EQ(Encriptar(0, "x", 1, nullptr, "s", msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "E#C5400: Faltou informar o nome do arquivo");
  const std::string ausente = Caminho("ausente");
  // The message ends in the system's own text, which varies, so only the part up to the line feed
  // is compared.
  EXPECT_EQ(Encriptar(0, "x", 1, ausente.c_str(), "s", msg, sizeof msg), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5401: Erro na abertura do arquivo " + ausente + "\n", 0), 0u) << msg;
  ASSERT_TRUE(EscreverArquivoTeste(Caminho("entrada"), "abc"));
  // The input must exist here: it is opened before the output name is tested, and a missing one
  // would give E#C5401.
  EXPECT_EQ(Encriptar(0, "x", 1, Caminho("entrada").c_str(), "", msg, sizeof msg), -1);
  EXPECT_STREQ(msg, "E#C5402: Faltou informar o nome do arquivo encriptado");
  const std::string sem_pasta = Caminho("nao/existe.ENV");
  EXPECT_EQ(Encriptar(0, "x", 1, Caminho("entrada").c_str(), sem_pasta.c_str(), msg, sizeof msg), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5410: Erro ao tentar criar o arquivo " + sem_pasta + ".\n", 0), 0u)
      << msg;
  // A folder is not an input.
  EXPECT_EQ(Encriptar(0, "x", 1, pasta_.Caminho().c_str(), Caminho("s").c_str(), msg, sizeof msg), -1);
  EXPECT_EQ(std::string(msg).rfind("E#C5401: ", 0), 0u) << msg;
  // A caller's header beyond what the 2-byte length can carry.
  std::string enorme(200000, '\0');
  // Random bytes do not compress, so the 200000 bytes cannot fit the 65535 that the packer gives
  // compress.
  for (auto& c : enorme) c = static_cast<char>(std::rand());
  EXPECT_EQ(Encriptar(0, enorme.data(), static_cast<int>(enorme.size()), Caminho("entrada").c_str(),
                      Caminho("s").c_str(), msg, sizeof msg),
            -1);
  // "buffer error" is zlib's text for Z_BUF_ERROR: the limit is met in the compression, before any
  // length is written.
  EXPECT_STREQ(msg, "E#C5417: Erro 'buffer error' na compressão de dados");
  EXPECT_FALSE(ExisteCaminho(Caminho("s")));
}

TEST_F(EmpacotarTransferencia, AssinadoProcuraAMarcaNoFim) {
  const std::string marca = kMarcaPKCS7;
  struct Caso {
    const char* nome;
    std::string conteudo;
    const char* codigo;
  };
  // E#C5407 means the marker was found but no PKCS#7 message behind it. In the second case the
  // file has 10 + 49999 = 50009 bytes, the window starts at 10 and just misses the marker; in the
  // last it has 50000, the window starts at 1 and begins with the marker. The S before the marker
  // in the third case must not make the search skip the real start.
  const Caso casos[] = {
      {"sem marca", Bytes(70000, 4), "E#C5406"},
      {"marca antes da janela", marca + std::string(kJanelaMarcaPKCS7, 'x'), "E#C5406"},
      {"marca depois de S", "conteudoS" + marca + "assinatura", "E#C5407"},
      {"marca no início da janela", "x" + marca + std::string(kJanelaMarcaPKCS7 - marca.size(), 'y'),
       "E#C5407"},
  };
  for (const Caso& caso : casos) {
    std::string msg;
    EXPECT_EQ(Empacotar(kModoAssinado, "env", caso.conteudo, msg), -1) << caso.nome;
    EXPECT_EQ(msg.substr(0, 7), caso.codigo) << caso.nome << ": " << msg;
    EXPECT_FALSE(ExisteCaminho(Caminho("saida.ENV"))) << caso.nome;
  }
  std::string msg;
  // The whole message is compared once, with a file far smaller than the window.
  Empacotar(kModoAssinado, "env", "abc", msg);
  EXPECT_EQ(msg, "E#C5406: Não achou dados PKCS#7 no arquivo " + Caminho("entrada") + "!");
}

TEST(ConferirVersaoZlib, SoOPrimeiroCaractereRecusa) {
  std::string msg;
  EXPECT_EQ(ConferirVersaoZlib(ZLIB_VERSION, msg), 0);
  EXPECT_EQ(msg, "");
  EXPECT_EQ(ConferirVersaoZlib(zlibVersion(), msg), 0);
  EXPECT_EQ(ConferirVersaoZlib("1.2.3", msg), 0);  // the release first required: a notice only
  EXPECT_EQ(msg, "E#C5412: Atenção: Versão zlib diferente. (" + std::to_string(ZLIB_VERNUM) + " x 1.2.3)");
  // The two numbers are character codes: '2' is 50 and '1' is 49, and a null version shows as 0.
  EXPECT_EQ(ConferirVersaoZlib("2.0.0", msg), -1);
  EXPECT_EQ(msg, "E#C5411: Versão zlib incompatível. (50 x 49)");
  EXPECT_EQ(ConferirVersaoZlib(nullptr, msg), -1);
  EXPECT_EQ(msg, "E#C5411: Versão zlib incompatível. (0 x 49)");
}

// ---- Signed documents, signed by the openssl tool ----

// A self-signed RSA certificate valid from inicio to fim, and its key, as PEM
// files in the folder.
void CriarCertificado(const std::string& pasta, std::int64_t inicio, std::int64_t fim) {
  // The assertions below return from this function only, so its caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  EVP_PKEY* chave = EVP_RSA_gen(2048);
  ASSERT_NE(chave, nullptr);
  X509* x = X509_new();
  // The field counts from zero, so 2 stands for version 3 of X.509.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(inicio));
  ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(fim));
  // The name belongs to the certificate: entries added to it change x directly, and it is not
  // freed here.
  X509_NAME* nome = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ASSINANTE"),
                             -1, -1, 0);
  // The issuer equals the subject, and the certificate is signed with its own key; that makes it
  // self-signed.
  X509_set_issuer_name(x, nome);
  X509_set_pubkey(x, chave);
  ASSERT_GT(X509_sign(x, chave, EVP_sha256()), 0);
  FILE* f = std::fopen((pasta + "/cert.pem").c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen((pasta + "/chave.pem").c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Without a cipher the key is written unencrypted, so the openssl tool can read it without
  // asking for a passphrase.
  PEM_write_PrivateKey(f, chave, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(chave);
}

class Assinado : public EmpacotarTransferencia {
 protected:
  void SetUp() override {
    EmpacotarTransferencia::SetUp();
    // Replaces the fixed second of the base class with the present one, held still for the test.
    // The certificate is valid for a day (86400 seconds) on either side of it.
    const std::int64_t agora = std::time(nullptr);
    DefinirRelogio([agora] { return Instante{agora, 0}; });
    ASSERT_NO_FATAL_FAILURE(CriarCertificado(pasta_.Caminho(), agora - 86400, agora + 86400));
  }

  // The DER signature of conteudo made by the openssl tool.
  std::string Assinar(const std::string& conteudo, const char* digesto, bool destacada, bool atributos = true) {
    EXPECT_TRUE(EscreverArquivoTeste(Caminho("conteudo"), conteudo));
    PedidoProcesso pedido;
    pedido.programa = "/usr/bin/openssl";
    // "-binary" keeps the tool from converting line ends, which would make it sign bytes other
    // than the document's.
    pedido.argumentos = {"cms",
                         "-sign",
                         "-binary",
                         "-md",
                         digesto,
                         "-in",
                         Caminho("conteudo"),
                         "-signer",
                         Caminho("cert.pem"),
                         "-inkey",
                         Caminho("chave.pem"),
                         "-outform",
                         "DER",
                         "-out",
                         Caminho("assinatura.der")};
    // The tool leaves the content out by default; "-nodetach" puts it into the message.
    if (!destacada) pedido.argumentos.push_back("-nodetach");
    // Without signed attributes the signature value covers the content's digest directly, which
    // takes the check along another path.
    if (!atributos) pedido.argumentos.push_back("-noattr");
    const ResultadoProcesso r = ExecutarProcesso(pedido);
    EXPECT_EQ(r.erro_partida, 0);
    EXPECT_EQ(r.status, 0) << r.erros;
    return LerArquivoTeste(Caminho("assinatura.der"));
  }
};

TEST_F(Assinado, AssinaturaDestacadaConfere) {
  // The two digests have 20 and 16 bytes, so both choices in LerAssinatura are used.
  for (const char* digesto : {"sha1", "md5"}) {
    const std::string documento = Bytes(120000, 9);
    // The document is longer than two pieces, so the signed part ends inside the third, with the
    // marker and the signature in that same piece.
    const std::string arquivo = documento + kMarcaPKCS7 + Assinar(documento, digesto, true);
    std::string msg;
    ASSERT_EQ(Empacotar(kModoAssinado, "env", arquivo, msg), 0) << digesto << ": " << msg;
    // The marker and the signature travel too.
    EXPECT_TRUE(Desempacotar(LerArquivoTeste(Caminho("saida.ENV"))).dados == arquivo) << digesto;
  }
}

TEST_F(Assinado, ConteudoMudadoOuCertificadoForaDoPrazo) {
  const std::string documento = Bytes(70000, 10);
  const std::string assinatura = Assinar(documento, "sha1", true);
  std::string mudado = documento;
  // Changes the last signed byte, right before the marker, so a digest that stopped one byte early
  // would not notice it.
  mudado.back() = static_cast<char>(mudado.back() ^ 1);
  std::string msg;
  EXPECT_EQ(Empacotar(kModoAssinado, "env", mudado + kMarcaPKCS7 + assinatura, msg), -1);
  // The first code is the packer's, the second comes from the signature check.
  EXPECT_EQ(msg.rfind("E#C5426: E#C5326: HASH do arquivo não confere", 0), 0u) << msg;
  EXPECT_FALSE(ExisteCaminho(Caminho("saida.ENV")));

  // The clock says when: two days on, the certificate has expired; two days
  // back, it is not valid yet.
  const std::int64_t agora = std::time(nullptr);
  for (const auto& [deslocamento, texto] :
       {std::pair{2 * 86400, "O certificado saiu do período de validade!"},
        std::pair{-2 * 86400, "O certificado não entrou no período de validade!"}}) {
    // The offset is captured as d = deslocamento because a lambda cannot capture a structured
    // binding by name before C++20.
    DefinirRelogio([agora, d = deslocamento] { return Instante{agora + d, 0}; });
    EXPECT_EQ(Empacotar(kModoAssinado, "env", documento + kMarcaPKCS7 + assinatura, msg), -1);
    EXPECT_EQ(msg, std::string("E#C5426: ") + texto + "\n");
    EXPECT_FALSE(ExisteCaminho(Caminho("saida.ENV")));
  }
  DefinirRelogio([agora] { return Instante{agora, 0}; });
  // The same file passes once the clock is back, so the date alone caused the two refusals.
  EXPECT_EQ(Empacotar(kModoAssinado, "env", documento + kMarcaPKCS7 + assinatura, msg), 0) << msg;
}

// Without signed attributes the signature covers the document's digest
// itself: it verifies, and a changed document or signature is refused
// because the signature does not hold for it.
TEST_F(Assinado, DestacadaSemAtributosConfere) {
  const std::string documento = Bytes(70000, 12);
  std::string mudado = documento;
  // Byte 100 lies in the first of two pieces, so the change has to survive until the check runs in
  // the second.
  mudado[100] = static_cast<char>(mudado[100] ^ 1);
  for (const char* digesto : {"sha1", "md5"}) {
    SCOPED_TRACE(digesto);
    const std::string assinatura = Assinar(documento, digesto, true, false);
    std::string estragada = assinatura;
    estragada.back() = static_cast<char>(estragada.back() ^ 1);  // the signature value ends the message
    struct Caso {
      std::string arquivo;
      int retorno;
      const char* inicio;
    };
    const Caso casos[] = {
        {documento + kMarcaPKCS7 + assinatura, 0, ""},
        {mudado + kMarcaPKCS7 + assinatura, -1, "E#C5426: E#C5321: Erro "},
        {documento + kMarcaPKCS7 + estragada, -1, "E#C5426: E#C5321: Erro "},
    };
    for (const Caso& caso : casos) {
      std::string msg;
      EXPECT_EQ(Empacotar(kModoAssinado, "env", caso.arquivo, msg), caso.retorno) << msg;
      // Searching backwards from position 0 tests for a prefix; the empty one of the good case
      // matches any text.
      EXPECT_EQ(msg.rfind(caso.inicio, 0), 0u) << msg;
      EXPECT_EQ(ExisteCaminho(Caminho("saida.ENV")), caso.retorno == 0);
      if (caso.retorno == 0) {
        EXPECT_TRUE(Desempacotar(LerArquivoTeste(Caminho("saida.ENV"))).dados == caso.arquivo);
      }
      // A failure leaves an earlier output in place, so the file of the good case has to go before
      // the next case tests that none exists.
      std::filesystem::remove(Caminho("saida.ENV"));
    }
  }
}

TEST_F(Assinado, ConteudoDaMensagemEhODigestoDoDocumento) {
  const std::string documento = Bytes(1000, 11);
  DigestoMD5 md5;
  CalcularMD5(documento.data(), documento.size(), md5);
  // The 16 raw digest bytes, not their hex text, become the content of the signed message.
  const std::string digesto(reinterpret_cast<const char*>(md5.data()), md5.size());
  std::string msg;
  EXPECT_EQ(Empacotar(kModoAssinado, "env", documento + kMarcaPKCS7 + Assinar(digesto, "md5", false), msg), 0)
      << msg;
  // The signature itself still holds, but one more byte in the document changes its digest, which
  // then no longer equals the message's content.
  EXPECT_EQ(
      Empacotar(kModoAssinado, "env", documento + "x" + kMarcaPKCS7 + Assinar(digesto, "md5", false), msg),
      -1);
  EXPECT_EQ(msg.rfind("E#C5426: E#C5325: ", 0), 0u) << msg;
}

// ---- The recogniser ----

TEST(EhArquivoDocumento, CabecalhoDoEmpacotador) {
  // The small codes need leading zeros to fill five places. The text behind the header must not
  // change the length of 24.
  for (int codigo : {0, 7, 12345, 99999}) {
    const std::string c = MontarCabecalhoDocumento(codigo) + "resto";
    EXPECT_EQ(EhArquivoDocumento(c.data(), c.size()), 24) << c;
  }
}

TEST(EhArquivoDocumento, QualquerDigitoAlteradoRecusa) {
  const std::string bom = MontarCabecalhoDocumento(31415);
  // Offsets 10 to 22 cover the eight check digits and the five code digits; the closing semicolon
  // at 23 is left out. A weight of zero would let a changed code digit pass here.
  for (std::size_t pos = 10; pos < 23; ++pos) {
    std::string ruim = bom;
    ruim[pos] = ruim[pos] == '9' ? '0' : static_cast<char>(ruim[pos] + 1);
    EXPECT_EQ(EhArquivoDocumento(ruim.data(), ruim.size()), 0) << ruim;
  }
}

TEST(EhArquivoDocumento, Formas) {
  const std::string bom = MontarCabecalhoDocumento(271);
  struct Caso {
    std::string texto;
    int esperado;
  };
  // Cutting at 20 leaves a second field of 10 characters, fewer than the 13 required. The added 7
  // makes it 14 and the length 9 + 1 + 14 + 1 = 25, while the check still covers the first 13
  // characters.
  const Caso casos[] = {
      {"DOCUMENTO", 10},  // nothing behind the first field
      {"DOCUMENTO;", 10},
      {"DOCUMENTOS;" + bom.substr(10), 0},  // the first field exactly
      {"documento;" + bom.substr(10), 0},
      {";" + bom, 0},
      {bom.substr(0, 20) + ";", 0},    // check value and code too short
      {bom.substr(0, 23) + "7;", 25},  // longer second field: its length counts
      {"ARQUIVO;12345678", 0},
      {"", 0},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(EhArquivoDocumento(caso.texto.data(), caso.texto.size()), caso.esperado) << caso.texto;
  }
  // Only the given length is read, and never past 199 bytes.
  EXPECT_EQ(EhArquivoDocumento(bom.data(), 12), 0);
  // With no second semicolon the field runs to the limit of 199 bytes; its first eight digits give
  // 11111111, which is not the check value of "11111".
  const std::string longo = "DOCUMENTO;" + std::string(300, '1');
  EXPECT_EQ(EhArquivoDocumento(longo.data(), longo.size()), 0);
  EXPECT_EQ(EhArquivoDocumento(nullptr, 10), 0);
}

TEST(EhArquivoDocumento, ValorDeConferenciaPelosPesos) {
  int esperado = 0;
  const char* digitos = "40213";
  // Repeats the sum with the character codes, '4' counting as 52, so the test does not lean on
  // CalcularValorConferencia.
  for (int i = 0; i < 5; ++i) esperado += zuv::constantes::PESOS_DOCUMENTO[i] * digitos[i];
  char texto[32];
  std::snprintf(texto, sizeof texto, "DOCUMENTO;%08d40213;", esperado);
  EXPECT_EQ(MontarCabecalhoDocumento(40213), texto);
}

TEST(AcharTexto, PrimeiraOcorrenciaInteira) {
  // The length is given because the text holds a zero byte, at which the string would otherwise
  // end after "ab".
  const std::string dados = std::string("ab\0SBRCSBRCAAEPDRxSBRCAAEPDR", 29);
  // The "SBRC" at 3 is only a beginning of the marker; the whole one starts at 7, and a second one
  // further on must not be chosen.
  EXPECT_EQ(AcharTexto(dados.data(), dados.size(), kMarcaPKCS7), std::optional<std::size_t>(7));
  // The marker fills offsets 7 to 16 and would need 17 bytes, so 16 cut off its last character.
  EXPECT_EQ(AcharTexto(dados.data(), 16, kMarcaPKCS7), std::nullopt);  // cut inside the marker
  EXPECT_EQ(AcharTexto(dados.data(), dados.size(), ""), std::nullopt);
  EXPECT_EQ(AcharTexto("abc", 3, "abcd"), std::nullopt);
}

}  // namespace
