/*
 * Known figures are put into the statistics records of a working block, the counters file is
 * written from them, and its rows are read back by instance ("TEF:JW") and row name. The fixture
 * publishes a configuration, a block and two-authority tables for the whole process; the writer
 * function and the event calls then work on that published block, addressed by index alone. An
 * index has a meaning only through the tables in force, which is why the test of a table switch
 * follows the figures from one index to another. A last test leaves the file out and asks the
 * source of the counters directly, with and without a block.
 */
#include "transmitter/ligacoes_bloco.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/relogio.h"
#include "support/data_hora.h"
#include "testing/leitor_contadores.h"
#include "testing/pasta_temporaria.h"
#include "testing/relogio_falso.h"
#include "transfer/servidores.h"
#include "configuracao/configuracao.h"
#include "transmitter/envio/contexto_envio.h"

namespace {

using E = EstatisticaDocVorn;
using F = FiguraConexao;

// Two authorities, one TEF each; entry 1 is JW's on its own access.
std::shared_ptr<TabelasParametros> Tabelas(bool invertidas = false) {
  auto t = std::make_shared<TabelasParametros>();
  t->NumUFs = 2;
  t->DadoUF[0] = {"SP", "São Paulo"};
  t->DadoUF[1] = {"JW", "Estado de Teste"};
  t->NumDocumentos = 1;
  t->Doc[0].TipoDocumento = "TEF";
  t->NumAcessosTotal = 2;
  t->Acesso[0] = {};
  t->Acesso[0].EndTransmissao = "zuv.sp.exemplo";
  t->Acesso[0].IndiceVorn = 0;
  t->Acesso[1].EndTransmissao = "127.0.0.1";
  t->Acesso[1].IndiceVorn = 1;
  t->NumVORNs = 2;
  t->NumInfoDocVorns = 2;
  // Authority v keeps its VORN, its UF and its access in both orders; only its entry in
  // InfoDocVorn moves. Normally SP (v = 0) has entry 0 and JW (v = 1) entry 1; with invertidas, 1
  // - v gives SP entry 1 and JW entry 0.
  for (int v = 0; v < 2; ++v) {
    // The new tables list the authorities the other way round.
    const int indice = invertidas ? 1 - v : v;
    t->VORN[v].IndiceUF = v;
    t->VORN[v].NumTiposDocumentos = 1;
    // The link runs both ways: the VORN lists its entry, and the entry names its VORN below. Both
    // must follow the same index, or a lookup from one side would land on the other authority.
    t->VORN[v].IndiceDocVorn[0] = indice;
    t->InfoDocVorn[indice].IndiceDocumento = 0;
    t->InfoDocVorn[indice].IndiceVorn = v;
    t->InfoDocVorn[indice].IndiceAcesso = v;
  }
  return t;
}

// Gives each test a fresh block with the normal tables, published for the process, and a way to
// write and read back the counters file. Tests change the block through bloco_ or through the
// writers' calls, then look at what Gravar returns.
class FonteBlocoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configuration and servers are process-wide, so they are reset before anything is published;
    // figures or addresses left by an earlier test would otherwise show in the exact counts
    // expected here.
    ReiniciarConfiguracaoTEF();
    ReiniciarServidores();
    auto cfg = std::make_shared<ConfiguracaoTEF>();
    // This is the one place where the temporary folder is handed over, and Gravar looks for the
    // counters file in that same folder.
    cfg->arquivo_historico = pasta_.Caminho() + "/historico.txt";
    PublicarConfiguracaoTEF(cfg);
    bloco_ = std::make_shared<BlocoTrabalho>();
    bloco_->tabelas_atuais.Publicar(Tabelas());
    PublicarBlocoTrabalho(bloco_);
    // The name "ZUVSEND" given here is also the start of the file name that Gravar opens; change
    // both together.
    gravar_ = FuncaoGravarContadores(OpcoesContadores{"maquina", "ZUVSEND", "op", "", nullptr});
  }
  void TearDown() override {
    // Withdraws the block from the process, so that a later test does not write into this one's
    // records.
    PublicarBlocoTrabalho(nullptr);
    ReiniciarServidores();
    ReiniciarConfiguracaoTEF();
  }

  // The file the service writes at its stop, read back.
  ContadoresLidos Gravar() {
    gravar_(0);
    ContadoresLidos r = LerContadoresXml(LerArquivoTeste(pasta_.Caminho() + "/ZUVSEND-contadores.xml"));
    // A function that returns a value cannot use ASSERT, so after a failed read the test goes on
    // and its row checks fail as well.
    EXPECT_TRUE(r.lido) << r.erro;
    return r;
  }
  // The record is taken as non-const because [] adds a missing key. A row that is absent or
  // misspelt gives an empty list, which never equals the one-value lists the tests expect, so it
  // fails the check instead of passing unseen.
  static std::vector<std::string> Linha(ContadoresLidos& r, const std::string& instancia, const std::string& nome) {
    return r.instancias[instancia][TextoUtf8(nome)];
  }

  PastaTemporaria pasta_{"zuvcontadores"};
  // Fixed second from which the events' dates come; the tests convert the same number to get the
  // dates they expect.
  RelogioFalso relogio_{1700000000};
  std::shared_ptr<BlocoTrabalho> bloco_;
  std::function<void(int)> gravar_;
};

// Every counter row of an instance shows its own figure of the record: each
// figure gets a value of its own and must come out on its row, and on no
// other.
TEST_F(FonteBlocoTest, CadaLinhaMostraSuaFiguraDoRegistro) {
  // Ties a row's name to the one place its figure lives in. Exactly one of the three is set in
  // each line of the table: a pointer to a member of the record, an index into contagem, or an
  // index into data; nullptr and -1 mean not used.
  struct Caso {
    const char* linha;
    E::Numero E::*numero;
    int contagem;  // a FiguraConexao count, or -1
    int data;      // a FiguraConexao date, or -1
  };
  const Caso casos[] = {
      {"Tempo de acesso", &E::tempo_acesso, -1, -1},
      {"Arquivos para transmitir", &E::arquivos_empacotar, -1, -1},
      {"Arquivos encriptados", &E::pacotes_esperando, -1, -1},
      {"Tamanho do arquivo transmitido", &E::tamanho_ultimo_transmitido, -1, -1},
      {"Tempo da última transmissão", &E::duracao_ultima_transmissao_ms, -1, -1},
      {"Data da última transmissão", &E::data_ultima_transmissao, -1, -1},
      {"Arquivos rejeitados", &E::arquivos_rejeitados, -1, -1},
      {"Arquivos encriptados transmitidos", &E::encriptados_transmitidos, -1, -1},
      {"Arquivos transmitidos", &E::transmissoes, -1, -1},
      {"Tamanho dos arquivos transmitidos", &E::tamanho_transmitidos, -1, -1},
      {"Versão do arquivo de parâmetros no ZUV_SERVER", &E::versao_parametros_servidor, -1, -1},
      {"Versão do ZUV_SERVER", &E::versao_servidor, -1, -1},
      {"Data do último teste OK", &E::data_ultimo_teste_ok, -1, -1},
      {"Conexões com fim de tempo", nullptr, static_cast<int>(F::FimTempo), -1},
      {"Quedas de conexão", nullptr, static_cast<int>(F::Queda), -1},
      {"Conexões recusadas", nullptr, static_cast<int>(F::Recusada), -1},
      {"Conexões com erro de protocolo", nullptr, static_cast<int>(F::ErroProtocolo), -1},
      {"Protocolo recepção", &E::protocolo, -1, -1},
      {"Excesso de arquivos para transmitir", &E::excesso_empacotar, -1, -1},
      {"Data do arquivo para transmitir mais antigo", &E::data_empacotar_mais_antigo, -1, -1},
      {"Data do lote de transmissão mais antigo", &E::data_lote_mais_antigo, -1, -1},
      {"Tamanho Total dos arquivos para transmitir", &E::tamanho_empacotar, -1, -1},
      {"Tamanho Total dos arquivos encriptados", &E::tamanho_encriptados, -1, -1},
      {"Data do último teste Inativo", &E::data_ultima_falha, -1, -1},
      {"Data do último erro de fim de tempo", nullptr, -1, static_cast<int>(F::FimTempo)},
      {"Data do último erro de protocolo", nullptr, -1, static_cast<int>(F::ErroProtocolo)},
      {"Data do estado Inativo", &E::data_estado_falhou, -1, -1},
      {"Data do estado Pode TX", &E::data_estado_conectado, -1, -1},
      {"Data da última conexão recusada", nullptr, -1, static_cast<int>(F::Recusada)},
      {"Data da última queda de conexão", nullptr, -1, static_cast<int>(F::Queda)},
      {"Tamanho do arquivo em transmissão", &E::tamanho_transmissao, -1, -1},
      {"Falta Transmitir", &E::falta_transmitir, -1, -1},
      {"Em transmissão", &E::em_transmissao, -1, -1},
      {"Falta de IP", nullptr, static_cast<int>(F::FaltaIP), -1},
      {"Data da última falta de IP", nullptr, -1, static_cast<int>(F::FaltaIP)},
      {"Erros com certificado digital", nullptr, static_cast<int>(F::ErroCertificado), -1},
      {"Data do último erro de certificado digital", nullptr, -1, static_cast<int>(F::ErroCertificado)},
      {"Erros no SSL", nullptr, static_cast<int>(F::ErroSSL), -1},
      {"Data do último erro no SSL", nullptr, -1, static_cast<int>(F::ErroSSL)},
      {"Erros no SOCKS", nullptr, static_cast<int>(F::ErroSOCKS), -1},
      {"Data do último erro no SOCKS", nullptr, -1, static_cast<int>(F::ErroSOCKS)},
      {"Comprovantes", &E::comprovantes, -1, -1},
      {"Em validação", &E::em_validacao, -1, -1},
      {"Em assinatura", &E::em_assinatura, -1, -1},
      {"Em compactação", &E::em_compactacao, -1, -1},
      {"Tamanho do arquivo em empacotamento", &E::tamanho_empacotamento, -1, -1},
  };
  E& e = bloco_->estatisticas[1];
  // Numbers run from 101 in table order: "Tempo de acesso" gets 101, "Arquivos para transmitir"
  // 102. As no two are equal, a row wired to a neighbour's figure shows a wrong number.
  std::int64_t valor = 100;
  for (const Caso& c : casos) {
    ++valor;
    if (c.numero != nullptr) (e.*c.numero).store(valor);
    if (c.contagem >= 0) e.contagem[static_cast<std::size_t>(c.contagem)].store(valor);
    if (c.data >= 0) e.data[static_cast<std::size_t>(c.data)].store(valor);
  }
  e.EstadoConexao.store(kEstadoInativo);
  {
    // The texts are guarded by a mutex, unlike the numbers, which are stored one by one. The inner
    // scope lets go of it before Gravar, because the writer has to read these same texts.
    std::lock_guard<std::mutex> t(e.trava_textos);
    e.nome_transmissao = "/enc/JW_TEF_x.zip";
    e.progresso = "  1.50K  50%";
    e.nome_empacotamento = "/enviar/TEF/JW/doc.txt";
    e.progresso_empacotamento = "assinando";
  }

  ContadoresLidos r = Gravar();
  // Instances come in the order of the table entries, SP at 0 and JW at 1.
  ASSERT_EQ(r.nomes_instancias, (std::vector<std::string>{"TEF:SP", "TEF:JW"}));
  // The second walk must start again from 100 and keep the same order to meet the values stored by
  // the first.
  valor = 100;
  for (const Caso& c : casos) {
    // The increment inside the macro is sound because EXPECT_EQ evaluates each argument once. SP's
    // record was not touched, so its 0 below shows that nothing leaks between instances.
    EXPECT_EQ(Linha(r, "TEF:JW", c.linha), std::vector<std::string>{std::to_string(++valor)}) << c.linha;
    EXPECT_EQ(Linha(r, "TEF:SP", c.linha), std::vector<std::string>{"0"}) << c.linha;
  }
  // kEstadoInativo is written as 2; SP, whose state nobody set, shows -1.
  EXPECT_EQ(Linha(r, "TEF:JW", "Estado da conexão"), std::vector<std::string>{"2"});
  EXPECT_EQ(Linha(r, "TEF:SP", "Estado da conexão"), std::vector<std::string>{"-1"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Nome do arquivo em transmissão"), std::vector<std::string>{"/enc/JW_TEF_x.zip"});
  EXPECT_EQ(Linha(r, "TEF:JW", "progresso"), std::vector<std::string>{"  1.50K  50%"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Nome do arquivo em empacotamento"), std::vector<std::string>{"/enviar/TEF/JW/doc.txt"});
  EXPECT_EQ(Linha(r, "TEF:JW", "progresso em empacotamento"), std::vector<std::string>{"assinando"});
  // The one value of the whole process.
  EXPECT_EQ(Linha(r, "TEF:JW", "Excesso de arquivos encriptados"), std::vector<std::string>{"0"});
  // Set in JW's record and looked for on SP's row, which proves the value is shared by the
  // instances.
  e.excesso_encriptados.store(1);
  r = Gravar();
  EXPECT_EQ(Linha(r, "TEF:SP", "Excesso de arquivos encriptados"), std::vector<std::string>{"1"});
  // Work held back by a passing fault of the machine shows as the alarms.
  e.excesso_encriptados.store(0);
  // The loop left 119 here; it is cleared so that the 1 expected below can only come from
  // espera_empacotar. That alarm is read on JW's own row, while espera_envio, also set on JW, is
  // read on SP's because its row is process-wide.
  e.excesso_empacotar.store(0);
  e.espera_empacotar.store(1);
  e.espera_envio.store(1);
  r = Gravar();
  EXPECT_EQ(Linha(r, "TEF:JW", "Excesso de arquivos para transmitir"), std::vector<std::string>{"1"});
  EXPECT_EQ(Linha(r, "TEF:SP", "Excesso de arquivos encriptados"), std::vector<std::string>{"1"});
}

// The writers' own calls: the transfer client's events, the address list
// and the connection test's record reach the file.
TEST_F(FonteBlocoTest, OsEventosDosEscritoresChegamAoArquivo) {
  // Two refusals, so that the row must show a count of 2 and not just a mark. Index 1 is both JW's
  // entry and JW's access in these tables.
  ContarFiguraConexao(1, F::Recusada);
  ContarFiguraConexao(1, F::Recusada);
  MarcarEstadoConexao(1, kEstadoInativo);
  IniciarFigurasTransmissao(1, 250000, "/enc/JW_TEF_a.zip", 150);
  AtualizarFaltaTransmitir(1, 40000);
  AtualizarProgressoTransmissao(1, "texto do progresso");
  ASSERT_EQ(RegistrarIPAcesso(1, "127.0.0.1"), 0);
  ContextoEnvio c;
  c.bloco = bloco_;
  // Comes after the inactive mark and moves the state on to 1, yet the date of the inactive state
  // stays in the file. Of the figures passed, 35 is expected as the access time, 20000 as the
  // server's version and 171123221320 as the date of the last good test.
  AtualizarEstatisticaTransmissao(c, 1, 35, kEstatisticaConectado, 20000, 10000, 171123221320);

  ContadoresLidos r = Gravar();
  const std::string hoje = std::to_string(DataHora2Numero(1700000000));
  EXPECT_EQ(Linha(r, "TEF:JW", "Conexões recusadas"), std::vector<std::string>{"2"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Data da última conexão recusada"), std::vector<std::string>{hoje});
  EXPECT_EQ(Linha(r, "TEF:JW", "Data do estado Inativo"), std::vector<std::string>{hoje});
  EXPECT_EQ(Linha(r, "TEF:JW", "Estado da conexão"), std::vector<std::string>{"1"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Data do estado Pode TX"), std::vector<std::string>{hoje});
  EXPECT_EQ(Linha(r, "TEF:JW", "Tempo de acesso"), std::vector<std::string>{"35"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Versão do ZUV_SERVER"), std::vector<std::string>{"20000"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Data do último teste OK"), std::vector<std::string>{"171123221320"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Em transmissão"), std::vector<std::string>{"1"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Falta Transmitir"), std::vector<std::string>{"40000"});
  EXPECT_EQ(Linha(r, "TEF:JW", "progresso"), std::vector<std::string>{"texto do progresso"});
  EXPECT_EQ(Linha(r, "TEF:JW", "IP de transmissão"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(r.extras["TEF:JW"]["NumIPs"], "1");
  EXPECT_EQ(r.extras["TEF:JW"]["ip-atual"], "0");
  EXPECT_EQ(r.extras["TEF:JW"]["NaoObteveIP"], "0");
  // Having obtained no address is a mark of its own: NaoObteveIP turns to 1 while NumIPs stays 0.
  MarcarSemIPAcesso(0);
  r = Gravar();
  EXPECT_EQ(r.extras["TEF:SP"]["NaoObteveIP"], "1");
  EXPECT_EQ(r.extras["TEF:SP"]["NumIPs"], "0");
  // Ending the transmission takes its flag back to 0 and its name to 'vazio', which the file shows
  // with the quotes.
  EncerrarFigurasTransmissao(1);
  r = Gravar();
  EXPECT_EQ(Linha(r, "TEF:JW", "Em transmissão"), std::vector<std::string>{"0"});
  EXPECT_EQ(Linha(r, "TEF:JW", "Nome do arquivo em transmissão"), std::vector<std::string>{"'vazio'"});
}

// A switch to new tables keeps the figures of an instance that stays, at
// its index in the new tables; the connection states wait for a new test.
TEST_F(FonteBlocoTest, ContagensSobrevivemATrocaDeParametros) {
  // Taken before the new tables are published: the old ones are needed to tell whose figures lie
  // at each index, and this pointer keeps them alive until then.
  auto antigas = bloco_->tabelas_atuais.Ler();
  bloco_->estatisticas[1].transmissoes.store(3);
  bloco_->estatisticas[1].EstadoConexao.store(1);
  ContarFiguraConexao(1, F::FimTempo);
  bloco_->estatisticas[0].transmissoes.store(7);
  {
    std::lock_guard<std::mutex> t(bloco_->estatisticas[1].trava_textos);
    bloco_->estatisticas[1].progresso = "final";
  }
  ContextoEnvio c;
  c.bloco = bloco_;
  c.versao_programa = "4.5.6";
  // JW's entry is now 0, SP's 1.
  bloco_->tabelas_atuais.Publicar(Tabelas(true));
  // Must follow the publication, since it gets only the old tables as an argument and finds the
  // new ones through the block. JW's figures go from 1 to 0 while SP's go from 0 to 1, so neither
  // may overwrite the other: 3 and 7 change places, and JW's single time-out must not remain at
  // index 1.
  ReiniciarEstatistica(c, antigas.get());

  EXPECT_EQ(bloco_->estatisticas[0].transmissoes.load(), 3);
  EXPECT_EQ(bloco_->estatisticas[0].Contagem(F::FimTempo), 1);
  EXPECT_EQ(bloco_->estatisticas[1].transmissoes.load(), 7);
  EXPECT_EQ(bloco_->estatisticas[1].Contagem(F::FimTempo), 0);
  EXPECT_EQ(ProgressoEmTransmissao(0), "final");
  EXPECT_EQ(bloco_->estatisticas[0].EstadoConexao.load(), kEstadoConexaoDesconhecido);
  ContadoresLidos r = Gravar();
  EXPECT_EQ(Linha(r, "TEF:JW", "Arquivos transmitidos"), std::vector<std::string>{"3"});
  EXPECT_EQ(Linha(r, "TEF:SP", "Arquivos transmitidos"), std::vector<std::string>{"7"});

  // An instance that leaves the tables takes its figures with it.
  auto so_sp = Tabelas(true);
  so_sp->NumInfoDocVorns = 2;
  // Empties JW's entry without closing the gap: the count stays at 2 and SP keeps index 1. The 3
  // at index 0 must then drop to 0, and SP's 7 stay where it is.
  so_sp->InfoDocVorn[0].IndiceDocumento = -1;
  auto anteriores = bloco_->tabelas_atuais.Ler();
  bloco_->tabelas_atuais.Publicar(so_sp);
  ReiniciarEstatistica(c, anteriores.get());
  EXPECT_EQ(bloco_->estatisticas[0].transmissoes.load(), 0);
  EXPECT_EQ(bloco_->estatisticas[1].transmissoes.load(), 7);
}

// Before the run has a block: only the extras; afterwards its figures.
TEST(FonteContadoresBloco, LeOBlocoAtualACadaChamada) {
  std::shared_ptr<BlocoTrabalho> bloco;
  ExtrasFonteBloco extras;
  extras.CNPJCertificado = [] { return std::string("12345678000195"); };
  extras.FimValidadeCertificado = [](std::int64_t& fim, std::string& texto) {
    fim = 1800000000;
    texto = "15/01/2027";
    return true;
  };
  // The lambda captures the variable by reference, so the block assigned further down is seen by
  // the same source without building it again. The variable must outlive the source.
  FonteContadores fonte = FonteContadoresBloco([&] { return bloco; }, extras);
  InfosGeraisContadores vazio;
  fonte.Gerais(vazio);
  // With no block the program version stays 0 and the tables are null, but the certificate's data,
  // which comes from the extras, is already there.
  EXPECT_EQ(vazio.versao_programa, 0);
  EXPECT_EQ(vazio.cnpj_certificado, "12345678000195");
  EXPECT_EQ(fonte.Tabelas(), nullptr);

  bloco = std::make_shared<BlocoTrabalho>();
  auto tabelas = std::make_shared<TabelasParametros>();
  bloco->tabelas_atuais.Publicar(tabelas);
  bloco->versao_programa.store(20105);
  bloco->memoria_atual_kb.store(900);
  bloco->DefinirErroGrave("E#C7269: problema", Instante{1700000000, 0});
  InfosGeraisContadores g;
  fonte.Gerais(g);
  EXPECT_EQ(g.versao_programa, 20105);
  EXPECT_EQ(g.memoria_atual_kb, 900);
  // Looks for the message inside the text, so whatever may be set around it does not matter.
  EXPECT_NE(g.erro_grave.find("E#C7269: problema"), std::string::npos);
  EXPECT_EQ(g.fim_certificado, 1800000000);
  EXPECT_EQ(g.validade_certificado, "15/01/2027");
  // Compares pointers: the source hands out the very tables that were published, not a copy.
  EXPECT_EQ(fonte.Tabelas(), tabelas);
}

}  // namespace
