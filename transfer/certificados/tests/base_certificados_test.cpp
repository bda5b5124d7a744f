/*
 * Builds keyed certificate bases from chosen rows, points the configuration at them and checks
 * what opening, extraction and the timed test leave behind. A test places a base (or something
 * that is not one) at base_, configures path and password, and then calls the code under test.
 * Results are read from written files, the captured log, return values and the process-wide
 * FalhaBaseCertificados. That flag separates faults of the base from ordinary outcomes such as an
 * absent row, so the fixture resets state around each test and loops store zero before each case.
 */
#include "transfer/certificados/base_certificados.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/copia_arquivo.h"
#include "support/falhas_processo.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/relogio_falso.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The spaces and single quotes are deliberate: a pass phrase put into SQL text without quoting
// would break on them.
constexpr const char* kSenhaBase = "Senha da 'base' 1";

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t Contar(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto pos = texto.find(trecho); pos != std::string::npos; pos = texto.find(trecho, pos + 1)) ++n;
  return n;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask drops the
// file type bits, so a regular file of 0100600 gives 0600; a missing file gives 0.
mode_t Modo(const std::string& arquivo) {
  struct stat st {};
  return ::lstat(arquivo.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class BaseCertificados : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CadeiaDeTeste().erro, "");
    ReiniciarEstadoCertificados();
    base_ = pasta_.Caminho() + "/certificados.db";
    // A fatal assertion inside a helper only returns from that helper; the wrapper makes SetUp
    // stop here as well.
    ASSERT_NO_FATAL_FAILURE(PrepararPastasCertificados(pasta_.Caminho(), {"/ssl", "/bin"}));
  }
  void TearDown() override {
    ReiniciarEstadoCertificados();
  }

  // A base of these rows keyed with the first pass phrase of kSenhaBase.
  void Construir(const std::vector<LinhaBaseCertificados>& linhas, bool nao_integra = false) {
    PedidoBaseCertificados pedido;
    pedido.arquivo = base_;
    // The file is keyed with the derived phrase while ConfigurarBase gets the password itself, so
    // the opening must derive the same phrase from it.
    pedido.senha = PrimeiraSenha(kSenhaBase);
    pedido.linhas = linhas;
    pedido.nao_integra = nao_integra;
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    ConfigurarBase(base_, kSenhaBase);
  }

  std::string Arquivo(const std::string& nome) const { return pasta_.Caminho() + "/" + nome; }

  PastaTemporaria pasta_{"zuvbasecert"};
  std::string base_;
};

// ---- Opening ----

struct CasoAbertura {
  const char* nome;
  std::string senha_base;      // the base's own pass phrase
  bool protegida;              // the configured value is the protected form
  // Expected outcome: true wants a handle and no E#C6518 in the log, false wants a null handle and
  // that message.
  bool abre;
};

// The opening has to accept a base keyed with the derived phrase and one keyed with the plain
// password. Even a base that matches neither, opened with 1, leaves the failure flag at 0.
TEST_F(BaseCertificados, AbreComQualquerDasDuasSenhasDerivadas) {
  const std::vector<CasoAbertura> casos = {
      {"primeira rodada", PrimeiraSenha(kSenhaBase), true, true},
      {"senha clara", kSenhaBase, true, true},
      {"valor não protegido, tomado como claro", kSenhaBase, false, true},
      {"outra senha", "outra", true, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    CapturaLog log(3);
    FalhaBaseCertificados.store(0);
    PedidoBaseCertificados pedido;
    pedido.arquivo = base_;
    pedido.senha = caso.senha_base;
    pedido.linhas = LinhasCompletas(CadeiaDeTeste());
    // Every case rebuilds the base at the same path with another key, so nothing may hold the
    // previous one open.
    ASSERT_EQ(ConstruirBaseCertificados(pedido), "");
    ConfigurarBase(base_, kSenhaBase, caso.protegida);
    sqlite3* base = IniciarBaseCertificados(1);
    EXPECT_EQ(base != nullptr, caso.abre) << log.Texto();
    // The handle belongs to the caller and is closed before the next case replaces the file.
    if (base != nullptr) sqlite3_close(base);
    EXPECT_EQ(FalhaBaseCertificados.load(), 0);
    EXPECT_EQ(log.Contem("E#C6518: Não conseguiu abrir a base de certificados!"), !caso.abre) << log.Texto();
    // Neither the password nor a pass phrase reaches the log.
    EXPECT_THAT(log.Texto(), Not(HasSubstr(kSenhaBase)));
    EXPECT_THAT(log.Texto(), Not(HasSubstr(PrimeiraSenha(kSenhaBase))));
  }
}

TEST_F(BaseCertificados, ArquivoQueNaoEBaseNaoAbreNemMarcaFalha) {
  // The file needs content: SQLite takes an empty file for a new, empty database, which would
  // open.
  ASSERT_TRUE(EscreverArquivoTeste(base_, std::string(4096, 'x')));
  ConfigurarBase(base_, kSenhaBase);
  CapturaLog log(1);
  EXPECT_EQ(IniciarBaseCertificados(1), nullptr);
  EXPECT_TRUE(log.Contem("E#C6518: Não conseguiu abrir a base de certificados!")) << log.Texto();
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

TEST_F(BaseCertificados, PastaNoLugarDaBaseNaoAbreEMarcaFalha) {
  // A folder at the path exists but cannot be read as a file, which gives E#C6506 and not the
  // E#C6505 of an absent base. It sets the flag even with argument 0.
  ASSERT_EQ(::mkdir(base_.c_str(), 0755), 0);
  ConfigurarBase(base_, kSenhaBase);
  CapturaLog log(0);
  EXPECT_EQ(IniciarBaseCertificados(0), nullptr);
  EXPECT_TRUE(log.Contem("E#C6506: Não conseguiu abrir o arquivo " + base_ + ". Erro ")) << log.Texto();
  EXPECT_EQ(FalhaBaseCertificados.load(), 1);
}

TEST_F(BaseCertificados, BaseAusenteSoMarcaFalhaQuandoForcada) {
  ConfigurarBase(base_, kSenhaBase);
  // The order matters because the flag is not cleared between rounds: 0 must leave it at 0 before
  // 1 sets it.
  for (int forcar : {0, 1}) {
    SCOPED_TRACE(forcar);
    CapturaLog log(0);
    EXPECT_EQ(IniciarBaseCertificados(forcar), nullptr);
    EXPECT_TRUE(log.Contem("E#C6505: Não conseguiu abrir o arquivo " + base_ + ". Erro 2 - ")) << log.Texto();
    EXPECT_EQ(FalhaBaseCertificados.load(), forcar);
  }
}

TEST_F(BaseCertificados, BaseNaoIntegraMarcaFalha) {
  // This base opens with the right phrase and answers queries, but its index lacks entries, so
  // only the integrity check can turn it down.
  Construir(LinhasCompletas(CadeiaDeTeste()), true);
  std::string erro;
  // The tool itself sees the damage.
  EXPECT_THAT(ConsultarBaseCertificados(base_, PrimeiraSenha(kSenhaBase), "PRAGMA integrity_check;", erro),
              HasSubstr("missing from index"));
  CapturaLog log(0);
  EXPECT_EQ(IniciarBaseCertificados(0), nullptr);
  EXPECT_TRUE(log.Contem("E#C6509: Base de certificados não está íntegra!")) << log.Texto();
  EXPECT_EQ(FalhaBaseCertificados.load(), 1);
}

// ---- Certificate files ----

TEST_F(BaseCertificados, CertificadosDeACsNoFormatoDoArquivo) {
  const auto& c = CadeiaDeTeste();
  Construir(LinhasCompletas(c));
  const std::string arquivo = ArquivoCertificadosAC();
  ObterCertificadosAC(arquivo);
  std::string esperado;
  // The root comes first, then the intermediate. The company certificate is not expected in this
  // file.
  for (const auto* ac : {&c.raiz, &c.intermediaria}) {
    esperado += "Dono: " + ac->subject + "\nEmitente: " + ac->issuer + "\nValidade de " + ac->inicio + " até " +
                ac->fim + "\n" + JuntarLinhasBase(ac->pem) + "\n";
  }
  // In the joined PEM text ']' stands where a line ended. The file must have real line breaks, so
  // the expected text gets them back here.
  for (char& ch : esperado) {
    if (ch == ']') ch = '\n';
  }
  EXPECT_EQ(LerArquivoTeste(arquivo), esperado);
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
  // The openssl tool reads both certificates of the file.
  std::string erro;
  const std::string lidos =
      certificados_teste::Openssl({"crl2pkcs7", "-nocrl", "-certfile", arquivo}, erro);
  EXPECT_EQ(erro, "");
  EXPECT_THAT(lidos, HasSubstr("-----BEGIN PKCS7-----"));
  // Certificates are public, so others may read this file; the key file is held to 0600 instead.
  EXPECT_EQ(Modo(arquivo), 0644u);
}

TEST_F(BaseCertificados, DoisCertificadosDoLadoGravamAmbosENomeDoUltimo) {
  const auto& c = CadeiaDeTeste();
  auto primeira = LinhaECNPJ(c);
  // The two rows write the name differently, "CN=" here and "CN = " in the second. Both are cut at
  // the first space, so "Primeira Empresa:1" gives "Primeira".
  primeira.detalhes = "Certificate:\n    Subject: C=BR, O=X, CN=Primeira Empresa:1\n";
  auto segunda = LinhaECNPJ(c);
  // Another certificate in the second row makes the two blocks distinguishable in the file and
  // shows their order.
  segunda.certificado = c.intermediaria.pem;
  segunda.detalhes = c.ecnpj.texto;  // "CN = EMPRESA TESTE LTDA:..."
  Construir({LinhaAC(c.raiz), primeira, segunda});
  CapturaLog log(3);
  std::string cn = "antes";
  const std::string arquivo = ArquivoCertificadoECNPJ();
  ObterCertificado(CLIENTE, arquivo, &cn);
  EXPECT_EQ(cn, "EMPRESA");
  EXPECT_TRUE(log.Contem("CommonName: Primeira\r\n")) << log.Texto();
  EXPECT_TRUE(log.Contem("CommonName: EMPRESA\r\n"));
  EXPECT_TRUE(log.Contem("  ObterCertificado(CLIENTE, " + arquivo));
  EXPECT_EQ(LerArquivoTeste(arquivo), c.ecnpj.pem + c.intermediaria.pem);
  // The receiving side has no certificate: an empty file.
  ObterCertificado(SERVIDOR, arquivo, &cn);
  // The earlier call left two certificates under this name, so an empty result shows that old
  // content is dropped even when no row matches.
  EXPECT_EQ(LerArquivoTeste(arquivo), "");
}

// ---- Key file ----

TEST_F(BaseCertificados, ChaveGravada0600QueOOpensslAbreComASenha) {
  const auto& c = CadeiaDeTeste();
  auto linha = LinhaECNPJ(c);
  // Four different values, so that two swapped columns would show in the checks below.
  linha.provider_name = "Provedor";
  linha.provider_type = "1";
  linha.container_name = "Recipiente";
  linha.container_type = "2";
  Construir({LinhaAC(c.raiz), linha});
  const std::string arquivo = Arquivo("chave.dat");
  // Whatever held the name before goes: a file of another mode, or a link.
  ASSERT_TRUE(EscreverArquivoTeste(Arquivo("alvo"), "alheio"));
  // If the key were written through this link, it would land in "alvo" and replace "alheio".
  ASSERT_EQ(::symlink(Arquivo("alvo").c_str(), arquivo.c_str()), 0);
  CapturaLog log(9);
  ChaveCertificado chave;
  ObterChave(CLIENTE, arquivo, chave);
  EXPECT_EQ(chave.senha.Revelar(), kSenhaChaveTeste);
  EXPECT_EQ(chave.provider_name, "Provedor");
  EXPECT_EQ(chave.provider_type, "1");
  EXPECT_EQ(chave.container_name, "Recipiente");
  EXPECT_EQ(chave.container_type, "2");
  // Modo does not follow links, so 0600 also shows that a regular file has replaced the link.
  EXPECT_EQ(Modo(arquivo), 0600u);
  EXPECT_EQ(LerArquivoTeste(Arquivo("alvo")), "alheio");
  EXPECT_EQ(LerArquivoTeste(arquivo), c.chave_ecnpj);
  std::string erro;
  certificados_teste::Openssl({"pkey", "-in", arquivo, "-passin", std::string("pass:") + kSenhaChaveTeste,
                               "-noout"},
                              erro);
  EXPECT_EQ(erro, "");
  // No password or key in the log, even at the highest level.
  const std::string texto = log.Texto();
  EXPECT_THAT(texto, Not(HasSubstr(kSenhaChaveTeste)));
  // A slice from inside the key is enough to reveal a leak. It is looked for in the joined form
  // and, below, in the form with line breaks.
  EXPECT_THAT(texto, Not(HasSubstr(JuntarLinhasBase(c.chave_ecnpj).substr(40, 60))));
  EXPECT_THAT(texto, Not(HasSubstr(c.chave_ecnpj.substr(40, 60))));
  EXPECT_THAT(texto, HasSubstr("  ObterChave(CLIENTE, " + arquivo));
}

TEST_F(BaseCertificados, SemLinhaDoLadoAChaveFicaVaziaSemFalha) {
  const auto& c = CadeiaDeTeste();
  Construir(LinhasCompletas(c));
  const std::string arquivo = Arquivo("chave.dat");
  ChaveCertificado chave;
  // No row serves this side, which is a normal outcome: the file is still created, but empty.
  ObterChave(SERVIDOR, arquivo, chave);
  EXPECT_EQ(LerArquivoTeste(arquivo), "");
  EXPECT_TRUE(chave.senha.Vazio());
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

TEST_F(BaseCertificados, ChaveQueNaoSeCriaNaoMarcaFalha) {
  Construir(LinhasCompletas(CadeiaDeTeste()));
  CapturaLog log(1);
  ChaveCertificado chave;
  ObterChave(CLIENTE, Arquivo("nao/existe/chave.dat"), chave);
  EXPECT_TRUE(log.Contem("E#C6514: Não conseguiu criar " + Arquivo("nao/existe/chave.dat") + ". Erro 2 - "))
      << log.Texto();
  // A target that cannot be created is not a fault of the base, unlike the write errors tested
  // further down, which do set the flag.
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

// ---- Issuer chain ----

LinhaBaseCertificados AC(const std::string& dono, const std::string& emitente) {
  LinhaBaseCertificados l;
  l.dono = dono;
  l.emitente = emitente;
  // The body is the owner's name instead of base64. The chain is followed by owner and issuer
  // names, so no real certificate is needed and each block can be recognised in the file.
  l.certificado = "-----BEGIN CERTIFICATE-----\n" + dono + "\n-----END CERTIFICATE-----\n";
  l.tipo = "AC";
  return l;
}

// Starting point of a chain: its issuer is the first name to look up. Its own certificate is not
// written to the chain file, so "x" will do.
LinhaBaseCertificados Empresa(const std::string& emitente) {
  LinhaBaseCertificados l;
  l.dono = "CN=Empresa";
  l.emitente = emitente;
  l.certificado = "x";
  l.tipo = "PJ";
  l.usar_tx = 1;
  return l;
}

// Same layout as the file of all the CAs, but without the validity line.
std::string Bloco(const std::string& dono, const std::string& emitente) {
  return "Dono: " + dono + "\nEmitente: " + emitente + "\n-----BEGIN CERTIFICATE-----\n" + dono +
         "\n-----END CERTIFICATE-----\n";
}

TEST_F(BaseCertificados, CadeiaAteARaizComApostrofoNoNome) {
  // The chain climbs from the company's issuer to the row that is its own issuer. "CN=Outra"
  // shares the root but is on nobody's path, so it must stay out.
  Construir({Empresa("CN=AC D'Ávila"), AC("CN=AC D'Ávila", "CN=Raiz"), AC("CN=Raiz", "CN=Raiz"),
             AC("CN=Outra", "CN=Raiz")});
  const std::string arquivo = ArquivoCadeiaCertificados();
  EXPECT_EQ(ObterCadeiaCertificados(CLIENTE, arquivo), 1);
  EXPECT_EQ(LerArquivoTeste(arquivo), Bloco("CN=AC D'Ávila", "CN=Raiz") + Bloco("CN=Raiz", "CN=Raiz"));
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

TEST_F(BaseCertificados, CadeiaIncompletaOuLongaDemais) {
  {
    SCOPED_TRACE("emitente ausente");
    // "CN=B" has no row, so the climb stops after A. The block already written stays, and the
    // result is 0.
    Construir({Empresa("CN=A"), AC("CN=A", "CN=B"), AC("CN=Raiz", "CN=Raiz")});
    const std::string arquivo = ArquivoCadeiaCertificados();
    EXPECT_EQ(ObterCadeiaCertificados(CLIENTE, arquivo), 0);
    EXPECT_EQ(LerArquivoTeste(arquivo), Bloco("CN=A", "CN=B"));
  }
  {
    SCOPED_TRACE("onze ACs");
    std::vector<LinhaBaseCertificados> linhas = {Empresa("CN=AC0")};
    for (int i = 0; i < 11; ++i) {
      linhas.push_back(AC("CN=AC" + std::to_string(i), "CN=AC" + std::to_string(i + 1)));
    }
    // With this root the path has twelve CAs, AC0 to AC11. The climb gives up after ten blocks,
    // AC0 to AC9, and returns 0.
    linhas.push_back(AC("CN=AC11", "CN=AC11"));
    Construir(linhas);
    EXPECT_EQ(ObterCadeiaCertificados(CLIENTE, ArquivoCadeiaCertificados()), 0);
    EXPECT_EQ(Contar(LerArquivoTeste(ArquivoCadeiaCertificados()), "Dono: "), 10u);
  }
  {
    SCOPED_TRACE("dez ACs chegam à raiz");
    std::vector<LinhaBaseCertificados> linhas = {Empresa("CN=AC0")};
    for (int i = 0; i < 9; ++i) {
      linhas.push_back(AC("CN=AC" + std::to_string(i), "CN=AC" + std::to_string(i + 1)));
    }
    // Exactly at the limit: AC0 to AC8 plus this root make ten, and the tenth block is the root,
    // so the chain counts as complete.
    linhas.push_back(AC("CN=AC9", "CN=AC9"));
    Construir(linhas);
    EXPECT_EQ(ObterCadeiaCertificados(CLIENTE, ArquivoCadeiaCertificados()), 1);
  }
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

// ---- Write failures ----

int falhas_escrita = 0;
ssize_t EscritaQueFalha(int, const void*, std::size_t) {
  ++falhas_escrita;
  errno = ENOSPC;
  return -1;
}
// Stands for a disk that fills up midway: one byte goes out, then the retry fails, which must be
// reported as incomplete and not as a plain write error.
ssize_t EscritaCurta(int fd, const void* bytes, std::size_t tamanho) {
  // Every other call writes one byte, the ones between fail.
  if (falhas_escrita++ % 2 == 0) return ::write(fd, bytes, tamanho > 0 ? 1 : 0);
  errno = ENOSPC;
  return -1;
}

TEST_F(BaseCertificados, GravacaoQueFalhaMarcaFalhaEPulaORestoDaLinha) {
  Construir({AC("CN=Raiz", "CN=Raiz"), AC("CN=Outra", "CN=Raiz")});
  struct Caso {
    ssize_t (*gravar)(int, const void*, std::size_t);
    const char* mensagem;
  };
  for (const Caso& caso : {Caso{EscritaQueFalha, "E#C6500: Erro de gravação em "},
                           Caso{EscritaCurta, "E#C6501: Gravação incompleta em "}}) {
    SCOPED_TRACE(caso.mensagem);
    FalhaBaseCertificados.store(0);
    // EscritaCurta decides by the parity of this counter, so it must start at zero for the first
    // call of the case to write its byte.
    falhas_escrita = 0;
    CapturaLog log(0);
    const OperacoesArquivo operacoes{caso.gravar, nullptr};
    // The hook gets the address of a local, so it is taken out right after the call, before the
    // local goes out of scope.
    DefinirOperacoesArquivo(&operacoes);
    ObterCertificadosAC(ArquivoCertificadosAC());
    DefinirOperacoesArquivo(nullptr);
    EXPECT_TRUE(log.Contem(std::string(caso.mensagem) + ArquivoCertificadosAC())) << log.Texto();
    EXPECT_EQ(FalhaBaseCertificados.load(), 1);
    // One failure for each of the two rows: the second row is still tried.
    EXPECT_EQ(Contar(log.Texto(), caso.mensagem), 2u);
  }
}

// ---- Base test ----

TEST_F(BaseCertificados, TesteDaBaseNoMaximoUmaVezPorMinuto) {
  Construir(LinhasCompletas(CadeiaDeTeste()));
  RelogioFalso relogio;
  CapturaLog log(3);
  TestarBaseCertificados(1);
  // At 59 seconds the second call must not open the base, so the count of openings in the log
  // stays at 1.
  relogio.Avancar(59000);
  TestarBaseCertificados(1);
  EXPECT_EQ(Contar(log.Texto(), "  IniciarBaseCertificados(1)"), 1u);
  // The extra second completes the 60 since the first test, and the base is opened again.
  relogio.Avancar(1000);
  TestarBaseCertificados(1);
  EXPECT_EQ(Contar(log.Texto(), "  IniciarBaseCertificados(1)"), 2u);
  EXPECT_TRUE(log.Contem("TestarBaseCertificados(1)\r\n"));
  EXPECT_TRUE(log.Contem("retorno TestarBaseCertificados\r\n"));
  EXPECT_EQ(FalhaBaseCertificados.load(), 0);
}

}  // namespace
