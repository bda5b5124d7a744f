// Record tables of block 0's client, capture-means and authorisation records
// (0100-0109, 0200-0209, 0600), and the sums they carry for the RCAD summary.
// Filled by their rule sets; marked and added to by block 1; read by the end
// checks and the summary. R0300_Parceiras lives in estado_registros.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "validator/estado_registros.h"
#include "validator/leiautes.h"
#include "validator/mapa_compacto.h"
#include "validator/mapa_internado.h"
#include "validator/tabela_digestos.h"
#include "validator/texto_compacto.h"

// A money (cents) or count sum that never wraps: the first addition that
// would pass int64 leaves the value unchanged and sets Estourou.
struct SomaCentavos {
  std::int64_t Valor = 0;
  bool Estourou = false;
};

// Adds parcela; false (and the mark set) when the sum would overflow, and on
// every later call of a sum already marked.
inline bool SomarCentavos(SomaCentavos& soma, std::int64_t parcela) {
  if (soma.Estourou) return false;
  std::int64_t resultado = 0;
  if (__builtin_add_overflow(soma.Valor, parcela, &resultado)) {
    soma.Estourou = true;
    return false;
  }
  soma.Valor = resultado;
  return true;
}

// Where an earlier line is: offset and line number.
struct LocalRegistro {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
};

// Offsets and line numbers as the packed tables below keep them: an offset in
// 48 bits, a line number in 40 (signed, so up to 2^47 - 1 and 2^39 - 1); the
// tables take a place beyond that as a fault of the run, never a wrapped value.
inline constexpr int kBitsPosicao = 48;
inline constexpr int kBitsLinha = 40;
inline void ConferirLocal(std::int64_t posicao, std::int64_t linha) {
  if (posicao < 0 || (posicao >> (kBitsPosicao - 1)) != 0 || linha < 0 || (linha >> (kBitsLinha - 1)) != 0) {
    throw std::length_error("posição ou linha além das tabelas");
  }
}

// An offset and line number in 11 bytes (6 and 5, the limits ConferirLocal
// allows, which Guardar enforces), with no alignment: the packed entries of
// the tables that keep a first line (R1100_Resumos, DistintosCompactos).
class LocalEmBytes {
 public:
  std::int64_t Posicao() const { return Ler(0, 6); }
  std::int64_t Linha() const { return Ler(6, 5); }
  void Guardar(std::int64_t posicao, std::int64_t linha) {
    ConferirLocal(posicao, linha);
    Gravar(0, 6, posicao);
    Gravar(6, 5, linha);
  }

 private:
  std::int64_t Ler(std::size_t de, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = n; i > 0; --i) v = (v << 8) | b_[de + i - 1];
    return static_cast<std::int64_t>(v);
  }
  void Gravar(std::size_t de, std::size_t n, std::int64_t valor) {
    auto v = static_cast<std::uint64_t>(valor);
    for (std::size_t i = 0; i < n; ++i, v >>= 8) b_[de + i] = static_cast<std::uint8_t>(v & 0xff);
  }
  std::uint8_t b_[11] = {};
};
static_assert(sizeof(LocalEmBytes) == 11 && alignof(LocalEmBytes) == 1);

// What RCAD_B keeps beside its entries for the few that need more than their
// 8 bytes: the CPF beside a CNPJ key (most clients give one or the other),
// by that CNPJ, the intermediation sums (only IND_SUB 1 clients have one), by
// the key's word, which is one entry's alone (a key in the arena is its
// place there), and the DT_CREDEN texts that are not eight digits, by number.
class ComplementosBeneficiarios {
 public:
  static constexpr int kBitsData = 28;

  // The intermediation sum of the beneficiary of key chave; 0 when it has none.
  SomaCentavos Intermediacao(const ChaveCompacta& chave) const {
    const SomaCentavos* s = somas_.Procurar(chave.Compacto().Palavra());
    return s == nullptr ? SomaCentavos{} : *s;
  }
  void GuardarIntermediacao(const ChaveCompacta& chave, const SomaCentavos& s) {
    *somas_.Inserir(chave.Compacto().Palavra()).first = s;
  }

  // The CPF of the beneficiary of key cnpj; "" keeps nothing.
  void GuardarCPF(std::string_view cnpj, std::string_view cpf) {
    if (!cpf.empty()) cpfs_.try_emplace(cnpj, TextoCompacto::De(cpf, textos_));
  }
  std::string CPFDe(const ChaveCompacta& cnpj) const {
    if (cpfs_.empty()) return {};
    const auto it = cpfs_.find(cnpj.Texto());
    return it == cpfs_.end() ? std::string() : it->second.Texto();
  }

  // A DT_CREDEN in kBitsData bits: 0 for "", 1 + the value of eight digits,
  // and past those the number of any other text here. More such texts than
  // the bits hold are a fault of the run.
  std::uint32_t CodigoData(std::string_view t) {
    if (t.empty()) return 0;
    if (t.size() == kTamData && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint32_t v = 0;
      for (const char c : t) v = v * 10 + static_cast<std::uint32_t>(c - '0');
      return 1 + v;
    }
    if (datas_.size() >= kMaiorCodigo - kPrimeiroOutro) throw std::length_error("datas demais");
    datas_.emplace_back(t);
    return static_cast<std::uint32_t>(kPrimeiroOutro + datas_.size() - 1);
  }
  std::string Data(std::uint32_t codigo) const {
    if (codigo == 0) return {};
    if (codigo >= kPrimeiroOutro) return datas_.at(codigo - kPrimeiroOutro);
    std::string t(kTamData, '0');
    for (std::uint32_t v = codigo - 1, i = kTamData; i > 0; --i, v /= 10) t[i - 1] = static_cast<char>('0' + v % 10);
    return t;
  }

 private:
  static constexpr std::size_t kTamData = 8;
  static constexpr std::uint32_t kPrimeiroOutro = 100000001;  // 1 + 10^8
  static constexpr std::uint32_t kMaiorCodigo = (std::uint32_t{1} << kBitsData) - 1;

  ArenaTextos textos_;  // the CPFs of no word form
  MapaCompacto<TextoCompacto> cpfs_;
  TabelaChaves<SomaCentavos, std::uint64_t> somas_;
  std::vector<std::string> datas_;
};

// RCAD_B: one entry per distinct beneficiary (ChaveBeneficiario). Its key is
// its CNPJ, or its CPF when it has no CNPJ; TextoCNPJ and TextoCPF give both
// back from the key and the table's ComplementosBeneficiarios, which also
// reads DT_CREDEN's code and keeps the intermediation sum (VALOR of 1100 and
// 1500 of IND_SUB 1 clients, with its overflow mark) of the entries whose
// TemIntermediacao is set. 8 bytes.
struct BeneficiarioRCAD {
  // Distinct capture means: each counts once, at its first reference, so the
  // count stays below R0200_MeiosCaptura's entries (fewer than 2^32).
  std::uint32_t QtdMeiosCaptura = 0;
  std::uint32_t CodigoDT_CREDEN : ComplementosBeneficiarios::kBitsData = 0;  // the earliest of its 0100 lines
  std::uint8_t ChaveCNPJ : 1 = 0;  // the key is the CNPJ
  std::uint8_t IND_SUB : 1 = 0;
  std::uint8_t TemR1120 : 1 = 0;
  std::uint8_t TemIntermediacao : 1 = 0;  // a sum was kept for it

  std::string TextoCNPJ(const ChaveCompacta& chave) const { return ChaveCNPJ != 0 ? chave.Texto() : std::string(); }
  std::string TextoCPF(const ChaveCompacta& chave, const ComplementosBeneficiarios& c) const {
    return ChaveCNPJ != 0 ? c.CPFDe(chave) : chave.Texto();
  }
  std::string DT_CREDEN(const ComplementosBeneficiarios& c) const { return c.Data(CodigoDT_CREDEN); }
  void GuardarDT_CREDEN(std::string_view t, ComplementosBeneficiarios& c) { CodigoDT_CREDEN = c.CodigoData(t); }
  // chave: this entry's key in RCAD_B.
  SomaCentavos SomaIntermediacao(const ChaveCompacta& chave, const ComplementosBeneficiarios& c) const {
    return TemIntermediacao != 0 ? c.Intermediacao(chave) : SomaCentavos{};
  }
  void GuardarIntermediacao(const ChaveCompacta& chave, const SomaCentavos& s, ComplementosBeneficiarios& c) {
    if (TemIntermediacao == 0 && s.Valor == 0 && !s.Estourou) return;
    c.GuardarIntermediacao(chave, s);
    TemIntermediacao = 1;
  }
};
static_assert(sizeof(BeneficiarioRCAD) == 8);

// R0100_Clientes, keyed by COD_CLIENTE: the key is kept by the table alone
// (the current client's is ExecucaoValidacao::CodigoClienteAtual). Its 0100
// line's layout row is the 0100 row of the run's table. Columns and lengths
// are of one line (at most 9999 bytes); offset and line as ConferirLocal
// allows; entry numbers below 2^30 (GuardarNumero). Three words, 24 bytes,
// laid on 4-byte words so that the entry with its 4-byte key is 28.
#pragma pack(push, 4)
struct Cliente0100 {
  static constexpr int kBitsNumero = 30;

  std::int64_t PosicaoNoArquivo : kBitsPosicao = 0;
  std::int64_t ColunaCOD_CLIENTE : 15 = 0;  // field 02's column
  std::uint8_t IND_SUB : 1 = 0;
  std::int64_t Linha : kBitsLinha = 0;
  std::int64_t ColunaUF : 15 = 0;  // field 09's column (its length is UF's)
  std::uint8_t Referenciado : 1 = 0;     // named by 0109, 0201, 1100, 1200, 1500 or 1600
  std::uint8_t CodigoUF : 5 = 0;         // field 09: its row of TabelaUF + 1, 0 for ""
  std::uint8_t ReferenciadoVAN : 1 = 0;  // a 0105 followed its 0100
  std::uint8_t Cotitular : 1 = 0;        // named by a 0201
  std::uint8_t DestinoInformado : 1 = 0;  // a 1120 gave UF_DEST
  // Its entries, by number + 1 (MapaOrdenado::ProcurarOuInserir), 0 for none:
  // in RCAD_B the one of ChaveBeneficiario(CNPJ, CPF) of its 0100, and in
  // TransacoesComCPF the one of its CPF (none without a CPF, or in finalidade
  // 3). The texts themselves are the tables' keys; BeneficiarioDe and
  // TransacoesDe (execucao.h) find the entries.
  std::uint32_t NumeroBeneficiario : kBitsNumero = 0;
  std::uint8_t DestinoCancelamentoInformado : 1 = 0;  // a 1220 gave UF_DEST
  std::uint8_t TemR1100 : 1 = 0;
  std::uint32_t NumeroCPF : kBitsNumero = 0;
  std::uint8_t TemR1500 : 1 = 0;
  std::uint8_t TemCNPJ : 1 = 0;  // its 0100 gave a CNPJ

  // An entry number for NumeroBeneficiario or NumeroCPF; a table that large
  // is a fault of the run, never a wrapped number.
  static std::uint32_t GuardarNumero(std::uint32_t numero) {
    if ((numero >> kBitsNumero) != 0) throw std::length_error("entradas demais para o cliente");
    return numero;
  }
  // Field 09 (a valid one is a row of TabelaUF; "" when it was not valid).
  // Every sigla of the table has two letters (ProcurarUF reads two): no
  // strlen for the rule sets that compare it on every line.
  std::string_view UF() const {
    return CodigoUF == 0 ? std::string_view() : std::string_view(TabelaUF[CodigoUF - 1U].Sigla, 2);
  }
  bool SemUF() const { return CodigoUF == 0; }
  // Keeps uf, "" or a UF of TabelaUF (the 0100's field check passed only
  // those); std::invalid_argument for any other text.
  void GuardarUF(std::string_view uf) {
    if (uf.empty()) {
      CodigoUF = 0;
      return;
    }
    const UnidadeFederacao* linha = ProcurarUF(uf);
    if (linha == nullptr) throw std::invalid_argument("UF fora da tabela");
    CodigoUF = static_cast<std::uint8_t>(linha - TabelaUF.data() + 1);
  }
};
#pragma pack(pop)
static_assert(sizeof(Cliente0100) == 24 && alignof(Cliente0100) == 4);
static_assert(kQtdUF < 32);

// The beneficiary key of RCAD_B: the CNPJ when not empty, else the CPF, else "".
// The result is one of the arguments: use it while they live.
inline std::string_view ChaveBeneficiario(std::string_view cnpj, std::string_view cpf) {
  return !cnpj.empty() ? cnpj : cpf;
}

// The lines of one half of a CPF's figures: a ring through a run-wide pool
// (ListaLinhasCPF) held by its last entry, number + 1 (0 when empty), whose
// next entry is the first.
struct LinhasCPF {
  std::uint32_t Ultima = 0;
  bool empty() const { return Ultima == 0; }
};

// The halves and the CPF entry are laid on 4-byte words, so that the entry
// with its 8-byte key is 32 bytes; their sums are read and written by value.
#pragma pack(push, 4)

// One half (1100 or 1500) of a CPF's figures in TransacoesComCPF: the sums'
// values; their overflow marks are bits of the TransacoesCPF. 20 bytes.
struct MetadeTransacoesCPF {
  std::int64_t ValorVALOR = 0;
  std::int64_t ValorQTD = 0;
  LinhasCPF Linhas;
};

// TransacoesComCPF, keyed by CPF: created by 0100 (finalidade other than 3),
// filled by 1100-1500, read by the CPF end checks. Its 1500 half, which most
// CPFs never get, is made in the run's pool (ListaLinhasCPF) at its first
// use; the pool reads and keeps the four sums.
struct TransacoesCPF {
  enum SomaCPF : int { R1100_VALOR = 0, R1100_QTD = 1, R1500_VALOR = 2, R1500_QTD = 3 };

  static constexpr int kBitsNumero1500 = 26;

  MetadeTransacoesCPF R1100;
  std::uint32_t Numero1500 : kBitsNumero1500 = 0;  // its 1500 half in the pool, number + 1; 0: none yet
  std::uint8_t Isento : 1 = 0;          // 1100 limits reached, or a TIPO_TECN 1-4 capture means
  std::uint8_t IsentoConjunto : 1 = 0;  // 1100 and 1500 together reached the limits
  std::uint8_t Estouros : 4 = 0;        // overflow marks, bit n for SomaCPF n
};

#pragma pack(pop)

// The run's pool of the CPF figures not every CPF has: the halves' line
// lists and the 1500 halves (fewer than 2^26: a CPF keeps the number in 26
// bits). In a list, entry n + 1 follows entry n's Proxima, and the first
// follows the last; every line of one half has the same layout row. A list entry is
// 16 bytes: offset and line as ConferirLocal allows, and the next entry
// number split in two halves of 16 bits. The lists of an exempt CPF are
// never read again (the end checks skip it), so Liberar gives their entries
// to the next lines: a file whose CPFs turn exempt soon keeps few entries.
class ListaLinhasCPF {
 public:
  struct No {
    std::int64_t PosicaoNoArquivo : kBitsPosicao;
    std::uint64_t ProximaBaixa : 16;
    std::int64_t Linha : kBitsLinha;
    std::uint64_t ProximaAlta : 16;
    std::uint32_t Proxima() const { return static_cast<std::uint32_t>(ProximaBaixa | (ProximaAlta << 16)); }
    void Ligar(std::uint32_t n) {
      ProximaBaixa = n & 0xffff;
      ProximaAlta = n >> 16;
    }
  };
  void Acrescentar(LinhasCPF& lista, std::int64_t posicao, std::int64_t linha) {
    ConferirLocal(posicao, linha);
    std::uint32_t n = livres_;
    if (n != 0) {
      livres_ = nos_[n - 1].Proxima();
      nos_[n - 1] = No{posicao, 0, linha, 0};
    } else {
      if (nos_.size() >= UINT32_MAX - 1) throw std::length_error("linhas demais");
      nos_.emplace_back(No{posicao, 0, linha, 0});
      n = static_cast<std::uint32_t>(nos_.size());
    }
    if (lista.Ultima == 0) {
      nos_[n - 1].Ligar(n);
    } else {
      nos_[n - 1].Ligar(nos_[lista.Ultima - 1].Proxima());
      nos_[lista.Ultima - 1].Ligar(n);
    }
    lista.Ultima = n;
  }
  // t has just turned exempt: the lines of both its halves go to the free
  // entries, and its lists are empty.
  void Liberar(TransacoesCPF& t) {
    LiberarLista(t.R1100.Linhas);
    if (t.Numero1500 != 0) LiberarLista(metades_[t.Numero1500 - 1].Linhas);
  }
  // Calls f(posicao, linha) for each line of lista, in order.
  template <class F>
  void Percorrer(const LinhasCPF& lista, F&& f) const {
    if (lista.empty()) return;
    for (std::uint32_t n = nos_[lista.Ultima - 1].Proxima();; n = nos_[n - 1].Proxima()) {
      const No& no = nos_[n - 1];
      if (!f(std::int64_t{no.PosicaoNoArquivo}, std::int64_t{no.Linha}) || n == lista.Ultima) return;
    }
  }

  // t's 1500 half: an empty one while t has none; the second form makes it.
  const MetadeTransacoesCPF& Metade1500(const TransacoesCPF& t) const {
    static const MetadeTransacoesCPF kVazia;
    return t.Numero1500 == 0 ? kVazia : metades_[t.Numero1500 - 1];
  }
  MetadeTransacoesCPF& Metade1500(TransacoesCPF& t) {
    if (t.Numero1500 == 0) {
      if (metades_.size() + 1 >= (std::size_t{1} << TransacoesCPF::kBitsNumero1500)) {
        throw std::length_error("metades demais");
      }
      metades_.emplace_back();
      t.Numero1500 = static_cast<std::uint32_t>(metades_.size());
    }
    return metades_[t.Numero1500 - 1];
  }
  // One of t's four sums, with its overflow mark; Guardar keeps it back.
  SomaCentavos Soma(const TransacoesCPF& t, TransacoesCPF::SomaCPF qual) const {
    const MetadeTransacoesCPF& m = qual < TransacoesCPF::R1500_VALOR ? t.R1100 : Metade1500(t);
    return {(qual & 1) == 0 ? m.ValorVALOR : m.ValorQTD, ((t.Estouros >> qual) & 1) != 0};
  }
  void Guardar(TransacoesCPF& t, TransacoesCPF::SomaCPF qual, const SomaCentavos& s) {
    MetadeTransacoesCPF& m = qual < TransacoesCPF::R1500_VALOR ? t.R1100 : Metade1500(t);
    if ((qual & 1) == 0) {
      m.ValorVALOR = s.Valor;
    } else {
      m.ValorQTD = s.Valor;
    }
    const auto bit = static_cast<std::uint8_t>(1u << qual);
    t.Estouros = static_cast<std::uint8_t>(s.Estourou ? (t.Estouros | bit) : (t.Estouros & ~bit));
  }

  void swap(ListaLinhasCPF& o) noexcept {
    nos_.swap(o.nos_);
    metades_.swap(o.metades_);
    std::swap(livres_, o.livres_);
  }
  std::size_t Entradas() const { return nos_.size(); }

 private:
  void LiberarLista(LinhasCPF& lista) {
    if (lista.empty()) return;
    No& ultima = nos_[lista.Ultima - 1];
    const std::uint32_t primeira = ultima.Proxima();
    ultima.Ligar(livres_);
    livres_ = primeira;
    lista = LinhasCPF{};
  }

  BlocosFixos<No> nos_;
  std::uint32_t livres_ = 0;  // the first free entry, number + 1; they follow one another's Proxima
  BlocosFixos<MetadeTransacoesCPF> metades_;
};

// RCAD_C: the VANs of the last client with a 0105, in insertion order.
struct Van0105 {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  std::string CNPJ;
  std::string NOME;
  std::int64_t QTD = 0;
};
struct TabelaVans {
  std::vector<Van0105> Entradas;
  std::map<std::pair<std::string, std::string>, std::size_t> Indice;  // {CNPJ, NOME} -> entry
  void Limpar() {
    Entradas.clear();
    Indice.clear();
  }
};

// R0200_MeiosCaptura, keyed by COD_MCAPT. Its 0200 line's layout row is the
// 0200 row of the run's table. Offset and line as ConferirLocal allows. Two
// words, 16 bytes, on 4-byte words (the entry with its key is 20).
#pragma pack(push, 4)
struct MeioCaptura0200 {
  std::int64_t PosicaoNoArquivo : kBitsPosicao = 0;
  std::int64_t ColunaCOD_MCAPT : 16 = 0;  // field 02's column
  std::int64_t Linha : kBitsLinha = 0;
  std::int64_t SmartPOS : 2 = -1;  // 0 or 1 for a TIPO_TECN 3 with SMARTPOS 0 or 1, else -1
  std::uint8_t Referenciado : 1 = 0;  // named by a transaction record
  // A one-digit field (0 when not filled): GuardarTIPO_TECN keeps it.
  std::int64_t TIPO_TECN : 5 = 0;
  // 0201 lines kept for it (each one an entry of R0201_Cotitulares), stopping
  // at kMaiorCotitulares: the end check asks only whether it is 0.
  std::uint64_t QtdCotitulares : 16 = 0;

  static constexpr std::uint64_t kMaiorCotitulares = 0xffff;
  static constexpr std::int64_t kMaiorTIPO_TECN = 9;
  // t, the value of the 0200's TIPO_TECN as read (0 to 9: its field has one
  // digit); any other is a fault of the run, never a value cut short.
  void GuardarTIPO_TECN(std::int64_t t) {
    if (t < 0 || t > kMaiorTIPO_TECN) throw std::out_of_range("TIPO_TECN fora do campo");
    TIPO_TECN = t;
  }
};
#pragma pack(pop)
static_assert(sizeof(MeioCaptura0200) == 16 && alignof(MeioCaptura0200) == 4);

// RCAD_D, keyed by TIPO_TECN;TERM_PROP;MARCA;SMARTPOS;CNPJ (its print order).
struct MeioCapturaRCAD {
  std::int32_t TIPO_TECN = 0;
  std::int32_t TERM_PROP = 0;
  std::string MARCA;
  std::string SMARTPOS;
  std::string CNPJ;
  std::int64_t Quantidade = 0;  // 0200 lines with this key
};

// RCAD_H1 (TP_AUTORIZ 1) and RCAD_H2 (2), keyed by the authorised CNPJ.
struct Autorizacao0600 {
  std::int64_t PosicaoNoArquivo = 0;
  std::int64_t Linha = 0;
  LeiauteRegistro* Registro = nullptr;  // the 0600 layout row
  CopiaCampo CNPJ;
  std::int32_t TP_TRANSAC = 0;
  std::string DT_INI_AUT;
  std::string DT_FIM_AUT;
};
