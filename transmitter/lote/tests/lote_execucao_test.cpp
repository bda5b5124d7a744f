// A whole "-Lote" run on a program folder of its own: the real TEF validator
// stand-in and its runner, the real packer stand-in, a certificate base built
// with the sqlcipher tool from the test certificate factory, a parameter file
// from the builder. The packages are read back with the transmitter's own
// header reader (LerCabecalhoGenericoTEF) and their zip bodies with 7-Zip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/texto_erro.h"
#include "support/arquivo_cripto.h"
#include "support/versoes.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/construtor_base_certificados.h"
#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/executar_processo.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/certificados/tests/certificados_base_ajuda.h"
#include "transmitter/lote/lote.h"
#include "transmitter/lote/zuvpack_lote.h"
#include "transmitter/pastas/mover_arquivo.h"
#include "platform/processo.h"
#include "transmitter/pastas/tests/ambiente_pastas.h"
#include "transmitter/tef/cabecalho_tef.h"
#include "testing/linhas_cripto.h"
#include "testing/tef_teste.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// SetUp copies the modules from this folder into a program folder of the test's own, so a test can
// delete a module there without touching the built one.
const std::string kProgramas = ZUV_PASTA_PROGRAMA;
// Tells AddressSanitizer to leave these five signals alone. SetUp exports it through the
// environment, so it acts on programs started afterwards; the sanitizer of this process has
// already read its options.
const char kAsan[] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
constexpr const char* kSenhaBase = "base do lote";
// A fixed clock within the test certificates' validity: tomorrow 01:02:03
// UTC. AmbientePastas fixes pid 321 and tid 654.
const std::int64_t kAgora = (std::time(nullptr) / 86400 + 1) * 86400 + 3723;

// "YYYYMMDD-hhmmss", or "YYYYMM" (the history file's month).
std::string Carimbo(bool so_mes) {
  // Built from the same fixed clock the batch sees, in local time, so an expected name agrees with
  // a produced one whatever the machine's time zone is.
  const std::tm tm = HoraLocal(kAgora);
  char texto[32];
  if (so_mes) {
    // tm_year counts from 1900 and tm_mon from 0: 126 and 0 give "202601".
    std::snprintf(texto, sizeof texto, "%04d%02d", tm.tm_year + 1900, tm.tm_mon + 1);
  } else {
    std::snprintf(texto, sizeof texto, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return texto;
}
// Carimbo reads kAgora, so this constant must stay below it: within one source file, globals are
// initialised from top to bottom. With kAgora at 2026-01-02 01:02:03 local time the prefix is
// "JW_TEF_20260102-010203-".
const std::string kPrefixoPacote = "JW_TEF_" + Carimbo(false) + "-";

// The parameters of a TEF-DIMP for SP whose summary goes to an RCAD
// authority of SP.
void ParametrosDimpComRCAD(const std::string& arquivo) {
  // Both documents are tied to SP by a DocVorn of their own, which is how one DIMP file ends up as
  // two packages, its own and the RCAD one. Call it before GerarPacotes: the tests pass the path
  // of the parameter file SetUp has already written for JW.
  DocumentoParametros dimp;
  dimp.tipo = "TEF-DIMP";
  DocumentoParametros rcad;
  rcad.tipo = "RCAD";
  VornParametros sp;
  sp.uf = "SP";
  DocVornParametros dv_dimp, dv_rcad;
  dv_dimp.uf = dv_rcad.uf = "SP";
  dv_dimp.tipo = "TEF-DIMP";
  dv_rcad.tipo = "RCAD";
  ConstrutorArquivoParametros parametros;
  parametros.Versao("1.2.3").UF("SP", "Estado de Teste").Documento(dimp).Documento(rcad).Vorn(sp).DocVorn(dv_dimp).DocVorn(
      dv_rcad);
  std::string msg;
  // A failed ASSERT leaves this helper but not the test that called it, which goes on and fails
  // later on the parameters.
  ASSERT_EQ(parametros.Gravar(arquivo, msg), 0) << msg;
}

// Gives each test a fresh set of folders, a copied program folder, a certificate base, a parameter
// file for TEF to JW and a fixed clock. Tests drop documents with Documento, run GerarPacotes,
// then open the results with Verificar (header and receipt) and Listar (zip body). Several of the
// things set here belong to the whole process, not to the fixture, so SetUp resets them and
// TearDown lets go of the library and the base.
class LoteExecucao : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so a broken certificate chain is reported here
    // and not as a packing error. TearDown still runs.
    ASSERT_EQ(CadeiaDeTeste().erro, "");
    setenv("ASAN_OPTIONS", kAsan, 1);
    // Time stands still during a run: documents packed in one run share the same second, and the
    // history gives durations of 0 seconds.
    DefinirRelogio([] { return Instante{kAgora, 0}; });
    ReiniciarBaseCertificados();
    // The sequence numbers are kept per second, and the clock gives the same second in all these
    // tests. Without the reset, a second test in the same process would not start at 00000.
    ReiniciarSequenciasLote();
    fs::create_directories(programa_);
    fs::create_directories(a_.base + "/ssl");
    fs::create_directories(a_.base + "/tmp");
    // programa_ already ends in "/", so the module name is joined to it directly. copy_file throws
    // when the target exists, so the folder must be new.
    for (const char* m : {kModuloZuvCheckFile, kModuloZuvCheck, kModuloZuvPack, "zuvcheckfilerun", "zuvcheckrun"}) {
      fs::copy_file(kProgramas + "/" + m, programa_ + m);
    }
    GravarTabelaMunicipios(programa_);
    // The municipality table was just written by the test, so its expected CRC is computed from
    // that file and replaces the one ComponentesInstalados returned. This must come after
    // GravarTabelaMunicipios and before the components are handed to ambiente_.
    ComponentesEsperados c = ComponentesInstalados();
    std::uint32_t crc = 0;
    ASSERT_EQ(CalcularCrcArquivo(programa_ + kArquivoMunicipios, crc), LeituraCrc::Ok);
    c.municipios.crc = crc;
    ambiente_.pasta_programa = programa_;
    ambiente_.validacao.componentes = c;
    DefinirPastaBaseCertificados(programa_);

    PedidoBaseCertificados base;
    base.arquivo = a_.base + "/certificados.db";
    base.senha = kSenhaBase;
    base.linhas = LinhasCompletas(CadeiaDeTeste());
    ASSERT_EQ(ConstruirBaseCertificados(base), "");
    // The password must be the one the base was built with above, and the last argument is the
    // temporary folder created at the start of SetUp.
    ConfigurarBase(base.arquivo, kSenhaBase, true, ModoCertificado::A1, a_.base + "/tmp");

    DocumentoParametros doc;
    doc.tipo = "TEF";
    doc.processamento = "3";
    doc.posicao_crc = "82";
    ConstrutorArquivoParametros parametros;
    parametros.Versao("1.2.3").UF("JW", "Estado de Teste").Documento(doc).Vorn(VornParametros{}).DocVorn(
        DocVornParametros{});
    std::string msg;
    ASSERT_EQ(parametros.Gravar(a_.base + "/parametros.dat", msg), 0) << msg;
    // A copy of the published settings is changed and published in its place, so the other
    // settings keep their values and whoever holds the old object does not see it change.
    auto cfg = std::make_shared<ConfiguracaoTEF>(*ObterConfiguracaoTEF());
    cfg->arquivo_parametros = a_.base + "/parametros.dat";
    PublicarConfiguracaoTEF(cfg);
    NivelLog = 5;
  }
  void TearDown() override {
    // The packer library stays loaded in the process between runs. Unloading it makes the next
    // test load the copy in its own program folder.
    DescarregarLote();
    ReiniciarBaseCertificados();
  }
  static void DescarregarLote();

  // Puts a document in the TEF/JW to-transmit folder and returns its full path, the same text the
  // log and the history quote. A failed write is reported but does not stop the test.
  std::string Documento(const std::string& nome, const std::string& conteudo) {
    const std::string pasta = a_.transmitir + "/TEF/JW";
    fs::create_directories(pasta);
    EXPECT_TRUE(EscreverArquivoTeste(pasta + "/" + nome, conteudo));
    return pasta + "/" + nome;
  }

  // The package verified by the header reader; its receipt lines.
  std::vector<std::string> Verificar(const std::string& pacote) {
    // The session names JW and TEF, so this helper fits packages of that pair. The receipt goes to
    // recibo.dat in the test's base folder, under the same name at each call, and is read back at
    // the end.
    SessaoTransmissao s;
    s.uf = "JW";
    s.documento = "TEF";
    s.pacote = pacote;
    // The reader writes into this buffer through a bare pointer, so it must have its full size
    // before the call.
    std::string info(kTamInfoAdicionalTEF, '\0');
    EXPECT_EQ(LerCabecalhoGenericoTEF(&s, "recibo.dat", a_.base.c_str(), &s.tem_comprovante, &s.flag_carimbo,
                                      info.data()),
              0)
        << s.mensagem;
    // Bytes 6 to 19 of the additional information hold the 14 digits of the CNPJ, expected to be
    // the test certificate's.
    EXPECT_EQ(info.substr(6, 14), kCNPJTeste);
    EXPECT_EQ(info.substr(510, 2), "01");
    std::string erro;
    return LinhasCripto(a_.base + "/recibo.dat", erro);
  }

  // The zip body's entry names, by 7-Zip.
  std::string Listar(const std::string& pacote) {
    // A package is a header of fixed size, then block A, the receipt and the zip. The header is
    // scrambled from kPosEmbaralhadoTEF on, so that part is decoded in place, on a copy, before
    // the two nine-digit sizes are read. With sizes "000000300" and "000000120" the zip starts 420
    // bytes after the header. A size that is no number makes stoi throw, which fails the test.
    const std::string conteudo = LerArquivoTeste(pacote);
    std::string cabecalho = conteudo.substr(0, kTamCabecalhoTEF);
    Decripto(cabecalho.data() + kPosEmbaralhadoTEF, cabecalho.data() + kPosEmbaralhadoTEF,
             static_cast<int>(kTamCabecalhoTEF - kPosEmbaralhadoTEF));
    const std::size_t a = static_cast<std::size_t>(std::stoi(cabecalho.substr(kPosTamanhoBlocoATEF, 9)));
    const std::size_t r = static_cast<std::size_t>(std::stoi(cabecalho.substr(kPosTamanhoComprovanteTEF, 9)));
    const std::string zip = a_.base + "/corpo.zip";
    // Listar runs several times in one test and reuses this name; removing a missing file is no
    // error.
    fs::remove(zip);
    EXPECT_TRUE(EscreverArquivoTeste(zip, conteudo.substr(kTamCabecalhoTEF + a + r)));
    PedidoProcesso pedido;
    pedido.programa = "/usr/bin/7zz";
    // "-slt" prints one "Name = value" line per property, the form the tests search for, and "-ba"
    // drops the banner. The password goes in the arguments so that 7-Zip does not stop to ask for
    // it.
    pedido.argumentos = {"l", "-ba", "-slt", std::string("-p") + SenhaTEF(), zip};
    const ResultadoProcesso res = ExecutarProcesso(pedido);
    EXPECT_EQ(res.status, 0) << res.saida << res.erros;
    return res.saida;
  }
  static std::string SenhaTEF();

  AmbientePastas a_;
  // Built from a_.base, so it must be declared after a_: members are initialised in order of
  // declaration.
  const std::string programa_ = a_.base + "/programa/";
  AmbienteLote ambiente_;
};

void LoteExecucao::DescarregarLote() { DescarregarZuvPackLote(); }
// The password is the one for TEF, so Listar opens packages of that type.
std::string LoteExecucao::SenhaTEF() { return SenhaPacoteLote("TEF"); }

TEST_F(LoteExecucao, DoisDocumentosNoMesmoSegundoDoisPacotes) {
  const std::string doc1 = Documento("doc1.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  const std::string doc2 = Documento("doc2.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  ASSERT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();

  const std::vector<std::string> nomes = AmbientePastas::Nomes(a_.encriptados);
  // With the clock and the ids fixed, the two names differ just in the sequence number. This is an
  // ASSERT because the lines below index nomes[0] and nomes[1].
  ASSERT_EQ(nomes, (std::vector<std::string>{kPrefixoPacote + "00000-00321-00654.zip",
                                             kPrefixoPacote + "00001-00321-00654.zip"}))
      << a_.Log();
  for (const std::string& nome : nomes) {
    const std::vector<std::string> recibo = Verificar(a_.encriptados + "/" + nome);
    ASSERT_FALSE(recibo.empty());
    const std::string listagem = Listar(a_.encriptados + "/" + nome);
    EXPECT_THAT(listagem, HasSubstr("Encrypted = +"));
    EXPECT_THAT(listagem, HasSubstr("Path = zuvsend_JW_TEF_321.txt"));
    EXPECT_THAT(listagem, HasSubstr("Path = info_adicional.dat"));
  }
  // The "\n" closes the match at the end of the entry name, so a longer name starting the same way
  // does not pass.
  EXPECT_THAT(Listar(a_.encriptados + "/" + nomes[0]), HasSubstr("Path = doc1.txt\n"));
  EXPECT_THAT(Listar(a_.encriptados + "/" + nomes[0]), HasSubstr("Path = doc1.p7b\n"));
  EXPECT_THAT(Listar(a_.encriptados + "/" + nomes[1]), HasSubstr("Path = doc2.txt\n"));

  // Sources gone, reports kept with the receipts, history written.
  EXPECT_FALSE(ExisteCaminho(doc1));
  EXPECT_FALSE(ExisteCaminho(doc2));
  EXPECT_TRUE(AmbientePastas::Nomes(a_.transmitir + "/TEF/JW").empty());
  // The reports take the package's name, not the document's, which ties each one to its package.
  EXPECT_EQ(AmbientePastas::Nomes(a_.comprovantes),
            (std::vector<std::string>{kPrefixoPacote + "00000-00321-00654.validacao.xml",
                                      kPrefixoPacote + "00001-00321-00654.validacao.xml"}));
  EXPECT_TRUE(AmbientePastas::Nomes(a_.base + "/Temp").empty());
  const std::string historico = LerArquivoTeste(a_.base + "/hist_" + Carimbo(true) + ".txt");
  EXPECT_THAT(historico, HasSubstr("INICIEI VALIDAR " + doc1 + " de 512 bytes."));
  // The package's size is not known beforehand, so the line is checked in two pieces around it.
  // The document comes first in the list and its signature file second.
  EXPECT_THAT(historico, HasSubstr("CRIEI ENCRIPTADO " + a_.encriptados + "/" + nomes[0] + " de "));
  EXPECT_THAT(historico, HasSubstr(" bytes contendo:\r\n   " + doc1 + "\r\n   " + a_.transmitir + "/TEF/JW/doc1.p7b\r\n"
                                   " totalizando "));
}

// One document's fault is never the batch's: a document the validator
// rejects goes, and the next one is packed in the same run.
TEST_F(LoteExecucao, SegundoDocumentoReprovadoOLoteSegue) {
  const std::string doc1 = Documento("a.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  // This document differs from its neighbours just in the XX its record carries, while the folder
  // is for JW.
  const std::string doc2 = Documento("b.txt", tef_teste::Arquivo({tef_teste::Registro65("XX")}));
  const std::string doc3 = Documento("c.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  ASSERT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();
  EXPECT_EQ(AmbientePastas::Nomes(a_.encriptados).size(), 2u);
  EXPECT_FALSE(ExisteCaminho(doc1));
  EXPECT_FALSE(ExisteCaminho(doc2));  // rejected
  EXPECT_FALSE(ExisteCaminho(doc3));
  EXPECT_THAT(AmbientePastas::Nomes(a_.rejeitados + "/TEF/JW"), ::testing::Contains("b.txt"));
}

// Names put in the folder by hand that the batch's lists and derived names
// cannot carry are rejected with their report; the good document after them
// is packed in the same run.
TEST_F(LoteExecucao, NomesQueOLoteNaoLevaRejeitadosEOsOutrosSeguem) {
  const std::string tef = tef_teste::Arquivo({tef_teste::Registro65("JW")});
  // The last name has 224 bytes, still within the usual 255-byte limit for a file name, so the
  // file can be created and the refusal comes from the batch.
  const std::vector<std::string> estranhos = {"a\\b.txt", "a!b.txt", std::string(220, 'l') + ".txt"};
  for (const std::string& nome : estranhos) Documento(nome, tef);
  const std::string bom = Documento("z.txt", tef);
  ASSERT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();
  EXPECT_EQ(AmbientePastas::Nomes(a_.encriptados).size(), 1u) << a_.Log();
  EXPECT_FALSE(ExisteCaminho(bom));
  const std::vector<std::string> rejeitados = AmbientePastas::Nomes(a_.rejeitados + "/TEF/JW");
  for (const std::string& nome : estranhos) {
    EXPECT_THAT(rejeitados, ::testing::Contains(nome));
    // Cuts the four characters of ".txt" before adding the report's ending: "a!b.txt" gives
    // "a!b.erro.xml".
    EXPECT_THAT(rejeitados, ::testing::Contains(nome.substr(0, nome.size() - 4) + ".erro.xml"));
  }
}

// Too little free space is no verdict on the document: it stays where it is
// and the run says so by its code; the next document still goes.
TEST_F(LoteExecucao, SemEspacoODocumentoFicaEOsOutrosSeguem) {
  const std::string tef = tef_teste::Arquivo({tef_teste::Registro65("JW")});
  const std::string cheio = Documento("a.txt", tef);
  const std::string bom = Documento("z.txt", tef);
  int perguntas = 0;
  // The first question is answered with 0 free bytes and the later ones with 1 GiB (1u << 30). The
  // checks below therefore rely on a.txt being the document asked about first.
  ambiente_.espaco_livre = [&perguntas](const std::string&, std::uint64_t& livres) {
    livres = ++perguntas == 1 ? 0 : 1u << 30;
    return 0;
  };
  ASSERT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteEspera) << a_.Log();
  // Compares the content and not just the presence, so a document left truncated or rewritten
  // would fail.
  EXPECT_EQ(LerArquivoTeste(cheio), tef);
  EXPECT_FALSE(ExisteCaminho(bom));
  EXPECT_EQ(AmbientePastas::Nomes(a_.encriptados).size(), 1u);
  EXPECT_TRUE(AmbientePastas::Nomes(a_.rejeitados + "/TEF/JW").empty());
  EXPECT_THAT(AmbientePastas::Nomes(a_.transmitir + "/TEF/JW"), ::testing::ElementsAre("a.txt"));
  // The query itself returned 0, yet the message carries the system's text for ENOSPC: a lack of
  // space is reported like a full disk.
  EXPECT_THAT(a_.Log(), HasSubstr("E#C7930: JW TEF O arquivo " + cheio + " fica para depois (espaço livre): " +
                                  TextoErroSistema(ENOSPC) + "\n"));
}

TEST_F(LoteExecucao, NomeNaoASCIIRejeitadoEOsOutrosSeguem) {
  // "\xe7" is a single byte above 0x7f (ç in ISO-8859-1), which takes the name out of 7-bit ASCII.
  const std::string doc1 = Documento("ma\xe7" "o.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  const std::string doc2 = Documento("z.txt", tef_teste::Arquivo({tef_teste::Registro65("JW")}));
  ASSERT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();
  EXPECT_EQ(AmbientePastas::Nomes(a_.encriptados).size(), 1u);
  EXPECT_THAT(AmbientePastas::Nomes(a_.rejeitados + "/TEF/JW"), ::testing::Contains("ma\xe7" "o.txt"));
  EXPECT_FALSE(ExisteCaminho(doc2));
}

TEST_F(LoteExecucao, SemDestinoParaOParESemBiblioteca) {
  EXPECT_EQ(GerarPacotes("XX", "TEF", ambiente_, {1, 2, 3}), kLoteSemDestino);
  // Deleting the file of a loaded library does not take it out of memory, so it is unloaded first;
  // the next run then has to look for it in the folder and fails.
  DescarregarZuvPackLote();
  fs::remove(programa_ + kModuloZuvPack);
  EXPECT_EQ(GerarPacotes("JW", "TEF", ambiente_, {1, 2, 3}), kLoteFalhaZuvPack);
  EXPECT_THAT(a_.Log(), HasSubstr("E#C7912: Não encontrou a biblioteca de empacotamento"));
}

TEST_F(LoteExecucao, SoValidarNaoMoveNemEmpacota) {
  // Both files lie outside the to-transmit folder. The result is 1 for an approved file and 0 for
  // a rejected one as well as for one that does not exist.
  const std::string bom = a_.base + "/bom.txt";
  const std::string ruim = a_.base + "/ruim.txt";
  ASSERT_TRUE(EscreverArquivoTeste(bom, tef_teste::Arquivo({tef_teste::Registro65("JW")})));
  ASSERT_TRUE(EscreverArquivoTeste(ruim, tef_teste::Arquivo({tef_teste::Registro("77")})));
  EXPECT_EQ(SoValidarArquivo(bom, ambiente_), 1) << a_.Log();
  EXPECT_EQ(SoValidarArquivo(ruim, ambiente_), 0);
  EXPECT_EQ(SoValidarArquivo(a_.base + "/nao_ha.txt", ambiente_), 0);
  // On this file the call validates and packs nothing, as the empty encrypted folder below
  // confirms. What differs from SoValidarArquivo is the history, which shows [JW] in place of
  // [UF].
  EXPECT_EQ(ValidarEmpacotarArquivo("JW", "TEF", bom, ambiente_), 1);
  EXPECT_TRUE(ExisteCaminho(bom));
  EXPECT_TRUE(ExisteCaminho(ruim));
  EXPECT_TRUE(AmbientePastas::Nomes(a_.encriptados).empty());
  const std::string historico = LerArquivoTeste(a_.base + "/hist_" + Carimbo(true) + ".txt");
  EXPECT_THAT(historico, HasSubstr("[UF][321.654]: VALIDEI " + bom + " de 512 bytes em 0 segundos.\r\n"));
  // The history is compared byte by byte in ISO-8859-1, where "\xe7\xe3" is "çã", and its lines
  // end in "\r\n".
  EXPECT_THAT(historico, HasSubstr("REJEITEI " + ruim + " de 512 bytes. Causa: Vide resultado da valida\xe7\xe3o\r\n"));
  EXPECT_THAT(historico, HasSubstr("[JW][321.654]: VALIDEI " + bom));
}

TEST_F(LoteExecucao, DimpDeOutraInstituicaoValidadoERejeitadoPeloCNPJ) {
  ParametrosDimpComRCAD(a_.base + "/parametros.dat");
  const std::string pasta = a_.transmitir + "/TEF-DIMP/SP";
  fs::create_directories(pasta);
  // The builder's informant is 11.222.333, the certificate's 12.345.678.
  ConstrutorDIMP::Zerado(static_cast<std::int64_t>(std::time(nullptr))).Gravar(pasta + "/dimp.txt");
  ASSERT_EQ(GerarPacotes("SP", "TEF-DIMP", ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();
  EXPECT_TRUE(AmbientePastas::Nomes(a_.encriptados).empty());
  const std::string rejeitados = a_.rejeitados + "/TEF-DIMP/SP";
  EXPECT_THAT(AmbientePastas::Nomes(rejeitados), ::testing::IsSupersetOf({"dimp.txt", "dimp.erro.xml"}));
  EXPECT_THAT(LerArquivoTeste(rejeitados + "/dimp.erro.xml"),
              HasSubstr("do certificado digital para assinar esse arquivo."));
  // The log names the runner zuvcheckrun, so the DIMP reached its validator even though it was
  // rejected for the certificate.
  EXPECT_THAT(a_.Log(), HasSubstr("zuvcheckrun"));
}

// A child killed once its packages are in the encrypted folder, at the
// removal of the document: the next run finishes that packing and packs
// nothing again, so each package exists once and the document is gone.
TEST_F(LoteExecucao, MortoAoRemoverODocumentoEmpacotadoNaoEhEmpacotadoDeNovo) {
  // The DIMP case expects two packages from one document, its own and the RCAD summary's.
  struct Caso {
    const char* uf;
    const char* tipo;
    std::size_t pacotes;
  } casos[] = {{"JW", "TEF", 1}, {"SP", "TEF-DIMP", 2}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tipo);
    const std::string pasta = a_.transmitir + "/" + c.tipo + "/" + c.uf;
    fs::create_directories(pasta);
    const std::string doc = pasta + "/doc.txt";
    if (std::string(c.tipo) == "TEF") {
      ASSERT_TRUE(EscreverArquivoTeste(doc, tef_teste::Arquivo({tef_teste::Registro65("JW")})));
    } else {
      ParametrosDimpComRCAD(a_.base + "/parametros.dat");
      ConstrutorDIMP dimp = ConstrutorDIMP::Zerado(kAgora);
      // Gives the informant the UF of the folder and the certificate's CNPJ; with the builder's
      // own CNPJ the document would be rejected, as in the test above, and nothing would be
      // packed.
      dimp.DefinirCampo("0000", 1, 4, "SP");
      dimp.DefinirCampo("0000", 1, 5, kCNPJTeste);
      dimp.Gravar(doc);
    }
    // Counts the packages recorded in the history. The history is not cleared between the two
    // cases, so the test compares differences: the count goes from 0 to 1 for TEF and from 1 to 3
    // for TEF-DIMP.
    auto criados = [this] {
      const std::string h = LerArquivoTeste(a_.base + "/hist_" + Carimbo(true) + ".txt");
      std::size_t n = 0;
      for (std::size_t i = 0; (i = h.find("CRIEI ENCRIPTADO ", i)) != std::string::npos; ++i) ++n;
      return n;
    };
    const std::size_t criados_antes = criados();
    const pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
      // The child takes its real pid in place of the fixed 321, so what it leaves behind carries
      // the number of a process that has ended by the time the parent runs.
      FixarIdsProcesso(static_cast<int>(::getpid()), static_cast<int>(::getpid()));
      // Set after the fork, so it changes the child alone and the parent's later run removes files
      // normally. Other files are still unlinked; reaching doc.txt ends the child at once with
      // status 9, without TearDown or exit handlers touching the folders the parent still needs.
      DefinirChamadaRemover([](const char* caminho) -> int {
        if (std::string_view(caminho).ends_with("/doc.txt")) ::_exit(9);
        return ::unlink(caminho);
      });
      GerarPacotes(c.uf, c.tipo, ambiente_, {1, 2, 3});
      ::_exit(0);
    }
    int estado = 0;
    // Waiting also collects the child, so its pid is gone before the next run starts.
    ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
    // Status 9 proves the child died at the removal. Had it never got there, it would have ended
    // with 0 and the rest would prove nothing.
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 9) << a_.Log();
    ASSERT_EQ(AmbientePastas::Nomes(a_.encriptados).size(), c.pacotes) << a_.Log();
    ASSERT_TRUE(ExisteCaminho(doc));

    ASSERT_EQ(GerarPacotes(c.uf, c.tipo, ambiente_, {1, 2, 3}), kLoteNormal) << a_.Log();
    // Each package's history line once: the killed run wrote them.
    EXPECT_EQ(criados(), criados_antes + c.pacotes);
    const std::vector<std::string> pacotes = AmbientePastas::Nomes(a_.encriptados);
    EXPECT_EQ(pacotes.size(), c.pacotes) << a_.Log();
    for (const std::string& p : pacotes) EXPECT_TRUE(p.ends_with(".zip")) << p;
    EXPECT_TRUE(AmbientePastas::Nomes(pasta).empty());
    // One report even for the DIMP case, whose two packages come from a single validated document.
    EXPECT_EQ(AmbientePastas::Nomes(a_.comprovantes).size(), 1u);
    for (const std::string& n : AmbientePastas::Nomes(a_.base + "/tmp")) EXPECT_FALSE(n.ends_with(".registro")) << n;
    // Empties the folders so that the next case counts from zero.
    for (const std::string& p : pacotes) fs::remove(a_.encriptados + "/" + p);
    fs::remove_all(a_.comprovantes);
    fs::create_directories(a_.comprovantes);
  }
}

}  // namespace
