// Reads a module's version note (".note.zuv.versao", owner "ZUV", type 1)
// from the file, without loading it. The note's description is a run of
// NUL-terminated "Chave=valor" texts; see cmake/ZuvVersao.cmake.
//
// LerNotaVersao only calls fstat and pread, allocates nothing and checks every
// bound against the file's size, so the crash writer may call it inside its
// fault handler.
#pragma once

#include <cstddef>

inline constexpr std::size_t kTamTextoNota = 256;      // each value, zero byte included
inline constexpr std::size_t kTamMaxDescricaoNota = 4096;
inline constexpr unsigned kTipoNotaVersao = 1;

struct NotaVersao {
  char versao_produto[kTamTextoNota];  // ProductVersion
  char versao_arquivo[kTamTextoNota];  // FileVersion
  char empresa[kTamTextoNota];         // CompanyName
  char produto[kTamTextoNota];         // ProductName
  char descricao[kTamTextoNota];       // FileDescription
  int entradas;                        // "Chave=valor" texts seen, known or not
};

enum class ResultadoNota {
  Ok,
  NaoElf,            // not a little-endian ELF32/ELF64 file
  SemNota,           // no ZUV version note
  Malformada,        // headers or notes out of bounds or inconsistent
  Ilegivel,          // a read failed (erro holds its errno)
  SemEntradas,       // the note holds no entry
  SemVersaoProduto,  // no "ProductVersion"
};

// Fills nota from the open file fd (values cut to kTamTextoNota - 1). erro gets
// the errno of the failing call, or ENOEXEC where no call failed. The fields
// are filled as far as the note was read, also on SemVersaoProduto.
ResultadoNota LerNotaVersao(int fd, NotaVersao& nota, int& erro);
