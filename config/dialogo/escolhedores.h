// The "..." buttons' choosers: a file chooser and a folder chooser that put
// the chosen name into an edit. The dialogs themselves sit behind Escolhedor,
// so tests answer for the person.
#pragma once

#include <optional>
#include <string>

class QLineEdit;
class QWidget;

struct PedidoArquivo {
  std::string titulo;
  std::string filtro;       // "Descrição|*.ext|...||"
  bool abrir = true;        // open (an existing file) or save
  std::string pasta;        // where the dialog starts
  std::string nome;         // the file name offered
  std::string extensao;     // default extension, without "."
};

class Escolhedor {
 public:
  virtual ~Escolhedor() = default;
  // The full name chosen, or nothing when the person cancels.
  virtual std::optional<std::string> EscolherArquivo(QWidget* pai, const PedidoArquivo& pedido) = 0;
  virtual std::optional<std::string> EscolherPasta(QWidget* pai, const std::string& titulo,
                                                   const std::string& inicial) = 0;
};

// The standard one: Qt's file dialogs; the current folder stays unchanged.
Escolhedor& EscolhedorPadrao();

// The edit's text split at its last "/": the folder part (separator kept)
// and the rest, or nome_padrao when the rest is empty.
void SepararNomeInicial(const std::string& texto, const std::string& nome_padrao, std::string& pasta,
                        std::string& nome);
// "Desc|*.a|Todos|*.*||" as Qt writes filters: "Desc (*.a);;Todos (*.*)".
std::string ConverterFiltro(const std::string& filtro);
// A chosen folder with a final "/" added when missing.
std::string ComBarraFinal(std::string pasta);

// The chooser of a "..." button: on a choice, the edit's text is replaced.
void EscolherArquivo(Escolhedor& escolhedor, QLineEdit* edit, const std::string& titulo,
                     const std::string& filtro, bool abrir, const std::string& nome_padrao = {},
                     const std::string& extensao = {});
void EscolherPasta(Escolhedor& escolhedor, QLineEdit* edit, const std::string& titulo);
