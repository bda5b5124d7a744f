// Event destination: where level-0 lines and message boxes are reported, in
// place of the system event log. The default is syslog.
#pragma once

#include <cstdint>
#include <string>

enum class TipoEvento { Erro, Aviso, Informacao };

// The one message of the system's message table: "%1 \r\n".
inline constexpr std::uint32_t kIdMensagemEvento = 0x400003E9;

// The message file of the event sources, in the program folder
// (tools/zuvmsgs): the syslog destination takes each event's text from it.
inline constexpr char kArquivoMensagensEventos[] = "libzuvmsgs.so";

// The text of event id with texto as its one insertion string, as the message
// file arquivo gives it; texto itself when the file cannot be loaded or has no
// such message. Each file is loaded once and kept for the process's life.
std::string FormatarTextoEvento(const std::string& arquivo, std::uint32_t id, const std::string& texto);

class DestinoEventos {
 public:
  virtual ~DestinoEventos() = default;
  // Each returns 0 or an error number (120: not available here).
  virtual int Registrar(const std::string& fonte) = 0;
  virtual int Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) = 0;
  virtual int Liberar() = 0;
};

// Texts given here are Latin-1; the syslog destination writes them as UTF-8.
class DestinoSyslog final : public DestinoEventos {
 public:
  int Registrar(const std::string& fonte) override;
  int Reportar(TipoEvento tipo, std::uint32_t id, const std::string& texto) override;
  int Liberar() override;
};

// The process's destination; DefinirDestinoEventos(nullptr) restores syslog.
// The destination must outlive its use.
DestinoEventos& DestinoEventosAtual();
void DefinirDestinoEventos(DestinoEventos* destino);
