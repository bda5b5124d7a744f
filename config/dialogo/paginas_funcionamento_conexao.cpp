// Pages 132 (operation, with the versions) and 131 (connection).
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "config/conferencia_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/interno_paginas.h"
#include "config/dialogo/paginas_zuvconfig.h"
#include "platform/caixa_mensagem.h"

namespace {

// Builds two settings pages, one for operation and one for connection, and carries their values
// between public members and controls. CriarControles fills the controls from the members,
// AoMostrar settles what is enabled each time the page is shown, and TrocarDados writes the
// controls back. Controls must be created first, since the other two dereference them. The
// only-validate choice is shared: the operation page stores it at the click, and the connection
// page reads it through its reference when shown. Only the connection page's TrocarDados can
// refuse, and then it leaves its members untouched.
QLabel* NovaVersao(int numero, const std::string& texto) {
  auto* rotulo = new QLabel(Q(texto));
  rotulo->setObjectName(NomeControle(numero));
  return rotulo;
}

// True only for an existing regular file. An empty name, a failed stat or a directory gives false;
// a relative name is looked up from the process's current directory.
bool ArquivoExiste(const std::string& nome) {
  struct stat st {};
  return !nome.empty() && stat(nome.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

PaginaFuncionamento::PaginaFuncionamento(Escolhedor& escolhedor)
    : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Funcionamento)), escolhedor_(escolhedor) {}

// The variable linha is the next free grid row: a label and its edit use the same value, and the
// last widget of a row advances it. A new row inserted in the middle therefore shifts the rest by
// itself.
void PaginaFuncionamento::CriarControles() {
  auto* grade = new QGridLayout(this);
  int linha = 0;
  grade->addWidget(NovoTexto("Determine parâmetros de funcionamento do ZUVSEND:"), linha++, 0, 1, 3);
  validar_ = NovaCaixa(1084, "ZUVSEND só deve validar arquivo TEF ou TEF-DIMP", so_deve_validar);
  a3_ = NovaCaixa(1086, "ZUVSEND funcionando com certificado e-CNPJ tipo A3", funcionar_a3);
  grade->addWidget(validar_, linha++, 0, 1, 3);
  grade->addWidget(a3_, linha++, 0, 1, 3);
  email_ = NovoEdit(1012, email);
  email_repetido_ = NovoEdit(1014, email_repetido);
  grade->addWidget(NovoTexto("E-mail do Remetente"), linha, 0);
  grade->addWidget(email_, linha++, 1, 1, 2);
  grade->addWidget(NovoTexto("Repetir E-mail do Remetente"), linha, 0);
  grade->addWidget(email_repetido_, linha++, 1, 1, 2);
  comprovantes_ = NovoEdit(1013, pasta_comprovantes);
  botao_comprovantes_ = NovoBotaoEscolha(1016);
  grade->addWidget(NovoTexto("Pasta para recebimento dos comprovantes:"), linha++, 0, 1, 3);
  grade->addWidget(comprovantes_, linha, 0, 1, 2);
  grade->addWidget(botao_comprovantes_, linha++, 2);
  parametros_ = NovoEdit(1011, arquivo_parametros);
  botao_parametros_ = NovoBotaoEscolha(1015);
  grade->addWidget(NovoTexto("Arquivo de Parâmetros no ZUVSEND:"), linha++, 0, 1, 3);
  grade->addWidget(parametros_, linha, 0, 1, 2);
  grade->addWidget(botao_parametros_, linha++, 2);
  // The entries refer to the page's version strings instead of copying them, which is enough
  // because the loop below uses them up before the method returns. The labels get their text here
  // only, so versions must be set before the controls are created.
  const struct {
    int numero;
    const char* rotulo;
    const std::string& valor;
  } versoes[] = {{1072, "Versão do ZUVSEND:", versao_zuvsend},
                 {1073, "Versão da zuvcheckfile:", versao_zuvcheckfile},
                 {1076, "Versão do zuvcheck:", versao_zuvcheck},
                 {1074, "Versão da ZuvPack:", versao_zuvpack},
                 {1075, "Versão dos Parâmetros:", versao_parametros}};
  for (const auto& v : versoes) {
    grade->addWidget(NovoTexto(v.rotulo), linha, 0);
    grade->addWidget(NovaVersao(v.numero, v.valor), linha++, 1, 1, 2);
  }
  grade->setRowStretch(linha, 1);

  // Stored at the click and not left to TrocarDados, because other pages ask SoDeveValidar() when
  // they are shown, which may come before OK. The member must be set before Habilitar, which reads
  // it and not the box. The signal clicked comes from the user's action, so setChecked in
  // AoMostrar does not run this.
  connect(validar_, &QCheckBox::clicked, this, [this](bool marcada) {
    so_deve_validar = marcada;
    Habilitar();
  });
  // Kept up to date at the click because AoMostrar sets the box from the member; without this,
  // leaving the page and coming back would undo the tick.
  connect(a3_, &QCheckBox::clicked, this, [this](bool marcada) { funcionar_a3 = marcada; });
  connect(botao_comprovantes_, &QPushButton::clicked, this,
          [this] { EscolherPasta(escolhedor_, comprovantes_, "Escolha a pasta de recebimento dos comprovantes..."); });
  connect(botao_parametros_, &QPushButton::clicked, this, [this] {
    EscolherArquivo(escolhedor_, parametros_, "Seleciona Arquivo de Parametros ZUV",
                    "Arquivos de Parametros (.DAT)|*.dat|Todos os tipos (*.*)|*.*||", true);
  });
}

// In only-validate mode everything the user can change here is greyed except validar_ itself,
// which must stay enabled so that the mode can be turned off again.
void PaginaFuncionamento::Habilitar() {
  const bool ligar = !so_deve_validar;
  for (QWidget* w : std::initializer_list<QWidget*>{a3_, email_, email_repetido_, comprovantes_,
                                                    botao_comprovantes_, parametros_, botao_parametros_}) {
    w->setEnabled(ligar);
  }
}

// Only the two boxes are set again from the members. The text edits are left alone, so text typed
// before changing pages is still there.
void PaginaFuncionamento::AoMostrar() {
  validar_->setChecked(so_deve_validar);
  a3_->setChecked(funcionar_a3);
  Habilitar();
}

// Accepts whatever the edits hold and returns true in every case; the two e-mail texts are stored
// as typed, without being compared here.
bool PaginaFuncionamento::TrocarDados() {
  so_deve_validar = validar_->isChecked();
  funcionar_a3 = a3_->isChecked();
  email = L(email_->text());
  email_repetido = L(email_repetido_->text());
  pasta_comprovantes = L(comprovantes_->text());
  arquivo_parametros = L(parametros_->text());
  return true;
}

PaginaConexao::PaginaConexao(Escolhedor& escolhedor, const PaginaFuncionamento& funcionamento)
    : PaginaPreferencias(static_cast<int>(PaginaConfiguracao::Conexao)), escolhedor_(escolhedor),
      funcionamento_(funcionamento) {}

void PaginaConexao::CriarControles() {
  auto* grade = new QGridLayout(this);
  int linha = 0;
  grade->addWidget(NovoTexto("Informe os parâmetros de conexão:"), linha++, 0, 1, 3);
  senha_base_ = NovoEdit(1026, senha_base);
  senha_base_->setEchoMode(QLineEdit::Password);
  grade->addWidget(NovoTexto("Senha da Base de Certificados Digitais:"), linha, 0);
  grade->addWidget(senha_base_, linha++, 1, 1, 2);
  nome_base_ = NovoEdit(1078, nome_base);
  botao_base_ = NovoBotaoEscolha(1079);
  grade->addWidget(NovoTexto("Nome da Base:"), linha, 0);
  grade->addWidget(nome_base_, linha, 1);
  grade->addWidget(botao_base_, linha++, 2);

  usar_socks_ = NovaCaixa(1060, "Utilizar servidor SOCKS", usar_socks);
  grade->addWidget(usar_socks_, linha++, 0, 1, 3);
  servidor_ = NovoEdit(1068, servidor_socks);
  grade->addWidget(NovoTexto("Endereço do servidor:"), linha, 0);
  grade->addWidget(servidor_, linha++, 1, 1, 2);
  // The port travels as text in the edit; TrocarDados parses it back and checks its range.
  porta_ = NovoEdit(1061, std::to_string(porta_socks));
  grade->addWidget(NovoTexto("Porta:"), linha, 0);
  grade->addWidget(porta_, linha++, 1, 1, 2);
  auto* tipo = new QGroupBox(Q(" Tipo de conexão "));
  auto* tipo_linha = new QHBoxLayout(tipo);
  socks4_ = new QRadioButton(Q("SOCKS 4"));
  socks4_->setObjectName(NomeControle(1066));
  socks5_ = new QRadioButton(Q("SOCKS 5"));
  socks5_->setObjectName(NomeControle(1067));
  (socks5 ? socks5_ : socks4_)->setChecked(true);
  // The layout gives both buttons the group box as parent, and Qt makes radio buttons with one
  // parent exclusive. That is why TrocarDados can read socks5_ alone: unchecked means SOCKS 4.
  tipo_linha->addWidget(socks4_);
  tipo_linha->addWidget(socks5_);
  grade->addWidget(tipo, linha++, 0, 1, 3);

  autenticacao_ = NovaCaixa(1062, "Usar autenticação", autenticacao);
  grade->addWidget(autenticacao_, linha++, 0, 1, 3);
  auto* grupo = new QGroupBox(Q(" Autenticação "));
  auto* auth = new QGridLayout(grupo);
  usuario_ = NovoEdit(1063, usuario_socks);
  senha_ = NovoEdit(1064, senha_socks);
  senha_->setEchoMode(QLineEdit::Password);
  senha_repetida_ = NovoEdit(1065, senha_socks_repetida);
  senha_repetida_->setEchoMode(QLineEdit::Password);
  auth->addWidget(NovoTexto("Usuário:"), 0, 0);
  auth->addWidget(usuario_, 0, 1);
  auth->addWidget(NovoTexto("Senha:"), 1, 0);
  auth->addWidget(senha_, 1, 1);
  auth->addWidget(NovoTexto("Redigite a senha:"), 2, 0);
  auth->addWidget(senha_repetida_, 2, 1);
  grade->addWidget(grupo, linha++, 0, 1, 3);
  grade->setRowStretch(linha, 1);

  connect(botao_base_, &QPushButton::clicked, this, [this] {
    EscolherArquivo(escolhedor_, nome_base_, "Indique o nome da Base de Certificados Digitais",
                    "Nome da Base (.db)|*.db|Todos os tipos (*.*)|*.*||", false, "certs", "db");
  });
  // Passing true is right in both handlers: these boxes can be clicked only while enabled, and
  // AoMostrar disables them in only-validate mode.
  connect(usar_socks_, &QCheckBox::clicked, this, [this] { HabilitarSocks(true); });
  connect(autenticacao_, &QCheckBox::clicked, this, [this] { HabilitarAutenticacao(true); });
  // Must stay after the last control is created, since it reaches the SOCKS and authentication
  // widgets. It gives a first state from the boxes alone; AoMostrar later applies the
  // only-validate mode.
  HabilitarSocks(true);
}

// The argument is the page's overall permission and the box is the user's choice; both are needed.
// The box usar_socks_ is not touched here, as AoMostrar handles it. Ends by refreshing the
// authentication edits, which depend on the same box.
void PaginaConexao::HabilitarSocks(bool ligar) {
  const bool socks = usar_socks_->isChecked() && ligar;
  for (QWidget* w : std::initializer_list<QWidget*>{servidor_, porta_, autenticacao_, socks4_, socks5_}) {
    w->setEnabled(socks);
  }
  HabilitarAutenticacao(ligar);
}

// A greyed box keeps its tick, so the SOCKS box is tested again here. With SOCKS unticked and
// authentication still ticked, auth is false and the three edits are greyed.
void PaginaConexao::HabilitarAutenticacao(bool ligar) {
  const bool auth = usar_socks_->isChecked() && autenticacao_->isChecked() && ligar;
  for (QWidget* w : std::initializer_list<QWidget*>{usuario_, senha_, senha_repetida_}) w->setEnabled(auth);
}

void PaginaConexao::AoMostrar() {
  const bool ligar = !funcionamento_.SoDeveValidar();
  // The base's password can be typed only while the named base file does not exist yet. The name
  // comes from the edit, not the member, so a name changed but not yet stored counts; the test is
  // made again each time the page is shown.
  senha_base_->setEnabled(ligar && !ArquivoExiste(L(nome_base_->text())));
  for (QWidget* w : std::initializer_list<QWidget*>{nome_base_, botao_base_, usar_socks_}) w->setEnabled(ligar);
  HabilitarSocks(ligar);
}

// All checks come before the first store, so a refusal leaves every member as it was. The port
// must be a whole number from 0 to 65535, and an empty edit is refused. The two passwords are
// compared even when authentication is off.
bool PaginaConexao::TrocarDados() {
  int porta = porta_socks;
  if (!LerInteiroEdit(porta_, 0, kMaxPortaSocks, porta)) return false;
  if (senha_->text() != senha_repetida_->text()) {
    MostrarCaixaMensagem(kTituloZuvconfig, kMsgSenhaNaoConfere, TipoCaixa::Exclamacao);
    senha_->setFocus();
    return false;
  }
  porta_socks = porta;
  senha_base = L(senha_base_->text());
  nome_base = L(nome_base_->text());
  usar_socks = usar_socks_->isChecked();
  servidor_socks = L(servidor_->text());
  socks5 = socks5_->isChecked();
  autenticacao = autenticacao_->isChecked();
  usuario_socks = L(usuario_->text());
  senha_socks = L(senha_->text());
  senha_socks_repetida = L(senha_repetida_->text());
  return true;
}
