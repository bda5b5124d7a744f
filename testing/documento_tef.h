// Builds generic TEF documents for the header tests: the header with its
// digests and CRC (zlib's crc32 as the independent CRC), scrambled as stored.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/arquivo_cripto.h"
#include "support/documentos/cabecalho_generico.h"
#include "support/md5.h"

struct PartesDocumentoTEF {
  // 2 + 13 + 28 + 46 bytes. A shorter value would leave filler before the line end.
  std::string inicio = std::string("02") + std::string(13, ' ') + "TEF         1 12345678000199" +
                       std::string(46, '.');  // 89 bytes
  char flag_carimbo = '1';
  std::string info = std::string(kTamInfoAdicionalTEF, 'i');  // 512 bytes
  std::string bloco_a = "bloco A do gerador do cabeçalho";
  // Mixes CRLF and LF and ends without a line break; 38 bytes in all.
  std::string comprovante = "COMPROVANTE\r\nlinha dois\nultima sem fim";  // plain
  std::string corpo = "PK corpo do documento";
};

inline std::string HexaMD5(const std::string& bytes) {
  DigestoMD5 d;
  CalcularMD5(bytes.data(), bytes.size(), d);
  return DigestoHexa(d);
}

// Overwrites in place. The text must fit before the end of the header, or the string grows and the
// header loses its fixed size.
inline void Escrever(std::string& cabecalho, std::size_t pos, const std::string& texto) {
  cabecalho.replace(pos, texto.size(), texto);
}

// The header unscrambled, its CRC in place.
inline std::string CabecalhoPlanoTEF(const PartesDocumentoTEF& p) {
  // Bytes that no field writes keep the filler 'n'.
  std::string c(kTamCabecalhoTEF, 'n');
  Escrever(c, 0, p.inicio.substr(0, 89));
  Escrever(c, kPosFimLinhaTEF, "\r\n");
  Escrever(c, kPosMD5CorpoTEF, HexaMD5(p.corpo));
  c[kPosFlagCarimboTEF] = p.flag_carimbo;
  Escrever(c, kPosInfoAdicionalTEF, p.info.substr(0, kTamInfoAdicionalTEF));
  char numero[16];
  // This size is padded with zeros, the receipt's below with spaces: 38 becomes seven spaces and
  // "38".
  std::snprintf(numero, sizeof numero, "%09zu", p.bloco_a.size());
  Escrever(c, kPosTamanhoBlocoATEF, numero);
  Escrever(c, kPosMD5BlocoATEF, HexaMD5(p.bloco_a));
  std::snprintf(numero, sizeof numero, "%9zu", p.comprovante.size());
  Escrever(c, kPosTamanhoComprovanteTEF, numero);
  Escrever(c, kPosMD5ComprovanteTEF, HexaMD5(p.comprovante));
  // Comes after the other fields because it covers every byte before its own position. zlib
  // inverts its result at the end and the ~ undoes that; the mask drops the upper half where
  // unsigned long has 64 bits.
  const auto crc = ~::crc32(0, reinterpret_cast<const Bytef*>(c.data()), kPosCrcTEF) & 0xFFFFFFFFu;
  char texto_crc[9];
  std::snprintf(texto_crc, sizeof texto_crc, "%08lx", static_cast<unsigned long>(crc));
  Escrever(c, kPosCrcTEF, texto_crc);
  return c;
}

// Works on its own copy, from inicio to the end, and keeps the length. inicio must not exceed the
// size, or the subtraction wraps.
inline std::string Embaralhado(std::string bytes, std::size_t inicio = 0) {
  Encripto(bytes.data() + inicio, bytes.data() + inicio, static_cast<int>(bytes.size() - inicio));
  return bytes;
}

// A header as stored: bytes 91 to 894 scrambled.
inline std::string CabecalhoGravadoTEF(const std::string& plano) {
  return Embaralhado(plano, kPosEmbaralhadoTEF);
}

// Only the receipt is scrambled after the header. Its size and MD5 in the header were taken from
// the plain text.
inline std::string DocumentoTEF(const PartesDocumentoTEF& p) {
  return CabecalhoGravadoTEF(CabecalhoPlanoTEF(p)) + p.bloco_a + Embaralhado(p.comprovante) + p.corpo;
}

// The header of a stored document, unscrambled.
inline std::string LerCabecalhoPlano(const std::string& documento) {
  // The document must hold at least a whole header, since Decripto is given the full length
  // regardless.
  std::string c = documento.substr(0, kTamCabecalhoTEF);
  Decripto(c.data() + kPosEmbaralhadoTEF, c.data() + kPosEmbaralhadoTEF,
           static_cast<int>(kTamCabecalhoTEF - kPosEmbaralhadoTEF));
  return c;
}
