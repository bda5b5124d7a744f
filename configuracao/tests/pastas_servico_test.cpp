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

}  // namespace
