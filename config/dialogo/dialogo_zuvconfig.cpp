/*
 * Builds the settings dialog and runs the session around it. ProgramaZuvconfig reads the
 * configuration, copies it once into plain fields of the pages, then shows the dialog in a loop.
 * On a confirmation it copies the fields back, has them checked, and either writes the file and
 * ends or restores the old settings and reopens on the failing page. The pages keep what the user
 * typed between rounds, because the restore touches the configuration and not the pages. The
 * per-authority lists are matched by position, so pages and configuration must keep the same
 * order.
 */
#include "config/dialogo/dialogo_zuvconfig.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cstdio>

#include "config/conferencia_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/texto_qt.h"
#include "platform/caixa_mensagem.h"
#include "support/versoes.h"

namespace {

constexpr int kTamVersao = 256;
constexpr int kTamMsgVersao = 512;

void Informar(const char* texto) { MostrarCaixaMensagem(kTituloZuvconfig, texto, TipoCaixa::Ok); }

}  // namespace

// Members are constructed in declaration order, so funcionamento does not exist yet when it is
// passed to pastas; nothing may be read from it until its own constructor has run. conexao and
// usuarios are declared after it and do not have this limit.
DialogoZuvconfig::DialogoZuvconfig(Escolhedor& escolhedor)
    : pastas(escolhedor, funcionamento), funcionamento(escolhedor), conexao(escolhedor, funcionamento),
      usuarios(funcionamento), log(escolhedor) {
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  auto* sobre = new QAction(Q(kMenuSobre), this);
  sobre->setObjectName("acao16");
  connect(sobre, &QAction::triggered, this, [this] { MostrarSobre(); });
  addAction(sobre);
  // With this policy Qt builds the context menu from the actions added to the widget, so the
  // addAction call above is what puts the item there.
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

// The layout makes the icon, text and button children of the box, so deleting the box frees them.
// The caller owns the box; a parent, if given, would delete it too.
QDialog* DialogoZuvconfig::CriarSobre(QWidget* pai) {
  auto* sobre = new QDialog(pai);
  sobre->setObjectName("dlg100");
  sobre->setWindowTitle(Q(kTituloSobre));
  auto* coluna = new QVBoxLayout(sobre);
  auto* icone = new QLabel;
  icone->setPixmap(sobre->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  coluna->addWidget(icone);
  coluna->addWidget(new QLabel(Q(kTextoSobre)));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  coluna->addWidget(ok);
  QObject::connect(ok, &QPushButton::clicked, sobre, &QDialog::accept);
  return sobre;
}

void DialogoZuvconfig::MostrarSobre() {
  QDialog* sobre = CriarSobre(this);
  sobre->exec();
  // The box is a child of the dialog; without this delete, one more would pile up at each opening
  // until the dialog itself is destroyed.
  delete sobre;
}

// Passes the mode to the six pages and remembers it. The OK button follows later, when
// PrepararZuvconfig reads editavel_, so this must be called before the dialog is prepared.
void DialogoZuvconfig::DefinirEditavel(bool editavel) {
  editavel_ = editavel;
  for (PaginaPreferencias* p : std::initializer_list<PaginaPreferencias*>{&pastas, &tempos, &funcionamento,
                                                                        &conexao, &usuarios, &log}) {
    p->DefinirEditavel(editavel);
  }
}

void DialogoZuvconfig::PrepararZuvconfig() {
  // Executar calls this method in each round of its loop; the flag keeps the pages from being
  // added a second time when the dialog reopens after a failed check.
  if (!adicionadas_) {
    adicionadas_ = true;
    AdicionarPagina(&pastas, "Pastas de Trabalho", 0);
    AdicionarPagina(&tempos, "Tempos para Arquivos à Transmtir", 1);
    AdicionarPagina(&funcionamento, "Funcionamento", 3);
    AdicionarPagina(&conexao, "Conexão", 2);
    AdicionarPagina(&usuarios, "Usuários e Senhas", 2);
    AdicionarPagina(&log, "Log e Histórico", 4);
    DefinirTitulo(kTituloDialogoZuvconfig);
    DefinirTextoConstante(kTextoConstanteZuvconfig);
  }
  Preparar();
  BotaoOk()->setEnabled(editavel_);
}

std::string FormatarVersaoModulo(const std::string& texto) {
  int a = 0, b = 0, c = 0;
  if (std::sscanf(texto.c_str(), "%d, %d, %d", &a, &b, &c) != 3 &&
      std::sscanf(texto.c_str(), "%d.%d.%d", &a, &b, &c) != 3) {
    return {};
  }
  char saida[64];
  std::snprintf(saida, sizeof saida, "%d.%d.%d", a, b, c);
  return saida;
}

std::string LerVersaoModulo(const char* modulo) {
  char versao[kTamVersao] = {};
  char msg[kTamMsgVersao] = {};
  if (ObterVersaoArquivo(modulo, versao, sizeof versao, msg, sizeof msg) != 0) return {};
  return FormatarVersaoModulo(versao);
}

ProgramaZuvconfig::ProgramaZuvconfig(ConfiguracaoZuvconfig& config, Escolhedor& escolhedor)
    : config_(config), dialogo_(escolhedor) {}

// Shows at most one message: the authorities are read only after the parameter file was read. A
// failure here does not end the program; the dialog still opens with whatever was loaded. Any
// result other than 1 from LerConfiguracao switches to read-only, and then neither of the two
// further reads is made.
void ProgramaZuvconfig::Ler() {
  if (config_.LerConfiguracao() == 1) {
    if (config_.LerArquivoParametros() == 0) {
      Informar(kMsgFalhaParametros);
    } else if (config_.LerConfiguracaoOrgaos() == 0) {
      Informar(kMsgFalhaOrgaos);
    }
  } else {
    Informar(kMsgModoLeitura);
    dialogo_.DefinirEditavel(false);
  }
}

// Runs once, before the first round. Calling it again after a failed check would overwrite what
// the user typed with the restored settings.
void ProgramaZuvconfig::CopiarParaPaginas() {
  const ValoresConfiguracao& v = config_.Valores();
  PaginaFuncionamento& f = dialogo_.funcionamento;
  f.versao_parametros = config_.VersaoParametros();
  f.versao_zuvcheckfile = kVersaoZuvcheckfileFixa;
  f.versao_zuvcheck = LerVersaoModulo(kModuloZuvCheck);
  f.versao_zuvpack = LerVersaoModulo(kModuloZuvPack);
  f.versao_zuvsend = LerVersaoModulo(kModuloZuvSend);
  f.so_deve_validar = v.so_deve_validar;
  f.funcionar_a3 = v.funcionar_a3;
  // Both e-mail fields start with the stored address, so a user who changes neither passes the
  // comparison in ConferirConfiguracao.
  f.email = f.email_repetido = v.email_remetente;
  f.pasta_comprovantes = v.pasta_comprovantes;
  f.arquivo_parametros = v.arquivo_parametros;

  PaginaPastas& p = dialogo_.pastas;
  p.transmitir = v.diretorio_transmitir;
  p.temporario = v.diretorio_temporario;
  p.encriptados = v.diretorio_encriptados;
  p.rejeitados = v.diretorio_rejeitados;

  PaginaConexao& c = dialogo_.conexao;
  c.senha_base = v.senha_base_certificados.Revelar();  // protected form
  c.nome_base = v.nome_base_certificados;
  c.usar_socks = v.usar_socks != 0;
  c.servidor_socks = v.servidor_socks;
  c.porta_socks = v.porta_socks;
  c.socks5 = v.versao_socks == 5;
  c.autenticacao = v.socks_com_autenticacao != 0;
  c.usuario_socks = v.usuario_socks;
  c.senha_socks = c.senha_socks_repetida = v.senha_socks.Revelar();

  PaginaLog& l = dialogo_.log;
  l.arquivo_historico = v.arquivo_historico;
  l.backup_historico = v.diretorio_backup_historico;
  l.tamanho_historico = v.tamanho_maximo_historico;
  l.arquivo_log = v.nome_arquivo_log;
  l.backup_log = v.diretorio_backup_log;
  l.nivel_log = v.nivel_log;
  l.tamanho_log = v.tamanho_maximo_log;

  dialogo_.tempos.tempo_espera_geral = v.tempo_espera_geral;
  dialogo_.tempos.orgaos.clear();
  dialogo_.usuarios.orgaos.clear();
  // Each authority record is split into two, one for the times page and one for the users page,
  // pushed in the same order. ArmazenarPaginas relies on that order to join them again by index.
  for (const RegistroOrgao& r : config_.Orgaos()) {
    RegistroOrgao tempo;
    tempo.uf = r.uf;
    // The times page shows an empty cell for an authority that receives RCAD, even if a number is
    // stored; the check on confirmation clears the stored one as well.
    tempo.segundos = r.recebe_rcad ? std::string() : r.segundos;
    tempo.segundos_anterior = r.segundos_anterior;
    tempo.recebe_rcad = r.recebe_rcad;
    dialogo_.tempos.orgaos.push_back(std::move(tempo));
    RegistroOrgao usuario;
    usuario.uf = r.uf;
    usuario.usuario = r.usuario;
    usuario.senha = r.senha;
    usuario.recebe_rcad = r.recebe_rcad;
    dialogo_.usuarios.orgaos.push_back(std::move(usuario));
  }
}

// Overwrites the settings before anything has been checked, so the caller must hold a copy to go
// back to. The base password comes last and is the one step that can fail; on false, the other
// values have already been replaced.
bool ProgramaZuvconfig::ArmazenarPaginas() {
  ValoresConfiguracao& v = config_.Valores();
  const PaginaFuncionamento& f = dialogo_.funcionamento;
  v.so_deve_validar = f.so_deve_validar;
  v.funcionar_a3 = f.funcionar_a3;
  v.email_remetente = f.email;
  v.pasta_comprovantes = f.pasta_comprovantes;
  v.arquivo_parametros = f.arquivo_parametros;

  const PaginaPastas& p = dialogo_.pastas;
  v.diretorio_transmitir = p.transmitir;
  v.diretorio_temporario = p.temporario;
  v.diretorio_encriptados = p.encriptados;
  v.diretorio_rejeitados = p.rejeitados;

  const PaginaConexao& c = dialogo_.conexao;
  v.nome_base_certificados = c.nome_base;
  v.usar_socks = c.usar_socks ? 1 : 0;
  v.servidor_socks = c.servidor_socks;
  v.porta_socks = c.porta_socks;
  // The page knows just two choices, so a stored version other than 5 is shown as not SOCKS5 and
  // becomes 4 on confirmation.
  v.versao_socks = c.socks5 ? 5 : 4;
  v.socks_com_autenticacao = c.autenticacao ? 1 : 0;
  v.usuario_socks = c.usuario_socks;
  v.senha_socks = TextoSecreto(c.senha_socks);
  v.protocolo_ssl = 1;

  const PaginaLog& l = dialogo_.log;
  v.arquivo_historico = l.arquivo_historico;
  v.diretorio_backup_historico = l.backup_historico;
  v.tamanho_maximo_historico = l.tamanho_historico;
  v.nome_arquivo_log = l.arquivo_log;
  v.diretorio_backup_log = l.backup_log;
  v.nivel_log = l.nivel_log;
  v.tamanho_maximo_log = l.tamanho_log;

  v.tempo_espera_geral = dialogo_.tempos.tempo_espera_geral;
  std::vector<RegistroOrgao>& orgaos = config_.Orgaos();
  // Only seconds, user and password come back from the pages; the UF, the previous seconds and the
  // RCAD mark stay as they are in the configuration. The size tests leave a record untouched if a
  // page list is shorter.
  for (std::size_t i = 0; i < orgaos.size(); ++i) {
    if (i < dialogo_.tempos.orgaos.size()) orgaos[i].segundos = dialogo_.tempos.orgaos[i].segundos;
    if (i < dialogo_.usuarios.orgaos.size()) {
      orgaos[i].usuario = dialogo_.usuarios.orgaos[i].usuario;
      orgaos[i].senha = dialogo_.usuarios.orgaos[i].senha;
    }
  }

  // An emptied field is an empty password (protecting "" would hide it from
  // the check); an untouched one keeps the stored text byte for byte.
  if (c.senha_base.empty()) {
    v.senha_base_certificados = TextoSecreto();
    return true;
  }
  return config_.ArmazenarSenhaBaseCertificados(c.senha_base);
}

// Leaves the loop in two ways: by Cancel, or by a confirmation that passes the checks. Both
// release the configuration lock before returning 0.
int ProgramaZuvconfig::Executar(const Executor& executar) {
  Ler();
  CopiarParaPaginas();
  for (;;) {
    dialogo_.PrepararZuvconfig();
    const int resultado = executar(dialogo_);
    // OK in read-only mode is handled like Cancel, so page values cannot reach the settings in
    // that mode even if the dialog is accepted.
    if (resultado != QDialog::Accepted || !dialogo_.Editavel()) {
      // Saved under the dialog's lock, which is released afterwards.
      if (config_.Regravar()) config_.GravarConfiguracao();
      config_.FecharTravaConfiguracao();
      return 0;
    }
    // The checks read the settings: the values go in, and come out again
    // when a check fails, so that a later Cancel saves nothing unchecked.
    const ValoresConfiguracao antes = config_.Valores();
    const std::vector<RegistroOrgao> orgaos_antes = config_.Orgaos();
    PaginaConfiguracao falha = PaginaConfiguracao::Nenhuma;
    if (!ArmazenarPaginas()) {
      // ConferirConfiguracao is not run in this case, so the warning has to be shown here; the
      // connection page holds the password field.
      MostrarCaixaMensagem(kTituloZuvconfig, kMsgSenhaBaseNaoProtegida, TipoCaixa::Exclamacao);
      falha = PaginaConfiguracao::Conexao;
    } else {
      falha = ConferirConfiguracao(config_, dialogo_.funcionamento.email_repetido);
    }
    if (falha == PaginaConfiguracao::Nenhuma) {
      config_.GravarConfiguracao();
      config_.FecharTravaConfiguracao();
      return 0;
    }
    config_.Valores() = antes;
    config_.Orgaos() = orgaos_antes;
    // The failure carries a page number, but the dialog wants a position, so the pages are
    // searched: Conexao is 131, and the page whose Numero() is 131 becomes the start page of the
    // next round.
    for (int i = 0; i < dialogo_.Paginas(); ++i) {
      if (dialogo_.Pagina(i)->Numero() == static_cast<int>(falha)) dialogo_.DefinirPaginaInicial(i);
    }
  }
}
