// The log writer's state and the file routines that work on it, shared by
// the log's own files. Everything here runs under TravaLog().
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "support/fila.h"
#include "support/log.h"

namespace log_interno {

struct EstadoLog {
  int fd = -1;
  bool deve_abrir = true;
  std::string nome_aberto;   // the first half's name (NomeArquivoLog when opened)
  std::string nome_segunda;  // the second half's name
  std::string base_aberta;   // NomeArquivoLog before the halves' suffixes
  std::uint64_t versao_nome = ~std::uint64_t{0};
  int metade = 0;
  std::int64_t limite_em_vigor = 0;
  int ultimo_nivel = -1;
  bool falhou_rodizio = false;
  std::string nome_fonte;  // filled once

  Fila memoria;  // LogEmMemoria
  Fila pool_memoria;
  std::int64_t alocados_memoria = 0;
  // Buffers the pool has been granted and not yet allocated: they are made
  // as the memory log first needs them, so a log that keeps few lines never
  // touches the whole grant.
  int reserva_memoria = 0;
  std::int64_t bytes_memoria_disco = 0;  // what the memory log takes on disk, CR LF counted

  ErrosRecentes aneis;
  std::string saida;  // the CR LF form of what is being written
};

// Both live until the process ends: threads may log during exit.
std::mutex& TravaLog();
EstadoLog& Estado();

inline nucleo_fila::Pool PoolMemoria(EstadoLog& e) {
  return nucleo_fila::Pool{&e.pool_memoria, &e.alocados_memoria};
}

// Writes the text with each line feed as CR LF; nothing when the file is closed.
void GravarNoArquivo(EstadoLog& e, std::string_view texto);
void EscreverTudo(int fd, const std::string& dados);
void AcrescentarCrLf(std::string& saida, std::string_view texto);
// At most 1023 bytes.
std::string Formatar(const char* formato, ...) __attribute__((format(printf, 1, 2)));
// The log's own failures, on standard error as UTF-8.
void AvisarErroPadrao(const std::string& texto);
std::string NomeMetade(const EstadoLog& e, int metade);
void FecharArquivo(EstadoLog& e);
const std::string& NomeFonte(EstadoLog& e);
bool ArquivarTravado(EstadoLog& e, int metade);
int AbrirTravado(EstadoLog& e);
// Step 1 of a line: open when needed and the line is to reach the file;
// false when that opening failed.
bool AberturaPronta(EstadoLog& e, int nivel);
// Size limit reached: archive or move the halves; false when no file is open after.
bool RodarTravado(EstadoLog& e);

}  // namespace log_interno
