// The leveled log: one file per process, a memory log while the level is 0,
// two rings of recent error lines, and level-0 copies to the event destination.
//
// Any thread may write. The settings are read on every call; the host sets
// them from its main thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/exportar.h"

// ---- Settings ----
inline constexpr std::size_t kTamNomeArquivoLog = 512;
inline constexpr int kTamLinhaLog = 200000;  // bound of one formatted line

extern std::atomic<std::int16_t> NivelLog;          // 0 errors only .. 9
extern std::atomic<std::int64_t> TamanhoMaximoLog;  // bytes; 0 = no limit (2048 MB fits)
extern std::atomic<std::int32_t> ReportarEventLog;  // level 0 to the event destination

// Base name of the log file, without ".LOG"; empty until set or first opened.
std::string NomeArquivoLog();
void DefinirNomeArquivoLog(std::string_view nome);
// Archive folder for full or old log files; empty = no archiving.
std::string PastaBackupLog();
void DefinirPastaBackupLog(std::string_view pasta);
// The program's path or name; the event source name derives from it.
std::string NomePrograma();
void DefinirNomePrograma(std::string_view nome);
// The folder tried when DIRLOG is unset, before the temporary folder
// ("/var/tmp" unless a test points it elsewhere).
void DefinirPastaLogAlternativa(std::string_view pasta);

// "<log folder>/<program name>_<pid>": the name the first opening would use.
std::string NomePadraoLog();

// ---- Writing ----
void GravarLog(int nivel, const char* formato, ...) __attribute__((format(printf, 2, 3)));
void GravarLogHexa(int nivel, const void* bytes, int tamanho);
// The hex-dump entry of a secret: its length and "***" in place of the bytes.
void GravarLogHexaSigiloso(int nivel, int tamanho);
ZUV_EXPORTAR int EventoLog(int nivel, const char* texto);
ZUV_EXPORTAR int LigarLog(const char* nome_programa, int nivel);

// The writer behind GravarLog and GravarLogHexa; keep stores the line in a ring.
void EscreverLog(int nivel, const char* bytes, std::size_t tamanho, bool guardar);
int AbrirArquivoLog();       // 0 opened, 1 failed
int ArquivarLog(int metade);  // 1 moved into the archive folder, else 0
void GuardarErrosRecentes(int nivel, const char* linha, std::size_t tamanho);
// 16 bytes a line: hex, three blanks, characters; see the log format.
std::string FormatarHexa(const void* bytes, std::size_t quantidade);

// ---- Recent error rings ----
inline constexpr int kTamAnelErros = 100;
struct ErroRecente {
  std::string linha;         // the whole line, prefix included
  std::int64_t segundos = 0;  // when it was stored
};
struct AnelErros {
  std::array<ErroRecente, kTamAnelErros> entradas;
  int proximo = 0;         // next entry to write, 0..99
  std::int64_t total = 0;  // lines ever stored
};
struct ErrosRecentes {
  AnelErros graves;    // ErrosGravesRecentes: level-0 lines
  AnelErros diversos;  // ErrosDiversosRecentes: other lines holding ":E#"
};
// A consistent copy of both rings, taken under the log's lock.
ErrosRecentes CopiarErrosRecentes();

// Closes the file and returns the log to its state at process start
// (settings included). For tests only.
void ReiniciarLog();
