// Send threads examining packages and writing ".RCB" receipts at once, each
// on its own session, through the one examination-and-receipt mutex.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "transmitter/envio/tests/sessao_ajuda.h"

namespace {

using sessao::SessaoTest;

// One send thread per packing slot (UF and kind) at a time: the TEF and the
// TEF-PDF slot examine and write their receipts, while other sessions write
// receipts of their own.
TEST_F(SessaoTest, ExamesEComprovantesEmParalelo) {
  auto tabelas = sessao::TabelasSessaoTeste();
  tabelas->NumDocumentos = 2;
  tabelas->Doc[1] = tabelas->Doc[0];
  tabelas->Doc[1].TipoDocumento = "TEF-PDF";
  tabelas->Doc[1].ClasseDocumento = 'P';
  tabelas->NumInfoDocVorns = 2;
  tabelas->InfoDocVorn[1] = tabelas->InfoDocVorn[0];
  tabelas->InfoDocVorn[1].IndiceDocumento = 1;
  tabelas->VORN[0].NumTiposDocumentos = 2;
  tabelas->VORN[0].IndiceDocVorn[1] = 1;
  TabelasTransferencia().Publicar(tabelas);

  constexpr int kThreads = 6;
  const std::vector<std::string> tipos = {"TEF", "TEF-PDF"};
  std::vector<std::string> pacotes;
  for (std::size_t i = 0; i < tipos.size(); ++i) {
    pacotes.push_back(CriarPacote(Partes(sessao::InicioCabecalho(tipos[i])), "JW_" + tipos[i] + ".zip"));
  }
  std::vector<int> exames(kThreads, 1), comprovantes(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const auto k = static_cast<std::size_t>(i);
      SessaoTransmissao s = NovaSessao(k < pacotes.size() ? pacotes[k] : pacotes[0]);
      if (k < pacotes.size()) {
        exames[k] = ExaminarArquivo(s);
      } else {
        s.tabelas = TabelasTransferencia().Ler();
        s.indice_doc = 0;
        s.indice_vorn = 0;
        s.comprovante_texto = comprovantes_ + "/outro_" + std::to_string(i) + "_comprovante.dat";
        GravadorCripto g;
        std::string msg;
        g.Criar(s.comprovante_texto, msg);
        g.Gravar("recibo de outra sessao", msg);
        g.Fechar(msg);
      }
      s.protocolo = "100000" + std::to_string(i);
      s.data_recibo = "01022025";
      s.hora_recibo = "103000";
      s.classe_documento = 'A';
      comprovantes[k] = GravarComprovanteDoArquivo(s);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    const auto k = static_cast<std::size_t>(i);
    EXPECT_EQ(exames[k], 1) << i;
    EXPECT_EQ(comprovantes[k], 1) << i;
    const auto linhas = sessao::LinhasCripto(comprovantes_ + "/JW_E_A100000" + std::to_string(i) + ".RCB");
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(linhas.back(), k < pacotes.size() ? "linha dois do recibo" : "recibo de outra sessao");
  }
}

}  // namespace
