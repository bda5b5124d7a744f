// What the log's own files share; nothing outside the log includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace log_interno {

inline constexpr int kBuffersLogMemoria = 10240;  // growth of the memory log's pool
inline constexpr int kLoteReservaLog = 64;       // buffers made at a time from that growth
inline constexpr std::size_t kTamNomeFonte = 199;
inline constexpr std::size_t kTamNomeLigarLog = 29;
inline constexpr std::size_t kHexaCompleto = 1000;  // longer dumps are shortened below level 9
inline constexpr std::size_t kHexaPonta = 256;      // bytes shown at each end of a shortened dump

// Changes whenever NomeArquivoLog gets a different value.
std::uint64_t VersaoNomeArquivoLog();
std::string PastaLogAlternativa();
void ReiniciarConfiguracaoLog();
// The event source name: the program after its last "/" or "\", cut at its last ".".
std::string FonteEventos(std::string_view programa);
// DIRLOG; else the alternative folder when it exists; else the temporary folder.
std::string PastaLog();

// Opening step, then the writer, under the log's lock. False when the
// opening failed and the line was dropped. fonte receives the event source
// name when asked.
bool EntregarLinha(int nivel, std::string_view linha, bool guardar, std::string* fonte);

// "%02d/%02d %02d:%02d:%02d.%03d[%d.%d.%d]:" for now.
std::string PrefixoLinha(int nivel);

}  // namespace log_interno
