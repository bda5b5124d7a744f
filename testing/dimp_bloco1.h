// The block-1 mix of the validator's benchmarks and corpus, written straight
// to disk: every block-1 record in consistent groups.
//
//   GravarMisturaBloco1: finalidade 1; per client an 1100 over days of 1110,
//       1115 (one in ten a PIX) and 1120 lines, then per client a 1200 with
//       its 1220, a 1500 and a 1600; clients alternately CNPJ and CPF.
//   GravarIntimacaoBloco1: finalidade 3 over two months; one 1100 group and
//       one 1500 per client and month.
//
// agora is the clock's second: MES_VAL is its local month, the period the
// month before. Both return the line count and the count of each type.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct ContagemBloco1 {
  std::int64_t Linhas = 0;
  std::map<std::string, std::int64_t> PorTipo;
};

// About this many bytes per client in the mix.
inline constexpr std::int64_t kBytesPorClienteBloco1 = 18650;

ContagemBloco1 GravarMisturaBloco1(const std::string& arquivo, std::int64_t agora, std::int64_t clientes);
ContagemBloco1 GravarIntimacaoBloco1(const std::string& arquivo, std::int64_t agora, std::int64_t clientes);
