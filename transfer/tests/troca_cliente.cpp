// Runs one exchange from its arguments, for the tests that need a process of
// their own (a file size limit):
//
//   troca_cliente <host>:<port> <uf> <password> <folder> <file> <row> [fsize-limit]
//
// The port goes through the resolver seam; the log, at level 0, goes to
// <folder>/troca_cliente.LOG. Prints "RESULTADO <n>" and "RECEBIDO <name>".
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/log.h"
#include "testing/resolvedor_falso.h"
#include "transfer/cliente.h"
#include "transfer/conexao.h"
#include "transfer/transporte.h"
#include "configuracao/configuracao.h"

int main(int argc, char** argv) {
  if (argc < 7 || argc > 8) {
    std::fprintf(stderr, "uso: %s host:porta uf senha pasta arquivo linha [limite]\n", argv[0]);
    return 2;
  }
  std::string host = argv[1];
  const std::size_t dois_pontos = host.rfind(':');
  if (dois_pontos == std::string::npos) return 2;
  const int porta = std::atoi(host.c_str() + dois_pontos + 1);
  host.resize(dois_pontos);
  const std::string pasta = argv[4];

  ResolvedorFalso resolvedor;
  resolvedor.DefinirPorta(kServicoZuvServer, porta);
  DefinirNomeArquivoLog(pasta + "/troca_cliente");
  NivelLog.store(0);

  auto tabelas = std::make_shared<TabelasParametros>();
  tabelas->NumInfoDocVorns = 1;
  tabelas->InfoDocVorn[0].IndiceAcesso = 0;
  tabelas->InfoDocVorn[0].DeveAutenticar = 0;
  tabelas->InfoDocVorn[0].SenhaZuvServer = argv[3];
  tabelas->NumAcessosTotal = 1;
  tabelas->Acesso[0].EndTransmissao = host;
  TabelasTransferencia().Publicar(tabelas);
  PublicarConfiguracaoTEF(std::make_shared<ConfiguracaoTEF>());

  if (argc == 8) {
    signal(SIGXFSZ, SIG_IGN);
    const rlim_t limite = std::strtoull(argv[7], nullptr, 10);
    rlimit r{limite, limite};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 2;
  }
  SessaoTransmissao sessao;
  sessao.uf = argv[2];
  sessao.documento = "TEF";
  sessao.indice_doc_vorn = 0;
  sessao.tipo = kSessaoTransmissaoArquivo;
  char recebido[kTamBufferRecebido];
  const int resultado = m_qmb_clnt(host.c_str(), argv[2], argv[3], "", "", pasta.c_str(), argv[5],
                                   recebido, std::atoi(argv[6]), &sessao);
  std::printf("RESULTADO %d\nRECEBIDO %s\n", resultado, recebido);
  return 0;
}
