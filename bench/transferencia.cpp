// One whole exchange with the server double on loopback: 10000001 bytes sent
// in 1001 acknowledged pieces, the receipt received, checked and rewritten.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/assinatura_arquivo.h"
#include "support/log.h"
#include "testing/resolvedor_falso.h"
#include "testing/servidor_zuv_teste.h"
#include "transfer/cliente.h"
#include "transfer/conexao.h"
#include "transfer/transporte.h"
#include "configuracao/configuracao.h"

namespace {

constexpr std::int64_t kTamanho = 10000001;
constexpr char kUF[] = "JW";
constexpr char kSenha[] = "senha-de-teste";

void TrocaCompleta(benchmark::State& estado) {
  NivelLog.store(0);
  char modelo[] = "/tmp/zuvbench_XXXXXX";
  if (mkdtemp(modelo) == nullptr) {
    estado.SkipWithError("mkdtemp");
    return;
  }
  const std::string base = modelo;
  const std::string pasta = base + "/troca";
  std::filesystem::create_directories(pasta);
  const std::string arquivo = pasta + "/DOC00001.zip";
  {
    std::string conteudo(static_cast<std::size_t>(kTamanho), '\0');
    // The cast keeps the low byte: i = 1 gives 131, and i = 2 gives 262, kept as 6. As 131 is odd,
    // each run of 256 bytes holds every byte value once.
    for (std::size_t i = 0; i < conteudo.size(); ++i) conteudo[i] = static_cast<char>(i * 131);
    // The temporary stream closes at the end of this statement, so the whole content is written
    // out before the file is signed below.
    std::ofstream(arquivo, std::ios::binary) << conteudo;
  }
  auto tabelas = std::make_shared<TabelasParametros>();
  // A minimal table: one document entry, pointing at access 0 of a single access. The session's
  // indice_doc_vorn of 0 matches this entry.
  tabelas->NumInfoDocVorns = 1;
  tabelas->InfoDocVorn[0].IndiceAcesso = 0;
  tabelas->NumAcessosTotal = 1;
  TabelasTransferencia().Publicar(tabelas);
  PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());
  ResolvedorFalso resolvedor;
  int execucao = 0;
  for (auto _ : estado) {
    estado.PauseTiming();
    char msg[512];
    CriarAssinaturaArquivo(arquivo.c_str(), msg, sizeof msg);  // removed by each success
    // Deletes the receipt left by the previous exchange, so each iteration starts from the same
    // state.
    std::filesystem::remove(pasta + "/JW_2025000123456.RCB");
    ServidorZuvTeste servidor;
    OpcoesServidorZuv o;
    // A numbered folder per iteration keeps one server's files away from the next one's.
    o.pasta = base + "/servidor" + std::to_string(++execucao);
    std::filesystem::create_directories(o.pasta);
    o.uf = kUF;
    o.senha = kSenha;
    std::string erro;
    if (!servidor.Iniciar(o, erro)) {
      estado.SkipWithError(erro.c_str());
      break;
    }
    // The port is known only once Iniciar has succeeded, so it is registered here, before the
    // client runs.
    resolvedor.DefinirPorta(kServicoZuvServer, servidor.Porta());
    SessaoTransmissao sessao;
    sessao.indice_doc_vorn = 0;
    estado.ResumeTiming();
    const int r = m_qmb_clnt("127.0.0.1", kUF, kSenha, "", "", pasta.c_str(), "DOC00001.zip", nullptr,
                             0, &sessao);
    estado.PauseTiming();
    // Aguardar is called only when the client succeeded; after a client failure the result is
    // already decided.
    if (r != 0 || servidor.Aguardar().status != 0) {
      estado.SkipWithError("a troca falhou");
      break;
    }
    estado.ResumeTiming();
  }
  estado.SetBytesProcessed(estado.iterations() * kTamanho);
  // Withdraws the table published above, so it does not outlive the benchmark.
  TabelasTransferencia().Publicar(nullptr);
  std::error_code e;
  std::filesystem::remove_all(base, e);
}
// Wall time is used because the client also waits for the server's acknowledgements, which its own
// CPU time would leave out.
BENCHMARK(TrocaCompleta)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
