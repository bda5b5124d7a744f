// The run object: everything one validation of one DIMP file holds. The entry
// builds a fresh one per call, so runs never share state; only the log
// settings and the cached version texts are process-wide.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "validator/estado_bloco0.h"
#include "validator/estado_bloco1.h"
#include "validator/distintos_compactos.h"
#include "validator/estado_cancelamento.h"
#include "validator/estado_registros.h"
#include "validator/estado_encerramento.h"
#include "validator/leiautes.h"
#include "validator/lista_erros.h"
#include "validator/mapa_compacto.h"
#include "validator/mapa_internado.h"
#include "validator/regras.h"
#include "validator/tabela_municipios.h"

enum PassoValidacao : std::int32_t {
  AGUARDANDO_REGISTRO_0000 = 0,
  AGUARDANDO_REGISTRO_0001,
  AGUARDANDO_REGISTRO_0002,
  AGUARDANDO_REGISTRO_0006,
  AGUARDANDO_REGISTRO_0100,
  AGUARDANDO_REGISTRO_0105,
  AGUARDANDO_REGISTRO_0200,
  AGUARDANDO_REGISTRO_0201,
  AGUARDANDO_REGISTRO_0300,
  AGUARDANDO_REGISTRO_0600,
  AGUARDANDO_REGISTRO_0990,
  AGUARDANDO_REGISTRO_1001,
  AGUARDANDO_REGISTRO_1100,
  AGUARDANDO_REGISTRO_1110,
  AGUARDANDO_REGISTRO_1115,
  AGUARDANDO_REGISTRO_1200,
  AGUARDANDO_REGISTRO_1500,
  AGUARDANDO_REGISTRO_1600,
  AGUARDANDO_REGISTRO_1990,
  AGUARDANDO_REGISTRO_9001,
  AGUARDANDO_REGISTRO_9900,
  AGUARDANDO_REGISTRO_9990,
  AGUARDANDO_REGISTRO_9999,
  AGUARDANDO_FIM,
  AGUARDANDO_ENCERRAR,
};
inline constexpr int kQtdPassos = 25;

inline constexpr std::int64_t kLinhasPorDeslocamento = 1000000;
inline constexpr std::int64_t kLinhasVerificacao = 100000;  // stop file and snapshots
inline constexpr std::size_t kMaxDeslocamentos = 10000;

struct ContextoValidacao {
  std::string NomeArquivo;
  std::int64_t TamanhoArquivo = 0;
  std::int64_t BytesLidos = 0;
  std::int64_t NumeroRegistrosInformado = 0;
  std::int64_t NumeroRegistrosLido = 0;
  std::int64_t NumeroRegistrosTotal = 0;
  std::int64_t InicioLeitura = 0;
  std::int32_t MaiorTamanhoRegistro = 0;
  std::int32_t MedioTamanhoRegistro = 0;
  std::int32_t MenorTamanhoRegistro = 0;
  std::string sha256Arquivo;
  // Header facts, filled by the header rule sets.
  std::string CNPJ_Instituicao;
  std::string NomeInstituicao;
  std::string EnderecoInstituicao;
  std::string CEP_Instituicao;
  std::string ContatoInstituicao;
  std::string EmailContato;
  std::string FoneContato;
  std::string VersaoLayout;
  std::string UF_Fisco;
  std::int32_t TipoAmbiente = 0;
  std::string UF_Instituicao;
  std::string DataInicial;
  std::string DataFinal;
  std::int32_t Finalidade = 0;
  std::array<std::int32_t, 4> IndicadoresComex{};
  std::int64_t LinhasPorDeslocamento = kLinhasPorDeslocamento;
  std::vector<std::int64_t> Deslocamento;  // QtdDeslocamentos = its size
};

// What a caller (or a test) may point elsewhere.
struct ConfiguracaoValidacao {
  // Folder of the municipality table and of the stop file; empty = getcwd().
  std::string PastaCorrente;
  // Folder searched for zuvsend; empty = the folder of the module.
  std::string PastaZuvSend;
  // The module whose version the report shows; empty = this library (dladdr).
  std::string CaminhoModulo;
  // Every how many lines an offset is cached, and the stop file and the
  // progress snapshot are looked at: tests show both on small files.
  std::int64_t LinhasPorDeslocamento = kLinhasPorDeslocamento;
  std::int64_t LinhasVerificacao = kLinhasVerificacao;
  // Threads that prepare the lines ahead of the checks, -1 by the machine's
  // cores; and the reading block, 0 for the default: tests try the pipeline
  // with none, several, and blocks smaller than a line.
  std::int32_t TrabalhadoresPreparacao = -1;
  std::size_t TamanhoBlocoLeitura = 0;
};

struct AnalisePreparada;

inline constexpr const char* kNomeTabelaMunicipios = "RELATORIO_DTB_BRASIL_MUNICIPIO.csv";
inline constexpr std::size_t kTamDataBaseIBGE = 10;

struct ExecucaoValidacao {
  ConfiguracaoValidacao Configuracao;
  ContextoValidacao Contexto;
  TabelaLeiautes TabelaRegistros = PreencherTabelaRegistros();

  // Error list (SalvarErroArquivo).
  std::vector<ErroArquivo> ListaErros;
  std::int64_t TotalErros = 0;
  std::int64_t TotalAdvertencias = 0;
  std::int64_t TotalRejeitados = 0;
  std::int64_t UltimaLinhaRejeitada = -1;  // no line 0 or later counted yet

  std::int64_t TotalInvalidos = 0;  // lines of unknown or missing type
  std::int64_t QtTotal = 0;         // lines of a known type
  std::array<std::int64_t, 10> ContadorBloco{};  // by the code's first digit
  std::int64_t PosicaoUltimaLinha = 0;  // offset of the last line read

  // Time sums, microseconds.
  std::int64_t TempoLeitura = 0;
  std::int64_t TempoVarredura = 0;
  std::int64_t TempoGravacaoValidacao = 0;
  std::int64_t TempoGravacaoRCAD = 0;
  std::int64_t InicioMicrossegundos = 0;  // monotonic
  std::int64_t InicioSegundos = 0;        // wall clock

  bool Cancelado = false;
  bool LinhaNaoVerificada = false;  // reading stopped before checking a line
  std::int64_t MarcaParada = 0;     // second of the last stop-file look
  std::int64_t UltimoInstantaneo = 0;  // second of the last progress snapshot

  TabelaMunicipios CodigosMunicipioIBGE;
  std::string DataBaseIBGE;

  // Record order.
  PassoValidacao Passo = AGUARDANDO_REGISTRO_0000;
  int PassoAnterior = -1;  // -1: none
  int TipoAnterior = -1;   // record number of the previous known record
  LeiauteRegistro* RegistroAnterior = nullptr;

  // The dispatch: the defaults, whose entries a test may replace.
  RegrasValidacao Regras = RegrasPadrao();

  // Header maps (0002, 0006) and the partner map (0300).
  std::map<std::string, Liquidante0002, std::less<>> R0002_Liquidantes;
  std::map<std::string, Tecnico0006, std::less<>> R0006_Tecnicos;
  std::map<std::string, Parceira0300, std::less<>> R0300_Parceiras;

  // Client, capture-means and authorisation tables (0100-0109, 0200-0209, 0600).
  MapaCompacto<Cliente0100> R0100_Clientes;  // keyed by COD_CLIENTE: mostly short codes
  MapaCompacto<BeneficiarioRCAD> RCAD_B;  // keyed by CNPJ or CPF: mostly digits
  ComplementosBeneficiarios ComplementosRCAD_B;
  // Finalidade 3: the one {CNPJ, CPF} of the file -> its first COD_CLIENTE.
  std::map<std::pair<std::string, std::string>, std::string> R0100_Beneficiarios;
  MapaCompacto<TransacoesCPF> TransacoesComCPF;
  ListaLinhasCPF LinhasCPF;  // the lines of TransacoesComCPF's halves
  TabelaVans RCAD_C;
  std::map<std::string, LocalRegistro, std::less<>> R0109_Provedores;  // the current client's
  std::int64_t QtdProvedores0109 = 0;  // providers kept by 0109 over the whole file
  MapaCompacto<MeioCaptura0200> R0200_MeiosCaptura;  // keyed by COD_MCAPT: as the clients
  // {COD_MCAPT, COD_CLIENTE} of each co-holder kept -> its 0201 line.
  std::map<std::pair<std::string, std::string>, LocalRegistro> R0201_Cotitulares;
  std::map<std::string, MeioCapturaRCAD, std::less<>> RCAD_D;
  std::map<std::string, LocalRegistro, std::less<>> R0209_WhiteLabel;  // the current capture means'
  std::map<std::string, Autorizacao0600, std::less<>> RCAD_H1;
  std::map<std::string, Autorizacao0600, std::less<>> RCAD_H2;

  // Group state of block 1: the step clears it, the 1100-1200 rule sets fill it.
  TabelaResumos1100 R1100_Resumos;
  Distintos1100 R1100_Distintos{R1100_Resumos};  // may hold a key per 1100 of the file
  ConjuntoDistintos R1110_Distintos;
  ConjuntoDistintos R1115_Distintos;
  GrupoDigerido1115 Grupo1115;  // the 1100 and 1110 part of its keys
  Grupo1110Procurado Grupo1120;  // the 1120's look-up of its 1110 without CNPJ_LIQ
  std::uint32_t UFMunicipioConferido = 0;  // ParUFMunicipio of the last pair found of one unit, or 0
  ConjuntoDistintos R1200_Distintos;
  ContadoresGrupo1100 ContadoresR1100;
  ContadoresGrupo1110 ContadoresR1110;
  ContadoresGrupo1115 ContadoresR1115;
  bool Grupo1100Aberto = false;  // an accepted 1100 not closed yet
  bool Grupo1110Aberto = false;  // an accepted 1110 not closed yet

  // Current group and tables of the 1100, 1110, 1115 and 1120 rule sets.
  Cliente0100* ClienteAtual = nullptr;      // the current 1100's client, when its 0100 exists
  std::string_view CodigoClienteAtual;      // its COD_CLIENTE: its key's text, in TextoClienteAtual or the table
  TextoCompacto::Buffer TextoClienteAtual;  // where a key kept in its word is written out
  // The last client whose RCAD_B entry a 1120 marked: its next 1120 lines
  // need no look-up of the entry, which stays marked.
  const Cliente0100* ClienteMarcado1120 = nullptr;
  Parceira0300* ParceiraAtual = nullptr;    // its partner, when its 0300 exists
  std::int32_t ExtemporaneoAtual = -1;      // its IND_EXTEMP, -1 when not filled
  MeioCaptura0200* MeioCapturaAtual = nullptr;  // the last 1110's capture means, when its 0200 exists
  Resumo1100* ResumoAtual = nullptr;        // the current 1100's R1100_Resumos entry
  bool EstouroSomas1110 = false;  // a 1110 sum of the current 1100 passed int64
  bool EstouroSomas1115 = false;  // the 1115 VALOR sum of the current 1110 passed int64
  SomasRCAD_F RCAD_F;
  ContagemRCAD_G RCAD_G;
  SomasRCAD_I ContadoresRCAD_I;
  Distintos1120 R1120_Distintos;
  Pedidos1120 R1120_Pedidos;

  // Consolidated records 1500 and 1600: run-wide duplicate sets; monthly
  // completeness of finalidade-3 files (1100 and 1500 per client and month).
  ConjuntoDistintos R1500_Distintos;
  ConjuntoDistintos R1600_Distintos;
  CompletudeMensal Completude1100;
  CompletudeMensal Completude1500;

  // Closing records 9900 and 9990 (filled by their rule sets, read at the end).
  TotaisR9900 R9900_Totais{};
  Linha9990 R9990;

  // Report: work file between mode 1 and mode 2.
  std::string NomeRelatorio;
  std::string NomeParcial;
  int DescritorParcial = -1;

  // "Now" for the date checks: the clock's second and its local date.
  std::int64_t SegundoHoje = -1;
  int AnoHoje = 0, MesHoje = 0, DiaHoje = 0;

  // What was prepared ahead of the line now in the step (null when nothing
  // was): AnalisarRegistro records its checks in place of running them, and
  // the 1115 and 1120 rule sets take its digests.
  AnalisePreparada* Preparada = nullptr;

  ExecucaoValidacao() = default;
  ExecucaoValidacao(const ExecucaoValidacao&) = delete;
  ExecucaoValidacao& operator=(const ExecucaoValidacao&) = delete;
  ~ExecucaoValidacao();
};

// A client's beneficiary entry in RCAD_B (the one its 0100 made or joined);
// null when there is none, as for a client a test made by hand.
inline BeneficiarioRCAD* BeneficiarioDe(ExecucaoValidacao& execucao, const Cliente0100& cliente) {
  return execucao.RCAD_B.PorNumero(cliente.NumeroBeneficiario);
}
inline const BeneficiarioRCAD* BeneficiarioDe(const ExecucaoValidacao& execucao, const Cliente0100& cliente) {
  return execucao.RCAD_B.PorNumero(cliente.NumeroBeneficiario);
}
// A client's entry in TransacoesComCPF; null when it has none, and once the
// end of block 1 has freed the table.
inline TransacoesCPF* TransacoesDe(ExecucaoValidacao& execucao, const Cliente0100& cliente) {
  return execucao.TransacoesComCPF.PorNumero(cliente.NumeroCPF);
}

// The whole run: start-up, reading loop and end (see zuvcheck). The texts are
// the entry's four arguments; a null one counts as empty. Returns 1 when the
// run went to its end and the final report was written, else 0.
int ExecutarValidacao(ExecucaoValidacao& execucao, const char* arquivo, const char* nivelLog,
                      const char* arquivoLog, const char* tamanhoLog);

// Steps of the run, exposed for the tests.
bool LerCodigosMunicipioIBGE(ExecucaoValidacao& execucao);
int LerRegistro9999(int descritor, std::int64_t tamanho, std::int64_t& saida);

// Updates the run's local date from the clock when the second changed.
void AtualizarHoje(ExecucaoValidacao& execucao);
