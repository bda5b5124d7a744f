// The blocked-package list: hits counted per name, the first hit 1.
#include <gtest/gtest.h>

#include "support/tests/captura_log_ajuda.h"
#include "transmitter/envio/bloqueados.h"

namespace {

// Exercises the blocked list through its free functions. The list outlives a single test, so each
// test empties it at both ends, and a lookup of a blocked name also raises that name's count,
// which makes the order of the checks matter.
TEST(Bloqueados, ContaOsAcertosDeCadaNome) {
  ReiniciarArquivosBloqueados();
  EXPECT_EQ(VerSeArquivoEstahBloqueado("/e/JW_TEF_1.zip"), 0);
  BloquearArquivoTransmitido("/e/JW_TEF_1.zip");
  BloquearArquivoTransmitido("/e/JW_TEF_2.zip");
  BloquearArquivoTransmitido("/e/JW_TEF_1.zip");  // once is enough
  // Three calls with two distinct names leave two entries.
  EXPECT_EQ(TotalArquivosBloqueados(), 2);
  EXPECT_EQ(VerSeArquivoEstahBloqueado("/e/JW_TEF_1.zip"), 1);
  EXPECT_EQ(VerSeArquivoEstahBloqueado("/e/JW_TEF_1.zip"), 2);
  EXPECT_EQ(VerSeArquivoEstahBloqueado("/e/JW_TEF_2.zip"), 1);
  EXPECT_EQ(VerSeArquivoEstahBloqueado("/e/JW_TEF_3.zip"), 0);
  EXPECT_EQ(VerSeArquivoEstahBloqueado(""), 0);
  ReiniciarArquivosBloqueados();
}

TEST(Bloqueados, ListaCheiaAvisaENaoPerdeOsAnteriores) {
  CapturaLog log(0);
  ReiniciarArquivosBloqueados();
  for (int i = 0; i < kMaxArquivosBloqueados; ++i) BloquearArquivoTransmitido("p" + std::to_string(i));
  BloquearArquivoTransmitido("mais um");
  EXPECT_TRUE(log.Contem("E#C5805: A lista de arquivos bloqueados está cheia!"));
  EXPECT_EQ(TotalArquivosBloqueados(), kMaxArquivosBloqueados);
  // The entry p999 must survive the rejected addition, so this check also needs a capacity of at
  // least 1000.
  EXPECT_EQ(VerSeArquivoEstahBloqueado("p999"), 1);
  EXPECT_EQ(VerSeArquivoEstahBloqueado("mais um"), 0);
  ReiniciarArquivosBloqueados();
}

}  // namespace
