// Pages 136 (users and passwords) and 133 (log and history).
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

#include "config/conferencia_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/interno_paginas.h"
#include "config/dialogo/modelos_grade.h"
#include "config/dialogo/paginas_zuvconfig.h"

// Builds the page with the grid of users and passwords and the page with the log and history
// settings. The grid's model works by reference on the page's own vector, so that page has no
// TrocarDados of its own; showing it applies the only-validate mode to both view and model. The
// log page copies its members into controls and takes them back in TrocarDados, which checks both
// sizes before it stores anything. In both pages the controls must exist before any other method
// uses them.
PaginaUsuarios::PaginaUsuarios(const PaginaFuncionamento& funcionamento)
    : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Usuarios)), funcionamento_(funcionamento) {}

PaginaUsuarios::~PaginaUsuarios() = default;

void PaginaUsuarios::CriarControles() {
  auto* coluna = new QVBoxLayout(this);
  coluna->addWidget(NovoTexto("Informe os usuários e senhas para autenticação de remetentes dos Estados:"));
  modelo_ = new ModeloUsuarios(orgaos);
  // Gives the model an owner, since setModel does not take it over.
  modelo_->setParent(this);
  grade_ = new QTableView;
  grade_->setObjectName(NomeControle(1055));
  grade_->setModel(modelo_);
  // Column 2 is the password; the delegate masks it during an edit, while the model is what masks
  // the cell at rest. The grid is its parent because setting a delegate passes no ownership.
  grade_->setItemDelegateForColumn(2, new DelegadoSenha(grade_));
  grade_->verticalHeader()->hide();
  grade_->horizontalHeader()->setStretchLastSection(true);
  // A plain single click only selects a cell; editing starts with a double click, the platform's
  // edit key or by typing.
  grade_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                          QAbstractItemView::AnyKeyPressed);
  coluna->addWidget(grade_, 1);
}

// The view is disabled to stop input, and the model is told as well because the cells' colours and
// flags come from it. Needs CriarControles to have run, as both pointers are null before that.
void PaginaUsuarios::AoMostrar() {
  const bool so_validar = funcionamento_.SoDeveValidar();
  grade_->setEnabled(!so_validar);
  modelo_->DefinirSoValidar(so_validar);
}

namespace {

// The position in the list is the stored level, so entries must stay in order and none may be left
// out.
constexpr const char* kNiveisLog[] = {
    "0 - Somente Erros Gravíssimos", "1", "2", "3 - Informações Básicas*", "4", "5", "6",
    "7 - Informações Detalhadas",    "8", "9 - Máximo de Informação"};
// Counted from the list, so the range test on nivel_log follows it: ten entries accept levels 0 to
// 9.
constexpr int kNiveisLogTotal = static_cast<int>(std::size(kNiveisLog));
// The largest 32-bit int, so the sizes are in effect limited only to values that are not negative.
constexpr int kMaxTamanhoMb = 2147483647;

}  // namespace

PaginaLog::PaginaLog(Escolhedor& escolhedor)
    : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Log)), escolhedor_(escolhedor) {}

void PaginaLog::CriarControles() {
  auto* grade = new QGridLayout(this);
  int linha = 0;
  grade->addWidget(NovoTexto("Indique o arquivo de Histórico e de Log com as opções de geração:"), linha++, 0, 1, 3);
  // Captures linha by reference, so the order of the calls is the order on the page. A note takes
  // a row of its own: the history file uses row 1, its backup folder row 2 with the note on row 3,
  // and the next size starts at row 4.
  auto arquivo = [&](int numero, int botao, const char* rotulo, const std::string& valor, const char* nota) {
    QLineEdit* edit = NovoEdit(numero, valor);
    grade->addWidget(NovoTexto(rotulo), linha, 0);
    grade->addWidget(edit, linha, 1);
    QPushButton* b = NovoBotaoEscolha(botao);
    grade->addWidget(b, linha++, 2);
    if (nota != nullptr) grade->addWidget(NovoTexto(nota), linha++, 1, 1, 2);
    return std::pair{edit, b};
  };
  // Takes one row for label, edit and unit, and returns the edit so that the caller can keep it
  // for TrocarDados.
  auto tamanho = [&](int numero, const char* rotulo, int valor, const char* unidade) {
    QLineEdit* edit = NovoEdit(numero, std::to_string(valor));
    grade->addWidget(NovoTexto(rotulo), linha, 0);
    grade->addWidget(edit, linha, 1);
    grade->addWidget(NovoTexto(unidade), linha++, 2);
    return edit;
  };
  const auto [historico, b_historico] = arquivo(1015, 1016, "Arquivo de Histórico:", arquivo_historico, nullptr);
  const auto [backup_hist, b_backup_hist] = arquivo(1011, 1012, "Diretório de Backup de Histórico:", backup_historico,
                                                    "Não é obrigatório definir diretório de backup de Histórico.");
  // The edits go into members because the handlers and TrocarDados use them after this method
  // ends; the buttons are needed only for the connections below.
  historico_ = historico;
  backup_historico_ = backup_hist;
  tamanho_historico_ = tamanho(1013, "Tamanho Máximo do Histórico:", tamanho_historico, "Mb   (0 - ilimitado)");
  const auto [log, b_log] =
      arquivo(1007, 1008, "Arquivo de Log:", arquivo_log, "(Não inclua a extensão no nome do arquivo!)");
  const auto [backup_l, b_backup_l] = arquivo(1009, 1010, "Diretório de Backup de Log:", backup_log,
                                              "Não é obrigatório definir diretório de backup de LOG.");
  log_ = log;
  backup_log_ = backup_l;
  nivel_ = new QComboBox;
  nivel_->setObjectName(NomeControle(1000));
  for (const char* n : kNiveisLog) nivel_->addItem(Q(n));
  // A level outside the list selects nothing (-1) instead of being forced to a near one. With
  // nivel_log = 12 the box is blank, and TrocarDados then keeps the 12 unless the user picks an
  // entry.
  nivel_->setCurrentIndex(nivel_log >= 0 && nivel_log < kNiveisLogTotal ? nivel_log : -1);
  grade->addWidget(NovoTexto("Nível de Detalhe do Log:"), linha, 0);
  grade->addWidget(nivel_, linha++, 1);
  tamanho_log_ = tamanho(1006, "Tamanho Máximo do Log:", tamanho_log, "Mb  (0 - ilimitado)");
  grade->setRowStretch(linha, 1);

  // The handlers capture only the page and find their edits through its members, so those must be
  // assigned before a click can arrive.
  connect(b_historico, &QPushButton::clicked, this, [this] {
    EscolherArquivo(escolhedor_, historico_, "Indique o nome do arquivo de Histórico",
                    "Arquivos de Histórico (.txt)|*.txt|Todos os tipos (*.*)|*.*||", false, "HISTORICO_TEF", "txt");
  });
  connect(b_backup_hist, &QPushButton::clicked, this, [this] {
    EscolherPasta(escolhedor_, backup_historico_, "Escolha a pasta de backup dos arquivos de Histórico...");
  });
  connect(b_log, &QPushButton::clicked, this, [this] {
    EscolherArquivo(escolhedor_, log_, "Indique o nome do arquivo de Log",
                    "Arquivos de Log (.LOG)|*.log|Todos os tipos (*.*)|*.*||", false, "LOG_TEF", "log");
  });
  connect(b_backup_l, &QPushButton::clicked, this,
          [this] { EscolherPasta(escolhedor_, backup_log_, "Escolha a pasta de backup dos arquivos de LOG..."); });
}

// Both sizes are read into locals before either is stored. If the second is refused, the first is
// not kept on its own, and the user returns to the edit at fault with all members unchanged.
bool PaginaLog::TrocarDados() {
  int tam_hist = tamanho_historico;
  int tam_log = tamanho_log;
  if (!LerInteiroEdit(tamanho_historico_, 0, kMaxTamanhoMb, tam_hist)) return false;
  if (!LerInteiroEdit(tamanho_log_, 0, kMaxTamanhoMb, tam_log)) return false;
  tamanho_historico = tam_hist;
  tamanho_log = tam_log;
  arquivo_historico = L(historico_->text());
  backup_historico = L(backup_historico_->text());
  arquivo_log = L(log_->text());
  backup_log = L(backup_log_->text());
  // With nothing selected the index is -1, which must not replace the level held.
  if (nivel_->currentIndex() >= 0) nivel_log = nivel_->currentIndex();
  return true;
}
