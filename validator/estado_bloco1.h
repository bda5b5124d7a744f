// Run state of the block-1 detail records 1100, 1110, 1115 and 1120 that is
// not in estado_registros.h: the keys of the duplicate sets, the monthly
// summaries, the RCAD figures these records feed, and the current group.
#pragma once

#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "validator/estado_bloco0.h"
#include "validator/distintos_compactos.h"
#include "validator/estado_registros.h"
#include "validator/leiautes.h"
#include "validator/mapa_internado.h"
#include "validator/tabela_digestos.h"

// The keys of the duplicate sets (ChaveDistinta, ConjuntoDistintos) are in
// conjunto_distintos.h.

// ---- Monthly summaries ----

// R1100_Resumos and R1115_Naturezas share their key: the 1100's COD_CLIENTE,
// IND_COMEX, IND_EXTEMP and the AAAAMM of its DT_INI (for 1500: its PERIODO).
// Nothing walks or prints the key, so the table keeps its exact word where it
// has one, else its digest (the word needs the client's entry number, which
// most 1100 lines have).
struct ChaveResumo {
  std::uint64_t Palavra = 0;  // 0: the key has no word form
  Digesto128 Digesto;         // without one
};

// numeroCliente: the client's entry number + 1 in R0100_Clientes, 0 when it
// has none (the table is complete before block 1, so one COD_CLIENTE has one
// form all through it). The word form takes IND_COMEX and IND_EXTEMP of "0"
// or "1" and a DT_INI whose first six bytes are digits: the word is
// numeroCliente | COMEX << 32 | EXTEMP << 33 | AAAAMM << 34, never 0.
inline ChaveResumo ChaveResumo1100(std::uint32_t numeroCliente, std::string_view cliente, std::string_view comex,
                                   std::string_view extemp, std::string_view data) {
  constexpr std::size_t kTamAnoMes = 6;
  const auto bit = [](std::string_view t) { return t.size() == 1 && (t[0] == '0' || t[0] == '1'); };
  ChaveResumo k;
  if (numeroCliente != 0 && bit(comex) && bit(extemp) && data.size() >= kTamAnoMes) {
    std::uint64_t anoMes = 0;
    bool digitos = true;
    for (const char c : data.substr(0, kTamAnoMes)) {
      digitos = digitos && c >= '0' && c <= '9';
      anoMes = anoMes * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digitos) {
      k.Palavra = numeroCliente | std::uint64_t(comex[0] - '0') << 32 | std::uint64_t(extemp[0] - '0') << 33 |
                  anoMes << 34;
      return k;
    }
  }
  ChaveDistinta chave;
  chave << cliente << comex << extemp << data.substr(0, kTamAnoMes);
  k.Digesto = chave.Digesto();
  return k;
}

// NAT_OPER is a two-digit field.
inline constexpr std::size_t kQtdNaturezas = 100;

// The NAT_OPER values of a summary's 1115 lines that a later check reads: the
// 1500 asks only about 4, 6, 8 and 12 (VerificarNaturezaJaInformada), so the
// set keeps those, a bit each, in one byte, and reads any other as absent.
// set and test take n < kQtdNaturezas (std::out_of_range otherwise, as
// std::bitset).
class ConjuntoNaturezas {
 public:
  static constexpr std::size_t kGuardadas[] = {4, 6, 8, 12};

  void set(std::size_t n) { bits_ = static_cast<std::uint8_t>(bits_ | Bit(n)); }
  bool test(std::size_t n) const { return (bits_ & Bit(n)) != 0; }
  std::size_t count() const { return static_cast<std::size_t>(__builtin_popcount(bits_)); }

 private:
  // n's bit; 0 for a value the set does not keep.
  static std::uint8_t Bit(std::size_t n) {
    if (n >= kQtdNaturezas) throw std::out_of_range("natureza fora do conjunto");
    return kBits[n];
  }
  // The bit of each value, by the value: a look-up, not a search.
  static constexpr std::array<std::uint8_t, kQtdNaturezas> kBits = [] {
    std::array<std::uint8_t, kQtdNaturezas> bits{};
    for (std::size_t i = 0; i < std::size(kGuardadas); ++i) bits[kGuardadas[i]] = static_cast<std::uint8_t>(1u << i);
    return bits;
  }();
  std::uint8_t bits_ = 0;
};

// The 1100 duplicate key's part beyond the summary key, when it has a word
// form: an empty COD_IP_PAR, DT_INI and DT_FIN of eight digits each and
// DT_FIN's year from 1900 to 2155 (the summary key holds the rest:
// COD_CLIENTE, IND_COMEX, IND_EXTEMP and DT_INI's AAAAMM, so of DT_INI the
// word keeps the day). The word is 1 | DD << 1 | (DT_FIN's AAAA - 1900) << 8 |
// its MM << 16 | its DD << 23, 0 without a form, so two keys of one summary
// are the same key exactly when their words are.
struct DatasDistinto1100 {
  std::uint64_t Palavra = 0;

  static DatasDistinto1100 De(std::string_view par, std::string_view ini, std::string_view fin) {
    std::uint64_t i = 0, f = 0;
    if (!par.empty() || !Data(ini, i) || !Data(fin, f)) return {};
    const std::uint64_t ano = f / 10000;
    if (ano < kPrimeiroAno || ano - kPrimeiroAno >= (1u << kBitsAno)) return {};
    return {1 | (i % 100) << 1 | (ano - kPrimeiroAno) << 8 | (f / 100 % 100) << 16 | (f % 100) << 23};
  }
  bool Valida() const { return Palavra != 0; }

  static constexpr std::uint64_t kPrimeiroAno = 1900;
  static constexpr int kBitsAno = 8;
  static constexpr std::size_t kBytes = 4;  // 1 + 7 + 8 + 7 + 7 bits
  static_assert(1 + 7 + kBitsAno + 7 + 7 <= 8 * kBytes);

 private:
  static bool Data(std::string_view t, std::uint64_t& v) {
    constexpr std::size_t kTamData = 8;
    if (t.size() != kTamData) return false;
    v = 0;
    for (const char c : t) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
  }
};

// The first 1100 of a key makes its entry, with its line and offset (6 and
// 5 bytes: the offset and line ConferirLocal allows) and, when that 1100's
// duplicate key has a word form, the word (Distintos1100 reads it). 16 bytes
// in all, and the table's entry with its word 24, with its digest 32.
class Resumo1100 {
 public:
  std::int64_t Posicao() const { return local_.Posicao(); }
  std::int64_t Linha() const { return local_.Linha(); }
  void GuardarLocal(std::int64_t posicao, std::int64_t linha) { local_.Guardar(posicao, linha); }
  // NAT_OPER values of the 1115 lines under 1100 lines of this key
  // (R1115_Naturezas); a key without 1115 lines has none.
  ConjuntoNaturezas Naturezas;

  DatasDistinto1100 Distinto() const {
    std::uint64_t v = 0;
    for (std::size_t i = DatasDistinto1100::kBytes; i > 0; --i) v = (v << 8) | distinto_[i - 1];
    return {v};
  }
  void GuardarDistinto(DatasDistinto1100 d) {
    std::uint64_t v = d.Palavra;
    for (std::size_t i = 0; i < DatasDistinto1100::kBytes; ++i, v >>= 8) distinto_[i] = static_cast<std::uint8_t>(v & 0xff);
  }

 private:
  LocalEmBytes local_;
  std::uint8_t distinto_[DatasDistinto1100::kBytes] = {};
};

// R1100_Resumos. A word key's client (its entry number) mostly has one
// summary: the first summary of each client sits in that client's slot of
// fixed blocks by its number (19 bytes: the summary and the rest of its
// word), any further one by its word in a table (24 bytes an entry and its
// index slot); keys without a word by their digest (32). Entries never move.
// Summaries are made in the order of their first lines, which Inserir
// records, so a Marca is the last first line made before it.
class TabelaResumos1100 {
 public:
  // The summaries made so far (Marcar): Distintos1100 counts only later ones.
  struct Marca {
    std::int64_t Linha = 0;
  };

  Resumo1100* Procurar(const ChaveResumo& k) {
    return const_cast<Resumo1100*>(std::as_const(*this).Procurar(k));
  }
  const Resumo1100* Procurar(const ChaveResumo& k) const {
    if (k.Palavra == 0) return digestos_.Procurar(k.Digesto);
    const Vaga* v = primeiros_.Ver(Numero(k.Palavra));
    if (v == nullptr || v->Resto() == 0) return nullptr;  // the client has no summary
    if (v->Resto() == Resto(k.Palavra)) return &v->Resumo;
    return palavras_.Procurar(k.Palavra);
  }
  // As Procurar, and whether the entry was made after marca.
  std::pair<Resumo1100*, bool> ProcurarDepoisDe(const ChaveResumo& k, const Marca& marca) {
    Resumo1100* r = Procurar(k);
    return {r, r != nullptr && r->Linha() > marca.Linha};
  }
  // The key's summary, made with its first line and offset when new (the
  // line after any earlier summary's first line).
  std::pair<Resumo1100*, bool> Inserir(const ChaveResumo& k, std::int64_t posicao, std::int64_t linha) {
    ConferirLocal(posicao, linha);  // before anything changes
    std::pair<Resumo1100*, bool> r;
    if (k.Palavra == 0) {
      r = digestos_.Inserir(k.Digesto);
    } else {
      Vaga& v = primeiros_.Abrir(Numero(k.Palavra));
      if (v.Resto() == 0) {
        v.GuardarResto(Resto(k.Palavra));
        ++primeirosUsados_;
        r = {&v.Resumo, true};
      } else if (v.Resto() == Resto(k.Palavra)) {
        r = {&v.Resumo, false};
      } else {
        r = palavras_.Inserir(k.Palavra);
      }
    }
    if (r.second) {
      r.first->GuardarLocal(posicao, linha);
      ultimaLinha_ = linha;
    }
    return r;
  }
  Marca Marcar() const { return {ultimaLinha_}; }

  std::size_t size() const { return primeirosUsados_ + palavras_.size() + digestos_.size(); }
  bool empty() const { return size() == 0; }
  void clear() { TabelaResumos1100().swap(*this); }
  void swap(TabelaResumos1100& o) noexcept {
    primeiros_.swap(o.primeiros_);
    palavras_.swap(o.palavras_);
    digestos_.swap(o.digestos_);
    std::swap(primeirosUsados_, o.primeirosUsados_);
    std::swap(ultimaLinha_, o.ultimaLinha_);
  }

  static constexpr std::size_t kTamEntradaPalavra = TabelaChaves<Resumo1100, std::uint64_t>::kTamEntrada;
  static constexpr std::size_t kTamEntradaDigesto = TabelaDigestos<Resumo1100>::kTamEntrada;

 private:
  // A client's slot: its first summary and the word's high half + 1
  // (IND_COMEX, IND_EXTEMP and AAAAMM: 22 bits), 0 while it has none.
  struct Vaga {
    Resumo1100 Resumo;
    std::uint8_t resto_[3] = {};
    std::uint32_t Resto() const { return resto_[0] | std::uint32_t(resto_[1]) << 8 | std::uint32_t(resto_[2]) << 16; }
    void GuardarResto(std::uint32_t r) {
      for (std::size_t i = 0; i < sizeof resto_; ++i) resto_[i] = static_cast<std::uint8_t>(r >> (8 * i));
    }
  };
  static_assert(sizeof(Resumo1100) == 16 && alignof(Resumo1100) == 1);
  static_assert(sizeof(Vaga) == 19);
  static_assert((std::uint64_t{999999} << 2 | 3) + 1 < (std::uint64_t{1} << 24));

  // The slots by client number - 1, in blocks made when first touched.
  class Vagas {
   public:
    const Vaga* Ver(std::uint32_t i) const {
      const std::size_t b = i >> kBitsBloco;
      return b < blocos_.size() && blocos_[b] ? &blocos_[b][i & kMascara] : nullptr;
    }
    Vaga& Abrir(std::uint32_t i) {
      const std::size_t b = i >> kBitsBloco;
      if (b >= blocos_.size()) blocos_.resize(b + 1);
      if (!blocos_[b]) blocos_[b] = std::make_unique<Vaga[]>(kPorBloco);
      return blocos_[b][i & kMascara];
    }
    void swap(Vagas& o) noexcept { blocos_.swap(o.blocos_); }

   private:
    static constexpr int kBitsBloco = 12;
    static constexpr std::size_t kPorBloco = std::size_t{1} << kBitsBloco;
    static constexpr std::uint32_t kMascara = kPorBloco - 1;
    std::vector<std::unique_ptr<Vaga[]>> blocos_;
  };

  // The word is numeroCliente | the rest << 32, numeroCliente > 0.
  static std::uint32_t Numero(std::uint64_t palavra) { return static_cast<std::uint32_t>(palavra) - 1; }
  static std::uint32_t Resto(std::uint64_t palavra) { return static_cast<std::uint32_t>(palavra >> 32) + 1; }

  Vagas primeiros_;
  TabelaChaves<Resumo1100, std::uint64_t> palavras_;
  TabelaDigestos<Resumo1100> digestos_;
  std::size_t primeirosUsados_ = 0;
  std::int64_t ultimaLinha_ = 0;  // the first line of the last summary made
};

// R1100_Distintos: the 1100 duplicate set (COD_IP_PAR, COD_CLIENTE,
// IND_COMEX, IND_EXTEMP, DT_INI, DT_FIN), which may hold a key per 1100 of
// the file. Nearly every such key is the first of its summary key, so it is
// kept in that summary's entry of R1100_Resumos, made by the same line: the
// summary's key and the exact word of the rest (DatasDistinto1100), and
// the summary's first line is the key's. Any other key (no word form, no
// filled VALOR, or a summary made earlier) goes whole, as its digest, into a
// DistintosCompactos. A clear leaves the summaries: the words of the
// summaries made before it no longer count (the table's Marca at the
// clear). The same keys answer as in a set of the digests of the whole keys.
class Distintos1100 {
 public:
  explicit Distintos1100(TabelaResumos1100& resumos) : resumos_(&resumos) {}
  Distintos1100(const Distintos1100&) = delete;
  Distintos1100& operator=(const Distintos1100&) = delete;

  // The key's first record, when it is in the set: resumo is the key's
  // summary key (ChaveResumo1100), datas its rest, chave the whole key.
  std::optional<PrimeiroDistinto> Procurar(const ChaveResumo& resumo, DatasDistinto1100 datas,
                                           const ChaveDistinta& chave) const {
    if (datas.Valida()) {
      const auto [r, depois] = resumos_->ProcurarDepoisDe(resumo, validos_);
      if (r != nullptr && depois && r->Distinto().Palavra == datas.Palavra) {
        return PrimeiroDistinto{r->Linha(), r->Posicao(), 0};
      }
    }
    if (outros_.empty()) return std::nullopt;
    return outros_.Procurar(chave.Digesto());
  }
  // Adds a key Procurar did not find, first seen at p. comResumo: the same
  // line goes on to make or find its summary (its VALOR is filled), so a new
  // summary may be made here for it, with p as its first line.
  void Inserir(const ChaveResumo& resumo, DatasDistinto1100 datas, const ChaveDistinta& chave,
               const PrimeiroDistinto& p, bool comResumo) {
    ConferirLocal(p.Posicao, p.Linha);  // before anything changes
    if (datas.Valida() && comResumo && resumos_->Procurar(resumo) == nullptr) {
      resumos_->Inserir(resumo, p.Posicao, p.Linha).first->GuardarDistinto(datas);
      ++proprios_;
      return;
    }
    outros_.Inserir(chave.Digesto(), p);
  }

  std::size_t size() const { return outros_.size() + proprios_; }
  bool empty() const { return size() == 0; }
  void clear() {
    outros_.clear();
    validos_ = resumos_->Marcar();
    proprios_ = 0;
  }
  // As clear, and the other keys' memory goes too.
  void Liberar() {
    DistintosCompactos().swap(outros_);
    clear();
  }

 private:
  TabelaResumos1100* resumos_;
  DistintosCompactos outros_;
  TabelaResumos1100::Marca validos_;  // summaries made since the last clear come after it
  std::size_t proprios_ = 0;        // keys kept in their summaries since then
};

// ---- RCAD figures ----

// NAT_OPER 1 to 12 (the valid ones are 1-8, 11 and 12).
inline constexpr int kMaiorNatureza = 12;

// ContadoresRCAD_I (RCAD line "I"), VALOR sums in cents.
struct SomasRCAD_I {
  std::array<SomaCentavos, kMaiorNatureza + 1> PorNatureza{};  // by valid NAT_OPER
  SomaCentavos PIXDinamico;  // IND_TP_PIX 0 outside any partner
  // NAT_OPER 6 with IND_NAT_JUR 0 or empty, 1100 without COD_IP_PAR, client with a CNPJ.
  SomaCentavos PIXPessoaJuridica;
};

// RCAD_F (line "F"): VALOR of 1110 lines by CNPJ_LIQ root.
using SomasRCAD_F = std::map<std::string, SomaCentavos, std::less<>>;

// RCAD_G (line "G"): 1120 lines by UF_DEST. A UF of TabelaUF counts in its
// row, any other text in a map, so the common line costs no look-up of a
// text; the summary reads both merged in the order of the texts.
class ContagemRCAD_G {
 public:
  using Lista = std::map<std::string, std::int64_t, std::less<>>;

  // Most lines count the unit the line before counted: its two letters
  // are compared in place of a look-up, inline; the look-up is out of line.
  void Contar(std::string_view uf) {
    if (ultima_ != nullptr && uf.size() == 2 && uf[0] == ultima_[0] && uf[1] == ultima_[1]) {
      ++porUF_[ultimo_];
      return;
    }
    ContarProcurando(uf);
  }
  // The count of uf, made 0 when it had none.
  std::int64_t& operator[](std::string_view uf) {
    if (const UnidadeFederacao* linha = ProcurarUF(uf)) {
      const auto i = static_cast<std::size_t>(linha - TabelaUF.data());
      presentes_ |= std::uint32_t{1} << i;
      ultima_ = linha->Sigla;
      ultimo_ = i;
      return porUF_[i];
    }
    const auto it = outras_.find(uf);
    return it != outras_.end() ? it->second : outras_.emplace(std::string(uf), 0).first->second;
  }
  // The count of uf; std::out_of_range when it has none.
  std::int64_t at(std::string_view uf) const {
    if (const UnidadeFederacao* linha = ProcurarUF(uf)) {
      const auto i = static_cast<std::size_t>(linha - TabelaUF.data());
      if ((presentes_ >> i & 1) == 0) throw std::out_of_range("UF sem contagem");
      return porUF_[i];
    }
    const auto it = outras_.find(uf);
    if (it == outras_.end()) throw std::out_of_range("UF sem contagem");
    return it->second;
  }
  bool empty() const { return presentes_ == 0 && outras_.empty(); }
  // Every counted text with its count, in text order.
  Lista EmOrdem() const {
    Lista todas = outras_;
    for (std::size_t i = 0; i < TabelaUF.size(); ++i) {
      if (presentes_ >> i & 1) todas.emplace(TabelaUF[i].Sigla, porUF_[i]);
    }
    return todas;
  }

 private:
  [[gnu::noinline]] void ContarProcurando(std::string_view uf) { ++(*this)[uf]; }
  static_assert(kQtdUF <= 32);
  std::array<std::int64_t, kQtdUF> porUF_{};
  std::uint32_t presentes_ = 0;  // bit i: row i of TabelaUF has a count
  const char* ultima_ = nullptr;  // the sigla last found (it has a count), null before any
  std::size_t ultimo_ = 0;         // its row
  Lista outras_;
};

// ---- 1120 tables: live from the end of one 1115 to the end of the next ----

// R1120_Distintos: fields 02 to 14 of the 1120; R1120_Pedidos: CNPJ_DEST,
// CPF_DEST and ID_PEDIDO.
inline constexpr std::size_t kCamposChave1120 = 13;
using Distintos1120 = ConjuntoDistintos;
using Pedidos1120 = ConjuntoDistintos;

// The group part of the 1115 key (DigestoGrupo1115), kept for the lines of the
// 1100 and 1110 rows it was made of: a row's Geracao moves with every line put
// into it, a refused one too.
struct GrupoDigerido1115 {
  bool Valido = false;
  std::uint64_t Geracao1100 = 0;
  std::uint64_t Geracao1110 = 0;
  Digesto128 Digesto;
};

// The 1120 rule set's look-up of its group's 1110 key (a 1110 without
// CNPJ_LIQ) in R1110_Distintos, kept like GrupoDigerido1115 for the lines of
// the 1100 and 1110 rows it was made of, and the set's size then: the set
// only changes with a new 1100 or 1110 line or a step out of the group.
struct Grupo1110Procurado {
  bool Valido = false;
  std::uint64_t Geracao1100 = 0;
  std::uint64_t Geracao1110 = 0;
  std::size_t Tamanho = 0;  // of R1110_Distintos
  std::optional<PrimeiroDistinto> Primeiro;
};
