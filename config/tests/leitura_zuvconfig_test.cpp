// Reading "zuvsend.ini" as zuvconfig does: defaults, every key, passwords
// protected or plain, a missing or unreadable file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/arquivo_zuvconfig.h"
#include "config/tests/ambiente_zuvconfig.h"
#include "configuracao/chaves_configuracao.h"

namespace ch = chaves_configuracao;
using ::testing::IsEmpty;

namespace {

using LeituraZuvconfigTest = AmbienteZuvconfig;

// A missing file is not an error: the read returns 1, tells the user, takes the lock and leaves
// the defaults in Valores. The file itself appears only with a save.
TEST_F(LeituraZuvconfigTest, ArquivoAusenteAvisaETomaOsPadroes) {
  ConfiguracaoZuvconfig config(arquivo_);
  EXPECT_EQ(config.LerConfiguracao(), 1);
  EXPECT_TRUE(config.TravaTomada());
  ASSERT_EQ(caixas_.Caixas().size(), 1u);
  EXPECT_EQ(caixas_.Caixas()[0].texto,
            "Nao encontrou " + arquivo_ + "!\nCriando um novo arquivo de configuração...");
  EXPECT_EQ(caixas_.Caixas()[0].tipo, TipoCaixa::Ok);

  // Each default is stated as a number, since a later save writes these values to the new file.
  const ValoresConfiguracao& v = config.Valores();
  EXPECT_EQ(v.nivel_log, 0);
  EXPECT_EQ(v.tamanho_maximo_log, 20);
  EXPECT_EQ(v.tamanho_maximo_historico, 20);
  EXPECT_EQ(v.diretorio_temporario, kDiretorioTemporarioPadrao);
  EXPECT_EQ(v.tempo_espera_sincronismo, 600);
  EXPECT_EQ(v.versao_socks, 4);
  EXPECT_EQ(v.porta_socks, 1080);
  EXPECT_EQ(v.tempo_espera_geral, 10);
  EXPECT_EQ(v.protocolo_ssl, 0);
  EXPECT_FALSE(v.so_deve_validar);
  EXPECT_THAT(v.email_remetente, IsEmpty());
  EXPECT_TRUE(v.senha_socks.Vazio());
  // Defaults alone do not ask for a rewrite; plain passwords found in the file do.
  EXPECT_FALSE(config.Regravar());
  // Reading creates nothing but the lock beside it.
  EXPECT_FALSE(ExisteCaminho(arquivo_));
}

// Gives each field a value that differs from its default where it can, so a key that was ignored
// or put in the wrong field is noticed. The password keys are left out, as they have tests of
// their own.
TEST_F(LeituraZuvconfigTest, LeCadaChaveComAsRegrasDoPerfil) {
  Escrever(Linha(ch::kNivelLog, "7") + Linha(ch::kTamanhoMaximoLog, "0") +
           Linha(ch::kNomeArquivoLog, "/var/log/zuv/LOG_TEF") +
           Linha(ch::kDiretorioBackupLog, "/var/log/zuv/bk") +
           Linha(ch::kArquivoHistorico, "/var/zuv/HISTORICO_TEF.txt") +
           Linha(ch::kDiretorioBackupHistorico, "/var/zuv/bkh") +
           Linha(ch::kTamanhoMaximoHistorico, "30") + Linha(ch::kArquivoParametros, "/opt/zuv/parametros.dat") +
           Linha(ch::kDiretorioTemporario, "") +  // empty: the default stays
           Linha(ch::kDiretorioEncriptados, "/var/zuv/enc") + Linha(ch::kTempoEsperaSincronismo, "900") +
           Linha(ch::kSomenteValidar, "sim") + Linha(ch::kFuncionarA3, "Sim") +  // only "sim" is yes
           Linha(ch::kEmailRemetente, "fiscal@exemplo.test") + Linha(ch::kPastaComprovantes, "/var/zuv/rcb") +
           " " + Linha(ch::kDiretorioTransmitir, " /var/zuv/enviar ") +  // blanks around: trimmed
           Linha(ch::kDiretorioRejeitados, "\"/var/zuv/rej\"") +  // one pair of quotes dropped
           Linha(ch::kProtocoloSSL, "1") + Linha(ch::kNomeBaseCertificados, "/opt/zuv/certs.db") +
           Linha(ch::kUsarSocks, "1") + Linha(ch::kVersaoSocks, "5") + Linha(ch::kSocksComAutenticacao, "1") +
           Linha(ch::kPortaSocks, "3128") + Linha(ch::kUsuarioSocks, "proxyuser") +
           Linha(ch::kServidorSocks, "proxy.exemplo.test") + Linha("tempo de espera geral (segundos)", "45"));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  const ValoresConfiguracao& v = config.Valores();
  EXPECT_EQ(v.nivel_log, 7);
  // An explicit 0 is a value and is kept; the default of 20 is only for a missing key.
  EXPECT_EQ(v.tamanho_maximo_log, 0);
  EXPECT_EQ(v.nome_arquivo_log, "/var/log/zuv/LOG_TEF");
  EXPECT_EQ(v.diretorio_backup_log, "/var/log/zuv/bk");
  EXPECT_EQ(v.arquivo_historico, "/var/zuv/HISTORICO_TEF.txt");
  EXPECT_EQ(v.diretorio_backup_historico, "/var/zuv/bkh");
  EXPECT_EQ(v.tamanho_maximo_historico, 30);
  EXPECT_EQ(v.arquivo_parametros, "/opt/zuv/parametros.dat");
  // An empty value counts as missing here, so the field does not become an empty path.
  EXPECT_EQ(v.diretorio_temporario, kDiretorioTemporarioPadrao);
  EXPECT_EQ(v.diretorio_encriptados, "/var/zuv/enc");
  EXPECT_EQ(v.tempo_espera_sincronismo, 900);
  EXPECT_TRUE(v.so_deve_validar);
  // The file says "Sim". Values are compared with case, unlike the names of the keys, and whatever
  // is not exactly "sim" reads as no.
  EXPECT_FALSE(v.funcionar_a3);
  EXPECT_EQ(v.email_remetente, "fiscal@exemplo.test");
  EXPECT_EQ(v.pasta_comprovantes, "/var/zuv/rcb");
  EXPECT_EQ(v.diretorio_transmitir, "/var/zuv/enviar");
  EXPECT_EQ(v.diretorio_rejeitados, "/var/zuv/rej");
  EXPECT_EQ(v.protocolo_ssl, 1);
  EXPECT_EQ(v.nome_base_certificados, "/opt/zuv/certs.db");
  EXPECT_EQ(v.usar_socks, 1);
  EXPECT_EQ(v.versao_socks, 5);
  EXPECT_EQ(v.socks_com_autenticacao, 1);
  EXPECT_EQ(v.porta_socks, 3128);
  EXPECT_EQ(v.usuario_socks, "proxyuser");
  EXPECT_EQ(v.servidor_socks, "proxy.exemplo.test");
  EXPECT_EQ(v.tempo_espera_geral, 45);  // key names compare without case
  // No password is in this file, so there is nothing to protect.
  EXPECT_FALSE(config.Regravar());
  EXPECT_THAT(caixas_.Caixas(), IsEmpty());
}

// States which of the two passwords is stored protected and whether the read must then ask for a
// rewrite.
struct CasoSenha {
  const char* nome;
  bool base_protegida;
  bool socks_protegida;
  bool regravar;
};
// Makes gtest show the case's name in a failure instead of raw bytes.
void PrintTo(const CasoSenha& caso, std::ostream* saida) { *saida << caso.nome; }

class SenhasLidasTest : public LeituraZuvconfigTest, public ::testing::WithParamInterface<CasoSenha> {};

// The two passwords are held differently after a read: the certificate base's always protected,
// the proxy's always plain, whichever way the file had them. Only the rewrite flag tells which
// form was found.
TEST_P(SenhasLidasTest, BaseFicaProtegidaSocksFicaPlana) {
  const CasoSenha& caso = GetParam();
  // 30 characters: protected, 108 characters, more than the 100 a plain one may use.
  const std::string base = "senha-da-base-123456789012345x";
  const std::string socks = "segredo-do-proxy";
  // Made once and kept, because the check below compares the field with the very text put in the
  // file.
  const std::string base_protegida = Protegida(base);
  Escrever(Linha(ch::kSenhaBaseCertificados, caso.base_protegida ? base_protegida : base) +
           Linha(ch::kSenhaSocks, caso.socks_protegida ? Protegida(socks) : socks));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  const ValoresConfiguracao& v = config.Valores();
  if (caso.base_protegida) {
    EXPECT_EQ(v.senha_base_certificados.Revelar(), base_protegida);  // byte for byte
  } else {
    // A plain password is protected during the read, so it has to be unprotected before the
    // comparison.
    EXPECT_EQ(Desprotegida(v.senha_base_certificados.Revelar()), base);
  }
  EXPECT_EQ(v.senha_socks.Revelar(), socks);
  EXPECT_EQ(config.Regravar(), caso.regravar);
}

// One plain password is enough: the flag stays down only when both are protected, as the first
// case shows.
INSTANTIATE_TEST_SUITE_P(Casos, SenhasLidasTest,
                         ::testing::Values(CasoSenha{"ambas_protegidas", true, true, false},
                                           CasoSenha{"base_plana", false, true, true},
                                           CasoSenha{"socks_plana", true, false, true},
                                           CasoSenha{"ambas_planas", false, false, true}),
                         [](const auto& info) { return std::string(info.param.nome); });

// A plain password is cut at 100 characters: of the 130 written, the first 100 are protected and
// kept. The limit is for plain text only, as a protected text of 108 characters is taken whole in
// the test above.
TEST_F(LeituraZuvconfigTest, SenhaPlanaDaBaseUsaCemCaracteres) {
  const std::string longa(130, 'k');
  Escrever(Linha(ch::kSenhaBaseCertificados, longa));
  ConfiguracaoZuvconfig config(arquivo_);
  ASSERT_EQ(config.LerConfiguracao(), 1);
  EXPECT_EQ(Desprotegida(config.Valores().senha_base_certificados.Revelar()), longa.substr(0, 100));
  // Being cut does not change the rule: the text was plain, so the file must be rewritten.
  EXPECT_TRUE(config.Regravar());
}

// Something that exists but cannot be read is not treated as a missing file. The read returns 0
// without taking the lock, and the save is then refused, because writing the defaults would
// destroy settings nobody has seen.
TEST_F(LeituraZuvconfigTest, ArquivoIlegivelAbreSoParaLeituraENuncaEhSubstituido) {
  // A folder where the file should be: it exists, but cannot be read.
  ASSERT_EQ(mkdir(arquivo_.c_str(), 0700), 0);
  ConfiguracaoZuvconfig config(arquivo_);
  EXPECT_EQ(config.LerConfiguracao(), 0);
  EXPECT_FALSE(config.TravaTomada());
  EXPECT_FALSE(config.GravarConfiguracao());
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  // The folder is still there, so the refused save did not remove it or put a file in its place.
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

}  // namespace
