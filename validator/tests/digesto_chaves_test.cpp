// The keyed digest of the run-wide tables: one-to-one on what it is given,
// and spread in the low word a table hashes by.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "validator/digesto_chaves.h"

namespace {

Digesto128 Bytes(const std::string& t, UsoChave uso = CHAVE_LISTAS) {
  return DigestoBytes(uso, reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

Digesto128 Lista(const std::vector<std::string>& textos, UsoChave uso = CHAVE_LISTAS) {
  const std::vector<std::string_view> partes(textos.begin(), textos.end());
  return DigestoLista(uso, partes.data(), partes.size());
}

TEST(DigestoChaves, MensagensQueUmaSomaDeProdutosConfundiria) {
  const std::string nul(1, '\0');
  const std::string w1 = "AAAAAAAA", w2 = "BBBBBBBB";
  const std::string b1 = w1 + w2, b2 = w2 + w1;
  // One block short of the multiplied ones, with the block of the length.
  const std::string muitas(16 * (kBlocosMultiplicados - 2), 'x');
  const std::vector<std::pair<std::string, std::string>> pares = {
      // The same words in another order: each position has its multiplier.
      {w1 + w2, w2 + w1},
      {w1 + w1 + w2, w1 + w2 + w1},
      // Whole blocks in another order.
      {b1 + b2, b2 + b1},
      {b1 + b1 + b2 + "z", b1 + b2 + b1 + "z"},
      // Zero bytes at the end: the length keeps them apart.
      {"ab", "ab" + nul},
      {"ab" + nul, "ab" + nul + nul + nul + nul + nul + nul},
      {"", nul},
      {"", std::string(8, '\0')},
      {w1, w1 + std::string(8, '\0')},
      {b1, b1 + std::string(16, '\0')},
      // Around the last multiplied length, and past it.
      {muitas, muitas + nul},
      {muitas + "y", muitas + "z"},
      {muitas + w1, muitas + w1 + nul},
      {muitas + w1 + w2, muitas + w2 + w1},
  };
  for (const auto& [a, b] : pares) {
    EXPECT_NE(Bytes(a), Bytes(b)) << a.size() << " " << b.size();
    EXPECT_EQ(Bytes(a), Bytes(a)) << a.size();
  }
  // Each use has its own keys, on both sides of the multiplied lengths.
  EXPECT_NE(Bytes("x", CHAVE_GRUPO_1115), Bytes("x", CHAVE_PROPRIA_1115));
  EXPECT_NE(Bytes(muitas + w1 + w2, CHAVE_GRUPO_1115), Bytes(muitas + w1 + w2, CHAVE_PROPRIA_1115));
  // Lists whose words would agree but for their order.
  EXPECT_NE(Lista({w1, w2}), Lista({w2, w1}));
  EXPECT_NE(Lista({b1, b2}), Lista({b2, b1}));
  EXPECT_NE(Lista({std::string(16 * kBlocosMultiplicados, 'q')}), Lista({std::string(16 * kBlocosMultiplicados - 1, 'q')}));
}

TEST(DigestoChaves, PalavraBaixaEspalhadaQuandoSoOsBytesAltosMudam) {
  // Texts that differ only in the last byte of their one word: a digest that
  // kept the low half of a product would give them all the same low bits.
  // As the byte goes, the low 32 bits of each half move by a map of it that
  // the keys leave one-to-one but with a chance of about 2^-24 (and a random
  // function would repeat a value with one of about 2^-17): on 16 bits a run
  // in a hundred or so would see repeats.
  std::set<std::uint64_t> baixos, altos;
  for (int i = 0; i < 256; ++i) {
    std::string t = "0000000";
    t += static_cast<char>(i);
    const Digesto128 d = Bytes(t);
    baixos.insert(d.a & 0xffffffffu);
    altos.insert(d.b & 0xffffffffu);
  }
  EXPECT_EQ(baixos.size(), 256u);
  EXPECT_EQ(altos.size(), 256u);
}

// Every byte and every bit of a message counts: one changed, each in its own
// copy, gives a digest of its own, whatever the length (the last block read
// in part, a half of a block, a block of the tail).
TEST(DigestoChaves, CadaByteECadaBitContam) {
  for (const std::size_t n : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 31u, 40u, 47u, 100u}) {
    std::string base(n, '\0');
    for (std::size_t i = 0; i < n; ++i) base[i] = static_cast<char>('a' + i % 26);
    std::set<std::pair<std::uint64_t, std::uint64_t>> vistos;
    const auto ver = [&](const std::string& t) {
      const Digesto128 d = Bytes(t);
      EXPECT_TRUE(vistos.insert({d.a, d.b}).second) << n << " bytes";
    };
    ver(base);
    for (std::size_t i = 0; i < n; ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::string t = base;
        t[i] = static_cast<char>(t[i] ^ (1 << bit));
        ver(t);
      }
    }
    // The same bytes one shorter and one longer, with a zero byte.
    ver(base.substr(0, n - 1));
    ver(base + '\0');
  }
  // The lengths in the tail: each text of a long list one byte longer.
  std::vector<std::string> textos(20, "t");
  std::set<std::pair<std::uint64_t, std::uint64_t>> listas;
  const Digesto128 d0 = Lista(textos);
  listas.insert({d0.a, d0.b});
  for (std::size_t i = 0; i < textos.size(); ++i) {
    std::vector<std::string> t = textos;
    t[i] += '\0';
    const Digesto128 d = Lista(t);
    EXPECT_TRUE(listas.insert({d.a, d.b}).second) << i;
  }
}

// The processor's carry-less product and the portable one give the same
// digests: lengths around the blocks, NUL bytes, lists in place and apart,
// and past the multiplied blocks.
TEST(DigestoChaves, CaminhoAceleradoIgualAoPortavel) {
  ASSERT_TRUE(DigestoAceleradoDisponivel()) << "the validator's machines multiply without carries";
  std::string t;
  for (int i = 0; i < 16 * static_cast<int>(kBlocosMultiplicados) + 40; ++i) t += static_cast<char>((i * 151 + 7) & 0xff);
  const auto* p = reinterpret_cast<const unsigned char*>(t.data());
  for (std::size_t n = 0; n <= t.size(); n += (n < 80 ? 1 : 53)) {
    for (const UsoChave uso : {CHAVE_LISTAS, CHAVE_GRUPO_1115, CHAVE_PROPRIA_1115}) {
      EXPECT_EQ(DigestoBytes(DIGESTO_PORTAVEL, uso, p, n), DigestoBytes(DIGESTO_ACELERADO, uso, p, n)) << n;
      EXPECT_EQ(DigestoBytes(DIGESTO_ACELERADO, uso, p, n), DigestoBytes(uso, p, n)) << n;
    }
  }
  // All-ones blocks: every bit of the product and its reduction in use.
  const std::string uns(64, '\xff');
  EXPECT_EQ(DigestoBytes(DIGESTO_PORTAVEL, CHAVE_LISTAS, reinterpret_cast<const unsigned char*>(uns.data()), uns.size()),
            DigestoBytes(DIGESTO_ACELERADO, CHAVE_LISTAS, reinterpret_cast<const unsigned char*>(uns.data()), uns.size()));
  const std::string nul(1, '\0');
  const std::vector<std::vector<std::string>> listas = {
      {},
      {""},
      {"NSU0-0-0", "AUT0-0-0", "TRX0-0-0"},
      {"a" + nul + "b", "", nul},
      std::vector<std::string>(13, "1120"),
      std::vector<std::string>(kMaxPartesLista, "x"),
      {std::string(16 * kBlocosMultiplicados, 'q'), "y"},
  };
  for (const auto& textos : listas) {
    const std::vector<std::string_view> partes(textos.begin(), textos.end());
    EXPECT_EQ(DigestoLista(DIGESTO_PORTAVEL, CHAVE_LISTAS, partes.data(), partes.size()),
              DigestoLista(DIGESTO_ACELERADO, CHAVE_LISTAS, partes.data(), partes.size()))
        << textos.size();
  }
}

// A list that lies in place, its texts one after the other with a NUL
// between them, and the same texts apart, which are copied together first,
// give one digest: every length of a text around the blocks, texts empty
// between full ones, the count fixed when compiling on both paths, and
// joined parts past the stack's buffer.
template <std::size_t N>
Digesto128 Fixa(const std::vector<std::string_view>& partes, std::optional<CaminhoDigesto> caminho = std::nullopt) {
  std::string_view a[N];
  for (std::size_t i = 0; i < N; ++i) a[i] = partes.at(i);
  return caminho ? DigestoLista(*caminho, CHAVE_PROPRIA_1115, a) : DigestoLista(CHAVE_PROPRIA_1115, a);
}

Digesto128 Fixa(const std::vector<std::string_view>& partes, std::optional<CaminhoDigesto> caminho = std::nullopt) {
  switch (partes.size()) {
    case 3:
      return Fixa<3>(partes, caminho);
    case 5:
      return Fixa<5>(partes, caminho);
    default:
      return Fixa<13>(partes, caminho);
  }
}

TEST(DigestoChaves, ListaNoLugarIgualAListaCopiada) {
  const auto texto = [](std::size_t n, char base) {
    std::string t(n, '\0');
    for (std::size_t i = 0; i < n; ++i) t[i] = static_cast<char>(base + i % 23);
    return t;
  };
  std::vector<std::vector<std::string>> listas;
  for (std::size_t n = 0; n <= 40; ++n) {
    listas.push_back({texto(n, 'a'), texto(40 - n, 'A'), texto(n % 17, '0')});
    listas.push_back({texto(n, 'a'), "", texto(n + 1, 'A')});
    listas.push_back({texto(n, 'a'), texto(n % 5, 'A'), "", texto(40 - n, '0'), texto(1, 'z')});
  }
  listas.push_back({texto(300, 'a'), texto(230, 'A'), texto(1, '0')});
  listas.push_back({texto(511, 'a'), "", texto(3, '0')});
  listas.push_back(std::vector<std::string>(13, texto(15, 'k')));
  for (const auto& textos : listas) {
    std::string juntas;
    for (std::size_t i = 0; i < textos.size(); ++i) {
      if (i > 0) juntas += '\0';
      juntas += textos[i];
    }
    std::vector<std::string_view> no_lugar, apartados;
    std::size_t k = 0;
    for (const std::string& t : textos) {
      no_lugar.emplace_back(juntas.data() + k, t.size());
      apartados.emplace_back(t);
      k += t.size() + 1;
    }
    for (const CaminhoDigesto caminho : {DIGESTO_PORTAVEL, DIGESTO_ACELERADO}) {
      EXPECT_EQ(DigestoLista(caminho, CHAVE_LISTAS, no_lugar.data(), no_lugar.size()),
                DigestoLista(caminho, CHAVE_LISTAS, apartados.data(), apartados.size()))
          << textos[0].size() << " " << textos[1].size() << " " << textos.back().size();
    }
    // The count fixed when compiling, in place and apart, against the count
    // known at run time.
    const Digesto128 d = DigestoLista(CHAVE_PROPRIA_1115, no_lugar.data(), no_lugar.size());
    EXPECT_EQ(Fixa(no_lugar), d) << textos.size();
    EXPECT_EQ(Fixa(apartados), d) << textos.size();
    for (const CaminhoDigesto caminho : {DIGESTO_PORTAVEL, DIGESTO_ACELERADO}) {
      EXPECT_EQ(Fixa(no_lugar, caminho), d) << caminho << " " << textos.size() << " " << textos[0].size();
      EXPECT_EQ(Fixa(apartados, caminho), d) << caminho << " " << textos.size() << " " << textos[0].size();
    }
  }
}

// A list of known count as a cut line leaves it (its texts one after the
// other, a NUL between them), with one text lying elsewhere, with a byte
// other than NUL between two that otherwise lie in place, and each text
// apart: one digest on both paths, the count known at run time the
// reference. Texts of 0, 15, 16 and 17 bytes, NUL bytes inside texts, and
// joined parts around the size that is copied on the stack and past the
// multiplied blocks.
TEST(DigestoChaves, ListaFixaEmCadaArranjo) {
  const std::string nul(1, '\0');
  const auto t = [](std::size_t n, char c) { return std::string(n, c); };
  std::vector<std::vector<std::string>> listas = {
      {"", "", ""},
      {t(15, 'a'), t(16, 'b'), t(17, 'c')},
      {t(16, 'a'), "", t(15, 'c')},
      {t(17, 'a'), t(17, 'b'), ""},
      {"a" + nul + "b", nul, "c" + nul},
      {t(17, 'x'), "", t(16, 'z'), nul + nul, t(15, 'w')},
      {t(0, 'a'), t(15, 'b'), t(16, 'c'), t(17, 'd'), "", t(1, 'e'), nul, t(15, 'f'), t(16, 'g'), t(17, 'h'), "",
       "", t(2, 'i')},
      // Joined parts of 255, 256 and 257 bytes.
      {t(253, 'a'), "", ""},
      {t(254, 'a'), "", ""},
      {t(255, 'a'), "", ""},
      {t(100, 'a'), t(100, 'b'), t(52, 'c'), "", ""},
      {std::string(16 * kBlocosMultiplicados, 'q'), "", "r"},
  };
  enum Arranjo { JUNTAS, UMA_FORA, SEPARADOR, APARTADOS };
  for (const auto& textos : listas) {
    const std::size_t n = textos.size();
    const std::vector<std::string_view> apartados(textos.begin(), textos.end());
    const Digesto128 esperado = DigestoLista(DIGESTO_PORTAVEL, CHAVE_PROPRIA_1115, apartados.data(), n);
    for (const Arranjo arranjo : {JUNTAS, UMA_FORA, SEPARADOR, APARTADOS}) {
      for (std::size_t j = arranjo == JUNTAS || arranjo == APARTADOS ? n - 1 : 0; j < n; ++j) {
        if (arranjo == SEPARADOR && j == 0) continue;  // the byte before the second text, on
        // The joined texts, with '|' before text j for SEPARADOR; text j
        // copied elsewhere for UMA_FORA.
        std::string juntas;
        std::vector<std::size_t> inicios;
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) juntas += arranjo == SEPARADOR && i == j ? '|' : '\0';
          inicios.push_back(juntas.size());
          juntas += textos[i];
        }
        const std::string fora = "#" + textos[j];
        std::vector<std::string_view> partes;
        for (std::size_t i = 0; i < n; ++i) {
          if (arranjo == APARTADOS) {
            partes.push_back(apartados[i]);
          } else if (arranjo == UMA_FORA && i == j) {
            partes.emplace_back(fora.data() + 1, textos[j].size());
          } else {
            partes.emplace_back(juntas.data() + inicios[i], textos[i].size());
          }
        }
        for (const CaminhoDigesto caminho : {DIGESTO_PORTAVEL, DIGESTO_ACELERADO}) {
          EXPECT_EQ(Fixa(partes, caminho), esperado) << arranjo << " " << j << " " << caminho << " " << n << " texts of "
                                                     << textos[0].size() << " " << textos[1].size();
        }
        EXPECT_EQ(Fixa(partes), esperado) << arranjo << " " << j;
        EXPECT_EQ(DigestoLista(CHAVE_PROPRIA_1115, partes.data(), n), esperado) << arranjo << " " << j;
      }
    }
  }
}

// A list's last text one byte longer, whatever that byte is, and the same
// list one text longer, gives a digest of its own, at every length of the
// joined part around the blocks and on both sides of 256 bytes: counts of
// one tail block and of two, with the count fixed when compiling and not.
TEST(DigestoChaves, UmByteAMaisEmCadaTamanho) {
  for (const std::size_t qtd : {1u, 2u, 3u, 5u, 13u}) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> vistos;
    const auto ver = [&](const std::vector<std::string>& textos) {
      const std::vector<std::string_view> partes(textos.begin(), textos.end());
      const Digesto128 d = DigestoLista(CHAVE_PROPRIA_1115, partes.data(), partes.size());
      EXPECT_TRUE(vistos.insert({d.a, d.b}).second) << qtd << " texts, the last of " << textos.back().size();
      if (partes.size() == 3 || partes.size() == 5 || partes.size() == 13) {
        EXPECT_EQ(Fixa(partes), d);
      }
    };
    for (std::size_t n = 0; n <= 290; n = n == 34 ? 250 : n + 1) {
      std::vector<std::string> textos(qtd, "ab");
      textos.back() = std::string(n, 'q');
      ver(textos);
      for (int c = 0; c < 256; ++c) {
        if (c == 'q') continue;  // the next length's list
        std::vector<std::string> t = textos;
        t.back() += static_cast<char>(c);
        ver(t);
      }
      if (qtd < 13) {
        std::vector<std::string> t = textos;
        t.emplace_back();
        ver(t);
      }
    }
  }
}

// Fields of a cut line read from their ranges give the digest of the same
// texts as a list: a run of fields from any first one, and fields taken
// apart in any order, on both paths. The line is cut as the cut leaves it
// (a bar, then each field followed by its NUL), the last field at the very
// end of its own allocation with no NUL after it, so a read past it shows;
// fields empty, of 15, 16 and 17 bytes, NUL bytes inside fields, joined
// parts past the copied buffer, and up to the multiplied blocks and past.
TEST(DigestoChaves, CamposDeUmaLinhaCortadaComoLista) {
  const std::string nul(1, '\0');
  const auto t = [](std::size_t n, char c) { return std::string(n, c); };
  std::vector<std::vector<std::string>> linhas = {
      std::vector<std::string>(14, ""),
      {"1120", t(15, 'a'), t(16, 'b'), t(17, 'c'), "", t(1, 'd'), t(15, 'e'), t(16, 'f'), t(17, 'g'), "", "",
       t(31, 'h'), t(32, 'i'), t(33, 'j')},
      {"1115", t(16, 'a'), "", t(15, 'c'), t(17, 'd'), "x" + nul + "y", nul, "", t(2, 'e'), t(3, 'f'), t(4, 'g'),
       t(5, 'h'), t(6, 'i'), t(7, 'j')},
      {"1115", t(3, 'a'), t(250, 'b'), t(4, 'c'), t(17, 'd'), "", "", "", "", "", "", t(300, 'e'), "", t(1, 'k')},
      {"1120", t(16 * kBlocosMultiplicados, 'q'), "", "r", "", "", "", "", "", "", t(9, 's'), "", "", ""},
  };
  // Runs from field 1 on that just fill the multiplied blocks with their
  // tail, and one byte more: 3 fields (one tail block), 13 fields (two).
  for (const std::size_t n : {16 * (kBlocosMultiplicados - 1) - 2, 16 * (kBlocosMultiplicados - 2) - 12}) {
    for (const std::size_t mais : {0u, 1u}) {
      linhas.push_back({"1115", t(n + mais, 'm'), "", "", "", "", "", "", "", "", "", "", "", ""});
    }
  }
  const std::vector<std::vector<std::uint8_t>> avulsos = {{3, 4, 10}, {10, 4, 3}, {13, 1, 2}, {5, 5, 13}, {0, 13, 7}};
  for (const auto& campos : linhas) {
    ASSERT_EQ(campos.size(), 14u);
    std::string texto = "|";
    std::vector<FatiaCampo> fatias;
    for (std::size_t i = 0; i < campos.size(); ++i) {
      fatias.push_back({static_cast<std::uint16_t>(texto.size()), static_cast<std::uint16_t>(campos[i].size())});
      texto += campos[i];
      if (i + 1 < campos.size()) texto += '\0';
    }
    const std::unique_ptr<char[]> linha(new char[texto.size()]);
    std::memcpy(linha.get(), texto.data(), texto.size());
    const std::unique_ptr<FatiaCampo[]> faixas(new FatiaCampo[fatias.size()]);
    std::copy(fatias.begin(), fatias.end(), faixas.get());
    const VistaCampos vista{linha.get(), faixas.get()};
    const auto lista = [&](const std::vector<std::size_t>& indices, UsoChave uso = CHAVE_LISTAS) {
      std::vector<std::string_view> partes;
      for (const std::size_t i : indices) partes.emplace_back(campos[i]);
      return DigestoLista(DIGESTO_PORTAVEL, uso, partes.data(), partes.size());
    };
    const auto seguidos = [](std::size_t primeiro, std::size_t n) {
      std::vector<std::size_t> v;
      for (std::size_t i = 0; i < n; ++i) v.push_back(primeiro + i);
      return v;
    };
    for (const CaminhoDigesto caminho : {DIGESTO_PORTAVEL, DIGESTO_ACELERADO}) {
      for (std::size_t primeiro = 0; primeiro + 3 <= 14; ++primeiro) {
        EXPECT_EQ((DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(caminho, vista, primeiro)),
                  lista(seguidos(primeiro, 3), CHAVE_PROPRIA_1115))
            << caminho << " fields " << primeiro << " on, of " << campos[primeiro].size();
      }
      for (const std::size_t primeiro : {0u, 1u}) {
        EXPECT_EQ((DigestoFaixaCampos<CHAVE_LISTAS, 13>(caminho, vista, primeiro)), lista(seguidos(primeiro, 13)))
            << caminho << " 13 fields from " << primeiro;
      }
      for (const auto& a : avulsos) {
        const std::uint8_t escolhidos[3] = {a[0], a[1], a[2]};
        EXPECT_EQ(DigestoCamposAvulsos<CHAVE_LISTAS>(caminho, vista, escolhidos), lista({a[0], a[1], a[2]}))
            << caminho << " fields " << int{a[0]} << " " << int{a[1]} << " " << int{a[2]};
      }
    }
    // The call that takes the processor's path where it has one.
    EXPECT_EQ((DigestoFaixaCampos<CHAVE_LISTAS, 13>(vista, 1)), lista(seguidos(1, 13)));
    EXPECT_EQ((DigestoFaixaCampos<CHAVE_PROPRIA_1115, 3>(vista, 1)), lista(seguidos(1, 3), CHAVE_PROPRIA_1115));
    const std::uint8_t pedido[3] = {3, 4, 10};
    EXPECT_EQ(DigestoCamposAvulsos<CHAVE_LISTAS>(vista, pedido), lista({3, 4, 10}));
  }
}

}  // namespace
