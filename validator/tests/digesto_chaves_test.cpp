// The keyed digest of the run-wide tables: one-to-one on what it is given,
// and spread in the low word a table hashes by.
#include <gtest/gtest.h>

#include <cstdint>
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
  const std::string muitas(8 * (kPalavrasMultiplicadas - 1), 'x');
  const std::vector<std::pair<std::string, std::string>> pares = {
      // The same words in another order: each position has its multiplier.
      {w1 + w2, w2 + w1},
      {w1 + w1 + w2, w1 + w2 + w1},
      // Zero bytes at the end: the length keeps them apart.
      {"ab", "ab" + nul},
      {"ab" + nul, "ab" + nul + nul + nul + nul + nul + nul},
      {"", nul},
      {"", std::string(8, '\0')},
      {w1, w1 + std::string(8, '\0')},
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
  EXPECT_NE(Lista({std::string(8 * kPalavrasMultiplicadas, 'q')}), Lista({std::string(8 * kPalavrasMultiplicadas - 1, 'q')}));
}

TEST(DigestoChaves, PalavraBaixaEspalhadaQuandoSoOsBytesAltosMudam) {
  // Texts that differ only in the last byte of their one word: a digest that
  // kept the low half of a product would give them all the same low bits.
  std::set<std::uint64_t> baixos, altos;
  for (int i = 0; i < 256; ++i) {
    std::string t = "0000000";
    t += static_cast<char>(i);
    const Digesto128 d = Bytes(t);
    baixos.insert(d.a & 0xffff);
    altos.insert(d.b & 0xffff);
  }
  // 256 uniform 16-bit values: about half a coincidence expected.
  EXPECT_GT(baixos.size(), 240u);
  EXPECT_GT(altos.size(), 240u);
}

}  // namespace
