// Torn reads: a writer rewrites "zuvsend.ini" again and again (temporary name
// and rename), each version with every value set to its number, while both
// readers run and other threads take snapshots. Every snapshot must hold one
// version only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/log.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"
#include "testing/pasta_temporaria.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

constexpr int kVersoes = 200;

std::string Versao(int v) { return std::to_string(v); }

// Puts v into each value, so one left over from another version stands out. The two SP keys are
// for the authorities' reader.
void EscreverVersao(const fs::path& pasta, int v) {
  const std::string n = Versao(v);
  std::string texto = "[QMBSRVR]\r\n";
  auto chave = [&texto](const std::string& k, const std::string& valor) {
    texto += k + "=" + valor + "\r\n";
  };
  chave(ch::kDiretorioTemporario, "/tmp/v" + n);
  chave(ch::kServidorSocks, "proxy" + n);
  chave(ch::kTempoEsperaGeral, n);
  chave(ch::kEmailRemetente, "v" + n + "@exemplo");
  chave(ch::kUsuarioSocks, "u" + n);
  // Kept below 2048, since a larger limit is refused and read as 0, which would pass for a torn
  // read.
  chave(ch::kTamanhoMaximoHistorico, Versao(v % 2048));
  chave(std::string(ch::kTempoEsperaGeral) + "SP", n);
  chave(std::string(ch::kPrefixoUsuario) + "SP", "sp" + n);
  fs::path temporario = pasta / "zuvsend.ini.novo";
  // The unnamed stream closes at the end of this statement, so the text is complete before the
  // rename puts it in place in one step.
  std::ofstream(temporario, std::ios::binary) << texto;
  fs::rename(temporario, pasta / ch::kArquivoConfiguracao);
}

// The version the snapshot's values belong to, or -1 when they disagree.
int VersaoDoInstantaneo(const ConfiguracaoTEF& c) {
  // The wait time names the version and the other values must agree: for 7, "/tmp/v7", "proxy7"
  // and 7 * 1048576 bytes.
  const int v = c.tempo_espera_geral;
  const std::string n = Versao(v);
  bool uma = c.diretorio_temporario == "/tmp/v" + n && c.servidor_socks == "proxy" + n &&
             c.email_remetente == "v" + n + "@exemplo" && c.usuario_socks == "u" + n &&
             c.tamanho_maximo_historico == std::int64_t{v % 2048} * 1048576;
  return uma ? v : -1;
}

TEST(ConfiguracaoConcorrencia, CadaInstantaneoTemUmaSoVersao) {
  std::string modelo = ModeloTemporario("configuracao_conc_XXXXXX");
  ASSERT_NE(mkdtemp(modelo.data()), nullptr);
  const fs::path pasta = modelo;
  ReiniciarConfiguracaoTEF();
  ReiniciarLog();
  DefinirNomeArquivoLog((pasta / "log").string());
  OpcoesConfiguracaoTEF opcoes;
  opcoes.pasta_configuracao = pasta.string();
  // Allows an unchanged file to be skipped, so the skip takes part in the race too.
  opcoes.tabelas_com_documento = [] { return true; };
  DefinirOpcoesConfiguracaoTEF(opcoes);
  // Version 1 is in force before the threads start; the snapshot readers would count the values
  // from before a first read as mixed.
  EscreverVersao(pasta, 1);
  ASSERT_EQ(LerArqConfigTEF("ESTACAO1", 1), 0);

  std::atomic<bool> fim{false};
  std::atomic<int> mistos{0};
  std::atomic<int> leituras_falhas{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int v = 2; v <= kVersoes; ++v) EscreverVersao(pasta, v);
    // Raised only after the last rename, which ends the loops of the other threads.
    fim = true;
  });
  threads.emplace_back([&] {  // the main loop's reader
    while (!fim) {
      if (LerArqConfigTEF("ESTACAO1", 1) != 0) ++leituras_falhas;
    }
  });
  threads.emplace_back([&] {  // the dispatcher's reader
    const AutoridadeConfiguracao sp[] = {{"SP", false}};
    while (!fim) {
      auto lidas = LerOutrasConfiguracoesTEF(sp);
      // A null result also stands for an unchanged file, so it is not counted as a failure.
      if (!lidas) continue;
      const ValoresAutoridade& valores = lidas->por_uf.at("SP");
      if (valores.usuario != "sp" + Versao(valores.tempo_espera)) ++mistos;
    }
  });
  int maior = 0;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      int ultima = 0;
      while (!fim) {
        auto c = ObterConfiguracaoTEF();
        int v = VersaoDoInstantaneo(*c);
        // A mixed snapshot gives -1 and is counted by the next test as well; the final check only
        // asks for zero.
        if (v < 0) ++mistos;
        if (v < ultima) ++mistos;  // a publication never goes back
        ultima = v > ultima ? v : ultima;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The reader thread may have stopped before it saw the last version, so one more read brings it
  // in before the comparison with kVersoes.
  ASSERT_EQ(LerArqConfigTEF("ESTACAO1", 1), 0);
  maior = VersaoDoInstantaneo(*ObterConfiguracaoTEF());
  EXPECT_EQ(mistos.load(), 0);
  EXPECT_EQ(leituras_falhas.load(), 0);
  EXPECT_EQ(maior, kVersoes);

  ReiniciarConfiguracaoTEF();
  ReiniciarLog();
  fs::remove_all(pasta);
}

}  // namespace
