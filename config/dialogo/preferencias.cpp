/*
 * Puts a set of settings pages in a dialog with a tree, a caption bar and one page visible at a
 * time. Pages are collected first; Preparar then fixes the list, builds a tree item for each
 * entry, creates the pages and shows the first. From then on a page's index in paginas_ is its
 * identity: the tree items carry it, and a selection posts it back through the event queue to
 * MostrarPagina. That method keeps the bar, the stack, the tree and atual_ in step. OK walks the
 * same list and closes only when no page refuses its data.
 */
#include "config/dialogo/preferencias.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

#include "config/dialogo/texto_qt.h"

namespace {

// The tree's images by index, from the style (the program ships no bitmaps).
constexpr std::array<QStyle::StandardPixmap, 5> kImagensArvore = {
    QStyle::SP_DirIcon, QStyle::SP_BrowserReload, QStyle::SP_DriveNetIcon, QStyle::SP_ComputerIcon,
    QStyle::SP_FileDialogDetailedView};

constexpr int kAlturaItemArvore = 21;
constexpr int kMargemQuadro = 2;
constexpr int kAlturaBarra = 28;
constexpr int kMargemTextoBarra = 5;

}  // namespace

PaginaPreferencias::PaginaPreferencias(int numero) : numero_(numero) {}

void PaginaPreferencias::Criar() {
  // Preparar and MostrarPagina both call this; the flag, set before CriarControles runs, keeps the
  // controls from being built twice.
  if (criada_) return;
  criada_ = true;
  CriarControles();
  // The editable flag is read only here, so DefinirEditavel has no effect on the widget once the
  // page is created.
  if (!editavel_) setEnabled(false);
}

BarraTitulo::BarraTitulo() {
  setObjectName("ctl1009");
  setMinimumHeight(kAlturaBarra);
}

void BarraTitulo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor face = palette().color(QPalette::Button);
  const int largura = width();
  // Bands from the right edge darken from the button face to black (square law).
  const int banda = largura >= 256 ? largura / 128 : 1;
  // Rounded up so the bands cover the whole width: 257 pixels give bands of 2 and 129 of them, the
  // last starting at -1 and cut by the widget's edge.
  const int bandas = (largura + banda - 1) / banda;
  for (int i = 0; i < bandas; ++i) {
    // t runs from 0 at the right edge to 1 at the left; with 129 bands, band 64 has t = 0.5 and
    // keeps 0.75 of the face colour. A single band takes 0, which avoids dividing by zero.
    const double t = bandas > 1 ? static_cast<double>(i) / (bandas - 1) : 0.0;
    const double f = 1.0 - t * t;
    const QColor cor(static_cast<int>(face.red() * f), static_cast<int>(face.green() * f),
                     static_cast<int>(face.blue() * f));
    p.fillRect(largura - (i + 1) * banda, 0, banda, height(), cor);
  }
  QFont constante("Verdana");
  constante.setPixelSize(18);
  constante.setBold(true);
  p.setFont(constante);
  const QRect area = rect().adjusted(kMargemTextoBarra, 0, -kMargemTextoBarra, 0);
  p.setPen(palette().color(QPalette::Light));
  // The light copy, one pixel right and down, goes first so that the dark text lies over it and
  // looks engraved.
  p.drawText(area.translated(1, 1), Qt::AlignRight | Qt::AlignVCenter, constante_);
  p.setPen(palette().color(QPalette::Dark));
  p.drawText(area, Qt::AlignRight | Qt::AlignVCenter, constante_);
  QFont legenda("Verdana");
  legenda.setPixelSize(14);
  legenda.setBold(true);
  p.setFont(legenda);
  // The left end of the bar is nearly black, so the face colour is readable there.
  p.setPen(face);
  p.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, texto_);
}

// The widgets start without a parent; the layout installed on the dialog below adopts them, and
// they are deleted with it.
DialogoPreferencias::DialogoPreferencias()
    : arvore_(new QTreeWidget), quadro_(new QStackedWidget), barra_(new BarraTitulo),
      ok_(new QPushButton(QStringLiteral("OK"))), cancelar_(new QPushButton(Q("Cancelar"))) {
  setObjectName("dlg102");
  arvore_->setObjectName("ctl1010");
  quadro_->setObjectName("ctl1004");
  quadro_->setContentsMargins(kMargemQuadro, kMargemQuadro, kMargemQuadro, kMargemQuadro);
  ok_->setObjectName("ctl1013");
  cancelar_->setObjectName("ctl2");
  for (QPushButton* b : {ok_, cancelar_}) {
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press one.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  arvore_->setHeaderHidden(true);
  arvore_->setRootIsDecorated(false);
  arvore_->setMouseTracking(true);  // track-select

  auto* esquerda = new QVBoxLayout;
  esquerda->addWidget(new QLabel(Q("Configurar:")));
  esquerda->addWidget(arvore_, 1);
  auto* botoes = new QHBoxLayout;
  botoes->addWidget(ok_);
  botoes->addWidget(cancelar_);
  esquerda->addLayout(botoes);
  auto* direita = new QVBoxLayout;
  direita->addWidget(barra_);
  direita->addWidget(quadro_, 1);
  auto* tudo = new QHBoxLayout(this);
  tudo->addLayout(esquerda);
  tudo->addLayout(direita, 1);

  connect(ok_, &QPushButton::clicked, this, [this] { Confirmar(); });
  connect(cancelar_, &QPushButton::clicked, this, [this] { Cancelar(); });
  connect(arvore_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
    if (item == nullptr) return;
    const int indice = item->data(0, Qt::UserRole).toInt();
    // MostrarPagina sets atual_ before it selects the item, so its own selection stops here
    // instead of asking for the page again.
    if (indice != atual_) PedirPagina(indice);
  });
}

bool DialogoPreferencias::AdicionarPagina(PaginaPreferencias* pagina, const std::string& legenda, int imagem,
                                          PaginaPreferencias* pai) {
  if (preparado_ || pagina == nullptr) return false;
  paginas_.push_back({pagina, legenda, imagem, pai});
  // Owned by the dialog from now on, even if Preparar never runs.
  pagina->setParent(this);
  pagina->hide();
  return true;
}

// Gives -1 for a null page too, since AdicionarPagina lets none into the list.
int DialogoPreferencias::IndiceDe(const PaginaPreferencias* pagina) const {
  for (std::size_t i = 0; i < paginas_.size(); ++i) {
    if (paginas_[i].pagina == pagina) return static_cast<int>(i);
  }
  return -1;
}

// The page must have been added already; otherwise the index is -1 and Preparar starts at page 0.
void DialogoPreferencias::DefinirPaginaInicial(PaginaPreferencias* pagina) { pagina_inicial_ = IndiceDe(pagina); }

void DialogoPreferencias::Preparar() {
  // A second call builds nothing but still returns to the start page.
  if (!preparado_) {
    preparado_ = true;
    setWindowTitle(Q(titulo_));
    barra_->DefinirTextoConstante(Q(constante_));
    for (std::size_t i = 0; i < paginas_.size(); ++i) {
      EntradaPagina& e = paginas_[i];
      // A parent has to be added before its children: one that comes later has no item yet, and
      // the child then lands at the top level.
      const int pai = IndiceDe(e.pai);
      QTreeWidgetItem* item = pai >= 0 && paginas_[static_cast<std::size_t>(pai)].item != nullptr
                                  ? new QTreeWidgetItem(paginas_[static_cast<std::size_t>(pai)].item)
                                  : new QTreeWidgetItem(arvore_);
      item->setText(0, Q(e.legenda));
      item->setData(0, Qt::UserRole, static_cast<int>(i));
      item->setSizeHint(0, QSize(0, kAlturaItemArvore));
      if (e.imagem >= 0 && static_cast<std::size_t>(e.imagem) < kImagensArvore.size()) {
        item->setIcon(0, style()->standardIcon(kImagensArvore[static_cast<std::size_t>(e.imagem)]));
      }
      e.item = item;
      quadro_->addWidget(e.pagina);
      // Created even if never opened, so Confirmar also exchanges the data of pages the user did
      // not visit.
      e.pagina->Criar();
    }
  }
  const int inicial = pagina_inicial_ >= 0 && pagina_inicial_ < Paginas() ? pagina_inicial_ : 0;
  if (!paginas_.empty()) MostrarPagina(inicial);
}

void DialogoPreferencias::PedirPagina(int indice) {
  // The tree finishes its own selection change before the page is switched. The index is checked
  // only when the call runs.
  QMetaObject::invokeMethod(this, [this, indice] { MostrarPagina(indice); }, Qt::QueuedConnection);
}

void DialogoPreferencias::MostrarPagina(int indice) {
  if (indice < 0 || indice >= Paginas()) return;
  EntradaPagina& e = paginas_[static_cast<std::size_t>(indice)];
  barra_->DefinirTexto({});
  barra_->DefinirTexto(Q(e.legenda));
  e.pagina->Criar();
  atual_ = indice;
  quadro_->setCurrentWidget(e.pagina);
  e.pagina->setFocus();
  if (arvore_->currentItem() != e.item) arvore_->setCurrentItem(e.item);
  // Last, so the page finds itself current and atual_ already set. It runs again when Confirmar
  // returns to a page already on view.
  e.pagina->AoMostrar();
}

void DialogoPreferencias::Confirmar() {
  for (std::size_t i = 0; i < paginas_.size(); ++i) {
    PaginaPreferencias* p = paginas_[i].pagina;
    // If page 2 refuses, pages 0 and 1 have already taken their values and later ones are not
    // asked; the next OK starts again at page 0, so TrocarDados must bear repeated calls.
    if (p->Criada() && !p->TrocarDados()) {
      MostrarPagina(static_cast<int>(i));
      return;
    }
  }
  accept();
}

// Goes straight to done, because reject is overridden to call this method and would recurse.
void DialogoPreferencias::Cancelar() { done(QDialog::Rejected); }

void DialogoPreferencias::keyPressEvent(QKeyEvent* evento) {
  switch (evento->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The base class would close on Escape and press a default button on Enter; accepting the
      // event also keeps it from reaching a parent.
      evento->accept();
      return;
    default:
      QDialog::keyPressEvent(evento);
  }
}
