/*
 * Converts the TEF header between its stored, scrambled form and its plain form, working in the
 * caller's buffer. The CRC covers plain bytes, so reading unscrambles before it checks, and
 * writing stamps the CRC before it scrambles.
 */
#include "support/documentos/cabecalho_generico.h"

#include <cstdio>
#include <cstring>

#include "support/arquivo_cripto.h"
#include "support/crc32.h"

void DesembaralharCabecalhoTEF(unsigned char* cabecalho) {
  char* embaralhado = reinterpret_cast<char*>(cabecalho) + kPosEmbaralhadoTEF;
  Decripto(embaralhado, embaralhado, static_cast<int>(kTamEmbaralhadoTEF));
}

void EmbaralharCabecalhoTEF(unsigned char* cabecalho) {
  char* plano = reinterpret_cast<char*>(cabecalho) + kPosEmbaralhadoTEF;
  Encripto(plano, plano, static_cast<int>(kTamEmbaralhadoTEF));
}

std::array<char, kTamCrcTEF> CrcCabecalhoTEF(const unsigned char* plano) {
  char texto[kTamCrcTEF + 1];
  // The buffer has a ninth byte for the terminating zero, which is not copied into the result.
  std::snprintf(texto, sizeof texto, "%08x", AtualizarCrc32(plano, kPosCrcTEF, 0xFFFFFFFFu));
  std::array<char, kTamCrcTEF> crc{};
  std::memcpy(crc.data(), texto, crc.size());
  return crc;
}

bool DecodificarCabecalhoTEF(unsigned char* cabecalho) {
  // The buffer stays unscrambled even when the result is false, so a second call on it would not
  // start from the stored form.
  DesembaralharCabecalhoTEF(cabecalho);
  const auto crc = CrcCabecalhoTEF(cabecalho);
  return std::memcmp(crc.data(), cabecalho + kPosCrcTEF, crc.size()) == 0;
}

CabecalhoTEF CodificarCabecalhoTEF(unsigned char* plano) {
  const auto crc = CrcCabecalhoTEF(plano);
  std::memcpy(plano + kPosCrcTEF, crc.data(), crc.size());
  CabecalhoTEF gravado;
  std::memcpy(gravado.data(), plano, gravado.size());
  EmbaralharCabecalhoTEF(gravado.data());
  return gravado;
}
