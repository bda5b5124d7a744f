// The certificate facts read by other threads while they are read again:
// every reader sees one whole set of facts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "transfer/certificados/infos_certificado.h"
#include "transfer/certificados/tests/certificados_ajuda.h"

namespace {

constexpr int kLeitores = 4;
constexpr int kLeituras = 20;

class InfosConcorrenciaTeste : public CertificadosTeste {};

TEST_F(InfosConcorrenciaTeste, LeitoresVeemFatosInteiros) {
  // The two certificates differ in both CNPJ and company name, so one's number beside the other's
  // name reveals a mixed set.
  DadosECNPJ a;
  DadosECNPJ b;
  b.cnpj = "11222333000181";
  b.razao_social = "OUTRA EMPRESA SA";
  std::string arquivos[2] = {Gravar(PedidoECNPJ(a, JanelaValidade::Valido, kAgoraTeste), "a"),
                             Gravar(PedidoECNPJ(b, JanelaValidade::Valido, kAgoraTeste), "b")};
  std::atomic<bool> fim{false};
  std::atomic<int> misturados{0};
  std::vector<std::thread> leitores;
  for (int i = 0; i < kLeitores; ++i) {
    leitores.emplace_back([&] {
      while (!fim.load()) {
        const InfosCertificado& f = InfosCertificadoAtuais();
        // Empty facts are legitimate until the first certificate has been read.
        bool vazio = f.cnpj[0] == '\0';
        bool de_a = std::strcmp(f.cnpj, "12.345.678/0001-95") == 0 &&
                    std::strcmp(f.responsaveis[1], "EMPRESA TESTE LTDA") == 0;
        bool de_b = std::strcmp(f.cnpj, "11.222.333/0001-81") == 0 &&
                    std::strcmp(f.responsaveis[1], "OUTRA EMPRESA SA") == 0;
        if (!vazio && !de_a && !de_b) misturados.fetch_add(1);
      }
    });
  }
  char mensagem[300];
  for (int i = 0; i < kLeituras; ++i) {
    // Alternating the files makes each read change the facts. EXPECT, not ASSERT, matters here:
    // returning early would destroy threads still joinable, which ends the process.
    EXPECT_EQ(ObterInfosCertificado(arquivos[i % 2].c_str(), mensagem, sizeof mensagem, ModoCertificado::A1),
              1);
  }
  // Readers loop until they see this flag, so it has to be set before the joins; the count is
  // final only after them.
  fim.store(true);
  for (std::thread& t : leitores) t.join();
  EXPECT_EQ(misturados.load(), 0);
}

}  // namespace
