// The two grids' models: the times of the authorities (page 130) and their
// users and passwords (page 136). The header row is the view's header and the
// UF column is fixed (never editable); an edit that the rules refuse leaves
// the cell as it was.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>

#include <vector>

#include "config/arquivo_zuvconfig.h"

// The grids' colours (the system's blue-green-red values 0xE0FFFF, 0xE0E0E0
// and 0x0000EE).
inline const QColor kCorCelulaNormal(0xFF, 0xFF, 0xE0);    // pale yellow
inline const QColor kCorCelulaDesligada(0xE0, 0xE0, 0xE0);  // light grey
inline const QColor kCorCelulaRcad(0xEE, 0x00, 0x00);       // red

inline constexpr char kTempoDesativado[] = "9999";
inline constexpr int kMaxTempoOrgao = 9999;
inline constexpr char kMarcaRcad[] = "      [Recebe documentos RCAD]";

// Columns: UF (with the RCAD mark), the authority's seconds.
class ModeloTempos : public QAbstractTableModel {
 public:
  explicit ModeloTempos(std::vector<RegistroOrgao>& orgaos) : orgaos_(orgaos) {}
  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  // The end of an edit: the rules of the times, with their messages.
  bool setData(const QModelIndex& indice, const QVariant& valor, int papel) override;
  void Recarregar();

 private:
  std::vector<RegistroOrgao>& orgaos_;
};

// Columns: UF, user, password (shown as one asterisk a character). Greyed and
// closed to edits in only-validate mode.
class ModeloUsuarios : public QAbstractTableModel {
 public:
  explicit ModeloUsuarios(std::vector<RegistroOrgao>& orgaos) : orgaos_(orgaos) {}
  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  bool setData(const QModelIndex& indice, const QVariant& valor, int papel) override;
  void DefinirSoValidar(bool so_validar);
  void Recarregar();

 private:
  std::vector<RegistroOrgao>& orgaos_;
  bool so_validar_ = false;
};

// The time column's editor: digits (and a leading minus, which the rules
// refuse), as a numeric cell takes.
class DelegadoTempo : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* pai, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
};

// The password column's editor: a masked line edit.
class DelegadoSenha : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* pai, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
};
