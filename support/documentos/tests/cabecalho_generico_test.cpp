/*
 * Checks the coding of the generic header: writing puts the CRC in and scrambles the part behind
 * the first line, reading reverses this and verifies the CRC. The expected CRC is computed with
 * zlib, so an error shared by the writing and reading code would still show.
 */
#include "support/documentos/cabecalho_generico.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

namespace {

// A plain header of varied bytes, its CRC computed with zlib as the
// independent reference.
CabecalhoTEF CabecalhoPlano() {
  CabecalhoTEF c{};
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<unsigned char>('!' + (i * 7) % 90);
  c[kPosFimLinhaTEF] = '\r';
  c[kPosFimLinhaTEF + 1] = '\n';
  // zlib inverts its result at the end and the complement undoes that. The mask matters where
  // unsigned long has 64 bits: the complement sets the upper half, and "%08lx" would then print 16
  // digits into a buffer for 8.
  const unsigned long crc = ~::crc32(0, c.data(), kPosCrcTEF) & 0xFFFFFFFFu;
  char texto[9];
  std::snprintf(texto, sizeof texto, "%08lx", crc);
  for (std::size_t i = 0; i < kTamCrcTEF; ++i) c[kPosCrcTEF + i] = static_cast<unsigned char>(texto[i]);
  return c;
}

TEST(CabecalhoGenerico, GravarELerDevolvemOCabecalhoComOCrcDeReferencia) {
  const CabecalhoTEF plano = CabecalhoPlano();
  CabecalhoTEF sem_crc = plano;
  // Wrong characters in the CRC field show that CodificarCabecalhoTEF computes the CRC itself and
  // writes it into its argument too.
  for (std::size_t i = 0; i < kTamCrcTEF; ++i) sem_crc[kPosCrcTEF + i] = '?';
  const CabecalhoTEF gravado = CodificarCabecalhoTEF(sem_crc.data());
  EXPECT_EQ(sem_crc, plano) << "the CRC is put into the plain header";
  // The first line and its line end travel plain; the rest is scrambled.
  EXPECT_EQ(std::string(gravado.begin(), gravado.begin() + kPosEmbaralhadoTEF),
            std::string(plano.begin(), plano.begin() + kPosEmbaralhadoTEF));
  EXPECT_NE(std::string(gravado.begin() + kPosEmbaralhadoTEF, gravado.end()),
            std::string(plano.begin() + kPosEmbaralhadoTEF, plano.end()));

  CabecalhoTEF lido = gravado;
  EXPECT_TRUE(DecodificarCabecalhoTEF(lido.data()));
  EXPECT_EQ(lido, plano);

  CabecalhoTEF desembaralhado = gravado;
  DesembaralharCabecalhoTEF(desembaralhado.data());
  EXPECT_EQ(desembaralhado, plano);
  // Scrambling again must give the written bytes, so the two functions are exact inverses.
  EmbaralharCabecalhoTEF(desembaralhado.data());
  EXPECT_EQ(desembaralhado, gravado);
}

TEST(CabecalhoGenerico, UmByteMudadoFalhaOCrc) {
  const CabecalhoTEF plano = CabecalhoPlano();
  CabecalhoTEF copia = plano;
  const CabecalhoTEF gravado = CodificarCabecalhoTEF(copia.data());
  struct Caso {
    const char* onde;
    std::size_t posicao;
  } casos[] = {
      {"the plain first line", 20},
      {"the first scrambled byte", kPosEmbaralhadoTEF},
      {"the additional information", kPosInfoAdicionalTEF + 100},
      {"the last byte under the CRC", kPosCrcTEF - 1},
      {"the CRC text", kPosCrcTEF + 3},
  };
  for (const Caso& c : casos) {
    // Each case starts from a fresh copy, so exactly one bit differs from the valid header.
    CabecalhoTEF lido = gravado;
    lido[c.posicao] ^= 0x01;
    EXPECT_FALSE(DecodificarCabecalhoTEF(lido.data())) << c.onde;
  }
}

}  // namespace
