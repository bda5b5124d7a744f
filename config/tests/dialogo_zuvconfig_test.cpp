// zuvconfig's dialog driven offscreen: the tree and its pages, every control
// bound to its setting, the two grids' rules, OK running the checks (a
// failing check reopens the page it names), Cancel, read-only mode and the
// versions shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/arquivo_zuvconfig.h"
#include "config/dialogo/dialogo_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/modelos_grade.h"
#include "config/dialogo/texto_qt.h"
#include "config/tests/ambiente_zuvconfig.h"
#include "support/versoes.h"
#include "testing/arquivo_parametros_builder.h"
#include "configuracao/chaves_configuracao.h"

namespace ch = chaves_configuracao;

// fontconfig keeps its configuration for the process's life (Qt's font
// database loads it); the leak checker is told so, nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Answers the file and folder choosers for the person, recording the asks.
class EscolhedorGravador final : public Escolhedor {
 public:
  // The request is recorded before the answer is given, so a chooser the person cancels still
  // counts in arquivos.
  std::optional<std::string> EscolherArquivo(QWidget*, const PedidoArquivo& pedido) override {
    arquivos.push_back(pedido);
    return resposta;
  }
  std::optional<std::string> EscolherPasta(QWidget*, const std::string& titulo, const std::string& inicial) override {
    pastas.push_back({titulo, inicial});
    return resposta;
  }
  // One answer serves both choosers and stays until a test replaces it. An empty optional plays a
  // cancelled chooser, which is also the state at the start of a test.
  std::optional<std::string> resposta;
  std::vector<PedidoArquivo> arquivos;
  // Each pair holds the title first and the starting folder second, in the order of the asks.
  std::vector<std::pair<std::string, std::string>> pastas;
};

// Each test writes a configuration file, runs the whole program on it through Rodar, and then
// reads the file again with a new object. What is checked is therefore what reached the disk,
// along with the recorded message boxes and chooser requests.
class DialogoZuvconfigTest : public AmbienteZuvconfig {
 protected:
  static void SetUpTestSuite() {
    // The platform plugin is picked while QApplication is being constructed, so the variable has
    // to be set before that. Set later, it would have no effect and the tests would need a
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and not locals of a function that returns.
    static int argc = 1;
    static char nome[] = "dialogo_zuvconfig_test";
    static char* argv[] = {nome, nullptr};
    if (QApplication::instance() == nullptr) aplicacao_ = std::make_unique<QApplication>(argc, argv);
  }
  // The application is destroyed here, while Qt's own globals still exist, and not during static
  // destruction at process exit.
  static void TearDownTestSuite() { aplicacao_.reset(); }
  static inline std::unique_ptr<QApplication> aplicacao_;

  // States XP (receives RCAD) and AB.
  void EscreverParametros() {
    ConstrutorArquivoParametros c;
    // XP goes in before AB, yet the tests find AB in row 0 and XP in row 1. The row order they
    // rely on is therefore not the order of these calls.
    c.Versao("2.3.4").UF("XP", "Estado X").UF("AB", "Estado A");
    c.Documento({});
    DocumentoParametros rcad;
    rcad.classe = "R";
    rcad.tipo = "RCAD";
    rcad.reconhecimento = "RCAD";
    c.Documento(rcad);
    for (const char* uf : {"XP", "AB"}) {
      VornParametros v;
      v.uf = uf;
      c.Vorn(v);
      DocVornParametros dv;
      dv.uf = uf;
      c.DocVorn(dv);
    }
    // This extra entry, for XP alone, is what marks XP as receiving RCAD: its time cell then
    // refuses 9999 and its label carries the RCAD mark. AB has just the default document.
    DocVornParametros xp_rcad;
    xp_rcad.uf = "XP";
    xp_rcad.tipo = "RCAD";
    c.DocVorn(xp_rcad);
    std::string msg;
    // ASSERT macros leave with a plain return, so they fit only functions returning void. Helpers
    // and dialog steps that return a value use EXPECT instead.
    ASSERT_EQ(c.Gravar(parametros_, msg), 0) << msg;
  }

  // A file every check accepts.
  void EscreverCompleto(const std::string& extra = {}) {
    EscreverParametros();
    // The content of this file does not matter here, but its existence does: with the base
    // present, the password edit 1026 on the connection page is disabled.
    base_ = pasta_.Caminho() + "/certs.db";
    ASSERT_TRUE(EscreverArquivoTeste(base_, "base"));
    // The certificate password is written already protected, so a plain Cancel has no clear
    // password to rewrite. The per-state time key is the general key followed by the state's
    // letters, here AB with 30 seconds, and XP gets none. Lines passed in extra come last.
    Escrever(Linha(ch::kArquivoParametros, parametros_) + Linha(ch::kDiretorioTransmitir, "/t/enviar/") +
             Linha(ch::kDiretorioEncriptados, "/t/cripto/") + Linha(ch::kDiretorioRejeitados, "/t/rej/") +
             Linha(ch::kSenhaBaseCertificados, Protegida("segredo")) + Linha(ch::kNomeBaseCertificados, base_) +
             Linha(ch::kEmailRemetente, "a@b.c") + Linha(ch::kPastaComprovantes, "/t/comp/") +
             Linha(ch::kArquivoHistorico, "/t/HIST.txt") + Linha(ch::kNomeArquivoLog, "/t/LOG") +
             Linha(std::string(ch::kTempoEsperaGeral) + "AB", "30") + extra);
  }

  // Runs the whole program; each run of the dialog is one step.
  void Rodar(std::vector<std::function<int(DialogoZuvconfig&)>> passos) {
    // The configuration and the program are locals, so both are gone when Rodar returns. A test
    // can then open the file again without this run still holding it, which matters because a
    // second program on the same file becomes read-only.
    ConfiguracaoZuvconfig config(arquivo_);
    ProgramaZuvconfig programa(config, escolhedor_);
    std::size_t rodada = 0;
    programa.Executar([&](DialogoZuvconfig& d) {
      // The dialog is shown without a modal loop, and the step's return value stands for the
      // result of the run. Showing it and draining the events first lets the steps check
      // visibility, focus, painting and column widths.
      d.show();
      QApplication::processEvents();
      EXPECT_LT(rodada, passos.size()) << "the dialog ran again";
      // An unexpected extra run is answered with Rejected so that the program ends; indexing
      // passos here would go past its end.
      if (rodada >= passos.size()) return static_cast<int>(QDialog::Rejected);
      // The counter advances before the step runs, so the next run of the dialog takes the next
      // step.
      return passos[rodada++](d);
    });
    // The check inside the callback catches too many runs; this one catches too few, such as a
    // failing check that did not reopen the dialog.
    EXPECT_EQ(rodada, passos.size());
  }

  // The result means something only if the click closed the dialog. Where a page is expected to
  // hold it open, the tests click BotaoOk directly and carry on in the same step.
  static int Ok(DialogoZuvconfig& d) {
    d.BotaoOk()->click();
    return d.result();
  }
  static int Cancelar(DialogoZuvconfig& d) {
    d.BotaoCancelar()->click();
    return d.result();
  }

  template <typename T>
  static T* Controle(QWidget& pagina, int numero) {
    // Controls are found by object name, "ctl" plus the number. Numbers repeat between pages (1012
    // is a button on the folders page and an edit on the operation page), so the search starts at
    // the page, and T must match the control's real type or the result is null.
    T* c = pagina.findChild<T*>(QStringLiteral("ctl%1").arg(numero));
    EXPECT_NE(c, nullptr) << numero;
    return c;
  }
  static void Digitar(QWidget& pagina, int numero, const std::string& texto) {
    // setText is not held back by a validator and does not emit textEdited, so even an
    // out-of-range value such as 65536 gets into the edit and is left for OK to judge.
    Controle<QLineEdit>(pagina, numero)->setText(Q(texto));
  }

  // The texts come in the order the boxes appeared and pile up over all runs in a test, until
  // EsquecerCaixas is called.
  std::vector<std::string> TextosCaixas() const {
    std::vector<std::string> textos;
    for (const CaixaGravada& c : Caixas()) textos.push_back(c.texto);
    return textos;
  }

  // A new object reads the file, so the values come from what was saved and not from the memory of
  // the program that just ran. Call it after Rodar has returned.
  ValoresConfiguracao Relido() {
    ConfiguracaoZuvconfig config(arquivo_);
    EXPECT_EQ(config.LerConfiguracao(), 1);
    return config.Valores();
  }

  // pasta_ belongs to the base class and is already built when this initializer runs.
  const std::string parametros_ = pasta_.Caminho() + "/parametros.dat";
  // Empty until EscreverCompleto creates the file and fills in its path.
  std::string base_;
  EscolhedorGravador escolhedor_;
};

TEST(EscolhedoresZuvconfig, NomeInicialSeparadoNaUltimaBarra) {
  struct Caso {
    const char* texto;
    const char* pasta;
    const char* nome;
  } casos[] = {
      {"/b/dir/certs", "/b/dir/", "certs"},
      {"/b/dir/", "/b/dir/", "padrao"},
      {"certs", "", "certs"},
      {"", "", "padrao"},
      {"/certs", "/", "certs"},
      {"/b/dir\\certs", "/b/", "dir\\certs"},  // "\" is a byte of the name
  };
  for (const Caso& c : casos) {
    // Both outputs start with junk, so a case that expects an empty folder passes only if the
    // function really clears it. For "/b/dir/" nothing follows the last slash, so the whole text
    // becomes the folder and the name falls back to "padrao".
    std::string pasta = "lixo", nome = "lixo";
    SepararNomeInicial(c.texto, "padrao", pasta, nome);
    EXPECT_EQ(pasta, c.pasta) << c.texto;
    EXPECT_EQ(nome, c.nome) << c.texto;
  }
  // A final slash is added only when missing. A backslash is not a separator here, so "/a\" still
  // gets one.
  EXPECT_EQ(ComBarraFinal("/a"), "/a/");
  EXPECT_EQ(ComBarraFinal("/a/"), "/a/");
  EXPECT_EQ(ComBarraFinal("/a\\"), "/a\\/");
}

TEST_F(DialogoZuvconfigTest, ArvoreDeSeisPaginasTrocaAPaginaMostrada) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    EXPECT_EQ(L(d.windowTitle()), "Configurador do ZUVSEND");
    EXPECT_EQ(L(d.Barra()->TextoConstante()), "ZUVSEND");
    QTreeWidget* arvore = d.Arvore();
    const std::vector<std::string> legendas = {"Pastas de Trabalho", "Tempos para Arquivos à Transmtir",
                                               "Funcionamento",      "Conexão",
                                               "Usuários e Senhas",  "Log e Histórico"};
    // These are the page numbers in tree order, which is not numeric order: position 0 is page 134
    // and position 3 is page 131. Pagina and MostrarPagina take the position, not this number.
    const std::vector<int> numeros = {134, 130, 132, 131, 136, 133};
    EXPECT_EQ(arvore->topLevelItemCount(), 6);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(L(arvore->topLevelItem(i)->text(0)), legendas[static_cast<std::size_t>(i)]);
      EXPECT_EQ(d.Pagina(i)->Numero(), numeros[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(d.PaginaAtual(), 0);
    EXPECT_EQ(d.Quadro()->currentWidget(), &d.pastas);
    arvore->setCurrentItem(arvore->topLevelItem(3));  // the posted request is handled by the event loop
    // Selecting an item only posts the request to change page; without this call the first page
    // would still be showing.
    QApplication::processEvents();
    EXPECT_EQ(d.PaginaAtual(), 3);
    EXPECT_EQ(d.Quadro()->currentWidget(), &d.conexao);
    EXPECT_EQ(L(d.Barra()->Texto()), "Conexão");
    EXPECT_FALSE(d.Barra()->grab().isNull());  // the caption bar paints
    return Cancelar(d);
  }});
}

TEST_F(DialogoZuvconfigTest, EnterEEscNaoFecham) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    // QDialog by default rejects on Escape and presses the default button on Return, so either key
    // would close the window if the dialog did not handle them. sendEvent delivers at once, so the
    // visibility check needs no event loop.
    for (int tecla : {Qt::Key_Escape, Qt::Key_Return}) {
      QKeyEvent e(QEvent::KeyPress, tecla, Qt::NoModifier);
      QApplication::sendEvent(&d, &e);
      EXPECT_TRUE(d.isVisible()) << tecla;
    }
    return Cancelar(d);
  }});
}

TEST_F(DialogoZuvconfigTest, CadaControleGravaSuaChave) {
  EscreverCompleto();
  // The answer has no final slash, and the setting is read back as "/esc/pasta/": the page adds
  // the slash when it takes a chosen folder.
  escolhedor_.resposta = "/esc/pasta";
  Rodar({[this](DialogoZuvconfig& d) {
    d.MostrarPagina(0);
    Digitar(d.pastas, 1021, "/n/enviar/");
    Controle<QPushButton>(d.pastas, 1012)->click();  // the chooser fills the temporary folder
    Digitar(d.pastas, 1015, "/n/cripto/");
    Digitar(d.pastas, 1023, "/n/rej/");
    d.MostrarPagina(1);
    Digitar(d.tempos, 1056, "45");
    auto* modelo = d.tempos.Modelo();
    // Writing through the model applies the same rules as typing in the grid, without opening an
    // editor.
    EXPECT_TRUE(modelo->setData(modelo->index(0, 1), QStringLiteral("120"), Qt::EditRole));  // AB
    d.MostrarPagina(2);
    Controle<QCheckBox>(d.funcionamento, 1086)->click();
    // Both edits get the same address and a single setting, email_remetente, is read back.
    Digitar(d.funcionamento, 1012, "x@y.z");
    Digitar(d.funcionamento, 1014, "x@y.z");
    Digitar(d.funcionamento, 1013, "/n/comp/");
    Digitar(d.funcionamento, 1011, parametros_);
    d.MostrarPagina(3);
    Digitar(d.conexao, 1078, base_);
    Controle<QCheckBox>(d.conexao, 1060)->click();
    Digitar(d.conexao, 1068, "proxy.local");
    Digitar(d.conexao, 1061, "1081");
    Controle<QRadioButton>(d.conexao, 1067)->click();
    Controle<QCheckBox>(d.conexao, 1062)->click();
    Digitar(d.conexao, 1063, "usu");
    Digitar(d.conexao, 1064, "pw");
    Digitar(d.conexao, 1065, "pw");
    d.MostrarPagina(4);
    auto* usuarios = d.usuarios.Modelo();
    EXPECT_TRUE(usuarios->setData(usuarios->index(0, 1), QStringLiteral("joao"), Qt::EditRole));
    EXPECT_TRUE(usuarios->setData(usuarios->index(0, 2), QStringLiteral("sen"), Qt::EditRole));
    // The model shows one asterisk for each character while the record keeps the real text, which
    // is read back as "sen" below.
    EXPECT_EQ(L(usuarios->data(usuarios->index(0, 2), Qt::DisplayRole).toString()), "***");
    d.MostrarPagina(5);
    Digitar(d.log, 1015, "/n/HIST.txt");
    Digitar(d.log, 1011, "/n/bh/");
    Digitar(d.log, 1013, "7");
    Digitar(d.log, 1007, "/n/LOG");
    Digitar(d.log, 1009, "/n/bl/");
    Controle<QComboBox>(d.log, 1000)->setCurrentIndex(9);
    Digitar(d.log, 1006, "8");
    return Ok(d);
  }});
  // An empty list shows that every check passed on the first OK, so the values below were saved
  // without a second run.
  EXPECT_THAT(TextosCaixas(), ::testing::IsEmpty());
  const ValoresConfiguracao v = Relido();
  EXPECT_EQ(v.diretorio_transmitir, "/n/enviar/");
  EXPECT_EQ(v.diretorio_temporario, "/esc/pasta/");
  EXPECT_EQ(v.diretorio_encriptados, "/n/cripto/");
  EXPECT_EQ(v.diretorio_rejeitados, "/n/rej/");
  EXPECT_EQ(v.tempo_espera_geral, 45);
  EXPECT_TRUE(v.funcionar_a3);
  EXPECT_FALSE(v.so_deve_validar);
  EXPECT_EQ(v.email_remetente, "x@y.z");
  EXPECT_EQ(v.pasta_comprovantes, "/n/comp/");
  EXPECT_EQ(v.arquivo_parametros, parametros_);
  // No step touched this password, so it has to survive the save. It is kept in its protected
  // form, which is why it is unprotected before comparing, unlike the SOCKS password below.
  EXPECT_EQ(Desprotegida(v.senha_base_certificados.Revelar()), "segredo");
  EXPECT_EQ(v.usar_socks, 1);
  EXPECT_EQ(v.servidor_socks, "proxy.local");
  EXPECT_EQ(v.porta_socks, 1081);
  EXPECT_EQ(v.versao_socks, 5);
  EXPECT_EQ(v.socks_com_autenticacao, 1);
  EXPECT_EQ(v.usuario_socks, "usu");
  EXPECT_EQ(v.senha_socks.Revelar(), "pw");
  // Neither the written file nor a step above sets this one, so 1 is what the program supplies by
  // itself.
  EXPECT_EQ(v.protocolo_ssl, 1);
  EXPECT_EQ(v.arquivo_historico, "/n/HIST.txt");
  EXPECT_EQ(v.diretorio_backup_historico, "/n/bh/");
  EXPECT_EQ(v.tamanho_maximo_historico, 7);
  EXPECT_EQ(v.nome_arquivo_log, "/n/LOG");
  EXPECT_EQ(v.diretorio_backup_log, "/n/bl/");
  EXPECT_EQ(v.nivel_log, 9);
  EXPECT_EQ(v.tamanho_maximo_log, 8);
  // The per-state values need their own reading, in this order: the settings name the parameters
  // file, that file gives the states, and only then can each state's time, user and password be
  // filled in.
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  ASSERT_EQ(config.Orgaos().size(), 2u);
  EXPECT_EQ(config.Orgaos()[0].uf, "AB");
  EXPECT_EQ(config.Orgaos()[0].segundos, "120");
  EXPECT_EQ(config.Orgaos()[0].usuario, "joao");
  EXPECT_EQ(config.Orgaos()[0].senha.Revelar(), "sen");
  EXPECT_EQ(config.Orgaos()[1].segundos, "");  // XP receives RCAD
}

TEST_F(DialogoZuvconfigTest, SenhaDaBaseIntocadaFicaByteAByte) {
  EscreverCompleto();
  // This is the protected form. Comparing it, and not the clear password, means that even
  // protecting the same password again into different bytes would fail the test.
  const std::string antes = Relido().senha_base_certificados.Revelar();
  Rodar({[](DialogoZuvconfig& d) {
    d.MostrarPagina(3);
    // The edit is filled although it is disabled, so OK runs with a text in it that nobody typed.
    EXPECT_EQ(L(Controle<QLineEdit>(d.conexao, 1026)->text()).empty(), false);
    EXPECT_FALSE(Controle<QLineEdit>(d.conexao, 1026)->isEnabled());  // the base file exists
    return Ok(d);
  }});
  EXPECT_EQ(Relido().senha_base_certificados.Revelar(), antes);
}

TEST_F(DialogoZuvconfigTest, ChecagemQueFalhaReabreAPaginaNomeada) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
           auto* m = d.usuarios.Modelo();
           // 31 characters is one over the limit of 30. The model accepts the text, and the limit
           // is enforced only when OK runs the checks, which is why a second run of the dialog
           // follows.
           EXPECT_TRUE(m->setData(m->index(0, 1), Q(std::string(31, 'u')), Qt::EditRole));
           EXPECT_TRUE(m->setData(m->index(0, 2), QStringLiteral("x"), Qt::EditRole));
           return Ok(d);
         },
         [](DialogoZuvconfig& d) {
           EXPECT_EQ(d.Quadro()->currentWidget(), &d.usuarios);  // reopened on the named page
           EXPECT_EQ(d.usuarios.orgaos[0].usuario.size(), 31u);   // as the user left it
           return Cancelar(d);
         }});
  EXPECT_THAT(TextosCaixas(),
              ::testing::ElementsAre("O nome do usuário para VORNA-AB tem 31 caracteres e deve ter no máximo 30 caracteres!"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  EXPECT_EQ(config.Orgaos()[0].usuario, "");  // nothing saved on Cancel
}

TEST_F(DialogoZuvconfigTest, SoValidarAceitaVaziosMasExigeHistoricoELog) {
  // This file names neither a parameters file nor a log. The first gives the box about reading the
  // parameters, the second makes the first OK fail.
  Escrever(Linha(ch::kArquivoHistorico, "/t/H.txt"));
  Rodar({[](DialogoZuvconfig& d) {
           d.MostrarPagina(2);
           Controle<QCheckBox>(d.funcionamento, 1084)->click();
           for (int n : {1086, 1012, 1014, 1013, 1016, 1011, 1015}) {
             // The operation page reacts to the click at once, with no change of page in between.
             EXPECT_FALSE(Controle<QWidget>(d.funcionamento, n)->isEnabled()) << n;
           }
           d.MostrarPagina(0);
           for (int n : {1021, 1022, 1015, 1016, 1023, 1024}) {
             EXPECT_FALSE(Controle<QWidget>(d.pastas, n)->isEnabled()) << n;
           }
           // The folder edits and buttons listed above are turned off in validate-only mode, but
           // this control stays usable.
           EXPECT_TRUE(Controle<QWidget>(d.pastas, 1011)->isEnabled());
           d.MostrarPagina(4);
           EXPECT_FALSE(d.usuarios.findChild<QTableView*>("ctl1055")->isEnabled());
           return Ok(d);
         },
         [](DialogoZuvconfig& d) {
           // The history file was given, so the missing log is what failed, and the program
           // reopens the dialog on the log page.
           EXPECT_EQ(d.Quadro()->currentWidget(), &d.log);
           Digitar(d.log, 1007, "/t/LOG");
           return Ok(d);
         }});
  // The parameters message appears once although the dialog ran twice, so it does not belong to
  // each run.
  EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre("Não conseguiu ler o arquivo de parâmetros.",
                                                     "Faltou configurar o Arquivo de Log!"));
  const ValoresConfiguracao v = Relido();
  EXPECT_TRUE(v.so_deve_validar);
  EXPECT_EQ(v.nome_arquivo_log, "/t/LOG");
}

TEST_F(DialogoZuvconfigTest, SenhasSocksDiferentesMantemADialogoNaConexao) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    d.MostrarPagina(3);
    Controle<QCheckBox>(d.conexao, 1060)->click();
    EXPECT_TRUE(Controle<QWidget>(d.conexao, 1068)->isEnabled());
    // The user edit needs both boxes: SOCKS alone opens the server edit, and authentication then
    // opens this one.
    EXPECT_FALSE(Controle<QWidget>(d.conexao, 1063)->isEnabled());
    Controle<QCheckBox>(d.conexao, 1062)->click();
    EXPECT_TRUE(Controle<QWidget>(d.conexao, 1063)->isEnabled());
    Digitar(d.conexao, 1064, "um");
    Digitar(d.conexao, 1065, "outro");
    // Leaving the connection page first makes the later check meaningful: OK itself has to bring
    // that page back.
    d.MostrarPagina(0);
    // The mismatch is caught inside the dialog, so the window stays open and this is still the
    // same run. Checks made by the program after the dialog closes cost a new run instead.
    d.BotaoOk()->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Quadro()->currentWidget(), &d.conexao);
    return Cancelar(d);
  }});
  EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre("A senha não confere. Tente novamente."));
}

TEST_F(DialogoZuvconfigTest, SegundoProgramaAbreSomenteLeitura) {
  EscreverCompleto();
  // This object stays alive to the end of the test, and having read the file first is what makes
  // the program started by Rodar open it read-only.
  ConfiguracaoZuvconfig primeiro(arquivo_);
  ASSERT_EQ(primeiro.LerConfiguracao(), 1);
  const std::string antes = Conteudo();
  Rodar({[](DialogoZuvconfig& d) {
    EXPECT_FALSE(d.BotaoOk()->isEnabled());
    for (int i = 0; i < d.Paginas(); ++i) EXPECT_FALSE(d.Pagina(i)->isEnabled()) << i;
    EXPECT_EQ(d.tempos.orgaos.size(), 0u);  // the authority lists stay empty
    // The value is returned directly because the OK button is disabled and a click would do
    // nothing.
    return static_cast<int>(QDialog::Accepted);  // even a forced OK saves nothing
  }});
  EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre(kMsgModoLeitura));
  EXPECT_EQ(Conteudo(), antes);
}

TEST_F(DialogoZuvconfigTest, VersoesMostradas) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    EXPECT_EQ(L(Controle<QLabel>(d.funcionamento, 1073)->text()), "1.16.0");
    // This is the version EscreverParametros put in the parameters file, so the label shows that
    // file was read.
    EXPECT_EQ(L(Controle<QLabel>(d.funcionamento, 1075)->text()), "2.3.4");
    return Cancelar(d);
  }});
  const std::string programa = std::string(ZUV_PASTA_PROGRAMA) + "/zuvconfig";
  // MatchesRegex must match the whole text, so anything before or after the three numbers fails.
  // The macro with the program's folder is defined outside this source.
  EXPECT_THAT(LerVersaoModulo(programa.c_str()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));
  EXPECT_EQ(LerVersaoModulo("/nao/existe"), "");
}

TEST(FormatarVersaoModulo, VirgulasOuPontos) {
  // The first three numbers are kept and joined with dots, spaces dropped: "10, 0, 6, 6" gives
  // "10.0.6". With fewer than three, as in "1.2", the result is empty and not a partial version.
  const std::pair<const char*, const char*> casos[] = {
      {"10, 0, 6, 6", "10.0.6"}, {"5.9.0.0", "5.9.0"}, {"1.2", ""}, {"", ""}, {"x", ""}};
  for (const auto& [texto, esperado] : casos) EXPECT_EQ(FormatarVersaoModulo(texto), esperado) << texto;
}

TEST_F(DialogoZuvconfigTest, GradeDeTemposAplicaAsRegras) {
  std::vector<RegistroOrgao> orgaos(2);
  orgaos[0].uf = "AB";
  orgaos[0].segundos = "30";
  orgaos[1].uf = "XP";
  orgaos[1].recebe_rcad = true;
  // The model works on this vector and not on a copy: the cases below read the accepted values
  // straight from orgaos, which must outlive the model.
  ModeloTempos m(orgaos);
  EXPECT_EQ(L(m.data(m.index(1, 0), Qt::DisplayRole).toString()), "XP      [Recebe documentos RCAD]");
  EXPECT_EQ(L(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString()), "Tempo (*)");
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_EQ(m.data(m.index(1, 1), Qt::BackgroundRole).value<QColor>(), kCorCelulaRcad);
  // segundos and cor are the state expected after the attempt, so for a refused text they are the
  // old value and its colour. A null caixa means no message box may appear.
  struct Caso {
    int linha;
    const char* texto;
    bool aceito;
    const char* segundos;
    QColor cor;
    const char* caixa;
  };
  // The cases share one model and run in order, so each starts from what the last one left: "30"
  // survives four refusals, including a number too long for an integer. "1a2" loses its letter and
  // becomes "12". 9999 switches a state off, hence the grey-out colour, and XP refuses it because
  // it receives RCAD.
  const Caso casos[] = {
      {0, "10000", false, "30", kCorCelulaNormal, "Defina valores de tempo entre 0 e 9999 segundos."},
      {0, "-1", false, "30", kCorCelulaNormal, "Defina valores de tempo entre 0 e 9999 segundos."},
      {0, "-", false, "30", kCorCelulaNormal, "Defina valores de tempo entre 0 e 9999 segundos."},
      {0, "99999999999999999999", false, "30", kCorCelulaNormal, "Defina valores de tempo entre 0 e 9999 segundos."},
      {0, "1a2", true, "12", kCorCelulaNormal, nullptr},
      {0, "9999", true, "9999", kCorCelulaDesligada, nullptr},
      {0, "15", true, "15", kCorCelulaNormal, nullptr},
      {0, "", true, "", kCorCelulaNormal, nullptr},
      {1, "9999", false, "", kCorCelulaRcad,
       "ATENÇÃO: Esta UF recebe documentos RCAD\r\npor isso ela não pode ser desativada!"},
  };
  for (const Caso& c : casos) {
    // Boxes pile up, so they are cleared before each case to tie a message to the text that caused
    // it.
    EsquecerCaixas();
    EXPECT_EQ(m.setData(m.index(c.linha, 1), Q(c.texto), Qt::EditRole), c.aceito) << c.texto;
    EXPECT_EQ(orgaos[static_cast<std::size_t>(c.linha)].segundos, c.segundos) << c.texto;
    EXPECT_EQ(m.data(m.index(c.linha, 1), Qt::BackgroundRole).value<QColor>(), c.cor) << c.texto;
    if (c.caixa == nullptr) {
      EXPECT_THAT(TextosCaixas(), ::testing::IsEmpty()) << c.texto;
    } else {
      EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre(c.caixa)) << c.texto;
      EXPECT_EQ(Caixas()[0].tipo, TipoCaixa::Ok);
    }
  }
}

TEST_F(DialogoZuvconfigTest, GradeDeUsuariosMascaraASenhaERecusaAUF) {
  std::vector<RegistroOrgao> orgaos(1);
  orgaos[0].uf = "AB";
  ModeloUsuarios m(orgaos);
  // The state column identifies the record and cannot be changed, even by a direct setData that
  // skips the view.
  EXPECT_FALSE(m.setData(m.index(0, 0), QStringLiteral("ZZ"), Qt::EditRole));
  EXPECT_EQ(orgaos[0].uf, "AB");
  EXPECT_TRUE(m.setData(m.index(0, 2), QStringLiteral("abcd"), Qt::EditRole));
  EXPECT_EQ(L(m.data(m.index(0, 2), Qt::DisplayRole).toString()), "****");
  EXPECT_EQ(m.data(m.index(0, 1), Qt::BackgroundRole).value<QColor>(), kCorCelulaNormal);
  // Validate-only mode turns the cells off in two ways: the colour changes, and setData refuses
  // the text even without a view to block editing.
  m.DefinirSoValidar(true);
  EXPECT_EQ(m.data(m.index(0, 1), Qt::BackgroundRole).value<QColor>(), kCorCelulaDesligada);
  EXPECT_FALSE(m.setData(m.index(0, 1), QStringLiteral("u"), Qt::EditRole));
}

TEST_F(DialogoZuvconfigTest, EscolhedoresPartemDoTextoDoEdit) {
  EscreverCompleto();
  Rodar({[this](DialogoZuvconfig& d) {
    d.MostrarPagina(3);
    // The text ends in a slash, so the chooser starts in that folder with the page's default name,
    // "certs", as checked below.
    Digitar(d.conexao, 1078, "/b/dir/");
    escolhedor_.resposta = "/b/dir/nova.db";
    Controle<QPushButton>(d.conexao, 1079)->click();
    EXPECT_EQ(L(Controle<QLineEdit>(d.conexao, 1078)->text()), "/b/dir/nova.db");
    d.MostrarPagina(2);
    Digitar(d.funcionamento, 1011, "/p/");
    escolhedor_.resposta = std::nullopt;  // cancelled: the edit keeps its text
    // The cancelled ask is recorded too, which is why two file requests are expected at the end.
    Controle<QPushButton>(d.funcionamento, 1015)->click();
    EXPECT_EQ(L(Controle<QLineEdit>(d.funcionamento, 1011)->text()), "/p/");
    d.MostrarPagina(5);
    escolhedor_.resposta = "/h/bk";
    Digitar(d.log, 1011, "/h/velho/");
    Controle<QPushButton>(d.log, 1012)->click();
    // A chosen folder gets its final slash, while the chosen file above went into the edit exactly
    // as answered.
    EXPECT_EQ(L(Controle<QLineEdit>(d.log, 1011)->text()), "/h/bk/");
    return Cancelar(d);
  }});
  ASSERT_EQ(escolhedor_.arquivos.size(), 2u);
  const PedidoArquivo& parametros = escolhedor_.arquivos[1];
  EXPECT_EQ(parametros.titulo, "Seleciona Arquivo de Parametros ZUV");
  EXPECT_TRUE(parametros.abrir);
  EXPECT_EQ(parametros.pasta, "/p/");
  // With nothing after the slash the name would be the default, and for the parameters file the
  // default is empty.
  EXPECT_EQ(parametros.nome, "");
  const PedidoArquivo& p = escolhedor_.arquivos[0];
  EXPECT_EQ(p.titulo, "Indique o nome da Base de Certificados Digitais");
  EXPECT_FALSE(p.abrir);
  EXPECT_EQ(p.pasta, "/b/dir/");
  EXPECT_EQ(p.nome, "certs");
  EXPECT_EQ(p.extensao, "db");
  // Qt separates the entries of a file filter with two semicolons and takes the patterns from the
  // last parentheses of each.
  EXPECT_EQ(ConverterFiltro(p.filtro), "Nome da Base (.db) (*.db);;Todos os tipos (*.*) (*.*)");
  ASSERT_EQ(escolhedor_.pastas.size(), 1u);
  // The edit held "/h/velho/", and the chooser is given the folder without its final slash.
  EXPECT_EQ(escolhedor_.pastas[0].second, "/h/velho");
}

TEST_F(DialogoZuvconfigTest, CancelarSoGravaQuandoUmaSenhaVeioEmClaro) {
  // The same Cancel runs on a protected and on a clear SOCKS password. Only the clear one makes
  // the program write, and then just to protect it: the edited folder is dropped in both cases.
  for (const bool em_claro : {false, true}) {
    EsquecerCaixas();
    EscreverCompleto(em_claro ? Linha(ch::kSenhaSocks, "aberta") : Linha(ch::kSenhaSocks, Protegida("aberta")));
    const std::string antes = Conteudo();
    Rodar({[](DialogoZuvconfig& d) {
      Digitar(d.pastas, 1021, "/mudou/");  // not saved: Cancel keeps what was read
      return Cancelar(d);
    }});
    const ValoresConfiguracao v = Relido();
    EXPECT_EQ(v.diretorio_transmitir, "/t/enviar/") << em_claro;
    EXPECT_EQ(v.senha_socks.Revelar(), "aberta") << em_claro;
    if (em_claro) {
      EXPECT_THAT(Conteudo(), ::testing::Not(::testing::HasSubstr("=aberta")));
    } else {
      // With nothing to protect, Cancel must leave the file identical to the byte, not merely
      // equal in its values.
      EXPECT_EQ(Conteudo(), antes);
    }
  }
}

TEST_F(DialogoZuvconfigTest, InteirosForaDaFaixaMantemAPagina) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
           Digitar(d.tempos, 1056, "10001");
           d.BotaoOk()->click();
           EXPECT_EQ(d.Quadro()->currentWidget(), &d.tempos);
           // 10000 is the highest time accepted, so this page now passes and OK goes on to the
           // port. 65536 is one above the highest port, which stops it on the connection page.
           Digitar(d.tempos, 1056, "10000");
           Digitar(d.conexao, 1061, "65536");
           d.BotaoOk()->click();
           EXPECT_EQ(d.Quadro()->currentWidget(), &d.conexao);
           // Port 0 is inside the range the page accepts, so the dialog closes this time. It is
           // refused only afterwards, by the program's check, because SOCKS is on, and that brings
           // the second run.
           Digitar(d.conexao, 1061, "0");
           Controle<QCheckBox>(d.conexao, 1060)->click();
           Digitar(d.conexao, 1068, "proxy");
           return Ok(d);  // port 0 with SOCKS on fails the checks
         },
         [](DialogoZuvconfig& d) {
           EXPECT_EQ(d.Quadro()->currentWidget(), &d.conexao);
           return Cancelar(d);
         }});
  EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre("Digite um número inteiro entre 1 e 10000.",
                                                     "Digite um número inteiro entre 0 e 65535.",
                                                     "Faltou definir o número da porta do servidor SOCKS!"));
}

TEST_F(DialogoZuvconfigTest, ConexaoSegueOSoValidarEABase) {
  EscreverCompleto();
  Rodar({[this](DialogoZuvconfig& d) {
    d.MostrarPagina(3);
    Digitar(d.conexao, 1078, pasta_.Caminho() + "/nao-existe.db");
    // Showing the page again, even when it is already the current one, makes it work out which
    // controls are enabled. The base file no longer exists under the typed name, so the password
    // edit opens.
    d.MostrarPagina(3);
    EXPECT_TRUE(Controle<QWidget>(d.conexao, 1026)->isEnabled());
    // The member is set directly, without the checkbox, so the connection page learns of it only
    // when it is shown again.
    d.funcionamento.so_deve_validar = true;
    d.MostrarPagina(3);
    for (int n : {1026, 1078, 1079, 1060, 1068, 1061, 1066, 1067, 1062, 1063, 1064, 1065}) {
      EXPECT_FALSE(Controle<QWidget>(d.conexao, n)->isEnabled()) << n;
    }
    return Cancelar(d);
  }});
}

TEST_F(DialogoZuvconfigTest, SobreMostraOsTextos) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    QAction* acao = d.findChild<QAction*>("acao16");
    EXPECT_NE(acao, nullptr);
    // A step returns a value and cannot use ASSERT, so the null pointer is guarded by hand.
    if (acao != nullptr) {
      EXPECT_EQ(L(acao->text()), "&Sobre Configurador ZUVSEND...");
    }
    // The window is only created, not executed, so no modal loop waits for somebody to close it.
    QDialog* sobre = DialogoZuvconfig::CriarSobre(&d);
    EXPECT_EQ(L(sobre->windowTitle()), "Sobre Configurador ZUVSEND");
    std::vector<std::string> textos;
    for (QLabel* l : sobre->findChildren<QLabel*>()) textos.push_back(L(l->text()));
    EXPECT_THAT(textos, ::testing::Contains("Configurador ZUVSEND Versão 4.0"));
    // It is a child of the dialog, which would delete it in the end; deleting it here also takes
    // it off the parent's list, so it is not freed twice.
    delete sobre;
    return Cancelar(d);
  }});
}

// The times grid on screen: the UF column holds its longest label, the RCAD
// mark included, so the view never elides it.
TEST_F(DialogoZuvconfigTest, GradeDeTemposMostraORotuloInteiro) {
  EscreverCompleto();
  Rodar({[](DialogoZuvconfig& d) {
    d.MostrarPagina(1);
    QApplication::processEvents();
    // Both grids are named ctl1055, so the search has to start at the page and not at the dialog.
    auto* grade = d.tempos.findChild<QTableView*>("ctl1055");
    EXPECT_NE(grade, nullptr);
    if (grade == nullptr) return Cancelar(d);
    std::vector<std::string> rotulos;
    for (int linha = 0; linha < grade->model()->rowCount(); ++linha) {
      const QString rotulo = grade->model()->index(linha, 0).data(Qt::DisplayRole).toString();
      rotulos.push_back(L(rotulo));
      // Strictly less, because the column also has to hold the cell's margins beside the bare
      // text.
      EXPECT_LT(grade->fontMetrics().horizontalAdvance(rotulo), grade->columnWidth(0)) << rotulos.back();
    }
    EXPECT_THAT(rotulos, ::testing::ElementsAre("AB", "XP      [Recebe documentos RCAD]"));
    // The text with the cell's margins, as the view measures it.
    EXPECT_LE(static_cast<QAbstractItemView*>(grade)->sizeHintForColumn(0), grade->columnWidth(0));
    return Cancelar(d);
  }});
}

// The grids edited through their views: the editors commit on Enter, the
// models' rules decide.
TEST_F(DialogoZuvconfigTest, EdicaoPelasGrades) {
  EscreverCompleto();
  Rodar({[this](DialogoZuvconfig& d) {
    // Opens the cell's editor, types, presses Enter and returns the echo mode, so that the caller
    // can tell a masked editor from a plain one.
    auto editar = [](QTableView* grade, int linha, int coluna, const std::string& texto) {
      grade->setFocus();
      grade->edit(grade->model()->index(linha, coluna));
      QLineEdit* editor = nullptr;  // the open one (a closed editor is hidden until deleted)
      // The view creates its editors as children of the viewport, and those of earlier edits may
      // still be there, hidden.
      for (QLineEdit* e : grade->viewport()->findChildren<QLineEdit*>()) {
        if (e->isVisible()) editor = e;
      }
      EXPECT_NE(editor, nullptr);
      if (editor == nullptr) return QLineEdit::Normal;
      // Read before Enter, since the editor is closed by the time the events have been processed.
      const QLineEdit::EchoMode modo = editor->echoMode();
      editor->setText(Q(texto));
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(editor, &enter);
      QApplication::processEvents();  // the delegate commits and closes queued
      return modo;
    };
    d.MostrarPagina(1);
    auto* tempos = d.tempos.findChild<QTableView*>("ctl1055");
    // One above the limit: the model refuses it and the record keeps 30. The next edit, 9999, is
    // the highest value and is accepted, so a single box is expected at the end.
    editar(tempos, 0, 1, "10000");
    EXPECT_EQ(d.tempos.orgaos[0].segundos, "30");
    editar(tempos, 0, 1, "9999");
    EXPECT_EQ(d.tempos.orgaos[0].segundos, "9999");
    d.MostrarPagina(4);
    auto* usuarios = d.usuarios.findChild<QTableView*>("ctl1055");
    editar(usuarios, 0, 1, "maria");
    // Only the password column is checked for a masked editor; its text still reaches the record
    // in clear.
    EXPECT_EQ(editar(usuarios, 0, 2, "s3"), QLineEdit::Password);
    EXPECT_EQ(d.usuarios.orgaos[0].usuario, "maria");
    EXPECT_EQ(d.usuarios.orgaos[0].senha.Revelar(), "s3");
    return Ok(d);
  }});
  EXPECT_THAT(TextosCaixas(), ::testing::ElementsAre("Defina valores de tempo entre 0 e 9999 segundos."));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  ASSERT_EQ(config.LerArquivoParametros(), 1);
  ASSERT_EQ(config.LerConfiguracaoOrgaos(), 1);
  EXPECT_EQ(config.Orgaos()[0].segundos, "9999");
  EXPECT_EQ(config.Orgaos()[0].usuario, "maria");
}

}  // namespace
