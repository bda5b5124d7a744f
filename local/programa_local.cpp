// zuvlocal's start-up, command line and main loop.
#include "local/programa_local.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "local/servico_local.h"
#include "local/servidor_local.h"
#include "platform/caixa_mensagem.h"
#include "platform/pedido_parada.h"
#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/falhas_processo.h"
#include "support/log.h"
#include "support/versoes.h"
#include "transfer/certificados/base_certificados.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

namespace {

// Brings the local service up, decides from the command line what this run does and, when it is to
// serve, drives a loop of about one pass a second until something ends it. IniciarZuvlocal fills
// the single EstadoLocal and the single ServicoLocal, then either carries out one switch and
// returns or hands over to ExecutarServico with Run as the callback. Run starts the sockets and
// rereads configuration and parameters on each pass. The loop ends through encerra, a process stop
// request, the stop file or a failed certificate base, and the sockets are closed only after it.
constexpr std::size_t kTamNomeUsuarioLocal = 99;
constexpr std::size_t kTamNomeComputadorLocal = 199;

// The server may reach this state from its own threads through TabelasLocal and encerra, so
// tabelas sits behind the mutex and the two flags are atomic. The other fields have no lock;
// start-up and the main loop use them.
struct EstadoLocal {
  std::string nome_usuario;
  std::string nome_computador;
  std::string pasta_programa;  // with its trailing "/"
  std::string arquivo_parada;
  int versao[3] = {0, 0, 0};
  std::string versao_parametros;

  std::mutex trava_tabelas;
  std::shared_ptr<const TabelasParametros> tabelas;
  // -1 matches no ordinary file time, so the first successful stat leads to a read.
  std::int64_t mtime_parametros = -1;
  std::int64_t ultimo_erro_stat = 0;

  std::atomic<bool> parar{false};
  std::atomic<bool> encerrado{false};
};

// Allocated and never deleted, so no static destructor can take the mutex or the flags away from a
// thread still running at exit.
EstadoLocal& Estado() {
  static EstadoLocal* e = new EstadoLocal;  // lives until the process ends
  return *e;
}

ServicoLocal& Servico() {
  static ServicoLocal* s = new ServicoLocal;  // lives until the process ends
  return *s;
}

// Asks the configuration afresh at each call, so the answer follows a reload. Start-up calls it
// only after LerArqConfigTEF has succeeded.
bool EhModoA3() { return ObterConfiguracaoTEF()->modo_certificado == ModoCertificado::A3; }

void Aviso(const std::string& texto) {
  MostrarCaixaMensagem(kNomeProgramaLocal, texto, TipoCaixa::Exclamacao);
}

// Can be called repeatedly: a name that already holds the suffix is left alone, so "a.log" becomes
// "a.log_lc" and stays so. Start-up calls it after reading the configuration, and Run calls it
// again.
void AcrescentarSufixoLog() {
  std::string nome = NomeArquivoLog();
  if (!nome.empty() && nome.find(kSufixoLogLocal) == std::string::npos) {
    DefinirNomeArquivoLog(nome + kSufixoLogLocal);
  }
}

void Historico(const std::string& linha) {
  GravarHistoricoCompacto(Estado().nome_computador, "", linha);
}

// The first three numbers of the version text, separated by "." or ",".
void LerVersaoPrograma(int versao[3]) {
  char nome[1000] = {};
  char texto[kTamMaxTextoVersao + 1] = {};
  char msg[1000] = {};
  int tamanho = 0;
  // On failure the array keeps what the caller put there, which is 0.0.0 at start-up.
  if (ObterVersao(nome, sizeof nome, texto, sizeof texto, msg, sizeof msg, &tamanho) != 0) {
    GravarLog(0, "%s\n", msg);
    return;
  }
  // atoi stops at the separator, then the inner loop moves just past it. "2.10,7.4" gives 2, 10, 7
  // and the fourth number is not read; "3.5" fills two places and leaves the third as it was.
  int i = 0;
  for (const char* p = texto; *p != '\0' && i < 3;) {
    versao[i++] = std::atoi(p);
    while (*p != '\0' && *p != '.' && *p != ',') ++p;
    if (*p != '\0') ++p;
  }
}

// 1 when the tables hold the file, 0 on failure (tried again once its time changes).
int LerNovosParametros() {
  EstadoLocal& e = Estado();
  std::string arquivo = ObterConfiguracaoTEF()->arquivo_parametros;
  GravarLog(3, "LerNovosParametros() %s\n", arquivo.c_str());
  struct stat st {};
  if (stat(arquivo.c_str(), &st) != 0) {
    std::int64_t agora = Agora().segundos;
    // Run calls this about once a second, so a missing file would flood the log. After a line at
    // second 100, failures at 101 to 109 are silent and one at 110 is logged again.
    if (agora - e.ultimo_erro_stat >= kIntervaloErroStatSegundos) {
      e.ultimo_erro_stat = agora;
      GravarLog(0, "E#C8701: Erro na execução de _stat64(%s)! %s\n", arquivo.c_str(),
                TextoErroSistema(errno).c_str());
    }
    return 0;
  }
  // Seconds and nanoseconds joined in one number, so two saves within the same second still differ
  // where the file system records them: 5 s and 7 ns give 5000000007.
  std::int64_t mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  if (mtime == e.mtime_parametros) return 1;
  // Stored before the parse, so a file with an error is not parsed and logged again on each pass
  // of the loop.
  e.mtime_parametros = mtime;
  GravarLog(3, "  Deve verificar mesmo!\n");
  std::shared_ptr<const TabelasParametros> tabelas;
  {
    // Only the pointer is copied under the lock. The parse works on this local copy, so threads
    // asking for tables do not wait for it, and a failed parse leaves the tables in force
    // untouched.
    std::lock_guard<std::mutex> t(e.trava_tabelas);
    tabelas = e.tabelas;
  }
  std::string msg;
  if (LerParametros(arquivo, tabelas, msg) != 1) {
    GravarLog(0, "%s\n", msg.c_str());
    return 0;
  }
  {
    // Whoever still holds the former pointer keeps those tables alive; they are freed when the
    // last holder lets go.
    std::lock_guard<std::mutex> t(e.trava_tabelas);
    e.tabelas = tabelas;
  }
  e.versao_parametros = FormatarTexto("%d.%d.%d", tabelas->Versao, tabelas->Release, tabelas->Complemento);
  Historico("USANDO PARAMETROS " + e.versao_parametros);
  return 1;
}

// The stop file's first line (line end kept), the file removed; false when there is none.
bool LerArquivoParada(std::string& linha) {
  EstadoLocal& e = Estado();
  // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps a named pipe put
  // there from hanging the main loop while it waits for a writer.
  int fd = open(e.arquivo_parada.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  char buffer[kTamLinhaParada + 1] = {};
  // The file's presence is the stop signal, not its text: an empty or unreadable file gives an
  // empty line, yet it is removed and true is returned. Text beyond kTamLinhaParada bytes is
  // dropped.
  ssize_t n = read(fd, buffer, kTamLinhaParada);
  close(fd);
  linha.assign(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
  std::size_t fim = linha.find('\n');
  if (fim != std::string::npos) linha.resize(fim + 1);
  unlink(e.arquivo_parada.c_str());
  return true;
}

// The start-up's base test (forcar 0) and the first pass phrase that the
// base's opening derives from the configured password: the text after the
// first decryption round (the CGI scripts' SBC).
std::string TestarBaseCertificadosLocal() {
  TestarBaseCertificados(0);
  std::string intermediario;
  std::string plana;
  DecifrarTextoAES(ObterConfiguracaoTEF()->senha_base_certificados.Revelar(), intermediario, plana);
  // plana is not needed here, so it is wiped before its memory is released; OPENSSL_cleanse is
  // used because an ordinary memset on a dying buffer may be optimised away.
  if (!plana.empty()) OPENSSL_cleanse(plana.data(), plana.size());
  return intermediario;
}

// Returns 0 only when the server started and the loop ended without a certificate base failure.
// The early returns of 1 come before IniciarSocket, so they leave no socket to close.
int Run() {
  EstadoLocal& e = Estado();
  ServicoLocal& servico = Servico();
  GravarLog(3, "Run() m_bService: %d m_bDesktop: %d\n", servico.m_bService, servico.m_bDesktop);
  AcrescentarSufixoLog();
  LerVersaoPrograma(e.versao);
  if (EhModoA3() && servico.m_bService) {
    GravarLog(0,
              "E#C6931: O ZUVSEND foi configurado para funcionar com certificado e-CNPJ tipo A3 e por isso não pode "
              "ser ativado como serviço \"%s\" no Windows!\n",
              servico.nome_servico.c_str());
    return 1;
  }
  // The result is ignored on purpose: without a readable parameter file the tables stay null,
  // start-up goes on and the loop looks at the file again.
  LerNovosParametros();
  servico.LogEvent("Serviço iniciado - versão %d.%d.%d", e.versao[0], e.versao[1], e.versao[2]);
  if (servico.m_bService) servico.SetServiceStatus(kEstadoServicoExecutando);
  auto configuracao = ObterConfiguracaoTEF();
  // A run that only validates does without the certificate base, so neither its password nor its
  // name is demanded.
  if (!configuracao->somente_validar) {
    if (configuracao->senha_base_certificados.Vazio()) {
      GravarLog(0, "E#C6929: Não foi definida a senha da base de certificados digitais!\n");
      return 1;
    }
    if (configuracao->nome_base_certificados.empty()) {
      GravarLog(0, "E#C6930: Não foi definida o nome da base de certificados digitais!\n");
      return 1;
    }
  }
  ContextoServidorLocal contexto;
  contexto.pasta_programa = e.pasta_programa;
  contexto.encerra = encerra;
  contexto.ObterTabelas = TabelasLocal;
  contexto.TestarBaseCertificados = TestarBaseCertificadosLocal;
  // Handed over before IniciarSocket, so the server has the folder and the callbacks from its
  // first request on.
  DefinirContextoServidorLocal(contexto);
  int iniciou = IniciarSocket();
  Historico(FormatarTexto("ZUVSEND_LOCAL ativado - versão %d.%d.%d PID: %d Usuário: %s usando e-CNPJ A%d",
                          e.versao[0], e.versao[1], e.versao[2], IdProcesso(), e.nome_usuario.c_str(),
                          EhModoA3() ? 3 : 1));
  std::string sufixo;
  if (iniciou == 0) {
    e.parar.store(false);
    e.encerrado.store(false);
    PedidoParada& pedido = PedidoParadaProcesso();
    while (FalhaBaseCertificados.load() == 0) {
      if (e.parar.load() || pedido.Pedido()) break;
      // The configuration comes first because it names the parameter file that LerNovosParametros
      // then checks.
      LerArqConfigTEF(e.nome_computador.c_str(), 0);
      LerNovosParametros();
      pedido.Esperar(kPassoLacoLocalMs);
      std::string linha;
      // Checked after the wait, so a stop file written during the pause is acted on before another
      // pass begins.
      if (LerArquivoParada(linha)) {
        GravarLog(0, "O programa ZUVSEND_LOCAL foi parado pelo usuário: %s\n", linha.c_str());
        // The line end stays out of the history line.
        while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.pop_back();
        sufixo = " pelo usuário: " + linha;
        e.parar.store(true);
        break;
      }
    }
  }
  // Also reached when IniciarSocket failed, with the loop skipped.
  EncerrarSocket();
  Historico(FormatarTexto("ZUVSEND_LOCAL desativado PID: %d%s", IdProcesso(), sufixo.c_str()));
  // A server that did not start, or a failed certificate base, is no orderly end.
  return iniciou == 0 && FalhaBaseCertificados.load() == 0 ? 0 : 1;
}

}  // namespace

// The returned pointer is a share of its own: a reload replaces the tables for later callers,
// while this caller's set stays alive and unchanged. Fetch it once per task to work with one
// consistent set.
std::shared_ptr<const TabelasParametros> TabelasLocal() {
  std::lock_guard<std::mutex> t(Estado().trava_tabelas);
  return Estado().tabelas;
}

void encerra(int codigo) {
  GravarLog(1, "encerra(%d)\n", codigo);
  EstadoLocal& e = Estado();
  // The exchange lets exactly one caller through even when two threads arrive together, so the
  // stop is requested once.
  if (e.encerrado.exchange(true)) return;
  e.parar.store(true);
  PedidoParadaProcesso().Pedir();
  // Called from the server's own threads too: the sockets are shut down by
  // EncerrarSocket once the main loop has ended.
}

PedidoLocal AnalisarLinhaComandoLocal(const std::vector<std::string>& args, bool modo_a3) {
  PedidoLocal p;
  struct Chave {
    const char* texto;
    AcaoLocal acao;
  };
  static constexpr Chave kChaves[] = {{"Remover", AcaoLocal::Remover},
                                      {"RegServer", AcaoLocal::RegServer},
                                      {"Instalar", AcaoLocal::Instalar},
                                      {"Ativar", AcaoLocal::Ativar},
                                      {"Parar", AcaoLocal::Parar}};
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].empty() || args[i][0] != '-') continue;
    std::string depois = args[i].substr(1);
    bool achou = false;
    for (const Chave& c : kChaves) {
      // A test of the beginning, so "-Instalar2" counts as Instalar. No key begins another, hence
      // their order in the table does not matter.
      if (depois.rfind(c.texto, 0) == 0) {
        achou = true;
        // This break leaves the key loop with achou set, so the switch is not refused either. In
        // A3 mode "-Ativar -l" ends as Executar with level 7.
        if (c.acao == AcaoLocal::Ativar && modo_a3) break;  // ignored; scanning goes on
        p.acao = c.acao;
        return p;
      }
    }
    if (achou) continue;
    // Any text starting with a small "l" counts. An action returns at once, so "-l -Instalar" sets
    // the level while "-Instalar -l" leaves it at -1.
    if (depois.rfind("l", 0) == 0) {
      p.nivel_log = 7;
      continue;
    }
    // "-x a b" is refused as "x a b". "-?" alone asks for the usage, but "-? a" is refused as "?
    // a".
    std::string resto = depois;
    for (std::size_t j = i + 1; j < args.size(); ++j) resto += " " + args[j];
    p.acao = resto == "?" ? AcaoLocal::Uso : AcaoLocal::Recusar;
    p.texto_recusado = resto;
    return p;
  }
  return p;
}

std::string TextoUsoLocal() {
  return FormatarTexto(
      "Sintaxe: %s [-Instalar] [-Remover] [-Ativar] [-Parar][-l]\n\n\tArgumentos:\n\t-Instalar\t: Instalar o "
      "serviço\n\t-Remover\t: Remover o serviço\n\t-Ativar\t: Ativar o serviço\n\t-Parar\t: Parar o "
      "serviço\n\t-l\t: Ativa a geração de LOG no nivel 7\n\n",
      kNomeProgramaLocal);
}

// The steps build on each other: the configuration needs the program folder and the computer name,
// and the command line needs the A1/A3 mode from the configuration. Failures before the switch
// return -1.
int IniciarZuvlocal(char** argv) {
  std::vector<std::string> args;
  for (char** a = argv; a != nullptr && *a != nullptr; ++a) args.emplace_back(*a);
  EstadoLocal& e = Estado();
  // 1. Names, level-0 copies to the event destination, the user, the program.
  DefinirNomePrograma(kNomeProgramaLocal);
  ReportarEventLog.store(1);
  e.nome_usuario = NomeUsuario().substr(0, kTamNomeUsuarioLocal);
  std::string caminho;
  int erro = CaminhoPrograma(caminho);
  if (erro != 0) {
    GravarLog(0, "E#C6923: Falhou GetModuleFileName() com erro: %d\n%s\n", erro, TextoErroSistema(erro).c_str());
    return -1;
  }
  e.pasta_programa = PastaPrograma(caminho);
  // 2. The computer.
  e.nome_computador = NomeComputador().substr(0, kTamNomeComputadorLocal);
  if (e.nome_computador.empty()) {
    std::string texto = FormatarTexto("Não conseguiu obter nome do computador!\n%s\n", TextoErroSistema(errno).c_str());
    GravarLog(0, "E#C6921: %s", texto.c_str());
    Aviso(texto);
    return -1;
  }
  // 3. The configuration; zuvlocal accepts an A1/A3 change.
  OpcoesConfiguracaoTEF opcoes;
  opcoes.recusar_troca_a3 = false;
  opcoes.pasta_configuracao = e.pasta_programa;
  // An unchanged file is skipped once the tables hold a document.
  opcoes.tabelas_com_documento = [] {
    auto tabelas = TabelasLocal();
    return tabelas != nullptr && tabelas->NumDocumentos > 0;
  };
  DefinirOpcoesConfiguracaoTEF(opcoes);
  if (LerArqConfigTEF(e.nome_computador.c_str(), 0) != 0) return -1;
  AcrescentarSufixoLog();
  // 4. The service module, a service candidate.
  ServicoLocal& servico = Servico();
  servico.Init(0, kNomeServicoLocal, kIdBibliotecaTiposLocal);
  servico.nome_programa = kNomeProgramaLocal;
  servico.caminho_programa = caminho;
  servico.pasta_programa = e.pasta_programa;
  // Run and encerra are only stored here, so the maintenance switches below can use the module
  // without starting the server.
  servico.run = Run;
  servico.encerrar = encerra;
  // 5. The stop file and the command line.
  e.arquivo_parada = e.pasta_programa + kArquivoParadaLocal;
  PedidoLocal pedido = AnalisarLinhaComandoLocal(args, EhModoA3());
  // -1 means no "-l" was given, and the level already in force stays.
  if (pedido.nivel_log >= 0) NivelLog.store(static_cast<std::int16_t>(pedido.nivel_log));
  // The switches return before the instance mutex is taken and before the stop file is removed, so
  // they work beside a running instance and "-Parar" leaves its file for that instance to find.
  switch (pedido.acao) {
    case AcaoLocal::Remover:
      return servico.UnregisterServer();
    case AcaoLocal::RegServer:
      return servico.RegisterServer(true, false);
    case AcaoLocal::Instalar:
      return servico.RegisterServer(true, true);
    case AcaoLocal::Ativar:
      return servico.AtivarUnidade();
    case AcaoLocal::Parar: {
      // The loop of a running instance picks this file up and logs its first line. A failed write
      // is only logged, because outside A3 mode PararUnidade is still tried.
      int r = GravarArquivoParada(e.arquivo_parada, e.nome_usuario);
      if (r != 0) GravarLog(0, "Não conseguiu gravar %s: %s\n", e.arquivo_parada.c_str(), TextoErroSistema(r).c_str());
      // Run refuses A3 as a service, so in that mode the stop file is the only means used.
      if (EhModoA3()) return 1;
      return servico.PararUnidade();
    }
    case AcaoLocal::Uso:
      MostrarCaixaMensagem(kNomeProgramaLocal, TextoUsoLocal(), TipoCaixa::Ok);
      return -1;
    case AcaoLocal::Recusar: {
      std::string texto = FormatarTexto("Argumento %s é inválido.", pedido.texto_recusado.c_str());
      GravarLog(0, "E#C6924: %s\n", texto.c_str());
      Aviso(texto);
      return -1;
    }
    case AcaoLocal::Executar:
      break;
  }
  // 6. One instance, held until the process ends.
  erro = servico.CriarMutexInstancia(servico.instancia, kNomeMutexLocal);
  // A second start is no failure for the caller, hence exit code 0.
  if (erro == kMutexJaExiste) {
    GravarLog(0, "E#C6925: Já tem uma instancia do programa em execução!\n");
    return 0;
  }
  if (erro != 0) return -1;  // logged as E#C5400
  GravarLog(3, "Inicio %s\n", caminho.c_str());
  // A stop file left from before would end the new loop on its first pass. It is removed only once
  // the mutex is held, so a second start cannot delete a request meant for the running instance.
  unlink(e.arquivo_parada.c_str());
  // 7, 8. Registered, and as what: a service (under systemd) or a plain run.
  erro = servico.VerificarRegistro();
  if (erro != 0) return erro;
  return servico.ExecutarServico();
}
