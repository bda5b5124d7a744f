// The confirmation checks: each failing value names its message and page;
// only-validate and SOCKS switch checks off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/conferencia_zuvconfig.h"
#include "config/tests/ambiente_zuvconfig.h"

using ::testing::IsEmpty;

namespace {

// Starts each test from a configuration that passes the checks, so a test needs to spoil only the
// value it is about. The configuration is filled in memory; its file is neither written nor read
// here.
class ConferenciaZuvconfigTest : public AmbienteZuvconfig {
 protected:
  // Runs before each parameter case as well, so a change made by one case cannot reach the next. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    AmbienteZuvconfig::SetUp();
    // The certificate base must exist on disk, or the check would show a warning box and the tests
    // that count boxes would fail.
    ASSERT_TRUE(EscreverArquivoTeste(base_, "base"));
    ValoresConfiguracao& v = config_.Valores();
    // The temporary folder is not set here: the complete configuration counts on its default being
    // non-empty, and the case pasta_temporaria has to clear it.
    v.diretorio_transmitir = "/var/zuv/enviar";
    v.diretorio_encriptados = "/var/zuv/enc";
    v.diretorio_rejeitados = "/var/zuv/rej";
    // This password is held in its protected form, unlike the authorities' passwords below, which
    // are held plain.
    v.senha_base_certificados = TextoSecreto(Protegida("base"));
    v.nome_base_certificados = base_;
    v.email_remetente = "fiscal@exemplo.test";
    v.pasta_comprovantes = "/var/zuv/rcb";
    v.arquivo_parametros = "/opt/zuv/parametros.dat";
    v.arquivo_historico = "/var/zuv/HISTORICO_TEF.txt";
    v.nome_arquivo_log = "/var/log/zuv/LOG_TEF";
    RegistroOrgao jw;
    jw.uf = "JW";
    jw.segundos = "120";
    jw.usuario = "usuario-jw";
    jw.senha = TextoSecreto("senha-jw");
    // XP has neither user nor password, which is accepted; only one without the other is a
    // failure. Its time is filled on purpose, to see the check empty it.
    RegistroOrgao xp;
    xp.uf = "XP";
    xp.segundos = "300";
    xp.recebe_rcad = true;
    // The cases address these by position: 0 is JW, with user and password, and 1 is XP, with
    // neither.
    config_.Orgaos() = {jw, xp};
  }

  // The repeated e-mail travels apart from the configuration, as it is not one of its values.
  PaginaConfiguracao Conferir() { return ConferirConfiguracao(config_, email_repetido_); }

  const std::string base_ = pasta_.Caminho() + "/certs.db";
  // arquivo_ and pasta_ belong to the base fixture, so they are already built when these members
  // are initialised.
  ConfiguracaoZuvconfig config_{arquivo_};
  // Must equal email_remetente as set in SetUp, or the check for differing addresses would fail
  // first.
  std::string email_repetido_ = "fiscal@exemplo.test";
};

// Shows that the check also edits what it is given: the time of the RCAD authority goes from 300
// to empty, while the 120 of the other stays.
TEST_F(ConferenciaZuvconfigTest, ValoresCompletosPassamERCADFicaSemTempo) {
  EXPECT_EQ(Conferir(), PaginaConfiguracao::Nenhuma);
  EXPECT_THAT(Caixas(), IsEmpty());
  EXPECT_EQ(config_.Orgaos()[0].segundos, "120");
  EXPECT_THAT(config_.Orgaos()[1].segundos, IsEmpty());
}

// One way to spoil the valid configuration, with the exact message and the page that must result.
struct CasoConferencia {
  // Used as the suffix of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores.
  const char* nome;
  // Receives the configuration and the repeated e-mail, the two inputs of the check, and changes
  // them in place.
  std::function<void(ConfiguracaoZuvconfig&, std::string&)> mudar;
  const char* mensagem;
  PaginaConfiguracao pagina;
};
// GoogleTest finds this by argument lookup and prints the case's name in its reports instead of
// the bytes of the struct.
void PrintTo(const CasoConferencia& caso, std::ostream* saida) { *saida << caso.nome; }

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ConferenciaFalhaTest : public ConferenciaZuvconfigTest,
                             public ::testing::WithParamInterface<CasoConferencia> {};

TEST_P(ConferenciaFalhaTest, PrimeiraFalhaMostraSuaMensagemEAPagina) {
  GetParam().mudar(config_, email_repetido_);
  EXPECT_EQ(Conferir(), GetParam().pagina);
  // Exactly one box: the check must stop at the first failure. This is an assertion because the
  // lines below index the first box.
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, GetParam().mensagem);
  EXPECT_EQ(Caixas()[0].tipo, TipoCaixa::Exclamacao);
}

using C = ConfiguracaoZuvconfig;
using S = std::string;
using P = PaginaConfiguracao;

// Each case leaves valid whatever would be reported ahead of its own failure. The length cases use
// 31 characters, one over the limit of 30, and email_diferente differs only in the case of its
// first letter, so the comparison must be case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConferenciaFalhaTest,
    ::testing::Values(
        CasoConferencia{"usuario_sem_senha", [](C& c, S&) { c.Orgaos()[0].senha = {}; },
                        "Faltou cadastrar a senha do usuário para VORNA-JW!", P::Usuarios},
        CasoConferencia{"senha_sem_usuario", [](C& c, S&) { c.Orgaos()[1].senha = TextoSecreto("s"); },
                        "Faltou cadastrar o nome do usuário para VORNA-XP!", P::Usuarios},
        CasoConferencia{"usuario_de_31", [](C& c, S&) { c.Orgaos()[0].usuario = S(31, 'u'); },
                        "O nome do usuário para VORNA-JW tem 31 caracteres e deve ter no máximo 30 caracteres!",
                        P::Usuarios},
        CasoConferencia{"senha_de_31", [](C& c, S&) { c.Orgaos()[0].senha = TextoSecreto(S(31, 's')); },
                        "A senha do usuário para VORNA-JW tem 31 caracteres e deve ter no máximo 30 caracteres!",
                        P::Usuarios},
        CasoConferencia{"pasta_enviar", [](C& c, S&) { c.Valores().diretorio_transmitir.clear(); },
                        "Faltou configurar a Pasta de Arquivos a Enviar!", P::Pastas},
        CasoConferencia{"pasta_temporaria", [](C& c, S&) { c.Valores().diretorio_temporario.clear(); },
                        "Faltou configurar a Pasta de Arquivos Temporários!", P::Pastas},
        CasoConferencia{"pasta_encriptados", [](C& c, S&) { c.Valores().diretorio_encriptados.clear(); },
                        "Faltou configurar a Pasta de Arquivos Encriptados!", P::Pastas},
        CasoConferencia{"pasta_rejeitados", [](C& c, S&) { c.Valores().diretorio_rejeitados.clear(); },
                        "Faltou configurar a Pasta de Arquivos Rejeitados!", P::Pastas},
        CasoConferencia{"senha_da_base", [](C& c, S&) { c.Valores().senha_base_certificados = {}; },
                        "Faltou definir a Senha da Base de Certificados Digitais!", P::Conexao},
        CasoConferencia{"nome_da_base", [](C& c, S&) { c.Valores().nome_base_certificados.clear(); },
                        "Faltou definir o Nome da Base de certificados!", P::Conexao},
        CasoConferencia{"email", [](C& c, S&) { c.Valores().email_remetente.clear(); },
                        "Faltou definir o E-mail do Remetente!", P::Funcionamento},
        CasoConferencia{"email_repetido", [](C&, S& r) { r.clear(); }, "Faltou repetir o E-mail do Remetente!",
                        P::Funcionamento},
        CasoConferencia{"email_diferente", [](C&, S& r) { r = "Fiscal@exemplo.test"; },
                        "O segundo E-mail informado é diferente do primeiro!", P::Funcionamento},
        CasoConferencia{"comprovantes", [](C& c, S&) { c.Valores().pasta_comprovantes.clear(); },
                        "Faltou configurar a Pasta para recebimento dos comprovantes!", P::Funcionamento},
        CasoConferencia{"parametros", [](C& c, S&) { c.Valores().arquivo_parametros.clear(); },
                        "Faltou configurar o Arquivo de Parâmetros no ZUVSEND!", P::Funcionamento},
        CasoConferencia{"historico", [](C& c, S&) { c.Valores().arquivo_historico.clear(); },
                        "Faltou configurar o Arquivo de Histórico!", P::Log},
        CasoConferencia{"log", [](C& c, S&) { c.Valores().nome_arquivo_log.clear(); },
                        "Faltou configurar o Arquivo de Log!", P::Log},
        // Only-validate: folders, e-mail and base go unchecked; the log is still required.
        CasoConferencia{"so_validar_log",
                        [](C& c, S& r) {
                          // Has to come first, since it resets every value, the only-validate flag
                          // included.
                          c.Valores() = ValoresConfiguracao{};
                          c.Valores().so_deve_validar = true;
                          // The history file is filled so that the missing log name is the failure
                          // reported.
                          c.Valores().arquivo_historico = "h.txt";
                          // JW keeps its user without a password, which fails in usuario_sem_senha
                          // but must go unreported here.
                          c.Orgaos()[0].senha = {};
                          r.clear();
                        },
                        "Faltou configurar o Arquivo de Log!", P::Log},
        CasoConferencia{"socks_servidor", [](C& c, S&) { c.Valores().usar_socks = 1; },
                        "Faltou definir o endereço do servidor SOCKS!", P::Conexao},
        CasoConferencia{"socks_porta",
                        [](C& c, S&) {
                          c.Valores().usar_socks = 1;
                          c.Valores().servidor_socks = "proxy";
                          // Set to 0 explicitly because the default port is accepted, as the test
                          // of SOCKS without authentication shows.
                          c.Valores().porta_socks = 0;
                        },
                        "Faltou definir o número da porta do servidor SOCKS!", P::Conexao},
        CasoConferencia{"socks_usuario",
                        [](C& c, S&) {
                          c.Valores().usar_socks = 1;
                          c.Valores().servidor_socks = "proxy";
                          // The port stays at its default, so with the server given the user name
                          // is the first thing missing.
                          c.Valores().socks_com_autenticacao = 1;
                        },
                        "Faltou definir o nome do usuário de autenticação no servidor SOCKS!", P::Conexao},
        CasoConferencia{"socks_senha",
                        [](C& c, S&) {
                          c.Valores().usar_socks = 1;
                          c.Valores().servidor_socks = "proxy";
                          c.Valores().socks_com_autenticacao = 1;
                          // With the user given as well, only the password is left to report.
                          c.Valores().usuario_socks = "u";
                        },
                        "Faltou definir a senha do usuário de autenticação no servidor SOCKS!", P::Conexao}),
    [](const auto& info) { return std::string(info.param.nome); });

// A base that is named but not on disk gives one warning box and still passes, whereas an empty
// name is a failure. The folder is the test's own, so outra.db cannot exist there.
TEST_F(ConferenciaZuvconfigTest, BaseInexistenteSoAvisa) {
  config_.Valores().nome_base_certificados = pasta_.Caminho() + "/outra.db";
  EXPECT_EQ(Conferir(), PaginaConfiguracao::Nenhuma);
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].texto, "Não encontrou a base de certificados informada!");
}

// Two checks in one test: the first with SOCKS on and no user or password, the second with SOCKS
// off and no server either.
TEST_F(ConferenciaZuvconfigTest, SocksDesligadoOuSemAutenticacaoAceitaCamposVazios) {
  config_.Valores().usar_socks = 1;
  config_.Valores().servidor_socks = "proxy";
  config_.Valores().socks_com_autenticacao = 0;  // no SOCKS password needed
  EXPECT_EQ(Conferir(), PaginaConfiguracao::Nenhuma);
  // Turning SOCKS off is what makes the empty server acceptable; with it on, the same value fails
  // in socks_servidor.
  config_.Valores().usar_socks = 0;
  config_.Valores().servidor_socks.clear();
  EXPECT_EQ(Conferir(), PaginaConfiguracao::Nenhuma);
  // Covers both calls, since the recorded boxes are not forgotten between them.
  EXPECT_THAT(Caixas(), IsEmpty());
}

}  // namespace
