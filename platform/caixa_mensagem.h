// Message boxes. Nothing here waits for a person: a box is its text on
// standard error (UTF-8) plus a report to the event destination under the
// box's title. The caller writes the log line that goes with it.
#pragma once

#include <string>
#include <string_view>

enum class TipoCaixa {
  Ok,          // information box: reported as information
  Exclamacao,  // warning box: reported as a warning
};

// Texts are Latin-1, as everything in memory.
void MostrarCaixaMensagem(std::string_view titulo, std::string_view texto, TipoCaixa tipo);

// Where boxes go. Tests install a recorder; the standard one writes standard
// error and reports to DestinoEventosAtual().
class ExibidorCaixas {
 public:
  virtual ~ExibidorCaixas() = default;
  virtual void Mostrar(const std::string& titulo, const std::string& texto, TipoCaixa tipo) = 0;
};

// nullptr restores the standard exhibitor. The exhibitor must outlive its use.
void DefinirExibidorCaixas(ExibidorCaixas* exibidor);

// The standard box on its own: standard error (a line feed added when the text
// has none) and one event (Registrar, Reportar, Liberar; failures ignored).
void ExibirCaixaPadrao(std::string_view titulo, std::string_view texto, TipoCaixa tipo);
