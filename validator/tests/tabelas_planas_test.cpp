// The flat tables of a run: the duplicate sets against a set of the texts
// themselves, and the interned tables against std::map.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "validator/conjunto_distintos.h"
#include "validator/estado_bloco1.h"
#include "validator/mapa_compacto.h"
#include "validator/mapa_internado.h"
#include "validator/texto_compacto.h"

namespace {

Digesto128 Chave(const std::vector<std::string>& partes) {
  ChaveDistinta c;
  for (const std::string& p : partes) c << p;
  return c.Digesto();
}

TEST(ConjuntoDistintos, AcompanhaUmConjuntoDosTextos) {
  std::mt19937 g(7);
  ConjuntoDistintos conjunto;
  std::map<std::vector<std::string>, PrimeiroDistinto> modelo;
  ConjuntoDistintos umaVez;  // the same keys through ProcurarOuInserir
  for (int rodada = 0; rodada < 3; ++rodada) {
    for (int i = 0; i < 60000; ++i) {
      // Short texts from a small alphabet, so the same lists come back often.
      std::vector<std::string> partes(1 + g() % 3);
      for (std::string& p : partes) p = std::string(g() % 3, static_cast<char>('a' + g() % 3));
      const PrimeiroDistinto p{i, i * 10, static_cast<std::int64_t>(g() % 16) - 1};
      const auto achado = conjunto.Procurar(Chave(partes));
      const auto it = modelo.find(partes);
      ASSERT_EQ(achado.has_value(), it != modelo.end());
      const auto anterior = umaVez.ProcurarOuInserir(Chave(partes), p);
      ASSERT_EQ(anterior.has_value(), achado.has_value());
      if (anterior) {
        EXPECT_EQ(anterior->Linha, it->second.Linha);
        EXPECT_EQ(anterior->Extra, it->second.Extra);
      }
      if (achado) {
        EXPECT_EQ(achado->Linha, it->second.Linha);
        EXPECT_EQ(achado->Posicao, it->second.Posicao);
        EXPECT_EQ(achado->Extra, it->second.Extra);
        EXPECT_FALSE(conjunto.Inserir(Chave(partes), p));
      } else {
        EXPECT_TRUE(conjunto.Inserir(Chave(partes), p));
        modelo.emplace(partes, p);
      }
    }
    EXPECT_EQ(conjunto.size(), modelo.size());
    EXPECT_EQ(umaVez.size(), modelo.size());
    conjunto.clear();
    umaVez.clear();
    modelo.clear();
    EXPECT_TRUE(conjunto.empty());
  }
}

// Clearing after a few keys (slot by slot), after many (the whole index, or
// a new small one, and past one block of entries): nothing of before is
// found, and the set works on.
TEST(ConjuntoDistintos, LimparDepoisDePoucasEDeMuitas) {
  std::mt19937 g(5);
  ConjuntoDistintos conjunto;
  for (int rodada = 0; rodada < 400; ++rodada) {
    const int qtd = rodada % 100 == 0 ? 9000
                    : rodada % 50 == 0 ? 3000
                                       : (rodada % 7 == 0 ? 200 : 1 + static_cast<int>(g() % 6));
    std::vector<Digesto128> chaves;
    for (int i = 0; i < qtd; ++i) {
      chaves.push_back(Chave({std::to_string(rodada), std::to_string(i)}));
      ASSERT_TRUE(conjunto.Inserir(chaves.back(), PrimeiroDistinto{i, i, 0}));
    }
    for (int i = 0; i < qtd; ++i) ASSERT_EQ(conjunto.Procurar(chaves[static_cast<std::size_t>(i)])->Linha, i);
    conjunto.clear();
    ASSERT_TRUE(conjunto.empty());
    for (const Digesto128& d : chaves) ASSERT_FALSE(conjunto.Procurar(d).has_value());
  }
}

// Two sets swapped: each holds the other's keys and first records, and
// keys added afterwards land in the set they were added to, one of them
// past its first block of entries.
TEST(ConjuntoDistintos, TrocadosGuardamCadaUmOSeu) {
  ConjuntoDistintos a, b;
  const auto chave = [](const char* lado, int i) { return Chave({lado, std::to_string(i)}); };
  for (int i = 0; i < 4100; ++i) ASSERT_TRUE(a.Inserir(chave("a", i), PrimeiroDistinto{i, i, 0}));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.Inserir(chave("b", i), PrimeiroDistinto{100 + i, 100 + i, 1}));
  a.swap(b);
  ASSERT_TRUE(a.Inserir(chave("b", 3), PrimeiroDistinto{103, 103, 1}));
  ASSERT_TRUE(b.Inserir(chave("a", 4100), PrimeiroDistinto{4100, 4100, 0}));
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4101u);
  for (int i = 0; i < 4; ++i) {
    const auto p = a.Procurar(chave("b", i));
    ASSERT_TRUE(p.has_value()) << i;
    EXPECT_EQ(p->Linha, 100 + i);
    EXPECT_EQ(p->Extra, 1);
    EXPECT_FALSE(b.Procurar(chave("b", i)).has_value()) << i;
  }
  for (int i = 0; i <= 4100; ++i) {
    const auto p = b.Procurar(chave("a", i));
    ASSERT_TRUE(p.has_value()) << i;
    EXPECT_EQ(p->Linha, i);
  }
}

// What an entry keeps of its first record, at the edges of each part: the
// offset 0 with no value is still a key, the value is clamped to -1 .. 14.
TEST(ConjuntoDistintos, GuardaOPrimeiroNasBordas) {
  const std::int64_t kMaiorPosicao = (std::int64_t{1} << 60) - 1;  // the offset keeps 60 bits
  struct Caso {
    PrimeiroDistinto dado, lido;
  };
  const Caso casos[] = {
      {{0, 0, -1}, {0, 0, -1}},
      {{1, 0, 0}, {1, 0, 0}},
      {{-7, kMaiorPosicao, 14}, {-7, kMaiorPosicao, 14}},
      {{3, 5, -9}, {3, 5, -1}},
      {{4, 6, 99}, {4, 6, 14}},
  };
  ConjuntoDistintos conjunto;
  for (int rodada = 0; rodada < 2; ++rodada) {
    for (std::size_t i = 0; i < std::size(casos); ++i) {
      const Digesto128 d = Chave({"borda", std::to_string(i)});
      ASSERT_FALSE(conjunto.ProcurarOuInserir(d, casos[i].dado).has_value()) << i;
      const auto achado = conjunto.ProcurarOuInserir(d, PrimeiroDistinto{100, 100, 1});
      ASSERT_TRUE(achado.has_value()) << i;
      EXPECT_EQ(achado->Linha, casos[i].lido.Linha) << i;
      EXPECT_EQ(achado->Posicao, casos[i].lido.Posicao) << i;
      EXPECT_EQ(achado->Extra, casos[i].lido.Extra) << i;
    }
    EXPECT_EQ(conjunto.size(), std::size(casos));
    conjunto.clear();
  }
  // A set moved from is cleared back into use.
  ConjuntoDistintos outro(std::move(conjunto));
  EXPECT_FALSE(outro.Procurar(Chave({"borda", "0"})).has_value());  // cleared before the move
  conjunto.clear();
  EXPECT_TRUE(conjunto.Inserir(Chave({"x"}), PrimeiroDistinto{1, 1, 0}));
  EXPECT_FALSE(conjunto.Inserir(Chave({"x"}), PrimeiroDistinto{2, 2, 0}));
}

TEST(ConjuntoDistintos, ListasQueJuntasDariamOMesmoTexto) {
  EXPECT_NE(Chave({"1;2", "3"}), Chave({"1", "2;3"}));
  EXPECT_NE(Chave({"ab", ""}), Chave({"a", "b"}));
  EXPECT_NE(Chave({""}), Chave({}));
  EXPECT_NE(Chave({std::string(300, 'x')}), Chave({std::string(299, 'x')}));  // past the stack buffer
  EXPECT_EQ(Chave({std::string(600, 'y'), "z"}), Chave({std::string(600, 'y'), "z"}));
}

// A list as a layout row holds it: the texts one after the other in one
// buffer, each ended by a NUL, and views of them.
struct ListaEmLinha {
  std::string linha;
  std::vector<std::string_view> partes;
  explicit ListaEmLinha(const std::vector<std::string>& textos) {
    for (const std::string& t : textos) linha += t + '\0';
    std::size_t inicio = 0;
    for (const std::string& t : textos) {
      partes.emplace_back(linha.data() + inicio, t.size());
      inicio += t.size() + 1;
    }
  }
};

Digesto128 Lista(const std::vector<std::string>& textos, UsoChave uso = CHAVE_LISTAS) {
  const std::vector<std::string_view> partes(textos.begin(), textos.end());
  return DigestoLista(uso, partes.data(), partes.size());
}

TEST(DigestoLista, NoLugarIgualACopiado) {
  // Lengths around the 8-byte words, texts with NUL bytes, empty texts.
  const std::vector<std::vector<std::string>> listas = {
      {},
      {""},
      {"", ""},
      {"abcdefg"},
      {"abcdefgh"},
      {"NSU0-0-0", "AUT0-0-0", "TRX0-0-0"},
      {std::string("a\0b", 3), "", std::string(1, '\0')},
      {"SP", "", "", "", "DEST0-0-0", "", "", "", "11222333000181", "PED0-0-0", "", "SELLER1", "3550308"},
      {std::string(700, 'x'), "y"},
  };
  for (const auto& textos : listas) {
    const ListaEmLinha l(textos);
    // The copies lie apart: each text in its own string.
    EXPECT_EQ(DigestoLista(CHAVE_LISTAS, l.partes.data(), l.partes.size()), Lista(textos)) << textos.size();
  }
}

TEST(DigestoLista, ListasQueJuntasDariamOMesmoTexto) {
  const std::string nul(1, '\0');
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> pares = {
      // The same bytes in the line, the NUL that ends a field moved.
      {{"a" + nul, "b"}, {"a", nul + "b"}},
      {{"a" + nul + "b", ""}, {"a", "b" + nul}},
      {{nul, ""}, {"", nul}},
      {{"ab", ""}, {"a", "b"}},
      {{""}, {}},
      {{"", ""}, {""}},
      {{"1;2", "3"}, {"1", "2;3"}},
      // The same joined bytes once filled up with zero bytes: only the
      // middle length tells them apart.
      {{"x", "a", ""}, {"x", "a" + nul, ""}},
  };
  for (const auto& [a, b] : pares) {
    const ListaEmLinha la(a), lb(b);
    EXPECT_NE(DigestoLista(CHAVE_LISTAS, la.partes.data(), la.partes.size()),
              DigestoLista(CHAVE_LISTAS, lb.partes.data(), lb.partes.size()));
    EXPECT_NE(Lista(a), Lista(b));
  }
  // Each use has its own key.
  EXPECT_NE(Lista({"x"}, CHAVE_GRUPO_1115), Lista({"x"}, CHAVE_PROPRIA_1115));
  EXPECT_EQ(Lista({"x", "y"}, CHAVE_GRUPO_1115), Lista({"x", "y"}, CHAVE_GRUPO_1115));
}

// RCAD_G against a map of the texts: valid UFs, texts that are none (lower
// case, one letter, three, bytes past 'Z') and their order when printed.
TEST(ContagemRCAD_G, NaOrdemDosTextos) {
  const std::vector<std::string> textos = {"SP", "AM", "AC", "TO", "XX", "Sp", "S", "SPX", "", "ZZ", "A\xC9",
                                           "RJ", "BA", "AA", "zz", "99", std::string("\0\0", 2)};
  std::mt19937 g(3);
  ContagemRCAD_G contagem;
  std::map<std::string, std::int64_t, std::less<>> modelo;
  EXPECT_TRUE(contagem.empty());
  for (int i = 0; i < 2000; ++i) {
    const std::string& t = textos[g() % textos.size()];
    contagem.Contar(t);
    ++modelo[t];
  }
  EXPECT_EQ(contagem.EmOrdem(), modelo);
  for (const auto& [t, n] : modelo) EXPECT_EQ(contagem.at(t), n) << t;
  EXPECT_THROW(static_cast<void>(contagem.at("MG")), std::out_of_range);
  EXPECT_THROW(static_cast<void>(contagem.at("mg")), std::out_of_range);
  // A count set to 0 is still printed, as a map entry would be.
  contagem["MG"] = 0;
  modelo["MG"] = 0;
  EXPECT_EQ(contagem.EmOrdem(), modelo);
}

TEST(MapaInternado, PercorreNaOrdemDoMapaEGuardaEnderecos) {
  std::mt19937 g(11);
  MapaInternado<int> mapa;
  std::map<std::string, int, std::less<>> modelo;
  std::vector<std::pair<const int*, int>> enderecos;
  std::map<std::string, std::uint32_t> numeros;  // each key's number, by ProcurarOuInserir
  for (int i = 0; i < 20000; ++i) {
    std::string k(g() % 6, '\0');
    for (char& c : k) c = static_cast<char>(g() % 256);  // bytes above 0x7f too
    if (i % 2 == 0) {
      const auto [it, novo] = mapa.try_emplace(k, i);
      ASSERT_EQ(novo, modelo.try_emplace(k, i).second);
      if (novo) enderecos.emplace_back(&it->second, i);
    } else {
      const auto [numero, novo] = mapa.ProcurarOuInserir(k, i);
      ASSERT_EQ(novo, modelo.try_emplace(k, i).second);
      if (novo) enderecos.emplace_back(mapa.PorNumero(numero), i);
      numeros.emplace(k, numero);
    }
  }
  for (const auto& [p, v] : enderecos) EXPECT_EQ(*p, v);  // entries never moved
  for (const auto& [k, numero] : numeros) {
    ASSERT_EQ(mapa.PorNumero(numero), &mapa.at(k));  // a number is its entry's, whichever call made it
    EXPECT_EQ(mapa.ProcurarOuInserir(k, -1), std::make_pair(numero, false));
  }
  EXPECT_EQ(mapa.PorNumero(0), nullptr);
  EXPECT_EQ(mapa.PorNumero(static_cast<std::uint32_t>(mapa.size() + 1)), nullptr);
  EXPECT_NE(mapa.PorNumero(static_cast<std::uint32_t>(mapa.size())), nullptr);
  ASSERT_EQ(mapa.size(), modelo.size());
  auto m = modelo.begin();
  for (const auto& [k, v] : mapa) {
    ASSERT_EQ(mapa.Texto(k), m->first);
    EXPECT_EQ(v, m->second);
    ++m;
  }
  const std::string meio = std::next(modelo.begin(), static_cast<long>(modelo.size() / 2))->first;
  EXPECT_EQ(mapa.Texto(mapa.lower_bound(meio)->first), meio);
  EXPECT_TRUE(mapa.find(meio) == mapa.lower_bound(meio));
  const MapaInternado<int> copia = mapa;
  EXPECT_EQ(copia.size(), mapa.size());
  EXPECT_EQ(copia.at(meio), mapa.at(meio));
  EXPECT_EQ(copia.count("ausente-com-mais-de-seis"), 0u);
  // Without its index the table still walks and reads by number; a look-up
  // makes the index again, and insertions go on.
  mapa.LiberarIndice();
  ASSERT_EQ(mapa.size(), modelo.size());
  auto w = modelo.begin();
  for (const auto& [k, v] : mapa) ASSERT_EQ(mapa.Texto(k), (w++)->first);
  for (const auto& [k, numero] : numeros) ASSERT_EQ(mapa.PorNumero(numero), &mapa.at(k));
  EXPECT_EQ(mapa.count("ausente-com-mais-de-seis"), 0u);
  mapa.LiberarIndice();
  EXPECT_TRUE(mapa.try_emplace("nova-depois-do-indice", 7).second);
  EXPECT_FALSE(mapa.try_emplace(meio, 8).second);
  EXPECT_EQ(mapa.size(), modelo.size() + 1);
  for (const auto& [k, v] : modelo) ASSERT_EQ(mapa.at(k), v);
  mapa.clear();
  EXPECT_EQ(mapa.PorNumero(1), nullptr);  // a number kept past clear finds nothing
}

// Every form gives back the exact text: short ones, digits with their leading
// zeros, and whatever goes to the arena (spaces, signs, too many digits, bytes
// above 0x7f, a NUL).
TEST(TextoCompacto, DevolveOTextoExato) {
  ArenaTextos arena;
  const std::string casos[] = {"", "SP", "S P", "1234567", "20200115", "00000000000191", "12345678909",
                               "0000000000000000", "12345678901234567", " 2020011", " 20200115", "2020-01-15",
                               "-12345678", "CLI0000001", "CLI123456", "Zz-09aZ-09", "CLI10000000", "CLI_00001",
                               std::string("AB\0CD\xe9" "FGH", 9), std::string(300, 'x')};
  std::vector<TextoCompacto> guardados;
  for (const std::string& t : casos) guardados.push_back(TextoCompacto::De(t, arena));
  for (std::size_t i = 0; i < guardados.size(); ++i) {
    TextoCompacto::Buffer buffer;
    EXPECT_EQ(guardados[i].Ver(buffer), casos[i]) << i;
    EXPECT_EQ(guardados[i].Texto(), casos[i]) << i;
    EXPECT_EQ(guardados[i].Vazio(), casos[i].empty()) << i;
  }
}

// Codes of letters, digits and '-' up to 10 bytes are kept in the word (an
// 11th byte or any other character sends them to the arena), and every pair
// of forms compares as its texts do, byte by byte: a prefix first, '-' below
// the digits, the digits below the capitals, the capitals below the small
// letters, a code beside a short text, digits and arena texts.
TEST(TextoCompacto, CodigosNaPalavraComparamNaOrdemDosBytes) {
  ArenaTextos arena;
  const std::string casos[] = {"", "CLI", "CLI1234", "CLI12345", "CLI123456", "CLI1234567", "CLI12345678",
                               "CLI-12345", "CLI01234", "CLIA1234", "CLIa1234", "CLI 1234", "CLI_1234", "12345678",
                               "1234567A", "1234567-", "zzzzzzzzzz", "zzzzzzzzz", "-AAAAAAAA", "0000000000",
                               "ABCDEFGHIJ", "ABCDEFGHIJK", "ABCDEFG", "ABCDEFGH", "abcdefgh"};
  std::vector<TextoCompacto> guardados;
  for (const std::string& t : casos) {
    TextoCompacto palavra;
    const bool codigo = t.size() >= 8 && t.size() <= 10 &&
                        t.find_first_not_of("-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
                            std::string::npos;
    if (codigo) {
      EXPECT_TRUE(TextoCompacto::PalavraDe(t, palavra)) << t;
    }
    guardados.push_back(TextoCompacto::De(t, arena));
    EXPECT_EQ(guardados.back().NaArena(), !TextoCompacto::PalavraDe(t, palavra)) << t;
  }
  for (std::size_t i = 0; i < guardados.size(); ++i) {
    for (std::size_t j = 0; j < guardados.size(); ++j) {
      const int esperado = casos[i] < casos[j] ? -1 : (casos[i] > casos[j] ? 1 : 0);
      EXPECT_EQ(TextoCompacto::Comparar(guardados[i], guardados[j]), esperado) << casos[i] << " " << casos[j];
      if (!guardados[i].NaArena() && !guardados[j].NaArena()) {
        EXPECT_EQ(guardados[i].Palavra() == guardados[j].Palavra(), i == j) << casos[i] << " " << casos[j];
      }
    }
  }
}

// A key is its place in the arena: keys that fill 64 KB blocks up to their
// last byte, keys of 254, 255 and 256 bytes (the long length form), one of
// more than a block and "" all read back, compare and walk as their texts,
// in the table and in its copy.
TEST(MapaInternado, ChavesEmVariosBlocosDaArena) {
  std::mt19937 g(5);
  MapaInternado<std::size_t> mapa;
  std::map<std::string, std::size_t, std::less<>> modelo;
  const auto inserir = [&](const std::string& k) {
    const std::size_t i = modelo.size();
    ASSERT_EQ(mapa.try_emplace(k, i).second, modelo.try_emplace(k, i).second) << k.size();
  };
  inserir("");
  // 65536 = 256 keys of 255 bytes (1 + 254) + 256 of 1: the second key of
  // each pair ends its block exactly on some rounds.
  for (int i = 0; i < 2000; ++i) {
    const std::size_t tamanho = i % 7 == 0 ? 254 + g() % 3 : g() % 40;
    std::string k(tamanho, '\0');
    for (char& c : k) c = static_cast<char>('a' + g() % 26);
    k += std::to_string(i);
    inserir(k);
  }
  inserir(std::string(70000, 'z'));
  inserir(std::string(65535, 'y'));
  inserir("depois-das-longas");
  ASSERT_EQ(mapa.size(), modelo.size());
  const MapaInternado<std::size_t> copia = mapa;
  for (const MapaInternado<std::size_t>* m : {&std::as_const(mapa), &copia}) {
    auto esperado = modelo.begin();
    for (const auto& [k, v] : *m) {
      ASSERT_EQ(m->Texto(k), esperado->first);
      EXPECT_EQ(v, esperado->second);
      ++esperado;
    }
    for (const auto& [k, v] : modelo) {
      const auto it = m->find(k);
      ASSERT_TRUE(it != m->end()) << k.size();
      EXPECT_EQ(m->Texto(it->first), k);
      EXPECT_EQ(it->second, v);
    }
  }
}

// A walk of the entries a test takes gives those alone, in key order as a
// whole walk would (digit keys of the word form and texts of the arena
// mixed), and stops where its call says so; a table never walked whole
// stays unordered, and one walked gives the same.
TEST(MapaCompacto, PercorreEscolhidasNaOrdemDasChaves) {
  std::mt19937 g(3);
  MapaCompacto<int> mapa;
  std::map<std::string, int, std::less<>> modelo;
  for (int i = 0; i < 5000; ++i) {
    std::string k = std::to_string(g() % 100000000000ULL);
    if (i % 3 == 0) k = "x" + k;  // no word form
    if (i % 5 == 0) k.insert(0, 11 - std::min<std::size_t>(k.size(), 11), '0');
    if (mapa.try_emplace(k, i).second) modelo.emplace(k, i);
  }
  const auto escolher = [](const int& v) { return v % 7 == 2; };
  for (const bool inteira : {false, true}) {
    if (inteira) {
      std::size_t todas = 0;
      for (auto it = mapa.begin(); it != mapa.end(); ++it) ++todas;
      ASSERT_EQ(todas, modelo.size());
    }
    std::vector<std::string> esperadas, vistas;
    for (const auto& [k, v] : modelo) {
      if (escolher(v)) esperadas.push_back(k);
    }
    mapa.PercorrerEscolhidas(escolher, [&](const auto& entrada) {
      vistas.push_back(entrada.first.Texto());
      EXPECT_EQ(entrada.second, modelo.at(vistas.back()));
      return true;
    });
    EXPECT_EQ(vistas, esperadas);
    std::size_t n = 0;
    mapa.PercorrerEscolhidas(escolher, [&](const auto&) { return ++n < 3; });
    EXPECT_EQ(n, 3u);  // the third call stopped it
    mapa.PercorrerEscolhidas([](const int&) { return false; }, [&](const auto&) { return ++n > 0; });
    EXPECT_EQ(n, 3u);  // none taken, none called
  }
}

// Values that own memory are built in place and destroyed with the table.
TEST(MapaInternado, ValoresComMemoriaPropria) {
  MapaInternado<std::string> mapa;
  for (int i = 0; i < 1000; ++i) mapa["chave" + std::to_string(i)] = std::string(64, static_cast<char>('a' + i % 26));
  EXPECT_EQ(mapa.at("chave999"), std::string(64, static_cast<char>('a' + 999 % 26)));
  MapaInternado<std::string> outro;
  outro.swap(mapa);
  EXPECT_EQ(outro.size(), 1000u);
  EXPECT_TRUE(mapa.empty());
  outro.clear();
  EXPECT_EQ(outro.count("chave1"), 0u);
}

}  // namespace
