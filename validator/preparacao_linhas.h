// The work on a line that reads little of the run: the check of its end, the
// cut into the layout row's slots and the generic checks of its fields. The
// reading loop runs it in the line's turn, or the preparation threads run it
// ahead by the same code, keeping the findings and the slots' results for
// the line's turn, when they are recorded as if made then.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "validator/analisar_registro.h"
#include "validator/apontar_slots.h"
#include "validator/campos_cortados.h"
#include "validator/chaves_transacoes.h"
#include "validator/execucao.h"
#include "validator/leiautes.h"
#include "validator/leitor_paralelo.h"
#include "validator/lista_erros.h"

// The line without its CR LF (or its lone LF or CR); findings for a missing
// CR or LF, an empty line, and a first or last character other than '|'.
inline std::string_view VerificarFimLinha(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                          DestinoErros& destino);
// The same for any piece, the way of the pieces with a finding.
std::string_view VerificarFimLinhaComAchados(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                             DestinoErros& destino);

// Whether peca is "|...|" CR LF, as most lines are: VerificarFimLinha then
// cuts the CR LF off and finds nothing.
inline bool FimDeLinhaComum(std::string_view peca) {
  const std::size_t n = peca.size();
  if (n < 4) return false;  // VerificarFimLinhaComAchados takes it just as well
  // The last three bytes at once: '|' CR LF above the byte before them.
  std::uint32_t fim;
  std::memcpy(&fim, peca.data() + n - 4, sizeof fim);
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint32_t kBarraCrLf = static_cast<std::uint32_t>('|') | static_cast<std::uint32_t>('\r') << 8 |
                                       static_cast<std::uint32_t>('\n') << 16;
  return fim >> 8 == kBarraCrLf && peca[0] == '|';
}

inline std::string_view VerificarFimLinha(std::string_view peca, std::int64_t posicao, std::int64_t linha,
                                          DestinoErros& destino) {
  if (FimDeLinhaComum(peca)) return peca.substr(0, peca.size() - 2);
  return VerificarFimLinhaComAchados(peca, posicao, linha, destino);
}

// Cuts texto (not empty) into the slots of its row of tabela: the row keeps
// its own copy of the line, each field's '|' turned into NUL, and the slots
// point into it. The row found, or -1 (no field, or an unknown code). With
// copia (room for texto.size() bytes), the cut copy is made there instead
// and the row borrows it (Emprestado, with copia as its Emprestador). With
// fatias (room for kMaxCamposRegistro), the fields read (CamposLidos) are
// also written there, in the same pass.
int SepararLinha(TabelaLeiautes& tabela, std::string_view texto, std::int64_t posicao, std::int64_t linha,
                 DestinoErros& destino, char* copia = nullptr, FatiaCampo* fatias = nullptr);

// ---- Lines prepared ahead, on the preparation threads ----

// A finding made ahead of its line's turn, with what its recording needs.
struct ErroPreparado {
  ErroArquivo Erro;      // its offset and line are set in the line's turn
  std::string Mensagem;  // the whole message, only when the list keeps less (for the trace)
  std::int32_t Campo = 0;
  std::int8_t Contador = 0;  // kContador...
  std::int16_t Slot = -1;    // the row's slot >= 0; kSlotNenhum; kSlotProprio
};
inline constexpr std::int8_t kContadorNenhum = 0;  // a finding on the line
inline constexpr std::int8_t kContadorLinha = 1;   // on the line's row
inline constexpr std::int8_t kContadorAvulso = 2;  // on a row of its own (an unknown code)
inline constexpr std::int16_t kSlotNenhum = -1;
inline constexpr std::int16_t kSlotProprio = -2;  // a field made for the finding

// A 1115 line's Numeros1115 in the room of a digest: the small codes as
// bytes, Prontos false when one of them does not fit (the rule set then
// reads them itself).
struct NumerosGuardados1115 {
  std::int64_t Valor;
  std::int8_t Split, Natureza, Bandeira;
  bool Prontos;
};

// One piece, prepared: the line end, the cut and, but for a 0000 line (whose
// checks read its own COD_FIN as they go), the generic checks under the
// state its lote was prepared with. Findings are ranges of the lote's list.
// A cache line's size: the reading loop reads one a line, from another core
// (not aligned to it: the over-aligned lotes would cost more memory than the
// line split in two now and then, which the reading ahead covers).
struct LinhaPreparada {
  std::int16_t Indice = -1;  // the row, or -1
  std::uint8_t Fim = 0;      // bytes of line end cut off the piece
  std::uint8_t CamposLidos = 0;
  bool Analisada = false;
  std::uint8_t Usou = 0;  // kUsou...: the parts of the lote's Estado the checks read
  // What its rule set reads of its own fields, when TemDigestos: the
  // digests it looks up (1115: the line's part of its key; 1120: its
  // fields, its order) and, for a 1115, its numbers.
  bool TemDigestos = false;
  std::uint16_t Preenchidos = 0;  // bit i: field i holds a valid value
  std::uint32_t PrimeiraFatia = 0;
  std::uint32_t PrimeiroErro = 0;
  std::uint16_t ErrosFim = 0, ErrosSeparar = 0, ErrosAnalise = 0;
  std::uint32_t InicioTexto = 0;  // its cut text in the lote's Texto
  Digesto128 Digesto;  // 1115: its part of the key; 1120: its fields
  union {
    Digesto128 Pedido{};       // 1120: its order
    NumerosGuardados1115 Numeros;  // 1115
  };
};
static_assert(sizeof(LinhaPreparada) == 64);

// Aligned so that threads filling neighbouring slots share no cache line.
struct alignas(64) LotePreparado {
  std::vector<LinhaPreparada> Linhas;  // one per piece
  // The lines' fields one after the other; grows to the largest lote and
  // stays, so it may hold more than the lote's lines use.
  std::vector<FatiaCampo> Fatias;
  // The cut lines one after the other, each as its row holds it ('|' turned
  // into NUL): the run's rows point into it while the lote is held. Grows to
  // the largest lote and stays.
  std::vector<char> Texto;
  std::vector<ErroPreparado> Erros;
  EstadoAnalise Estado;  // the state its lines' checks ran under
};

// Asks for the prepared results of the lines some way after line indice of
// lote: the preparation threads wrote them on other cores, and the reading
// loop would wait at each line's first read of them.
inline void AnteciparPreparadas(const LotePreparado& lote, std::size_t indice) {
  constexpr std::size_t kLinhasAdiante = 12;
  constexpr std::size_t kFatiasAdiante = 128;
  constexpr std::size_t kBytesAdiante = 1024;
  // Both cache lines a prepared line may straddle.
  const LinhaPreparada* const adiante = &lote.Linhas[std::min(indice + kLinhasAdiante, lote.Linhas.size() - 1)];
  __builtin_prefetch(adiante);
  __builtin_prefetch(reinterpret_cast<const char*>(adiante) + sizeof(LinhaPreparada) - 1);
  if (lote.Fatias.empty()) return;
  // Two cache lines a line: most lines are longer than one.
  const std::size_t texto = lote.Linhas[indice].InicioTexto + kBytesAdiante;
  __builtin_prefetch(&lote.Texto[std::min(texto, lote.Texto.size() - 1)]);
  __builtin_prefetch(&lote.Texto[std::min(texto + 64, lote.Texto.size() - 1)]);
  const std::size_t fatia = lote.Linhas[indice].PrimeiraFatia + kFatiasAdiante;
  __builtin_prefetch(&lote.Fatias[std::min(fatia, lote.Fatias.size() - 1)]);
}

// The preparation of a reader's lotes: one table of layout rows per thread,
// one result per ring slot, and the state snapshot the checks run under,
// which the reading loop publishes.
class PreparacaoLinhas {
 public:
  // For trabalhadores preparation threads and the reading loop (a table of
  // rows each). execucao's municipality table is read, never written, while
  // threads run.
  PreparacaoLinhas(const ExecucaoValidacao& execucao, std::size_t vagas, std::size_t trabalhadores);

  LeitorParalelo::Preparacao Funcao();
  const LotePreparado& Lote(std::size_t vaga) const { return lotes_[vaga]; }

  // The rows of tabela whose slots point into the text of the lote in vaga
  // take their own copy: the reading loop calls it before the slot goes
  // back to the reader, and DevolverTodos before the lotes go.
  void Devolver(TabelaLeiautes& tabela, std::size_t vaga) const;
  void DevolverTodos(TabelaLeiautes& tabela) const;

  void Publicar(const EstadoAnalise& estado);
  EstadoAnalise Publicado() const;

 private:
  struct Trabalhador {
    TabelaLeiautes Tabela = PreencherTabelaRegistros();
  };
  void Preparar(std::size_t trabalhador, std::size_t vaga, const char* dados, const LeitorParalelo::Peca* pecas,
                std::size_t qtd);

  const TabelaMunicipios& municipios_;
  const std::string& data_base_;
  std::vector<std::unique_ptr<Trabalhador>> trabalhadores_;
  std::vector<LotePreparado> lotes_;
  std::atomic<std::uint64_t> estado_{0};
};

// The run's state as the checks read it now (today from the run's date once
// it has one, else from the clock, leaving the run's date alone).
EstadoAnalise EstadoAtual(const ExecucaoValidacao& execucao);

// A prepared line in its turn: its findings of the line end, its row's slots
// set as SepararLinha sets them, and the findings of the cut. texto is the
// piece without its line end; the row is e's row of linha.Indice, if any.
void ReporFimLinhaComErros(ExecucaoValidacao& e, const LotePreparado& lote, const LinhaPreparada& linha,
                           std::int64_t posicao, std::int64_t numero);
inline void ReporFimLinha(ExecucaoValidacao& e, const LotePreparado& lote, const LinhaPreparada& linha,
                          std::int64_t posicao, std::int64_t numero) {
  if (linha.ErrosFim != 0) ReporFimLinhaComErros(e, lote, linha, posicao, numero);  // most lines end well
}
// A line whose checks ran ahead gets their Preenchido with its slots: its
// rule set's AnalisarRegistro keeps them (ReporAnalise) or works them out
// again, and a step that never analyses the line has them put back to the
// cut's, the code alone (ConcluirPreparada).
inline void InstalarLinha(ExecucaoValidacao& e, const LotePreparado& lote, const LinhaPreparada& linha,
                          std::string_view texto, std::int64_t posicao, std::int64_t numero);
// InstalarLinha's slots alone: the row of linha, or null when it has none.
inline LeiauteRegistro* InstalarSlots(ExecucaoValidacao& e, const LotePreparado& lote, const LinhaPreparada& linha,
                                      std::string_view texto);
// The slots of registro from a line of any shape cut into base with its
// ranges fatias[0, lidos), bit i of preenchidos as field i's Preenchido, the
// slots past the line's empty; registro. The row's copy is the caller's.
LeiauteRegistro* InstalarSlotsFora(LeiauteRegistro& registro, const char* base, const FatiaCampo* fatias, int lidos,
                                   unsigned preenchidos);

// The prepared checks of the line now in its row, while its rule set runs.
struct AnalisePreparada {
  const LotePreparado* Lote = nullptr;
  const LinhaPreparada* Linha = nullptr;
  const LeiauteRegistro* Registro = nullptr;
  std::uint64_t Geracao = 0;
  std::int64_t Posicao = 0;
  std::int64_t Numero = 0;
  PreparacaoLinhas* Preparacao = nullptr;  // told of a state that moved on
  // ReporAnalise recorded the prepared checks: the slots' Preenchido are the
  // preparation's, so is what was read of them.
  bool Reposta = false;
  // AnalisarRegistro ran on the line's row, one way or the other (marked
  // by ReporAnalise, which it asks first).
  bool Analisou = false;
};

// After the line's step: the slots' Preenchido as the cut leaves them when
// the step never analysed the line (a refused line), as later lines that
// read the row expect.
inline void ConcluirPreparada(const AnalisePreparada& a, LeiauteRegistro& registro);

// The line's own digests of its duplicate keys (chaves_transacoes.h): those
// prepared with the line now in r, else computed now.
inline Digesto128 DigestoCampos1120(const ExecucaoValidacao& e, const LeiauteRegistro& r1120);
inline Digesto128 DigestoPedido1120(const ExecucaoValidacao& e, const LeiauteRegistro& r1120);
// For the 1115 line now in r1115 and what ComDigestos found of it (p, or
// null): its own digest, that prepared or computed now; its numbers, as
// LerNumeros1115 reads them, those prepared once its prepared checks are
// recorded, else read now. The rule set asks ComDigestos once for both.
inline Digesto128 DigestoProprio1115(const LinhaPreparada* p, const LeiauteRegistro& r1115);
inline Numeros1115 NumerosDaLinha1115(const ExecucaoValidacao& e, const LinhaPreparada* p,
                                      const LeiauteRegistro& r1115);

// AnalisarRegistro's short way: when the run holds prepared checks of this
// very line in registro and the state they read is the run's now, records
// what the checks would (Preenchido, findings) and returns true.
inline bool ReporAnalise(ExecucaoValidacao& e, std::int64_t posicao, std::int64_t linha, LeiauteRegistro& registro);
// ReporAnalise's common case alone, which changes nothing when it answers
// false: a line of this very row not yet analysed in its step, whose checks
// read none of the run's state and found nothing.
inline bool ReporAnaliseSemTrabalho(ExecucaoValidacao& e, std::int64_t posicao, std::int64_t linha,
                                    LeiauteRegistro& registro);

// ---- Inline: the reading loop and the rule sets call these on every line ----

// Whether the parts of the run's state that a's line's checks read are
// those of its lote's snapshot; if not, a new snapshot is published.
bool ConferirEstadoPreparado(ExecucaoValidacao& e, const AnalisePreparada& a);
// Preenchido of every slot of r from a mask (bit i: field i).
void GravarPreenchidos(LeiauteRegistro& r, unsigned mascara);
// Records the findings [primeiro, primeiro + qtd) of a prepared line as the
// line's own, made now: with the trace a finding made now would write.
void ReporAchados(ExecucaoValidacao& e, const LotePreparado& lote, std::uint32_t primeiro, std::uint32_t qtd,
                  std::int64_t posicao, std::int64_t linha, LeiauteRegistro* registro);

// Inlined into the reading loop: a call would save and restore the
// registers the loop keeps. The full 1115 and 1120 lines, most of a file,
// read every slot and empty none.
__attribute__((always_inline)) inline LeiauteRegistro* InstalarSlots(ExecucaoValidacao& e, const LotePreparado& lote,
                                                                     const LinhaPreparada& linha,
                                                                     std::string_view texto) {
  if (linha.Indice < 0) return nullptr;
  LeiauteRegistro* const registro = &e.TabelaRegistros[static_cast<std::size_t>(linha.Indice)];
  // The slots point into the lote's copy of the line as cut, until the
  // lote goes back (PreparacaoLinhas::Devolver).
  const char* const base = lote.Texto.data() + linha.InicioTexto;
  // Read before the row's stores, which may alias them.
  const FatiaCampo* const fatias = lote.Fatias.data() + linha.PrimeiraFatia;
  const int lidos = linha.CamposLidos;
  // The checks' Preenchido when they ran ahead; else the code is filled
  // and the others wait for the checks. Past the fields read both are 0.
  const unsigned preenchidos = linha.Analisada ? linha.Preenchidos : 1u;
  registro->Emprestado = std::string_view(base, texto.size());
  registro->Emprestador = &lote;
  if (lidos == registro->QtdCampos) {
    LeiauteCampo* const campos = registro->Campos.data();
    if (lidos == kCamposDesenrolados1115) {
      ++registro->Geracao;
      ApontarSlots<kCamposDesenrolados1115>(campos, fatias, base, preenchidos);
      registro->CamposLidos = lidos;
      return registro;
    }
    if (lidos == kCamposDesenrolados1120) {
      ++registro->Geracao;
      ApontarSlots<kCamposDesenrolados1120>(campos, fatias, base, preenchidos);
      registro->CamposLidos = lidos;
      return registro;
    }
  }
  return InstalarSlotsFora(*registro, base, fatias, lidos, preenchidos);
}

// Most lines' cut found nothing: the findings' replay is a compare here.
// Inlined into the reading loop, as InstalarSlots is.
__attribute__((always_inline)) inline void InstalarLinha(ExecucaoValidacao& e, const LotePreparado& lote,
                                                         const LinhaPreparada& linha, std::string_view texto,
                                                         std::int64_t posicao, std::int64_t numero) {
  LeiauteRegistro* const registro = InstalarSlots(e, lote, linha, texto);
  if (linha.ErrosSeparar != 0) {
    ReporAchados(e, lote, linha.PrimeiroErro + linha.ErrosFim, linha.ErrosSeparar, posicao, numero, registro);
  }
}

inline void ConcluirPreparada(const AnalisePreparada& a, LeiauteRegistro& registro) {
  if (a.Linha->Analisada && !a.Analisou) GravarPreenchidos(registro, 1u);  // the code alone
}

// The prepared results of the line now in r, or null.
inline const LinhaPreparada* ComDigestos(const ExecucaoValidacao& e, const LeiauteRegistro& r) {
  const AnalisePreparada* a = e.Preparada;
  if (a == nullptr || !a->Linha->TemDigestos || a->Registro != &r || a->Geracao != r.Geracao) return nullptr;
  return a->Linha;
}

inline Digesto128 DigestoProprio1115(const LinhaPreparada* p, const LeiauteRegistro& r1115) {
  return p != nullptr ? p->Digesto : DigestoProprio1115(r1115);
}

inline Digesto128 DigestoCampos1120(const ExecucaoValidacao& e, const LeiauteRegistro& r1120) {
  const LinhaPreparada* p = ComDigestos(e, r1120);
  return p != nullptr ? p->Digesto : DigestoCampos1120(r1120);
}

inline Digesto128 DigestoPedido1120(const ExecucaoValidacao& e, const LeiauteRegistro& r1120) {
  const LinhaPreparada* p = ComDigestos(e, r1120);
  return p != nullptr ? p->Pedido : DigestoPedido1120(r1120);
}

inline Numeros1115 NumerosDaLinha1115(const ExecucaoValidacao& e, const LinhaPreparada* p,
                                      const LeiauteRegistro& r1115) {
  if (p != nullptr && e.Preparada->Reposta && p->Numeros.Prontos) {
    const NumerosGuardados1115& g = p->Numeros;
    return Numeros1115{g.Split, g.Natureza, g.Valor, g.Bandeira};
  }
  return LerNumeros1115(r1115);
}

inline bool ReporAnalise(ExecucaoValidacao& e, std::int64_t posicao, std::int64_t linha, LeiauteRegistro& registro) {
  AnalisePreparada* a = e.Preparada;
  if (a == nullptr || a->Registro != &registro) return false;
  // Whatever comes of it, the line's row is analysed now: here, or by the
  // checks that AnalisarRegistro runs when this gives up.
  const bool analisada_antes = a->Analisou;
  a->Analisou = true;
  const LinhaPreparada& p = *a->Linha;
  if (!p.Analisada || a->Geracao != registro.Geracao || a->Posicao != posicao || a->Numero != linha) return false;
  if (p.Usou != 0 && !ConferirEstadoPreparado(e, *a)) return false;
  // InstalarLinha put the checks' Preenchido in the slots; an analysis of
  // this step may have worked them out again since.
  if (analisada_antes) GravarPreenchidos(registro, p.Preenchidos);
  if (p.ErrosAnalise != 0) {
    ReporAchados(e, *a->Lote, p.PrimeiroErro + p.ErrosFim + p.ErrosSeparar, p.ErrosAnalise, posicao, linha, &registro);
  }
  a->Reposta = true;
  return true;
}

inline bool ReporAnaliseSemTrabalho(ExecucaoValidacao& e, std::int64_t posicao, std::int64_t linha,
                                    LeiauteRegistro& registro) {
  AnalisePreparada* a = e.Preparada;
  if (a == nullptr || a->Registro != &registro || a->Analisou) return false;
  const LinhaPreparada& p = *a->Linha;
  if (!p.Analisada || p.Usou != 0 || p.ErrosAnalise != 0 || a->Geracao != registro.Geracao || a->Posicao != posicao ||
      a->Numero != linha) {
    return false;
  }
  a->Analisou = true;
  a->Reposta = true;
  return true;
}
