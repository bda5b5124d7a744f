// The connection figures of each InfoDocVorn entry that the transfer client
// changes, as atomics: a count and the date of its last change (local time as
// DDMMYYhhmmss). The host binds a table of kMaxInfoDocVorns entries (zuvsend
// its working block, a test its own); nothing is counted while none is bound.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

enum class FiguraConexao {
  FimTempo,       // "Conexões com fim de tempo" / "Data do último erro de fim de tempo"
  Queda,          // "Quedas de conexão" / "Data da última queda de conexão"
  Recusada,       // "Conexões recusadas" / "Data da última conexão recusada"
  ErroProtocolo,  // "Conexões com erro de protocolo" / "Data do último erro de protocolo"
  FaltaIP,        // "Falta de IP" / "Data da última falta de IP"
  ErroSOCKS,      // "Erros no SOCKS" / "Data do último erro no SOCKS"
};
inline constexpr int kFigurasConexao = 6;

struct EstatisticasConexao {
  std::array<std::atomic<std::int32_t>, kFigurasConexao> contagem{};
  std::array<std::atomic<std::int64_t>, kFigurasConexao> data{};

  std::int32_t Contagem(FiguraConexao f) const { return contagem[static_cast<int>(f)].load(); }
  std::int64_t Data(FiguraConexao f) const { return data[static_cast<int>(f)].load(); }
};

// tabela: kMaxInfoDocVorns entries, alive while bound; nullptr unbinds.
void VincularEstatisticasConexao(EstatisticasConexao* tabela);
// +1 and the date, for a valid index of a bound table.
void ContarFiguraConexao(int indice_doc_vorn, FiguraConexao figura);
