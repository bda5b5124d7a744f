// The folders a service's unit leaves writable: those of its configuration,
// and those beside the program folder that the programs write.
#include "configuracao/pastas_servico.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using ::testing::IsSupersetOf;

namespace {

TEST(PastasGravaveisServico, PastaDoProgramaESuasVizinhasEAsDaConfiguracao) {
  ConfiguracaoTEF c;
  c.diretorio_temporario = "/var/opt/zuv/tmp/";
  c.diretorio_transmitir = "/var/opt/zuv/transmitir";
  c.arquivo_historico = "/var/opt/zuv/hist/historico.log";
  c.nome_arquivo_log = "/var/opt/zuv/log/zuvsend";
  c.pasta_comprovantes = "relativa";  // names nothing
  const std::vector<std::string> pastas = PastasGravaveisServico(c, "/opt/zuv/bin/");
  // ssl: the certificate files; Temp: the receipt texts of the batch packers.
  EXPECT_THAT(pastas, IsSupersetOf({"/opt/zuv/bin", "/opt/zuv/ssl", "/opt/zuv/Temp", "/var/opt/zuv/tmp",
                                    "/var/opt/zuv/transmitir", "/var/opt/zuv/hist", "/var/opt/zuv/log"}));
  for (const std::string& p : pastas) EXPECT_EQ(p.front(), '/') << p;
}

TEST(PastasGravaveisServico, ArquivoNaRaizNaoAbreARaizEBarraInvertidaEhDoNome) {
  ConfiguracaoTEF c;
  c.arquivo_parametros = "/parametros.dat";
  c.arquivo_historico = "/var/h\\historico.log";  // a file named "h\historico.log" in /var
  c.nome_arquivo_log = "/var/log\\zuv/zuvsend";
  c.diretorio_rejeitados = "/var/rej//";
  const std::vector<std::string> pastas = PastasGravaveisServico(c, "/zuv/");
  EXPECT_THAT(pastas, IsSupersetOf({"/zuv", "/ssl", "/Temp", "/var", "/var/log\\zuv", "/var/rej"}));
  for (const std::string& p : pastas) {
    EXPECT_NE(p, "/");
    EXPECT_NE(p, "/var/h");
  }
}

}  // namespace
