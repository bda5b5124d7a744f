// The settings dialog's frame: a tree of pages beside the page shown, a
// painted caption bar above it, OK and Cancel below the tree. Pages derive
// from PaginaPreferencias; the dialog exchanges their data on OK and shows the
// first page that refuses.
#pragma once

#include <QDialog>
#include <QWidget>

#include <string>
#include <vector>

class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Base of the pages: the page's dialog number and its editable flag (a page
// whose flag is clear is disabled when it is created).
class PaginaPreferencias : public QWidget {
 public:
  explicit PaginaPreferencias(int numero);
  int Numero() const { return numero_; }
  bool Editavel() const { return editavel_; }
  void DefinirEditavel(bool editavel) { editavel_ = editavel; }

  // Builds the page's controls once, from its values (the page's window
  // creation); disabled when not editable.
  void Criar();
  bool Criada() const { return criada_; }
  // The page became the page shown (its "gets the focus").
  virtual void AoMostrar() {}
  // Takes the values from the controls; false (with its message shown) when
  // one is refused, and the dialog then shows this page.
  virtual bool TrocarDados() { return true; }

 protected:
  virtual void CriarControles() = 0;

 private:
  int numero_;
  bool editavel_ = true;
  bool criada_ = false;
};

// The caption bar: darkening bands from the right, the constant text
// right-aligned in bold, the page caption at the left.
class BarraTitulo : public QWidget {
 public:
  BarraTitulo();
  void DefinirTextoConstante(const QString& texto) { constante_ = texto; update(); }
  void DefinirTexto(const QString& texto) { texto_ = texto; update(); }
  const QString& Texto() const { return texto_; }
  const QString& TextoConstante() const { return constante_; }

 protected:
  void paintEvent(QPaintEvent* evento) override;

 private:
  QString texto_;
  QString constante_;
};

class DialogoPreferencias : public QDialog {
 public:
  DialogoPreferencias();

  // Appends a page (the dialog keeps it, parent or none, in list order);
  // false once the dialog has been set up. A negative image shows none.
  bool AdicionarPagina(PaginaPreferencias* pagina, const std::string& legenda, int imagem = -1,
                       PaginaPreferencias* pai = nullptr);
  void DefinirTitulo(const std::string& titulo) { titulo_ = titulo; }
  void DefinirTextoConstante(const std::string& texto) { constante_ = texto; }
  // The page shown first (its index); page 0 when none is set.
  void DefinirPaginaInicial(int indice) { pagina_inicial_ = indice; }
  void DefinirPaginaInicial(PaginaPreferencias* pagina);

  // Builds the tree, the page windows and the caption (once) and shows the
  // start page. Called before the dialog runs.
  void Preparar();
  // Asks for page i to be shown (queued, as a posted message would be).
  void PedirPagina(int indice);
  // Shows page i now.
  void MostrarPagina(int indice);

  int PaginaAtual() const { return atual_; }
  int Paginas() const { return static_cast<int>(paginas_.size()); }
  PaginaPreferencias* Pagina(int indice) const { return paginas_.at(static_cast<std::size_t>(indice)).pagina; }
  QTreeWidget* Arvore() const { return arvore_; }
  QStackedWidget* Quadro() const { return quadro_; }
  BarraTitulo* Barra() const { return barra_; }
  QPushButton* BotaoOk() const { return ok_; }
  QPushButton* BotaoCancelar() const { return cancelar_; }

  // OK: every created page exchanges its data; the first that refuses is
  // shown and the dialog stays open; else the dialog closes accepted.
  void Confirmar();
  void Cancelar();

 protected:
  // Enter and Escape close nothing.
  void keyPressEvent(QKeyEvent* evento) override;
  // The window's close box is Cancel.
  void reject() override { Cancelar(); }

 private:
  struct EntradaPagina {
    PaginaPreferencias* pagina;
    std::string legenda;
    int imagem;
    PaginaPreferencias* pai;
    QTreeWidgetItem* item = nullptr;
  };
  int IndiceDe(const PaginaPreferencias* pagina) const;

  std::vector<EntradaPagina> paginas_;
  QTreeWidget* arvore_;
  QStackedWidget* quadro_;
  BarraTitulo* barra_;
  QPushButton* ok_;
  QPushButton* cancelar_;
  std::string titulo_ = "Untitled";
  std::string constante_;
  int pagina_inicial_ = -1;
  int atual_ = -1;
  bool preparado_ = false;
};
