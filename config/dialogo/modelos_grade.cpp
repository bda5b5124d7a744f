/*
 * Feeds two editable tables, the waiting times and the user names with passwords per authority,
 * and supplies their cell editors. Views read through data and flags, and an edit comes back
 * through setData, which stores it in the authority record and signals the change so that the cell
 * is redrawn. The times model refuses bad values at once with a message, whereas the users model
 * accepts any text and leaves lengths and missing halves to the check made on confirmation.
 */
#include "config/dialogo/modelos_grade.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <cerrno>
#include <cstdlib>

#include "config/dialogo/texto_qt.h"
#include "platform/caixa_mensagem.h"

namespace {

constexpr char kMsgTempoForaFaixa[] = "Defina valores de tempo entre 0 e 9999 segundos.";
constexpr char kMsgRcadNaoDesativa[] = "ATENÇÃO: Esta UF recebe documentos RCAD\r\npor isso ela não pode ser desativada!";

void Informar(const char* texto) { MostrarCaixaMensagem(kTituloZuvconfig, texto, TipoCaixa::Ok); }

// A time cell's text is out of range when it is negative (a minus sign,
// whatever follows) or above 9999.
bool TempoForaDaFaixa(const std::string& texto) {
  if (texto.front() == '-') return true;
  // strtoll sets errno on overflow but does not reset it on success, so it is cleared first; a run
  // of digits too long for long long is then caught by ERANGE. The text must not be empty, which
  // setData ensures.
  errno = 0;
  const long long valor = std::strtoll(texto.c_str(), nullptr, 10);
  return errno == ERANGE || valor > kMaxTempoOrgao;
}

}  // namespace

// A valid parent means the view asks for children of a cell; the table is flat, so the answer is
// 0.
int ModeloTempos::rowCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(orgaos_.size());
}

int ModeloTempos::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : 2; }

QVariant ModeloTempos::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid()) return {};
  const RegistroOrgao& r = orgaos_.at(static_cast<std::size_t>(indice.row()));
  if (indice.column() == 0) {
    if (papel == Qt::DisplayRole) return Q(r.recebe_rcad ? r.uf + kMarcaRcad : r.uf);
    return {};
  }
  switch (papel) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return Q(r.segundos);
    case Qt::BackgroundRole:
      // The RCAD colour is decided first, so it wins over the colour for a switched-off time.
      if (r.recebe_rcad) return kCorCelulaRcad;
      return r.segundos == kTempoDesativado ? kCorCelulaDesligada : kCorCelulaNormal;
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant ModeloTempos::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole) return {};
  return Q(secao == 0 ? "UF" : "Tempo (*)");
}

Qt::ItemFlags ModeloTempos::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return indice.column() == 1 ? base | Qt::ItemIsEditable : base;
}

// Returns false without changing the record when the value is refused. An empty text skips the
// range test and is stored, which clears the time.
bool ModeloTempos::setData(const QModelIndex& indice, const QVariant& valor, int papel) {
  if (!indice.isValid() || indice.column() != 1 || papel != Qt::EditRole) return false;
  RegistroOrgao& r = orgaos_.at(static_cast<std::size_t>(indice.row()));
  // Numeric cells: only the digits typed count.
  std::string texto;
  for (const char c : L(valor.toString())) {
    // A minus counts only before the first kept digit: "1a2" becomes "12" and "12-3" becomes
    // "123", but "-5" stays negative and is refused below.
    if ((c >= '0' && c <= '9') || (c == '-' && texto.empty())) texto += c;
  }
  if (!texto.empty() && TempoForaDaFaixa(texto)) {
    Informar(kMsgTempoForaFaixa);
    return false;
  }
  if (r.recebe_rcad && texto == kTempoDesativado) {
    Informar(kMsgRcadNaoDesativa);
    return false;
  }
  r.segundos = texto;
  emit dataChanged(indice, indice, {Qt::DisplayRole, Qt::EditRole, Qt::BackgroundRole});
  return true;
}

// Call this after the list has been changed from outside the model; the reset makes attached views
// read the rows again and drops their selection.
void ModeloTempos::Recarregar() {
  beginResetModel();
  endResetModel();
}

int ModeloUsuarios::rowCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(orgaos_.size());
}

int ModeloUsuarios::columnCount(const QModelIndex& pai) const { return pai.isValid() ? 0 : 3; }

QVariant ModeloUsuarios::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid()) return {};
  const RegistroOrgao& r = orgaos_.at(static_cast<std::size_t>(indice.row()));
  switch (indice.column()) {
    case 0:
      return papel == Qt::DisplayRole ? Q(r.uf) : QVariant();
    case 1:
      if (papel == Qt::DisplayRole || papel == Qt::EditRole) return Q(r.usuario);
      break;
    default:
      // Painting the cell uses asterisks, one per unit of the password's length; the real text is
      // handed out under the edit role, for the editor to start with.
      if (papel == Qt::DisplayRole) return QString(static_cast<qsizetype>(r.senha.Tamanho()), QLatin1Char('*'));
      if (papel == Qt::EditRole) return Q(r.senha.Revelar());
      break;
  }
  if (papel == Qt::BackgroundRole) return so_validar_ ? kCorCelulaDesligada : kCorCelulaNormal;
  return {};
}

QVariant ModeloUsuarios::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao != Qt::Horizontal || papel != Qt::DisplayRole) return {};
  return Q(secao == 0 ? "UF" : secao == 1 ? "Usuário" : "Senha");
}

Qt::ItemFlags ModeloUsuarios::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  return indice.column() > 0 && !so_validar_ ? base | Qt::ItemIsEditable : base;
}

bool ModeloUsuarios::setData(const QModelIndex& indice, const QVariant& valor, int papel) {
  if (!indice.isValid() || papel != Qt::EditRole || indice.column() == 0 || so_validar_) return false;
  RegistroOrgao& r = orgaos_.at(static_cast<std::size_t>(indice.row()));
  if (indice.column() == 1) {
    r.usuario = L(valor.toString());
  } else {
    r.senha = TextoSecreto(L(valor.toString()));
  }
  emit dataChanged(indice, indice, {Qt::DisplayRole, Qt::EditRole});
  return true;
}

// The mode changes both the colour and the editability of the cells, so views must reload.
// Returning early when nothing changes spares them a reset that would lose the selection.
void ModeloUsuarios::DefinirSoValidar(bool so_validar) {
  if (so_validar == so_validar_) return;
  beginResetModel();
  so_validar_ = so_validar;
  endResetModel();
}

void ModeloUsuarios::Recarregar() {
  beginResetModel();
  endResetModel();
}

// The edit role delivers the password in plain text, so the editor has to hide it; the default
// editor would show it on screen.
QWidget* DelegadoSenha::createEditor(QWidget* pai, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* edit = new QLineEdit(pai);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

QWidget* DelegadoTempo::createEditor(QWidget* pai, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* edit = new QLineEdit(pai);
  // The pattern lets a leading minus through, so setData can answer a negative time with its range
  // message. The edit is the validator's parent and frees it when the editor closes.
  edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*")), edit));
  return edit;
}
