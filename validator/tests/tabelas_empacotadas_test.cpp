// The packed entries of the run-wide tables: every field back as it went in
// at the limits of its width, the overflow marks kept apart from the sums,
// and the digest table against a map of the texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "validator/distintos_compactos.h"
#include "validator/estado_bloco0.h"
#include "validator/estado_bloco1.h"
#include "validator/indice_aberto.h"
#include "validator/mapa_compacto.h"
#include "validator/tabela_digestos.h"

namespace {

constexpr std::int64_t kMaiorPosicao = (std::int64_t{1} << (kBitsPosicao - 1)) - 1;
constexpr std::int64_t kMaiorLinha = (std::int64_t{1} << (kBitsLinha - 1)) - 1;
constexpr std::int64_t kMaiorColuna = 9999;  // a line's last byte
constexpr std::uint32_t kMaiorNumero = (std::uint32_t{1} << Cliente0100::kBitsNumero) - 1;

// The widths the entries were packed to: a change that widens one again
// shows here before it shows in a large file's memory.
static_assert(sizeof(Cliente0100) <= 24);
static_assert(sizeof(MapaCompacto<BeneficiarioRCAD>::value_type) == 16);
static_assert(sizeof(TransacoesCPF) <= 24);
static_assert(sizeof(MapaCompacto<TransacoesCPF>::value_type) == 32);
static_assert(sizeof(ListaLinhasCPF::No) == 16);
static_assert(sizeof(MeioCaptura0200) <= 16);
static_assert(sizeof(Resumo1100) == 16);
static_assert(TabelaResumos1100::kTamEntradaPalavra == 24);
static_assert(TabelaResumos1100::kTamEntradaDigesto == 32);

TEST(TabelasEmpacotadas, ConferirLocalAceitaAteOsLimites) {
  EXPECT_NO_THROW(ConferirLocal(0, 0));
  EXPECT_NO_THROW(ConferirLocal(kMaiorPosicao, kMaiorLinha));
  EXPECT_THROW(ConferirLocal(kMaiorPosicao + 1, 1), std::length_error);
  EXPECT_THROW(ConferirLocal(1, kMaiorLinha + 1), std::length_error);
  EXPECT_THROW(ConferirLocal(-1, 1), std::length_error);
  EXPECT_THROW(ConferirLocal(1, -1), std::length_error);
}

TEST(TabelasEmpacotadas, ClienteGuardaCadaCampoNosLimites) {
  for (const auto& [posicao, linha, coluna, marca] :
       std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, int>>{
           {0, 0, 0, 0}, {kMaiorPosicao, kMaiorLinha, kMaiorColuna, 1}, {123456789012, 98765432, 1, 1}}) {
    Cliente0100 c;
    c.PosicaoNoArquivo = posicao;
    c.Linha = linha;
    c.ColunaCOD_CLIENTE = coluna;
    c.ColunaUF = kMaiorColuna - coluna;
    c.IND_SUB = marca;
    c.Referenciado = marca;
    c.TemR1500 = marca;
    c.TemCNPJ = marca;
    c.NumeroBeneficiario = marca == 1 ? kMaiorNumero : 0;
    c.NumeroCPF = marca == 1 ? kMaiorNumero - 1 : 0;
    c.GuardarUF(marca == 1 ? TabelaUF.back().Sigla : "");
    EXPECT_EQ(c.PosicaoNoArquivo, posicao);
    EXPECT_EQ(c.Linha, linha);
    EXPECT_EQ(c.ColunaCOD_CLIENTE, coluna);
    EXPECT_EQ(c.ColunaUF, kMaiorColuna - coluna);
    EXPECT_EQ(c.IND_SUB, marca);
    EXPECT_EQ(c.Referenciado, marca);
    EXPECT_EQ(c.ReferenciadoVAN, 0);  // a neighbour bit stays as it was
    EXPECT_EQ(c.TemR1500, marca);
    EXPECT_EQ(c.TemCNPJ, marca);
    EXPECT_EQ(c.NumeroBeneficiario, marca == 1 ? kMaiorNumero : 0u);
    EXPECT_EQ(c.NumeroCPF, marca == 1 ? kMaiorNumero - 1 : 0u);
    EXPECT_EQ(c.UF(), marca == 1 ? TabelaUF.back().Sigla : "");
    EXPECT_EQ(c.SemUF(), marca == 0);
    MeioCaptura0200 m;
    m.PosicaoNoArquivo = posicao;
    m.Linha = linha;
    m.ColunaCOD_MCAPT = coluna;
    EXPECT_EQ(m.SmartPOS, -1);
    m.SmartPOS = marca;
    m.GuardarTIPO_TECN(marca == 1 ? MeioCaptura0200::kMaiorTIPO_TECN : 0);
    m.QtdCotitulares = marca == 1 ? MeioCaptura0200::kMaiorCotitulares : 0;
    EXPECT_EQ(m.PosicaoNoArquivo, posicao);
    EXPECT_EQ(m.Linha, linha);
    EXPECT_EQ(m.ColunaCOD_MCAPT, coluna);
    EXPECT_EQ(m.SmartPOS, marca);
    EXPECT_EQ(m.TIPO_TECN, marca == 1 ? MeioCaptura0200::kMaiorTIPO_TECN : 0);
    EXPECT_EQ(m.QtdCotitulares, marca == 1 ? MeioCaptura0200::kMaiorCotitulares : 0u);
    EXPECT_EQ(m.Referenciado, 0);  // a neighbour bit stays as it was
    EXPECT_THROW(m.GuardarTIPO_TECN(marca == 1 ? MeioCaptura0200::kMaiorTIPO_TECN + 1 : -1), std::out_of_range);
    Resumo1100 r;
    r.GuardarLocal(posicao, linha);
    EXPECT_EQ(r.Posicao(), posicao);
    EXPECT_EQ(r.Linha(), linha);
  }
  Resumo1100 r;
  EXPECT_THROW(r.GuardarLocal(kMaiorPosicao + 1, 1), std::length_error);
  EXPECT_EQ(Cliente0100::GuardarNumero(kMaiorNumero), kMaiorNumero);
  EXPECT_THROW(Cliente0100::GuardarNumero(kMaiorNumero + 1), std::length_error);
}

// A client's UF is a code of TabelaUF: every row and "" come back, between
// neighbours set to all ones, and a text of no row is refused.
TEST(TabelasEmpacotadas, ClienteGuardaCadaUF) {
  std::vector<std::string> siglas = {""};
  for (const UnidadeFederacao& u : TabelaUF) siglas.emplace_back(u.Sigla);
  for (const std::string& sigla : siglas) {
    Cliente0100 c;
    c.ColunaUF = kMaiorColuna;
    c.Referenciado = 1;
    c.ReferenciadoVAN = 1;
    c.GuardarUF(sigla);
    EXPECT_EQ(c.UF(), sigla);
    EXPECT_EQ(c.ColunaUF, kMaiorColuna);
    EXPECT_EQ(c.Referenciado, 1);
    EXPECT_EQ(c.ReferenciadoVAN, 1);
  }
  Cliente0100 c;
  c.GuardarUF("SP");
  for (const char* fora : {"XX", "sp", "S", "SPP"}) EXPECT_THROW(c.GuardarUF(fora), std::invalid_argument) << fora;
  EXPECT_EQ(c.UF(), "SP");
}

TEST(TabelasEmpacotadas, MarcasDeEstouroFicamComCadaSoma) {
  ListaLinhasCPF pool;
  TransacoesCPF t, sem1500;
  const TransacoesCPF::SomaCPF todas[] = {TransacoesCPF::R1100_VALOR, TransacoesCPF::R1100_QTD,
                                          TransacoesCPF::R1500_VALOR, TransacoesCPF::R1500_QTD};
  // A CPF without 1500 lines reads an empty half and makes none.
  EXPECT_EQ(pool.Soma(sem1500, TransacoesCPF::R1500_QTD).Valor, 0);
  EXPECT_TRUE(std::as_const(pool).Metade1500(sem1500).Linhas.empty());
  EXPECT_EQ(sem1500.Numero1500, 0u);
  for (int i = 0; i < 4; ++i) pool.Guardar(t, todas[i], SomaCentavos{INT64_MAX - i, i % 2 == 1});
  pool.Guardar(sem1500, TransacoesCPF::R1100_VALOR, SomaCentavos{5, false});
  t.Isento = 1;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pool.Soma(t, todas[i]).Valor, INT64_MAX - i) << i;
    EXPECT_EQ(pool.Soma(t, todas[i]).Estourou, i % 2 == 1) << i;
  }
  EXPECT_EQ(t.R1100.ValorQTD, INT64_MAX - 1);
  EXPECT_EQ(pool.Metade1500(t).ValorVALOR, INT64_MAX - 2);
  EXPECT_EQ(sem1500.Numero1500, 0u);
  EXPECT_EQ(pool.Soma(sem1500, TransacoesCPF::R1100_VALOR).Valor, 5);
  EXPECT_EQ(t.Isento, 1);
  EXPECT_EQ(t.IsentoConjunto, 0);
  pool.Guardar(t, TransacoesCPF::R1100_QTD, SomaCentavos{INT64_MIN, false});
  EXPECT_FALSE(pool.Soma(t, TransacoesCPF::R1100_QTD).Estourou);
  EXPECT_TRUE(pool.Soma(t, TransacoesCPF::R1500_QTD).Estourou);
  // The 1500 half's number at its width leaves the marks beside it.
  TransacoesCPF largo;
  largo.Numero1500 = (1u << TransacoesCPF::kBitsNumero1500) - 1;
  largo.IsentoConjunto = 1;
  largo.Estouros = 0xf;
  EXPECT_EQ(largo.Numero1500, (1u << TransacoesCPF::kBitsNumero1500) - 1);
  EXPECT_EQ(largo.Isento, 0);
  EXPECT_EQ(largo.IsentoConjunto, 1);
  EXPECT_EQ(largo.Estouros, 0xf);

  BeneficiarioRCAD b;
  ArenaTextos textos;
  ComplementosBeneficiarios complementos;
  const ChaveCompacta chave(TextoCompacto::De("00000000000191", textos));
  b.QtdMeiosCaptura = UINT32_MAX;
  b.CodigoDT_CREDEN = (1u << ComplementosBeneficiarios::kBitsData) - 1;
  b.GuardarIntermediacao(chave, SomaCentavos{INT64_MIN, true}, complementos);
  b.IND_SUB = 1;
  EXPECT_EQ(b.SomaIntermediacao(chave, complementos).Valor, INT64_MIN);
  EXPECT_TRUE(b.SomaIntermediacao(chave, complementos).Estourou);
  EXPECT_EQ(b.QtdMeiosCaptura, UINT32_MAX);
  EXPECT_EQ(b.CodigoDT_CREDEN, (1u << ComplementosBeneficiarios::kBitsData) - 1);
  EXPECT_EQ(b.IND_SUB, 1);
  EXPECT_EQ(b.ChaveCNPJ, 0);
  EXPECT_EQ(b.TemR1120, 0);
}

// The intermediation sums live beside RCAD_B's entries, one per key whatever
// its form (a word, or the arena for two texts that are equal but for their
// last byte); an entry never given a sum reads 0 and keeps nothing there.
TEST(TabelasEmpacotadas, IntermediacaoDeCadaBeneficiarioNaSuaChave) {
  MapaCompacto<BeneficiarioRCAD> tabela;
  ComplementosBeneficiarios complementos;
  const std::pair<const char*, SomaCentavos> casos[] = {
      {"00000000000191", {INT64_MAX, false}}, {"12345678909", {-5, true}}, {"beneficiário de nome longo 1", {7, false}},
      {"beneficiário de nome longo 2", {0, true}}, {"sem soma", {0, false}}, {"", {3, false}}};
  for (const auto& [chave, soma] : casos) {
    const auto it = tabela.try_emplace(chave).first;
    it->second.GuardarIntermediacao(it->first, soma, complementos);
  }
  for (const auto& [chave, soma] : casos) {
    const auto it = tabela.find(chave);
    const SomaCentavos lida = it->second.SomaIntermediacao(it->first, complementos);
    EXPECT_EQ(lida.Valor, soma.Valor) << chave;
    EXPECT_EQ(lida.Estourou, soma.Estourou) << chave;
  }
  EXPECT_EQ(tabela.find("sem soma")->second.TemIntermediacao, 0);
}

// RCAD_B keeps the CPF beside a CNPJ key only, in its complements: both texts
// come back from the key whatever they are (empty, digits with leading zeros,
// texts of the arena), and a CNPJ without a CPF reads "" though others have one.
TEST(TabelasEmpacotadas, BeneficiarioDevolveCNPJeCPFPelaChave) {
  ComplementosBeneficiarios complementos;
  MapaCompacto<BeneficiarioRCAD> tabela;
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"", ""}, {"", "00012345678"}, {"00000000000191", ""}, {"11222333000181", "12345678909"},
      {" 1234567890123 4 ", "cpf com espaços e mais de dezesseis"}, {"", " 9"}, {"0", "0"},
      {"00000000000272", ""}};
  for (const auto& [cnpj, cpf] : casos) {
    BeneficiarioRCAD b;
    b.ChaveCNPJ = cnpj.empty() ? 0 : 1;
    if (!cnpj.empty()) complementos.GuardarCPF(cnpj, cpf);
    b.QtdMeiosCaptura = UINT32_MAX;
    ASSERT_TRUE(tabela.emplace(ChaveBeneficiario(cnpj, cpf), b).second) << cnpj << "/" << cpf;
  }
  for (const auto& [cnpj, cpf] : casos) {
    const auto it = tabela.find(ChaveBeneficiario(cnpj, cpf));
    ASSERT_NE(it, tabela.end());
    EXPECT_EQ(it->second.TextoCNPJ(it->first), cnpj);
    EXPECT_EQ(it->second.TextoCPF(it->first, complementos), cpf) << cnpj;
    EXPECT_EQ(it->second.QtdMeiosCaptura, UINT32_MAX);
  }
}

// DT_CREDEN goes into 28 bits: eight digits as their value (leading zeros
// and the largest included), any other text whole in the complements, and
// each comes back exactly, the texts of other forms among them.
TEST(TabelasEmpacotadas, DataDeCredenciamentoVoltaComoFoiLida) {
  ComplementosBeneficiarios complementos;
  const std::vector<std::string> casos = {"", "20200115", "00000000", "99999999", "00000001", "2020011",
                                          "202001150", "2020011A", " 0200115", "-2020011", "20200115 "};
  std::vector<std::uint32_t> codigos;
  for (const std::string& t : casos) {
    BeneficiarioRCAD b;
    b.GuardarDT_CREDEN(t, complementos);
    codigos.push_back(b.CodigoDT_CREDEN);
  }
  for (std::size_t i = 0; i < casos.size(); ++i) {
    BeneficiarioRCAD b;
    b.CodigoDT_CREDEN = codigos[i];
    EXPECT_EQ(b.DT_CREDEN(complementos), casos[i]) << i;
  }
  // Eight digits never take a text's room; "" costs no code.
  EXPECT_EQ(codigos[0], 0u);
  EXPECT_EQ(codigos[2], 1u);
  EXPECT_EQ(codigos[3], 100000000u);
}

TEST(TabelasEmpacotadas, ListaDeLinhasDevolveCadaLinhaEmOrdem) {
  ListaLinhasCPF pool;
  LinhasCPF a, b;
  std::vector<std::pair<std::int64_t, std::int64_t>> esperadoA, esperadoB;
  // Past 65536 entries the next-entry number needs its high half.
  for (std::int64_t i = 0; i < 70000; ++i) {
    const std::int64_t posicao = i == 69999 ? kMaiorPosicao : i * 1000;
    const std::int64_t linha = i == 69999 ? kMaiorLinha : i;
    pool.Acrescentar(i % 3 == 0 ? a : b, posicao, linha);
    (i % 3 == 0 ? esperadoA : esperadoB).emplace_back(posicao, linha);
  }
  for (const auto& [lista, esperado] : {std::pair{&a, &esperadoA}, std::pair{&b, &esperadoB}}) {
    std::vector<std::pair<std::int64_t, std::int64_t>> visto;
    pool.Percorrer(*lista, [&](std::int64_t p, std::int64_t l) {
      visto.emplace_back(p, l);
      return true;
    });
    EXPECT_EQ(visto, *esperado);
  }
  // A walk stops where its callback says, and a list of one line gives it once.
  int vistas = 0;
  pool.Percorrer(b, [&](std::int64_t, std::int64_t) { return ++vistas < 2; });
  EXPECT_EQ(vistas, 2);
  LinhasCPF uma;
  pool.Acrescentar(uma, 5, 6);
  std::vector<std::pair<std::int64_t, std::int64_t>> unica;
  pool.Percorrer(uma, [&](std::int64_t p, std::int64_t l) {
    unica.emplace_back(p, l);
    return true;
  });
  EXPECT_EQ(unica, (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 6}}));
  EXPECT_THROW(pool.Acrescentar(a, kMaiorPosicao + 1, 1), std::length_error);
}

// The lines of exempt CPFs go back to the pool: the lists still alive read as
// a model of plain vectors does, and the pool grows only past the freed ones.
TEST(TabelasEmpacotadas, ListasDeCPFIsentoDevolvemSuasEntradas) {
  std::mt19937 g(7);
  ListaLinhasCPF pool;
  std::vector<TransacoesCPF> cpfs(50);
  std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> modelo(cpfs.size() * 2);
  std::size_t vivas = 0, maximo = 0;
  for (std::int64_t i = 0; i < 20000; ++i) {
    const std::size_t n = g() % cpfs.size();
    TransacoesCPF& t = cpfs[n];
    if (g() % 16 == 0) {
      vivas -= modelo[2 * n].size() + modelo[2 * n + 1].size();
      pool.Liberar(t);
      modelo[2 * n].clear();
      modelo[2 * n + 1].clear();
      EXPECT_TRUE(t.R1100.Linhas.empty());
      EXPECT_TRUE(std::as_const(pool).Metade1500(t).Linhas.empty());
      continue;
    }
    const bool metade1500 = g() % 4 == 0;
    pool.Acrescentar(metade1500 ? pool.Metade1500(t).Linhas : t.R1100.Linhas, i * 7, i);
    modelo[2 * n + (metade1500 ? 1 : 0)].emplace_back(i * 7, i);
    maximo = std::max(maximo, ++vivas);
  }
  EXPECT_EQ(pool.Entradas(), maximo);
  for (std::size_t n = 0; n < cpfs.size(); ++n) {
    for (const int metade : {0, 1}) {
      std::vector<std::pair<std::int64_t, std::int64_t>> visto;
      const LinhasCPF& lista = metade == 0 ? cpfs[n].R1100.Linhas : std::as_const(pool).Metade1500(cpfs[n]).Linhas;
      pool.Percorrer(lista, [&](std::int64_t p, std::int64_t l) {
        visto.emplace_back(p, l);
        return true;
      });
      EXPECT_EQ(visto, modelo[2 * n + static_cast<std::size_t>(metade)]) << n << " " << metade;
    }
  }
}

TEST(TabelasEmpacotadas, NaturezasComoUmBitset) {
  ConjuntoNaturezas n;
  // Only the values the 1500 asks about are kept; the others read as absent.
  for (const auto& [x, guardada] : std::vector<std::pair<std::size_t, bool>>{
           {0, false}, {4, true}, {6, true}, {7, false}, {8, true}, {12, true}, {99, false}}) {
    EXPECT_FALSE(n.test(x));
    n.set(x);
    EXPECT_EQ(n.test(x), guardada) << x;
  }
  EXPECT_EQ(n.count(), 4u);
  EXPECT_FALSE(n.test(98));
  EXPECT_FALSE(n.test(5));
  EXPECT_THROW(n.set(kQtdNaturezas), std::out_of_range);
  EXPECT_THROW((void)n.test(kQtdNaturezas), std::out_of_range);
}

// The shared index against a map, with hashes well mixed and with hashes
// that collide whole (equal hash bits in the slots, long runs): every key
// found while the index grows by half past each size, none found that is
// not there, and the index between 58% and 7/8 full once past its first size.
TEST(TabelasEmpacotadas, IndiceAbertoAcompanhaUmMapaAteSeteOitavos) {
  for (const bool colide : {false, true}) {
    std::mt19937_64 g(colide ? 3 : 4);
    std::vector<std::uint64_t> chaves;  // entry n's key
    std::map<std::uint64_t, std::size_t> modelo;
    IndiceAberto indice;
    const auto hash = [colide](std::uint64_t k) {
      return colide ? (k % 97) * 0x9e3779b97f4a7c15ULL : k * 0x9e3779b97f4a7c15ULL ^ (k >> 29);
    };
    std::size_t tamanho = indice.Tamanho();
    std::size_t crescimentos = 0;
    const int total = colide ? 3000 : 200000;
    for (int i = 0; i < total; ++i) {
      const std::uint64_t k = g() % (total * 2);
      const std::uint64_t h = hash(k);
      IndiceAberto::Lugar l = indice.Sondar(h, [&](std::size_t n) { return chaves[n] == k; });
      const auto achado = modelo.find(k);
      ASSERT_EQ(l.n == 0, achado == modelo.end()) << i;
      if (l.n != 0) {
        EXPECT_EQ(l.n - 1, achado->second);
        continue;
      }
      indice.Preparar(chaves.size(), h, l, [&](std::size_t n) { return hash(chaves[n]); });
      indice.Colocar(l, chaves.size(), h);
      modelo.emplace(k, chaves.size());
      chaves.push_back(k);
      ASSERT_LE(chaves.size() * 8, indice.Tamanho() * 7);
      if (indice.Tamanho() != tamanho) {
        EXPECT_EQ(indice.Tamanho(), tamanho + tamanho / 2);
        tamanho = indice.Tamanho();
        ++crescimentos;
        EXPECT_GE(chaves.size() * 100, indice.Tamanho() * 58) << tamanho;
      }
    }
    EXPECT_GE(crescimentos, colide ? 8u : 18u);
    for (std::uint64_t k = 0; k < static_cast<std::uint64_t>(total) * 2; ++k) {
      const std::uint32_t n = indice.Sondar(hash(k), [&](std::size_t e) { return chaves[e] == k; }).n;
      const auto achado = modelo.find(k);
      ASSERT_EQ(n == 0, achado == modelo.end()) << k;
      if (n != 0) {
        EXPECT_EQ(n - 1, achado->second);
      }
    }
    indice.Limpar();
    EXPECT_EQ(indice.Tamanho(), IndiceAberto::kInicial);
    EXPECT_EQ(indice.Sondar(hash(chaves[0]), [](std::size_t) { return true; }).n, 0u);
  }
}

// The summaries keyed as the 1100 and 1500 key them, against a map of the
// key texts: clients with an entry number (word keys) and without (digests),
// IND_COMEX and IND_EXTEMP of the word form and not (empty, "10", "2"),
// dates of six digits, eight and fewer or with a letter.
TEST(TabelasEmpacotadas, TabelaResumosAcompanhaUmMapaDosTextos) {
  std::mt19937 g(11);
  TabelaResumos1100 tabela;
  // A client has a number when it is even: the odd ones have no 0100.
  const auto numero = [](const std::string& cliente) {
    const auto n = static_cast<std::uint32_t>(std::stoul(cliente));
    return n % 2 == 0 ? n + 1 : 0u;
  };
  const std::vector<std::string> indicadores = {"0", "1", "", "10", "2"};
  const std::vector<std::string> datas = {"202401", "20240131", "202402", "20240", "2024A1", "199912"};
  std::map<std::vector<std::string>, std::pair<Resumo1100*, std::int64_t>> modelo;
  int palavras = 0;
  for (int i = 0; i < 50000; ++i) {
    std::vector<std::string> partes{std::to_string(g() % 20000), indicadores[g() % 3 == 0 ? g() % 5 : g() % 2],
                                    indicadores[g() % 3 == 0 ? g() % 5 : g() % 2], datas[g() % datas.size()]};
    const ChaveResumo k = ChaveResumo1100(numero(partes[0]), partes[0], partes[1], partes[2], partes[3]);
    if (k.Palavra != 0) ++palavras;
    const auto [valor, novo] = tabela.Inserir(k, i, i + 1);
    // Only the AAAAMM of the date is part of the key.
    partes[3] = partes[3].substr(0, 6);
    const auto achado = modelo.find(partes);
    ASSERT_EQ(novo, achado == modelo.end()) << i;
    if (novo) {
      modelo.emplace(partes, std::pair{valor, std::int64_t{i}});
    } else {
      EXPECT_EQ(valor, achado->second.first);  // entries never move
    }
  }
  EXPECT_EQ(tabela.size(), modelo.size());
  EXPECT_GT(palavras, 10000);
  EXPECT_LT(palavras, 40000);
  for (const auto& [partes, par] : modelo) {
    const Resumo1100* r = tabela.Procurar(ChaveResumo1100(numero(partes[0]), partes[0], partes[1], partes[2], partes[3]));
    ASSERT_EQ(r, par.first);
    EXPECT_EQ(r->Posicao(), par.second);
    EXPECT_EQ(r->Linha(), par.second + 1);
  }
  EXPECT_EQ(tabela.Procurar(ChaveResumo1100(0, "1", "", "10", "202401")), nullptr);
  // The word form keeps each part apart.
  const ChaveResumo base = ChaveResumo1100(7, "6", "0", "1", "202401");
  ASSERT_NE(base.Palavra, 0u);
  for (const ChaveResumo& outra : {ChaveResumo1100(9, "8", "0", "1", "202401"), ChaveResumo1100(7, "6", "1", "1", "202401"),
                                   ChaveResumo1100(7, "6", "0", "0", "202401"), ChaveResumo1100(7, "6", "0", "1", "202402"),
                                   ChaveResumo1100(7, "6", "0", "1", "212401")}) {
    EXPECT_NE(outra.Palavra, base.Palavra);
  }
  tabela.clear();
  EXPECT_TRUE(tabela.empty());
}

// Keys of every form: empty, short, digits of 8 to 16 (leading zeros too),
// longer digits, long texts and bytes above 0x7f, which std::string orders
// as unsigned.
std::string ChaveAleatoria(std::mt19937& g) {
  switch (g() % 6) {
    case 0: return std::string(g() % 8, static_cast<char>('a' + g() % 3));
    case 1: {
      std::string t(8 + g() % 9, '0');
      for (char& x : t) x = static_cast<char>('0' + g() % 3);
      return t;
    }
    case 2: return std::to_string(g() % 1000) + std::string(14 + g() % 4, '0');
    case 3: return std::string(7 + g() % 3, static_cast<char>(0xe9 - static_cast<int>(g() % 2) * 0x80));
    case 4: return "CLI" + std::to_string(g() % 5000);
    default: return std::string(1 + g() % 3, '9');
  }
}

TEST(TabelasEmpacotadas, MapaCompactoPercorreNaOrdemDoMapaEGuardaEnderecos) {
  std::mt19937 g(5);
  MapaCompacto<std::int64_t> mapa;
  std::map<std::string, std::pair<std::int64_t*, std::int64_t>> modelo;
  for (int i = 0; i < 40000; ++i) {
    const std::string k = ChaveAleatoria(g);
    const auto [it, novo] = mapa.try_emplace(k, i);
    const auto achado = modelo.find(k);
    ASSERT_EQ(novo, achado == modelo.end()) << k;
    if (novo) {
      modelo.emplace(k, std::pair{&it->second, std::int64_t{i}});
    } else {
      EXPECT_EQ(&it->second, achado->second.first);
    }
    if (i % 9000 == 0) {  // walks between insertions rebuild the order
      auto m = modelo.begin();
      for (const auto& [chave, valor] : mapa) {
        ASSERT_NE(m, modelo.end());
        EXPECT_EQ(chave.Texto(), m->first);
        EXPECT_EQ(valor, m->second.second);
        ++m;
      }
      EXPECT_EQ(m, modelo.end());
    }
  }
  ASSERT_EQ(mapa.size(), modelo.size());
  auto m = modelo.begin();
  for (const auto& [chave, valor] : mapa) {
    ASSERT_EQ(std::string(chave), m->first);
    EXPECT_EQ(&valor, m->second.first);
    ++m;
  }
  for (const auto& [k, par] : modelo) {
    EXPECT_EQ(&mapa.at(k), par.first);
    EXPECT_EQ(mapa.count(k), 1u);
    EXPECT_EQ(&mapa[k], par.first);
  }
  EXPECT_EQ(mapa.size(), modelo.size());
  EXPECT_EQ(mapa.find("nenhuma chave assim"), mapa.end());
  EXPECT_EQ(mapa.count("0000000000000000000"), modelo.count("0000000000000000000"));
  EXPECT_THROW(mapa.at("nenhuma chave assim"), std::out_of_range);
  std::ostringstream fluxo;
  fluxo << mapa.begin()->first;
  EXPECT_EQ(fluxo.str(), modelo.begin()->first);
  mapa.clear();
  EXPECT_TRUE(mapa.empty());
  EXPECT_EQ(mapa.begin(), mapa.end());
}

TEST(TabelasEmpacotadas, DistintosCompactosRespondeComoConjuntoDistintos) {
  std::mt19937 g(3);
  DistintosCompactos compacto;
  ConjuntoDistintos largo;
  for (int rodada = 0; rodada < 2; ++rodada) {
    for (int i = 0; i < 30000; ++i) {
      ChaveDistinta chave;
      chave << std::to_string(g() % 9000) << std::string(g() % 2, '0') << "20240101";
      const std::int64_t posicao = i == 29999 ? kMaiorPosicao : std::int64_t{i} * 77;
      const std::int64_t linha = i == 29999 ? kMaiorLinha : i + 1;
      const auto a = ProcurarDistinto(compacto, chave);
      const auto b = ProcurarDistinto(largo, chave);
      ASSERT_EQ(a.has_value(), b.has_value()) << i;
      if (a) {
        EXPECT_EQ(a->Linha, b->Linha);
        EXPECT_EQ(a->Posicao, b->Posicao);
        EXPECT_EQ(a->Extra, 0);
      } else {
        InserirDistinto(compacto, chave, PrimeiroDistinto{linha, posicao, 0});
        InserirDistinto(largo, chave, PrimeiroDistinto{linha, posicao, 0});
      }
    }
    EXPECT_EQ(compacto.size(), largo.size());
    EXPECT_TRUE(compacto.Inserir(Digesto128{}, PrimeiroDistinto{1, 1, 0}));
    EXPECT_FALSE(compacto.Inserir(Digesto128{}, PrimeiroDistinto{2, 2, 0}));  // the first stays
    EXPECT_EQ(compacto.Procurar(Digesto128{})->Linha, 1);
    compacto.clear();
    largo.clear();
    EXPECT_TRUE(compacto.empty());
  }
  EXPECT_THROW(compacto.Inserir(Digesto128{1, 2}, PrimeiroDistinto{1, 1, 3}), std::invalid_argument);
  EXPECT_THROW(compacto.Inserir(Digesto128{1, 2}, PrimeiroDistinto{kMaiorLinha + 1, 1, 0}), std::length_error);
  EXPECT_TRUE(compacto.empty());
}

// The 1100 duplicate set, most of whose keys live in their summaries, driven
// as the 1100 rule set drives it, against a set of the key texts and a map of
// the summaries' first lines: keys with and without a word form (a partner,
// a date of seven digits or a letter, an end year out of the word's), lines
// without VALOR, several keys of
// one summary (days of one month that differ in either digit), clears
// between and within summaries' lives, and every key seen again at once and
// later.
TEST(TabelasEmpacotadas, Distintos1100RespondeComoOConjuntoDasChaves) {
  using Chave = std::vector<std::string>;  // COD_IP_PAR, COD_CLIENTE, IND_COMEX, IND_EXTEMP, DT_INI, DT_FIN
  const std::vector<std::string> pares = {"", "", "", "P1"};
  const std::vector<std::string> inicios = {"20240501", "20240502", "20240511", "20240601", "20240701", "2024050", "2024050A"};
  const std::vector<std::string> fins = {"20240531", "20240530", "20240631", "20250531", "19000101",
                                         "21551231", "18991231", "21560101"};
  std::mt19937 g(11);
  TabelaResumos1100 resumos;
  Distintos1100 distintos(resumos);
  std::map<Chave, std::int64_t> modelo;               // key -> its first line, since the last clear
  std::map<std::string, std::int64_t> modeloResumos;  // summary key -> its first line
  int achadas = 0, proprias = 0;
  for (std::int64_t linha = 1; linha <= 40000; ++linha) {
    if (g() % 4000 == 0) {
      if (g() % 2 == 0) {
        distintos.clear();
      } else {
        distintos.Liberar();
      }
      modelo.clear();
      EXPECT_TRUE(distintos.empty());
    }
    const Chave k = {pares[g() % pares.size()], "CLI" + std::to_string(g() % 200), std::to_string(g() % 2), "0",
                     inicios[g() % inicios.size()], fins[g() % 4 == 0 ? g() % fins.size() : g() % 3]};
    const bool comResumo = g() % 8 != 0;
    const std::uint32_t cliente = static_cast<std::uint32_t>(std::stoul(k[1].substr(3)));
    const ChaveResumo r = ChaveResumo1100(cliente % 3 == 0 ? 0 : cliente + 1, k[1], k[2], k[3], k[4]);
    const std::int64_t posicao = linha * 61;
    ChaveDistinta chave;
    for (const std::string& parte : k) chave << parte;
    const DatasDistinto1100 datas = DatasDistinto1100::De(k[0], k[4], k[5]);
    EXPECT_EQ(datas.Valida(), k[0].empty() && k[4].size() == 8 && k[4].back() != 'A' && k[5] >= "19000101" &&
                                  k[5] < "21560101");
    // A line whose key has an unfilled field is not in the set, but makes
    // its summary.
    const bool distinguivel = g() % 10 != 0;
    const auto achado = distinguivel ? distintos.Procurar(r, datas, chave) : std::nullopt;
    const auto m = modelo.find(k);
    ASSERT_EQ(achado.has_value(), distinguivel && m != modelo.end()) << linha;
    if (achado) {
      ++achadas;
      EXPECT_EQ(achado->Linha, m->second) << linha;
      EXPECT_EQ(achado->Posicao, m->second * 61) << linha;
    } else if (distinguivel) {
      const std::size_t antes = resumos.size();
      distintos.Inserir(r, datas, chave, PrimeiroDistinto{linha, posicao, 0}, comResumo);
      if (resumos.size() != antes) ++proprias;
      modelo.emplace(k, linha);
    }
    EXPECT_EQ(distintos.size(), modelo.size());
    if (comResumo) {
      const Resumo1100* resumo = resumos.Inserir(r, posicao, linha).first;
      const std::string texto = k[1] + ";" + k[2] + ";" + k[3] + ";" + k[4].substr(0, 6);
      const auto mr = modeloResumos.emplace(texto, linha).first;
      EXPECT_EQ(resumos.size(), modeloResumos.size()) << linha;
      EXPECT_EQ(resumo->Linha(), mr->second) << linha;
      EXPECT_EQ(resumo->Posicao(), mr->second * 61) << linha;
    }
  }
  EXPECT_EQ(resumos.size(), modeloResumos.size());
  // Both kinds of keys were met often: found again, and kept in their summaries.
  EXPECT_GT(achadas, 3000);
  EXPECT_GT(proprias, 300);
  EXPECT_GT(resumos.size() - static_cast<std::size_t>(proprias), 250u);
  EXPECT_THROW(distintos.Inserir(ChaveResumo{0, Digesto128{1, 2}}, DatasDistinto1100{}, ChaveDistinta(),
                                 PrimeiroDistinto{kMaiorLinha + 1, 1, 0}, true),
               std::length_error);
}

}  // namespace
