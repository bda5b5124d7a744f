/*
 * Exercises the counters writer end to end: a fixture supplies tables, figures, errors,
 * configuration, clock and process data, a test calls Gravar, and the file on disk is parsed back
 * and compared. The source's functions read the fixture's members at each call, so a test can
 * change tables or errors after building its writer. Configuration changes have to be published
 * again before the next write. The last two tests check the text and file name helpers alone,
 * without the fixture.
 */
#include "transmitter/contadores/arquivo_contadores.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/tests/captura_log_ajuda.h"
#include "testing/arvore_proc.h"
#include "testing/leitor_contadores.h"
#include "testing/pasta_temporaria.h"
#include "testing/relogio_falso.h"
#include "configuracao/configuracao.h"

namespace {

// Expected names with accents go through TextoUtf8 because the parsed results compare as UTF-8,
// although the file itself declares ISO-8859-1. Plain ASCII names are the same in both and are
// compared directly.
std::string U(const std::string& latin1) { return TextoUtf8(latin1); }

// Two authorities and four InfoDocVorn entries that give three instances, since the CONV5795-32b
// entry makes none. Each call returns a new object, so a test can alter its copy and hand it over
// as new tables.
std::shared_ptr<TabelasParametros> Tabelas() {
  auto t = std::make_shared<TabelasParametros>();
  t->NumUFs = 2;
  t->DadoUF[0] = {"SP", "São Paulo"};
  t->DadoUF[1] = {"RJ", "Rio de Janeiro"};
  t->NumDocumentos = 3;
  t->Doc[0].TipoDocumento = "TEF";
  t->Doc[1].TipoDocumento = "TEF-DIMP";
  t->Doc[2].TipoDocumento = "CONV5795-32b";  // not an instance kind
  t->NumAcessosTotal = 2;
  t->Acesso[0].EndTransmissao = "zuv.sp.exemplo";
  t->Acesso[1].EndTransmissao = "zuv.rj.exemplo";
  t->NumVORNs = 2;
  // SP lists three documents that share one access, which lets the test see that access written
  // once. RJ has no CNPJ, to show how an empty element text comes out.
  t->VORN[0].IndiceUF = 0;
  t->VORN[0].Orgao = "SEFAZ";
  t->VORN[0].CNPJ = "12345678000195";
  t->VORN[0].NumTiposDocumentos = 3;
  t->VORN[0].IndiceDocVorn[0] = 0;
  t->VORN[0].IndiceDocVorn[1] = 1;
  t->VORN[0].IndiceDocVorn[2] = 2;
  t->VORN[1].IndiceUF = 1;
  t->VORN[1].Orgao = "SEF";
  t->VORN[1].NumTiposDocumentos = 1;
  t->VORN[1].IndiceDocVorn[0] = 3;
  t->NumInfoDocVorns = 4;
  // The first number picks the document kind: 0, 1 and 2 for SP, then 0 again for RJ. Entry 0 also
  // carries the 1 and the 32 expected later in the TEF:SP rows for authentication.
  t->InfoDocVorn[0] = {0, 0, 1, 0, "", 0, 32, 0, "segredo"};
  t->InfoDocVorn[1] = {1, 0, 0, 0, "", 0, 0, 0, ""};
  t->InfoDocVorn[2] = {2, 0, 0, 0, "", 0, 0, 0, ""};
  t->InfoDocVorn[3] = {0, 1, 0, 1, "", 0, 0, 0, ""};
  return t;
}

// Common setup for the tests that write a file. The writer is left to each test, so that it can
// change the configuration or the source first.
class ArquivoContadoresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The published configuration belongs to the whole process, so it is reset before and after
    // each test to keep one test's settings out of the next.
    ReiniciarConfiguracaoTEF();
    cfg_ = std::make_shared<ConfiguracaoTEF>();
    cfg_->arquivo_historico = pasta_.Caminho() + "/historico.txt";
    cfg_->diretorio_transmitir = "/dados/enviar";
    cfg_->tempo_espera_geral = 30;
    cfg_->senha_socks = TextoSecreto("abcdef");
    cfg_->nivel_log = 3;
    cfg_->porta_socks = 1080;
    Publicar();
    tabelas_ = Tabelas();
    proc_.Escrever(FigurasProc{});
    // Captures this rather than the pointer's present value: a test that assigns tabelas_ changes
    // what an existing writer gets at its next write.
    fonte_.Tabelas = [this] { return std::shared_ptr<const TabelasParametros>(tabelas_); };
    // The error text holds markup characters and a line feed, to exercise both escaping and
    // cutting. The 7 is a single value for the process, expected again in the instance's own row.
    fonte_.Gerais = [](InfosGeraisContadores& g) {
      g.versao_programa = 20105;
      g.erro_grave = "falhou <tudo> & mais\nsegunda linha";
      g.excesso_encriptados = 7;
    };
    fonte_.Instancia = [](int indice, FigurasInstancia& f) {
      f.EstadoConexao = indice == 0 ? 1 : -1;
      f.NomeArquivoEmTransmissao = indice == 0 ? "pacote.zip" : "";
      // Above 4294967295, so a value squeezed into 32 bits on its way to the file would show up as
      // a wrong number.
      f.TamanhoArquivosTransmitidos = 5000000000LL;
    };
    fonte_.Enderecos = [](int acesso) {
      EnderecosContadores e;
      // Index 1 marks the second address as current, so the authority's ip is expected to be
      // 10.0.0.2. Other accesses keep the defaults: no addresses and index -1.
      if (acesso == 0) e = {{"10.0.0.1", "10.0.0.2"}, 1, false};
      return e;
    };
    fonte_.Erros = [this] { return erros_; };
    opcoes_.computador = "maquina";
    opcoes_.servico = "ZUVSEND";
    opcoes_.usuario = "operador";
    opcoes_.arquivo_configuracao = pasta_.Caminho() + "/zuvsend.ini";
    LeitorContadores::Opcoes o;
    o.raiz_proc = proc_.Raiz();
    o.ticks_por_segundo = 100;
    leitor_ = std::make_unique<LeitorContadores>(o);
    // A plain pointer, so leitor_ has to outlive the writer; it does, because writers are locals
    // of the test body and the fixture is destroyed after them.
    opcoes_.leitor = leitor_.get();
  }
  void TearDown() override { ReiniciarConfiguracaoTEF(); }

  void Publicar() { PublicarConfiguracaoTEF(std::shared_ptr<const ConfiguracaoTEF>(cfg_)); }
  std::string Final() const { return pasta_.Caminho() + "/ZUVSEND-contadores.xml"; }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a parse failure the test goes on with whatever was read.
  ContadoresLidos Ler() const {
    ContadoresLidos r = LerContadoresXml(LerArquivoTeste(Final()));
    EXPECT_TRUE(r.lido) << r.erro;
    return r;
  }

  // Declared before proc_, whose initializer uses this folder's path; members are built in
  // declaration order.
  PastaTemporaria pasta_{"zuvcontadores"};
  ArvoreProc proc_{pasta_.Caminho()};
  RelogioFalso relogio_{1700000000};  // 14/11/2023 22:13:20 UTC
  std::shared_ptr<ConfiguracaoTEF> cfg_;
  std::shared_ptr<TabelasParametros> tabelas_;
  ErrosRecentes erros_;
  FonteContadores fonte_;
  OpcoesContadores opcoes_;
  std::unique_ptr<LeitorContadores> leitor_;
};

TEST_F(ArquivoContadoresTest, EscreveOArquivoCompletoComLinhasCRLF) {
  GravadorContadores g(fonte_, opcoes_);
  // A writer's first call writes at once even with 1, since there is no earlier write to measure
  // the 3 seconds from.
  g.Gravar(1);
  const std::string texto = LerArquivoTeste(Final());
  EXPECT_FALSE(ExisteCaminho(pasta_.Caminho() + "/ZUVSEND-contadores.temp"));
  ASSERT_EQ(texto.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\r\n", 0), 0u);
  EXPECT_NE(texto.find("<!-- Criado pelo ZUVSEND de maquina em 14/11/2023 22:13:20 -->\r\n"), std::string::npos);
  EXPECT_NE(texto.find("    <data>141123221320</data>\r\n"), std::string::npos);
  // Every line feed is preceded by its carriage return.
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] == '\n') {
      ASSERT_TRUE(i > 0 && texto[i - 1] == '\r') << "at " << i;
    }
  }
  // Thirteen characters of tag plus CR LF make 15. The header assertion above has already stopped
  // the test if the text is too short for this substr.
  EXPECT_EQ(texto.substr(texto.size() - 15), "</contadores>\r\n");

  ContadoresLidos r = Ler();
  EXPECT_EQ(r.topo["infos/estado"], "4");
  EXPECT_EQ(r.topo["infos/servico"], "ZUVSEND");
  EXPECT_EQ(r.topo["infos/nome"], U("TEF Informações"));
  EXPECT_EQ(r.infos[U("Versão do ZUVSEND")], std::vector<std::string>{"20105"});
  EXPECT_EQ(r.infos[U("Data no ZUVSEND")], std::vector<std::string>{"141123221320"});
  EXPECT_EQ(r.infos[U("Número deste Processo")], std::vector<std::string>{std::to_string(getpid())});
  EXPECT_EQ(r.infos[U("Versão zuvcheckfile")], std::vector<std::string>{"1.16.0"});
  EXPECT_EQ(r.infos[U("Diretório de Temporários")], std::vector<std::string>{"'vazio'"});
  // Cut before its line feed; markup characters escaped, so the file still parses.
  EXPECT_EQ(r.infos["Mensagem de Erro Grave"], std::vector<std::string>{"falhou <tudo> & mais"});

  // The four kinds only, named kind:UF, 56 counters each.
  EXPECT_EQ(r.nomes_instancias, (std::vector<std::string>{"TEF:SP", "TEF-DIMP:SP", "TEF:RJ"}));
  EXPECT_EQ(r.contadores_primeira, 56);
  auto& sp = r.instancias["TEF:SP"];
  EXPECT_EQ(sp[U("Estado da conexão")], std::vector<std::string>{"1"});
  EXPECT_EQ(sp["Tamanho dos arquivos transmitidos"], std::vector<std::string>{"5000000000"});
  EXPECT_EQ(sp["Excesso de arquivos encriptados"], std::vector<std::string>{"7"});
  EXPECT_EQ(sp[U("Nome do arquivo em transmissão")], std::vector<std::string>{"pacote.zip"});
  EXPECT_EQ(sp["Deve Autenticar"], std::vector<std::string>{"1"});
  EXPECT_EQ(sp[U("Tipo de Autenticação")], std::vector<std::string>{"32"});
  EXPECT_EQ(sp[U("URL de transmissão")], std::vector<std::string>{"zuv.sp.exemplo"});
  EXPECT_EQ(sp[U("IP de transmissão")], (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(r.extras["TEF:SP"]["NumIPs"], "2");
  EXPECT_EQ(r.extras["TEF:SP"]["ip-atual"], "1");
  EXPECT_EQ(r.extras["TEF:SP"]["NaoObteveIP"], "0");
  EXPECT_EQ(r.instancias["TEF:RJ"][U("Nome do arquivo em transmissão")], std::vector<std::string>{"'vazio'"});
  EXPECT_EQ(r.extras["TEF:RJ"]["NumIPs"], "0");

  // Authorities with their accesses, each access once.
  ASSERT_EQ(r.orgaos.size(), 2u);
  // The name is built from the state name, a dash, the Orgao and the state name again. The ip is
  // the address at index 1 of the list, not the first one.
  EXPECT_EQ(r.orgaos[0], (std::vector<std::string>{"uf=SP", U("nome=São Paulo - SEFAZ São Paulo"),
                                                   "cnpj=12345678000195", "zuv_server=zuv.sp.exemplo",
                                                   "ip=10.0.0.2"}));
  EXPECT_EQ(r.orgaos[1][2], "cnpj=");  // element texts have no 'vazio'
  EXPECT_EQ(r.orgaos[1][3], "zuv_server=zuv.rj.exemplo");
  EXPECT_EQ(r.orgaos[1][4], "ip=");
}

// The file is deleted between calls, so its presence tells whether a call wrote. With 1, the call
// two seconds later is skipped; with 0 it writes at the same instant; three seconds after that, 1
// writes again.
TEST_F(ArquivoContadoresTest, DuasChamadasEmDoisSegundosGravamUmaVezEAParadaGravaDeNovo) {
  GravadorContadores g(fonte_, opcoes_);
  g.Gravar(1);
  ASSERT_TRUE(ExisteCaminho(Final()));
  ASSERT_EQ(unlink(Final().c_str()), 0);
  relogio_.Avancar(2000);
  g.Gravar(1);
  EXPECT_FALSE(ExisteCaminho(Final()));
  g.Gravar(0);
  EXPECT_EQ(Ler().topo["infos/estado"], "1");
  relogio_.Avancar(3000);
  g.Gravar(1);
  EXPECT_EQ(Ler().topo["infos/estado"], "4");
}

TEST_F(ArquivoContadoresTest, SenhasSaoAsteriscosOuVazio) {
  struct Caso {
    std::string senha;
    std::string esperado;
  };
  for (const Caso& c : {Caso{"", "'vazio'"}, Caso{"abcdef", "******"}, Caso{"x", "*"}}) {
    cfg_->senha_socks = TextoSecreto(c.senha);
    Publicar();
    // A new writer for each password, and the argument 0, so that the interval between writes
    // cannot hold any of them back.
    GravadorContadores g(fonte_, opcoes_);
    g.Gravar(0);
    ContadoresLidos r = Ler();
    EXPECT_EQ(r.infos[U("Senha de autenticação")], std::vector<std::string>{c.esperado}) << c.senha;
    EXPECT_EQ(LerArquivoTeste(Final()).find("abcdef"), std::string::npos);
  }
}

// Without errors the date and message rows are missing altogether, while the total is still
// written as 0. With errors both rows list the entries in the same order.
TEST_F(ArquivoContadoresTest, AneisDeErrosSoAparecemComErrosEDoMaisAntigoAoMaisNovo) {
  {
    GravadorContadores g(fonte_, opcoes_);
    g.Gravar(0);
    ContadoresLidos r = Ler();
    EXPECT_EQ(r.infos.count(U("Data Últimos Erros Graves")), 0u);
    EXPECT_EQ(r.infos.count(U("Últimas Mensagens de Erros Graves")), 0u);
    EXPECT_EQ(r.infos["Total de Erros Graves"], std::vector<std::string>{"0"});
  }
  // A ring that wrapped: entries 2..99 then 0..1 are oldest to newest.
  erros_.graves.total = 102;
  erros_.graves.proximo = 2;
  for (int i = 0; i < kTamAnelErros; ++i) {
    erros_.graves.entradas[static_cast<std::size_t>(i)] = {"E" + std::to_string(i) + "\r\n", 1000 + i};
  }
  // One blank entry out of 100 leaves the 99 texts and 99 dates expected below; dropping it from
  // only one row would break their pairing.
  erros_.graves.entradas[50] = {"", 0};  // skipped
  erros_.diversos.total = 1;
  erros_.diversos.proximo = 1;
  erros_.diversos.entradas[0] = {"a:E#C1: x\n", 42};
  GravadorContadores g(fonte_, opcoes_);
  g.Gravar(0);
  ContadoresLidos r = Ler();
  auto textos = r.infos[U("Últimas Mensagens de Erros Graves")];
  auto datas = r.infos[U("Data Últimos Erros Graves")];
  ASSERT_EQ(textos.size(), 99u);
  ASSERT_EQ(datas.size(), 99u);
  EXPECT_EQ(textos.front(), "E2");
  EXPECT_EQ(textos.back(), "E1");
  EXPECT_EQ(datas.front(), "1002");
  EXPECT_EQ(r.infos["Total de Erros Graves"], std::vector<std::string>{"102"});
  EXPECT_EQ(r.infos[U("Últimas Mensagens de Erros Diversos")], std::vector<std::string>{"a:E#C1: x"});
  EXPECT_EQ(r.infos[U("Data Últimos Erros Diversos")], std::vector<std::string>{"42"});
  // The ring rows sit in their place among the rows.
  auto pos = [&](const std::string& n) {
    return std::find(r.nomes_infos.begin(), r.nomes_infos.end(), n) - r.nomes_infos.begin();
  };
  EXPECT_EQ(pos(U("Data Últimos Erros Graves")), pos("Total de Erros Graves") + 1);
}

TEST_F(ArquivoContadoresTest, ValoresPorAutoridadeVemDoArquivoDeConfiguracao) {
  // The state code follows the waiting time key directly, but the user key after an underscore. RJ
  // has neither key, so its rows show 0 and 'vazio'.
  ASSERT_TRUE(EscreverArquivoTeste(opcoes_.arquivo_configuracao,
                                   "[QMBSRVR]\r\nTempo de Espera Geral (segundos)SP=45\r\n"
                                   "Usu\xe1rio_SP=fulano\r\n"));
  GravadorContadores g(fonte_, opcoes_);
  g.Gravar(0);
  ContadoresLidos r = Ler();
  EXPECT_EQ(r.infos["Tempo de espera para SP"], std::vector<std::string>{"45"});
  EXPECT_EQ(r.infos[U("Usuário para SP")], std::vector<std::string>{"fulano"});
  EXPECT_EQ(r.infos["Tempo de espera para RJ"], std::vector<std::string>{"0"});
  EXPECT_EQ(r.infos[U("Usuário para RJ")], std::vector<std::string>{"'vazio'"});
  // In the place of their marker: after the general waiting time.
  auto it = std::find(r.nomes_infos.begin(), r.nomes_infos.end(), "Tempo de espera geral");
  ASSERT_NE(it, r.nomes_infos.end());
  EXPECT_EQ(*(it + 1), "Tempo de espera para SP");
  // Two authorities with two rows each fill places 1 to 4 after the general waiting time, so the
  // next fixed row is at 5.
  EXPECT_EQ(*(it + 5), "Funcionar com certificado e-CNPJ tipo A3");
}

TEST_F(ArquivoContadoresTest, NovasTabelasOuPedidoReconstroemAsInstancias) {
  GravadorContadores g(fonte_, opcoes_);
  g.Gravar(0);
  EXPECT_EQ(g.Instancias().size(), 3u);
  // A separate table object, not an edit of the one in use: the writer keeps the tables its
  // instances were built from.
  auto novas = Tabelas();
  novas->Doc[1].TipoDocumento = "RCAD";
  tabelas_ = novas;
  g.Gravar(0);
  EXPECT_EQ(Ler().nomes_instancias, (std::vector<std::string>{"TEF:SP", "RCAD:SP", "TEF:RJ"}));
  // The tables stay the same here, so only the request asks for a rebuild. Three instances, not
  // six, show that the list is replaced and not appended to.
  PedirReconstrucaoContadores();
  g.Gravar(0);
  EXPECT_EQ(g.Instancias().size(), 3u);
}

// Each step blocks the write in a different way, always with 0 so that the interval does not skip
// it. Obstacles at the temporary name are removed before the next step, or they would hide the
// failure it is after.
TEST_F(ArquivoContadoresTest, FalhasDeixamOArquivoAnteriorIntacto) {
  CapturaLog log(3);
  GravadorContadores g(fonte_, opcoes_);
  g.Gravar(0);
  const std::string anterior = LerArquivoTeste(Final());
  const std::string temp = pasta_.Caminho() + "/ZUVSEND-contadores.temp";

  // A link in place of the temporary name is not followed.
  const std::string alvo = pasta_.Caminho() + "/alvo";
  ASSERT_TRUE(EscreverArquivoTeste(alvo, "intocado"));
  ASSERT_EQ(symlink(alvo.c_str(), temp.c_str()), 0);
  g.Gravar(0);
  EXPECT_EQ(LerArquivoTeste(alvo), "intocado");
  EXPECT_EQ(LerArquivoTeste(Final()), anterior);
  EXPECT_TRUE(log.Contem("E#C6000: Não conseguiu criar " + temp + "!"));
  ASSERT_EQ(unlink(temp.c_str()), 0);

  // A FIFO there neither blocks nor is written.
  ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so a blocking
  // open would hang the test.
  g.Gravar(0);
  EXPECT_EQ(LerArquivoTeste(Final()), anterior);
  ASSERT_EQ(unlink(temp.c_str()), 0);

  // A folder that cannot be replaced by the rename.
  ASSERT_EQ(unlink(Final().c_str()), 0);
  // rename cannot put a regular file over a directory, so the write fails only at its last step,
  // and the temporary file must then be removed.
  ASSERT_EQ(mkdir(Final().c_str(), 0700), 0);
  g.Gravar(0);
  EXPECT_TRUE(log.Contem("E#C6002: Erro na execução de rename(" + temp + ", " + Final() + ") - "));
  EXPECT_FALSE(ExisteCaminho(temp));
  EXPECT_TRUE(log.Contem("GravarContadores(0)"));
  EXPECT_TRUE(log.Contem("  retorno GravarContadores"));
  rmdir(Final().c_str());

  // No folder at all.
  cfg_->arquivo_historico = pasta_.Caminho() + "/nao/existe/historico.txt";
  Publicar();
  g.Gravar(0);
  EXPECT_TRUE(log.Contem("E#C6000: Não conseguiu criar " + pasta_.Caminho() + "/nao/existe/ZUVSEND-contadores.temp!"));
}

TEST(TextoValorContador, CortaEscapaELimita) {
  struct Caso {
    std::string entrada;
    std::string esperado;
  };
  // Bytes 9, 10, 127 and 133 end the text, while 227 (\xe3) is kept as a Latin-1 letter. The
  // literal after \x85 is split because d, e and f are hex digits and would otherwise join the
  // escape.
  const Caso casos[] = {
      {"", "'vazio'"},
      {"\nresto", "'vazio'"},
      {"abc\ndef", "abc"},
      {"abc\tdef", "abc"},
      {"abc\x85" "def", "abc"},
      {"abc\x7f", "abc"},
      {"S\xe3o Paulo", "S\xe3o Paulo"},
      {"a<b>&c", "a&lt;b&gt;&amp;c"},
      {std::string(400, 'x'), std::string(300, 'x')},
  };
  for (const Caso& c : casos) EXPECT_EQ(TextoValorContador(c.entrada), c.esperado) << c.entrada;
}

TEST(NomesContadores, PastaDoHistorico) {
  EXPECT_EQ(NomesContadores("/var/zuv/hist.txt").final, "/var/zuv/ZUVSEND-contadores.xml");
  // "\" is a byte of a name: "zuv\hist.txt" lies in /var.
  EXPECT_EQ(NomesContadores("/var/zuv\\hist.txt").temporario, "/var/ZUVSEND-contadores.temp");
  // A file in the root keeps its slash, and a name without a folder gives a bare name, relative to
  // the current directory.
  EXPECT_EQ(NomesContadores("/hist.txt").final, "/ZUVSEND-contadores.xml");
  EXPECT_EQ(NomesContadores("hist.txt").final, "ZUVSEND-contadores.xml");
}

}  // namespace
