// What the page sources share: controls named after their numbers.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <string>

#include "config/dialogo/texto_qt.h"

// Control 131, for example, is named "ctl131", and findChild can look it up by that name. The
// widgets made below have no parent, so the caller must add them to a layout or otherwise take
// ownership.
inline QString NomeControle(int numero) { return QStringLiteral("ctl%1").arg(numero); }

inline QLineEdit* NovoEdit(int numero, const std::string& texto) {
  auto* edit = new QLineEdit(Q(texto));
  edit->setObjectName(NomeControle(numero));
  edit->setCursorPosition(static_cast<int>(edit->text().size()));  // caret at the end
  return edit;
}

inline QPushButton* NovoBotaoEscolha(int numero) {
  auto* botao = new QPushButton(QStringLiteral("..."));
  botao->setObjectName(NomeControle(numero));
  // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter could then
  // open a chooser instead of confirming the dialog.
  botao->setAutoDefault(false);
  return botao;
}

inline QCheckBox* NovaCaixa(int numero, const char* texto, bool marcada) {
  auto* caixa = new QCheckBox(Q(texto));
  caixa->setObjectName(NomeControle(numero));
  caixa->setChecked(marcada);
  return caixa;
}

inline QLabel* NovoTexto(const char* texto) { return new QLabel(Q(texto)); }
