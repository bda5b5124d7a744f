/*
 * Finds the months of the file's period for which a client has no monthly summary and reports each
 * as an error, separately for the 1100 and 1500 records. Each summary passed in first settles the
 * clients that come before its own in the client map, then its client's months before its period,
 * and marks its own month as seen. The closing call reports what is left for clients that carry
 * the record's mark. Progress lives in the run (Marca and the Parciais bitmaps), so the result
 * depends on summaries coming in client order and, within a client, in month order. A set bit
 * means seen or already reported, which prevents a second report.
 */
#include "validator/completude_mensal.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "support/log.h"
#include "validator/execucao.h"
#include "validator/formatos.h"
#include "validator/lista_erros.h"

namespace {

inline constexpr int kNivelTraco = 5;
inline constexpr std::size_t kTamAnoMes = 6;
inline constexpr int kBitsPalavra = 64;

// The file's period as month indices (year x 12 + month - 1), both inclusive.
struct Periodo {
  // The defaults give zero months. January to December 2024 is 24288 to 24299, so Meses is 12.
  std::int64_t Primeiro = 0;
  std::int64_t Ultimo = -1;
  std::int64_t Meses() const { return Ultimo - Primeiro + 1; }
};

// Reads the first six characters as year and month and ignores what follows, so a full date works
// too. "202403" gives 2024 x 12 + 2 = 24290. The output is written only on success.
bool LerAnoMes(std::string_view texto, std::int64_t& indice) {
  if (texto.size() < kTamAnoMes) return false;
  int v[kTamAnoMes];
  for (std::size_t i = 0; i < kTamAnoMes; ++i) {
    if (texto[i] < '0' || texto[i] > '9') return false;
    v[i] = texto[i] - '0';
  }
  const int ano = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  const int mes = v[4] * 10 + v[5];
  if (mes < 1 || mes > 12) return false;
  indice = std::int64_t{ano} * 12 + (mes - 1);
  return true;
}

// False when the checks do not apply: another finalidade, short or invalid
// dates, or an inverted period (already a finding of 0000).
bool PeriodoDoArquivo(const ExecucaoValidacao& e, Periodo& p) {
  const ContextoValidacao& ctx = e.Contexto;
  if (ctx.Finalidade != 3 || ctx.DataInicial.size() < kTamAnoMes || ctx.DataFinal.size() < kTamAnoMes) return false;
  if (!LerAnoMes(ctx.DataInicial, p.Primeiro) || !LerAnoMes(ctx.DataFinal, p.Ultimo)) return false;
  return p.Primeiro <= p.Ultimo;
}

// Inverse of LerAnoMes: 24290 gives "202403". The zero padding makes text order equal month order,
// which the search in Cliente relies on.
std::string TextoMes(std::int64_t indice) {
  return Formatar("%04d%02d", static_cast<int>(indice / 12), static_cast<int>(indice % 12 + 1));
}

// What differs between the two kinds.
struct Tipo {
  const char* Codigo;
  // Pointer to member: it picks which of the run's two progress states a check works on, so 1100
  // and 1500 advance independently.
  CompletudeMensal ExecucaoValidacao::*Estado;
  bool (*Tem)(const Cliente0100&);  // the client's mark (a bit of its entry)
};
constexpr Tipo k1100{"1100", &ExecucaoValidacao::Completude1100,
                     [](const Cliente0100& c) { return c.TemR1100 != 0; }};
constexpr Tipo k1500{"1500", &ExecucaoValidacao::Completude1500,
                     [](const Cliente0100& c) { return c.TemR1500 != 0; }};

bool Esgotado(const ExecucaoValidacao& e) { return e.TotalErros >= kMaxErros; }

// Built anew for each call and holding only references; whatever must last between calls has to go
// into estado_.
class Verificador {
 public:
  Verificador(ExecucaoValidacao& e, const Tipo& tipo, const Periodo& p, const ChamadaRegra& c)
      : e_(e), tipo_(tipo), estado_(e.*tipo.Estado), p_(p), c_(c) {}

  // Reports month i of cliente. False once the error limit is reached.
  bool Reportar(std::string_view cliente, std::int64_t i) {
    if (Esgotado(e_)) return false;
    // The client's text is a view with no promised NUL at its end, hence the explicit length in
    // the format.
    const std::string m = Formatar(
        "Faltou o registro %s do Resumo Mensal referente ao mês %02d de %04d para o código de cliente '%.*s'.",
        tipo_.Codigo, static_cast<int>(i % 12 + 1), static_cast<int>(i / 12), static_cast<int>(cliente.size()),
        cliente.data());
    LeiauteRegistro* r = c_.Registro;
    // The finding is placed on the line being processed when the gap is noticed, since a missing
    // record has no line of its own. Without a row the field is null as well.
    SalvarErroArquivo(e_, c_.Posicao, c_.Linha, r, 0, r != nullptr ? &r->Campos[0] : nullptr, ERRO_REJEICAO_TIPO,
                      m.substr(0, kTamMensagem - 1));
    return !Esgotado(e_);
  }

  // Reports the months of [0, ate) missing from bits (all when bits is null)
  // and sets them; word by word. False once the limit is reached.
  bool ReportarFaltantes(std::string_view cliente, std::vector<std::uint64_t>* bits, std::int64_t ate) {
    for (std::int64_t base = 0; base < ate; base += kBitsPalavra) {
      const std::int64_t n = std::min<std::int64_t>(kBitsPalavra, ate - base);
      // A shift by 64 is undefined, so a full word gets its mask apart. With ate = 3 and bits 010
      // the mask is 111 and faltam is 101: months 0 and 2 are reported.
      const std::uint64_t mascara = n == kBitsPalavra ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
      std::uint64_t* palavra = bits != nullptr ? &(*bits)[static_cast<std::size_t>(base / kBitsPalavra)] : nullptr;
      std::uint64_t faltam = ~(palavra != nullptr ? *palavra : 0) & mascara;
      while (faltam != 0) {
        const int b = std::countr_zero(faltam);
        // Clears the lowest set bit, the one just taken, so months come out in ascending order.
        faltam &= faltam - 1;
        if (palavra != nullptr) *palavra |= std::uint64_t{1} << b;
        if (!Reportar(cliente, p_.Primeiro + base + b)) return false;
      }
    }
    return true;
  }

  // Creates the client's bitmap on first use, one bit per month, rounded up to whole words: 70
  // months take 2 words.
  std::vector<std::uint64_t>& Bitmap(std::string_view cliente) {
    auto it = estado_.Parciais.find(cliente);
    if (it == estado_.Parciais.end()) {
      const auto palavras = static_cast<std::size_t>((p_.Meses() + kBitsPalavra - 1) / kBitsPalavra);
      it = estado_.Parciais.emplace(std::string(cliente), std::vector<std::uint64_t>(palavras, 0)).first;
    }
    return it->second;
  }

  // A client of the map before Marca has every month set.
  bool Completo(std::string_view cliente) const {
    if (!estado_.MarcaIniciada) return false;
    // Compares as text, so the client map must be ordered by text too. The client equal to Marca
    // is still open.
    return estado_.MarcaNoFim || cliente < std::string_view(estado_.Marca);
  }

  // Step 2: every client from Marca up to (not including) fim gets its
  // missing months reported; Marca moves to fim.
  template <class Iterador>
  bool PercorrerAte(Iterador fim) {
    auto& clientes = e_.R0100_Clientes;
    auto it = estado_.MarcaIniciada ? clientes.lower_bound(estado_.Marca) : clientes.begin();
    // At the end Marca names no client, so the flag, not lower_bound, must decide where to resume.
    if (estado_.MarcaNoFim) it = clientes.end();
    for (; it != fim && it != clientes.end(); ++it) {
      TextoCompacto::Buffer buffer;
      const std::string_view cliente = clientes.Texto(it->first, buffer);
      auto parcial = estado_.Parciais.find(cliente);
      std::vector<std::uint64_t>* bits = parcial != estado_.Parciais.end() ? &parcial->second : nullptr;
      // On the error limit Marca stays where it was; later calls stop at their own limit check
      // before using it.
      if (!ReportarFaltantes(cliente, bits, p_.Meses())) return false;
      // Once Marca passes a client, Completo answers for it and its bitmap is no longer needed.
      if (bits != nullptr) estado_.Parciais.erase(parcial);
    }
    estado_.MarcaIniciada = true;
    estado_.MarcaNoFim = fim == clientes.end();
    TextoCompacto::Buffer buffer;
    estado_.Marca = estado_.MarcaNoFim ? std::string() : std::string(clientes.Texto(fim->first, buffer));
    return true;
  }

  void Cliente(std::string_view cliente, std::string_view periodo) {
    auto& clientes = e_.R0100_Clientes;
    const auto atual = clientes.find(cliente);
    const bool conhecido = atual != clientes.end();
    if (conhecido && Completo(cliente)) return;  // out of order: its months are all set
    // A client missing from the map gives end() here, so every client still open is settled and
    // Marca goes to the end. Known clients arriving later then count as complete.
    if (!PercorrerAte(atual)) return;
    // Step 3: the months before periodo are reported, periodo's is set.
    std::int64_t ate = 0;  // first month whose text is not below periodo
    std::int64_t fim = p_.Meses();
    // Binary search for the first month not below periodo. With a file from 202401 to 202406 and
    // periodo "202404", ate becomes 3: months 01 to 03 are reported unless already set, and bit 3
    // is set.
    while (ate < fim) {
      const std::int64_t meio = ate + (fim - ate) / 2;
      if (std::string_view(TextoMes(p_.Primeiro + meio)) < periodo) {
        ate = meio + 1;
      } else {
        fim = meio;
      }
    }
    std::vector<std::uint64_t>& bits = Bitmap(cliente);
    if (!ReportarFaltantes(cliente, &bits, ate)) return;
    // A periodo past the last month leaves ate at Meses, and one before the first or not exactly
    // six characters matches no month; no bit is set then.
    if (ate < p_.Meses() && TextoMes(p_.Primeiro + ate) == periodo) {
      bits[static_cast<std::size_t>(ate / kBitsPalavra)] |= std::uint64_t{1} << (ate % kBitsPalavra);
    }
  }

  // End of block 1: the months still missing of the clients with a summary.
  void Fim() {
    for (auto& [chave, dados] : e_.R0100_Clientes) {
      TextoCompacto::Buffer buffer;
      const std::string_view cliente = e_.R0100_Clientes.Texto(chave, buffer);
      // Clients without the mark are skipped here, unlike in PercorrerAte, which reports every
      // client it passes.
      if (!tipo_.Tem(dados) || Completo(cliente)) continue;
      auto parcial = estado_.Parciais.find(std::string_view(cliente));
      std::vector<std::uint64_t>* bits = parcial != estado_.Parciais.end() ? &parcial->second : nullptr;
      if (!ReportarFaltantes(cliente, bits, p_.Meses())) return;
    }
  }

 private:
  ExecucaoValidacao& e_;
  const Tipo& tipo_;
  CompletudeMensal& estado_;
  const Periodo& p_;
  const ChamadaRegra& c_;
};

void Tracar(const char* nome, const ChamadaRegra& c) {
  // Tests the level first, so the arguments are not formatted when tracing is off.
  if (NivelLog.load() < kNivelTraco) return;
  GravarLog(kNivelTraco, "  %s(%" PRId64 ", %" PRId64 ") Linha fonte: %d\n", nome, c.Posicao, c.Linha, c.LinhaFonte);
}

void VerificarCliente(ExecucaoValidacao& e, const Tipo& tipo, std::string_view cliente, std::string_view periodo,
                      const ChamadaRegra& c) {
  Periodo p;
  // Stopping here keeps the progress state untouched when the period does not apply or the error
  // limit is already reached.
  if (!PeriodoDoArquivo(e, p) || Esgotado(e)) return;
  Verificador(e, tipo, p, c).Cliente(cliente, periodo);
}

void VerificarFim(ExecucaoValidacao& e, const Tipo& tipo, const ChamadaRegra& c) {
  Periodo p;
  if (!PeriodoDoArquivo(e, p) || Esgotado(e)) return;
  Verificador(e, tipo, p, c).Fim();
}

}  // namespace

void VerificarFaltaRegistroCliente_1100(ExecucaoValidacao& execucao, std::string_view cliente,
                                        std::string_view periodo, const ChamadaRegra& chamada) {
  Tracar("VerificarFaltaRegistroCliente_1100", chamada);
  VerificarCliente(execucao, k1100, cliente, periodo, chamada);
}

void VerificarFaltaRegistroCliente_1500(ExecucaoValidacao& execucao, std::string_view cliente,
                                        std::string_view periodo, const ChamadaRegra& chamada) {
  Tracar("VerificarFaltaRegistroCliente_1500", chamada);
  VerificarCliente(execucao, k1500, cliente, periodo, chamada);
}

// Meant for after the last 1100 summary: a month still unset is reported as missing, even if its
// record were to come later.
void VerificarFaltaRegistro_1100(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  Tracar("VerificarFaltaRegistro_1100", chamada);
  VerificarFim(execucao, k1100, chamada);
}

void VerificarFaltaRegistro_1500(ExecucaoValidacao& execucao, const ChamadaRegra& chamada) {
  Tracar("VerificarFaltaRegistro_1500", chamada);
  VerificarFim(execucao, k1500, chamada);
}
