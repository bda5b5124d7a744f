// Pages 134 (working folders) and 130 (times), and the integer edits' reader.
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>

#include "config/conferencia_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/interno_paginas.h"
#include "config/dialogo/modelos_grade.h"
#include "config/dialogo/paginas_zuvconfig.h"
#include "platform/caixa_mensagem.h"
#include "support/falha_utilitario.h"

// Reads whole numbers from edits for the settings pages, and builds the page of working folders
// and the page of polling times. The reader writes its result only on success, so callers can pass
// a live member or a local copy. The folders page is driven by a table whose order is shared by
// its controls and its value lists, and it follows the only-validate mode when shown. The times
// page checks its general time through the reader, while its grid works directly on the page's
// vector of authorities.
bool LerInteiroEdit(QLineEdit* edit, int minimo, int maximo, int& valor) {
  const std::string texto = L(edit->text().trimmed());
  // Cleared first because strtoll sets errno on overflow but never resets it; an old ERANGE would
  // make a good number look refused.
  errno = 0;
  char* fim = nullptr;
  // For an empty text strtoll is skipped and fim stays null. Reading into long long lets
  // 2147483648 be seen as above an int maximum instead of wrapping.
  const long long lido = texto.empty() ? 0 : std::strtoll(texto.c_str(), &fim, 10);
  // The empty test must come first, as it keeps the null fim from being dereferenced. Anything
  // left after the digits is refused: "12a" stops at "a", and a lone "-" converts nothing, so fim
  // stays on it. "007" passes as 7.
  if (texto.empty() || *fim != '\0' || errno == ERANGE || lido < minimo || lido > maximo) {
    MostrarCaixaMensagem(kTituloZuvconfig, FormatarTexto("Digite um número inteiro entre %d e %d.", minimo, maximo),
                         TipoCaixa::Exclamacao);
    edit->setFocus();
    edit->selectAll();
    return false;
  }
  // The cast loses nothing, since the value already lies between two int limits.
  valor = static_cast<int>(lido);
  return true;
}

namespace {

struct LinhaPasta {
  int edit;
  int botao;
  const char* rotulo;
  const char* titulo;
};

// The order is a contract: entry i goes with valores[i] in both CriarControles and TrocarDados,
// and with kPastaTemporaria below. Moving a row here alone would store a folder under another
// one's member.
constexpr LinhaPasta kPastas[4] = {
    {1021, 1022, "Pasta de Arquivos a Enviar:", "Escolha a pasta base onde se encontram os arquivos a enviar..."},
    {1011, 1012, "Pasta de Arquivos Temporários:", "Escolha a pasta para arquivos temporários..."},
    {1015, 1016, "Pasta de Arquivos Encriptados:",
     "Escolha a pasta para o armazenamento dos arquivos encriptados..."},
    {1023, 1024, "Pasta de Arquivos Rejeitados",
     "Escolha a pasta base para o armazenamento dos arquivos rejeitados..."},
};
constexpr std::size_t kPastaTemporaria = 1;

}  // namespace

PaginaPastas::PaginaPastas(Escolhedor& escolhedor, const PaginaFuncionamento& funcionamento)
    : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Pastas)), escolhedor_(escolhedor),
      funcionamento_(funcionamento) {}

void PaginaPastas::CriarControles() {
  auto* grade = new QGridLayout(this);
  grade->addWidget(NovoTexto("Determine as pastas de trabalho:"), 0, 0, 1, 2);
  const std::string* valores[4] = {&transmitir, &temporario, &encriptados, &rejeitados};
  for (std::size_t i = 0; i < 4; ++i) {
    const LinhaPasta& l = kPastas[i];
    // Each folder takes two rows, the label and then the edit with its button: i = 0 uses rows 1
    // and 2, i = 3 uses rows 7 and 8. Row 9 is left to take the spare height.
    const int linha = 1 + static_cast<int>(i) * 2;
    grade->addWidget(NovoTexto(l.rotulo), linha, 0, 1, 2);
    edits_[i] = NovoEdit(l.edit, *valores[i]);
    botoes_[i] = NovoBotaoEscolha(l.botao);
    grade->addWidget(edits_[i], linha + 1, 0);
    grade->addWidget(botoes_[i], linha + 1, 1);
    QLineEdit* edit = edits_[i];
    const char* titulo = l.titulo;
    // The edit and title are captured by value because the handler runs long after the loop's
    // variables are gone.
    connect(botoes_[i], &QPushButton::clicked, this, [this, edit, titulo] { EscolherPasta(escolhedor_, edit, titulo); });
  }
  grade->setRowStretch(9, 1);
}

void PaginaPastas::AoMostrar() {
  const bool ligar = !funcionamento_.SoDeveValidar();
  for (std::size_t i = 0; i < 4; ++i) {
    // The temporary folder stays editable in only-validate mode, when the other three are greyed.
    if (i == kPastaTemporaria) continue;
    edits_[i]->setEnabled(ligar);
    botoes_[i]->setEnabled(ligar);
  }
}

bool PaginaPastas::TrocarDados() {
  std::string* valores[4] = {&transmitir, &temporario, &encriptados, &rejeitados};
  for (std::size_t i = 0; i < 4; ++i) *valores[i] = L(edits_[i]->text());
  return true;
}

PaginaTempos::PaginaTempos() : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Tempos)) {}

PaginaTempos::~PaginaTempos() = default;

void PaginaTempos::CriarControles() {
  auto* coluna = new QVBoxLayout(this);
  coluna->addWidget(NovoTexto("Informe a periodicidade da pesquisa de arquivos à transmitir:"));
  auto* linha = new QHBoxLayout;
  linha->addWidget(NovoTexto("Olhar pastas a cada"));
  tempo_ = NovoEdit(1056, std::to_string(tempo_espera_geral));
  linha->addWidget(tempo_);
  linha->addWidget(NovoTexto("segundos"));
  linha->addStretch(1);
  coluna->addLayout(linha);
  coluna->addWidget(NovoTexto("Olhar pastas em intervalos específicos abaixo."));
  // The model keeps a reference to orgaos, not a copy, so the vector must stay in place while the
  // grid is in use.
  modelo_ = new ModeloTempos(orgaos);
  // A view does not take ownership of its model or its delegates, so each needs a parent to delete
  // it: the page here, the grid for the delegate below.
  modelo_->setParent(this);
  grade_ = new QTableView;
  grade_->setObjectName(NomeControle(1055));
  grade_->setModel(modelo_);
  grade_->setItemDelegateForColumn(1, new DelegadoTempo(grade_));
  grade_->verticalHeader()->hide();
  grade_->horizontalHeader()->setStretchLastSection(true);
  // The UF column as wide as its longest label, so the RCAD mark shows whole.
  grade_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  grade_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  coluna->addWidget(grade_, 1);
  coluna->addWidget(NovoTexto("(*)  - Tempo com valor 9999 desativa a transmissão para o Estado respectivo."));
}

// The member can be passed directly, because a refused text leaves it unchanged. The grid needs no
// step here.
bool PaginaTempos::TrocarDados() {
  return LerInteiroEdit(tempo_, kMinTempoEsperaGeral, kMaxTempoEsperaGeral, tempo_espera_geral);
}
