// The record checks of a TEF file before its validator runs: records of 128
// bytes ending in CR LF, a header pair ("10", "11"), a third record of type
// "65" or "90" and a closing "90" record that counts the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int kTamRegistroTEF = 128;

struct VerificacaoTEF {
  std::string cnpj;   // positions 3-16 of the first record, blanks removed
  std::string uf;     // the UF in force: the one given, or the file's for "UF"
  std::string causa;  // the rejection text when the check failed
};

// Checks the open file fd of tamanho bytes at caminho (its name is compared
// with the UF). uf "UF" stands for any UF: it is taken from a "65" record.
// tipo "TEF" compares the UF; other kinds (the text of a TEF-PDF) do not.
// 0 when the file passes, 1 with v.causa.
int VerificarRegistrosTEF(const std::string& uf, const std::string& tipo, const std::string& caminho, int fd,
                          std::uint64_t tamanho, VerificacaoTEF& v);
