// zuvconfig: the settings dialog with its six pages, and the program's flow
// around it (read, show, check on OK, write; Cancel closes, saving only when
// the file layer asks for a rewrite).
#pragma once

#include <functional>
#include <string>

#include "config/arquivo_zuvconfig.h"
#include "config/dialogo/paginas_zuvconfig.h"
#include "config/dialogo/preferencias.h"

class Escolhedor;

inline constexpr char kTituloDialogoZuvconfig[] = "Configurador do ZUVSEND";
inline constexpr char kTextoConstanteZuvconfig[] = "ZUVSEND";
inline constexpr char kVersaoZuvcheckfileFixa[] = "1.16.0";
inline constexpr char kMsgFalhaParametros[] = "Não conseguiu ler o arquivo de parâmetros.";
inline constexpr char kMsgFalhaOrgaos[] = "Não conseguiu ler as configurações dos órgãos!";
inline constexpr char kMsgModoLeitura[] =
    "O arquivo de configuração está sendo utilizado por outra aplicação. Abrindo em modo leitura.";
inline constexpr char kTituloSobre[] = "Sobre Configurador ZUVSEND";
inline constexpr char kTextoSobre[] = "Configurador ZUVSEND Versão 4.0";
inline constexpr char kMenuSobre[] = "&Sobre Configurador ZUVSEND...";
inline constexpr char kMsgSenhaBaseNaoProtegida[] =
    "Não conseguiu proteger a Senha da Base de Certificados Digitais!";

// The program's dialog: the six pages, added in the tree's order.
class DialogoZuvconfig : public DialogoPreferencias {
 public:
  explicit DialogoZuvconfig(Escolhedor& escolhedor);
  // Read-only mode: every page and the OK button disabled.
  void DefinirEditavel(bool editavel);
  bool Editavel() const { return editavel_; }
  // The tree, the pages and the start page; OK disabled when read-only.
  void PrepararZuvconfig();

  // The About box ("Sobre"), modal; its item is on the dialog's context menu
  // (the window menu of the original).
  void MostrarSobre();
  // Builds the About box without running it.
  static QDialog* CriarSobre(QWidget* pai);

  PaginaPastas pastas;
  PaginaTempos tempos;
  PaginaFuncionamento funcionamento;
  PaginaConexao conexao;
  PaginaUsuarios usuarios;
  PaginaLog log;

 private:
  bool editavel_ = true;
  bool adicionadas_ = false;
};

// A module's version text ("%d, %d, %d" or "%d.%d.%d") as "%d.%d.%d"; empty
// when it is neither.
std::string FormatarVersaoModulo(const std::string& texto);
// The product version of a module of the program folder, formatted; empty
// when it cannot be read.
std::string LerVersaoModulo(const char* modulo);

class ProgramaZuvconfig {
 public:
  // Runs the dialog once (modally in the program; tests drive it) and gives
  // its result (QDialog::Accepted or Rejected).
  using Executor = std::function<int(DialogoZuvconfig&)>;

  ProgramaZuvconfig(ConfiguracaoZuvconfig& config, Escolhedor& escolhedor);
  // The whole flow: read (normal or read-only), versions, values into the
  // pages, then the dialog until Cancel or a confirmation whose checks all
  // pass (then every value stored and the file written). 0.
  int Executar(const Executor& executar);
  DialogoZuvconfig& Dialogo() { return dialogo_; }

 private:
  void Ler();
  void CopiarParaPaginas();
  // The pages' values into the settings; false when the base password cannot
  // be protected.
  bool ArmazenarPaginas();

  ConfiguracaoZuvconfig& config_;
  DialogoZuvconfig dialogo_;
};
