// The connection figures of each InfoDocVorn entry that the transfer client
// changes, as atomics: a count and the date of its last change (local time as
// DDMMYYhhmmss). The host binds a table of kMaxInfoDocVorns entries (zuvsend
// its working block, a test its own); nothing is counted while none is bound.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

enum class FiguraConexao {
  FimTempo,       // "Conexões com fim de tempo" / "Data do último erro de fim de tempo"
  Queda,          // "Quedas de conexão" / "Data da última queda de conexão"
  Recusada,       // "Conexões recusadas" / "Data da última conexão recusada"
  ErroProtocolo,  // "Conexões com erro de protocolo" / "Data do último erro de protocolo"
  FaltaIP,        // "Falta de IP" / "Data da última falta de IP"
  ErroSOCKS,      // "Erros no SOCKS" / "Data do último erro no SOCKS"
  ErroSSL,        // "Erros no SSL" and its date
  ErroCertificado,  // "Erros com certificado digital" and its date
};
inline constexpr int kFigurasConexao = 8;

struct EstatisticasConexao {
  std::array<std::atomic<std::int32_t>, kFigurasConexao> contagem{};
  std::array<std::atomic<std::int64_t>, kFigurasConexao> data{};

  std::int32_t Contagem(FiguraConexao f) const { return contagem[static_cast<int>(f)].load(); }
  std::int64_t Data(FiguraConexao f) const { return data[static_cast<int>(f)].load(); }

  // "Estado da conexão" (kEstadoPodeTX, kEstadoInativo), "Data do estado
  // Pode TX", "Data do estado Inativo".
  std::atomic<std::int32_t> estado{0};
  std::atomic<std::int64_t> data_pode_tx{0};
  std::atomic<std::int64_t> data_inativo{0};
  // A file transmission in progress: "Tamanho do arquivo em transmissão",
  // "Falta Transmitir", "Em transmissão".
  std::atomic<std::int64_t> tamanho_transmissao{0};
  std::atomic<std::int64_t> falta_transmitir{0};
  std::atomic<std::int32_t> em_transmissao{0};
  // "Nome do arquivo em transmissão" and "progresso", under trava_textos.
  mutable std::mutex trava_textos;
  std::string nome_transmissao;
  std::string progresso;
};

inline constexpr std::int32_t kEstadoPodeTX = 1;
inline constexpr std::int32_t kEstadoInativo = 2;

// tabela: kMaxInfoDocVorns entries, alive while bound; nullptr unbinds.
void VincularEstatisticasConexao(EstatisticasConexao* tabela);
// +1 and the date, for a valid index of a bound table.
void ContarFiguraConexao(int indice_doc_vorn, FiguraConexao figura);

// "Estado da conexão" = estado, and its date when it was another.
void MarcarEstadoConexao(int indice_doc_vorn, std::int32_t estado);
// Login accepted in a file transmission: size, remaining, the path, "Em
// transmissão" 1 and an empty "progresso" of tamanho_progresso bytes.
void IniciarFigurasTransmissao(int indice_doc_vorn, std::int64_t tamanho, const std::string& nome,
                               std::size_t tamanho_progresso);
void AtualizarFaltaTransmitir(int indice_doc_vorn, std::int64_t falta);
// Connection closed: no name, "Em transmissão" 0.
void EncerrarFigurasTransmissao(int indice_doc_vorn);
// Copies of the texts, for the counters file and tests ("" when unbound).
std::string NomeArquivoEmTransmissao(int indice_doc_vorn);
std::string ProgressoEmTransmissao(int indice_doc_vorn);
