// The crash writer's parts, shared by its files (report, module list, dump).
// All of it runs inside the fault handler: async-signal-safe calls only, and
// static buffers in place of the small alternate stack.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/guarda_falhas.h"

namespace relatorio_falha {

inline constexpr std::size_t kTamLinhaMaps = kTamCaminhoFalha + 256;
inline constexpr std::size_t kTamBlocoCopia = 4096;

// "<proc root>/<resto>" into destino.
void CaminhoProc(char* destino, std::size_t tam, const char* resto);
// "m/d/yyyy hh:mm:ss", the second made even, as the report has always shown it.
void FormatarData(char* destino, std::size_t tam, const DataCivil& d);

// The report's 7168-byte staging buffer: flushed when full and at the end.
struct Relatorio {
  int fd;
  std::size_t usado = 0;
  void Acrescentar(const char* bytes, std::size_t n);
  void Linha(const char* formato, ...) __attribute__((format(printf, 2, 3)));
  void Esvaziar();
};

// The module list: every ELF file mapped at offset 0 (relatorio_falha_modulos.cpp).
void EscreverModulos(Relatorio& r);
// The dump's sections (dump_falha.cpp).
void EscreverDump(int fd, const InfoExcecao& ex);

}  // namespace relatorio_falha
