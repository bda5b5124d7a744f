// The statistics of each InfoDocVorn entry: one record per document kind of
// an authority, with every figure the counters file shows of it. The process
// has one table of kMaxInfoDocVorns records (EstatisticasDocVorn); the
// service's working block holds it and clears it when a run starts. Its
// writers are the transfer client (the connection figures below), the send
// threads, the scheduler and the connection test, the packing dispatcher
// with its children's exits and progress lines, and the intake's folder
// surveys; the counters file reads it on the main thread.
//
// Numbers are atomics; the texts of a record sit behind that record's own
// lock. Dates are local times as the number DDMMYYhhmmss.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "support/parametros.h"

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

inline constexpr std::int32_t kEstadoConexaoDesconhecido = -1;
inline constexpr std::int32_t kEstadoConexaoFalhou = 0;
inline constexpr std::int32_t kEstadoPodeTX = 1;  // also "connected" after a good test
inline constexpr std::int32_t kEstadoInativo = 2;

struct EstatisticaDocVorn {
  using Numero = std::atomic<std::int64_t>;

  // ---- Connection, kept by the transfer client ----
  std::array<Numero, kFigurasConexao> contagem{};
  std::array<Numero, kFigurasConexao> data{};
  std::int64_t Contagem(FiguraConexao f) const { return contagem[static_cast<int>(f)].load(); }
  std::int64_t Data(FiguraConexao f) const { return data[static_cast<int>(f)].load(); }

  // "Estado da conexão": -1 unknown, 0 failed, 1 connected (Pode TX), 2
  // Inativo. The connection test and the send set 0 and 1, the client 1 and 2.
  std::atomic<std::int32_t> EstadoConexao{kEstadoConexaoDesconhecido};
  Numero data_estado_conectado{0};  // "Data do estado Pode TX": the state became 1
  Numero data_estado_falhou{0};     // "Data do estado Inativo": it became 0 or 2
  // A file transmission in progress: "Tamanho do arquivo em transmissão",
  // "Falta Transmitir", "Em transmissão".
  Numero tamanho_transmissao{0};
  Numero falta_transmitir{0};
  Numero em_transmissao{0};

  // ---- Sends and connection tests ----
  Numero hora_ultima_transmissao{0};  // seconds since 1970
  Numero duracao_ultima_transmissao_ms{0};  // "Tempo da última transmissão"
  Numero data_ultima_transmissao{0};
  Numero transmissoes{0};             // "Arquivos transmitidos": sends with their receipt filed
  Numero encriptados_transmitidos{0};  // "Arquivos encriptados transmitidos": transfer files the server took
  Numero tamanho_ultimo_transmitido{0};  // "Tamanho do arquivo transmitido" (bytes of the transfer file)
  Numero tamanho_transmitidos{0};        // "Tamanho dos arquivos transmitidos"
  Numero protocolo{0};                // "Protocolo recepção": of the last receipt
  Numero data_ultima_falha{0};        // "Data do último teste Inativo"
  Numero tempo_acesso{0};             // ms of the last good test, 99999999 after a failure
  Numero versao_servidor{0};          // 0 until a connection test passed
  Numero versao_parametros_servidor{0};
  Numero data_ultimo_teste_ok{0};     // the size-or-time value of a good test

  // ---- Packing and intake ----
  Numero pacotes_esperando{0};   // "Arquivos encriptados": packages in the encrypted folder
  Numero tamanho_encriptados{0};
  Numero data_lote_mais_antigo{0};
  Numero arquivos_empacotar{0};  // "Arquivos para transmitir": documents waiting in the kind's UF folder
  Numero tamanho_empacotar{0};
  Numero data_empacotar_mais_antigo{0};
  Numero arquivos_rejeitados{0};
  Numero comprovantes{0};
  Numero excesso_empacotar{0};    // the alarm of too many files to pack
  Numero excesso_encriptados{0};  // the alarm of too many packages
  // Work held back by a passing fault of the machine (no space, EIO...):
  // documents not packed, packages not sent; shown with the alarms above.
  Numero espera_empacotar{0};
  Numero espera_envio{0};
  Numero em_validacao{0};
  Numero em_assinatura{0};
  Numero em_compactacao{0};
  Numero tamanho_empacotamento{0};

  // The texts: "Nome do arquivo em transmissão", "progresso", "Nome do
  // arquivo em empacotamento", "progresso em empacotamento".
  mutable std::mutex trava_textos;
  std::string nome_transmissao;
  std::string progresso;
  std::string nome_empacotamento;
  std::string progresso_empacotamento;
};

using TabelaEstatisticas = std::array<EstatisticaDocVorn, kMaxInfoDocVorns>;

// The process's table.
TabelaEstatisticas& EstatisticasDocVorn();
// The record of a valid index, else null.
EstatisticaDocVorn* EstatisticaDoIndice(int indice_doc_vorn);

// Every figure of a record as plain values, to carry it to another index.
struct FotoEstatistica {
  std::vector<std::int64_t> numeros;
  std::int32_t estado = kEstadoConexaoDesconhecido;
  std::string nome_transmissao, progresso, nome_empacotamento, progresso_empacotamento;
};
FotoEstatistica FotografarEstatistica(const EstatisticaDocVorn& e);
void RestaurarEstatistica(EstatisticaDocVorn& e, const FotoEstatistica& foto);
// Every figure back to 0 or empty, the state to -1.
void LimparEstatistica(EstatisticaDocVorn& e);
// The whole table cleared: the start of a run (and of a test).
void ReiniciarEstatisticasDocVorn();

// The transfer client's events. Each does nothing for an invalid index.
// +1 and the date.
void ContarFiguraConexao(int indice_doc_vorn, FiguraConexao figura);
// "Estado da conexão" = estado, and its date when it was another.
void MarcarEstadoConexao(int indice_doc_vorn, std::int32_t estado);
// Login accepted in a file transmission: size, remaining, the path, "Em
// transmissão" 1 and an empty "progresso" of tamanho_progresso bytes.
void IniciarFigurasTransmissao(int indice_doc_vorn, std::int64_t tamanho, const std::string& nome,
                               std::size_t tamanho_progresso);
void AtualizarFaltaTransmitir(int indice_doc_vorn, std::int64_t falta);
// The slot's progress text, as the progress display last wrote it.
void AtualizarProgressoTransmissao(int indice_doc_vorn, const std::string& texto);
// Connection closed: no name, "Em transmissão" 0.
void EncerrarFigurasTransmissao(int indice_doc_vorn);
// Copies of the texts ("" for an invalid index).
std::string NomeArquivoEmTransmissao(int indice_doc_vorn);
std::string ProgressoEmTransmissao(int indice_doc_vorn);
