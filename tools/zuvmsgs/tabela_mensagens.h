// The event-log message table: the texts of the events the system reports,
// by message id, and their expansion with the event's insertion strings.
// libzuvmsgs.so exports it; the syslog destination takes each event's text
// from that library, as the event viewer took it from the message file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The parts of a message id: severity (bits 30-31), facility (16-27), code (0-15).
enum class SeveridadeMensagem : std::uint32_t { Sucesso = 0, Informativa = 1, Aviso = 2, Erro = 3 };

constexpr std::uint32_t IdMensagem(SeveridadeMensagem severidade, std::uint32_t facilidade, std::uint32_t codigo) {
  return (static_cast<std::uint32_t>(severidade) << 30) | ((facilidade & 0xFFFu) << 16) | (codigo & 0xFFFFu);
}

inline constexpr std::uint16_t kIdiomaMensagens = 1033;  // English (United States)
inline constexpr int kMaxInsercoes = 99;                   // %1 .. %99

struct MensagemEvento {
  std::uint32_t id;
  std::uint16_t idioma;
  const char* texto;  // 8-bit, with the insertion marks
};

// The entry of id, or null when the table has none.
const MensagemEvento* ProcurarMensagemEvento(std::uint32_t id);

// Expands a message text: %1 .. %99 become the insertion strings (a null one
// is empty; a mark past the last one given stays as it is, as the viewer
// shows it); %n gives "\r\n", %r "\r", %t a tab, %b a blank, %% %. and %!
// the character; %0 ends the text. Any other "%" stays.
std::string ExpandirMensagem(std::string_view texto, const char* const* insercoes, int quantidade);
