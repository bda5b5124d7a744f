/*
 * Runs a server process on a background thread and reads back the files it leaves in its folder.
 * Iniciar starts the thread and waits for the port file, woken by inotify when a file is moved
 * into the folder or by the eventfd when the process has ended. Aguardar or Parar then joins the
 * thread, and this must happen before another Iniciar. The result is written by the thread and is
 * to be read only after that join.
 */
#include "testing/servidor_zuv_teste.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr auto kEsperaPorta = std::chrono::seconds(30);
constexpr auto kFolgaLimite = std::chrono::seconds(30);

#ifndef ZUV_SERVIDOR_ZUV
#define ZUV_SERVIDOR_ZUV "servidor_zuv"
#endif
#ifndef ZUV_ROTEIROS_SERVIDOR
#define ZUV_ROTEIROS_SERVIDOR "roteiros"
#endif

std::string LerTudo(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// "PORTA n\nPID p\n" from the port file, once it is in place.
bool LerArquivoPorta(const std::string& pasta, int& porta, int& pid) {
  std::string texto = LerTudo(pasta + "/porta");
  // Both numbers are required, so a missing or partial file counts as not ready.
  return std::sscanf(texto.c_str(), "PORTA %d\nPID %d", &porta, &pid) == 2;
}

}  // namespace

std::string CaminhoServidorZuv() { return ZUV_SERVIDOR_ZUV; }
std::string PastaRoteirosServidor() { return ZUV_ROTEIROS_SERVIDOR; }

ServidorZuvTeste::~ServidorZuvTeste() {
  // The thread uses aviso_ and resultado_, so it has to be joined before either goes away.
  Parar();
  if (aviso_ >= 0) close(aviso_);
}

bool ServidorZuvTeste::Iniciar(const OpcoesServidorZuv& o, std::string& erro) {
  // Still joinable after the process has ended, until Aguardar or Parar is called.
  if (executor_.joinable()) {
    erro = "já iniciado";
    return false;
  }
  // A finished run may be followed by another.
  pasta_ = o.pasta;
  porta_ = -1;
  terminou_.store(false);
  resultado_ = ResultadoProcesso{};
  if (aviso_ >= 0) close(aviso_);
  std::string roteiro = o.roteiro;
  if (roteiro.empty() && !o.texto_roteiro.empty()) {
    roteiro = pasta_ + "/roteiro.txt";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the server starts.
    std::ofstream(roteiro, std::ios::binary) << o.texto_roteiro;
  }
  if (roteiro.empty()) roteiro = PastaRoteirosServidor() + "/normal.txt";
  // A port file left by an earlier run in the same folder would name a closed port.
  unlink((pasta_ + "/porta").c_str());

  // The watch is in place before the process starts, so a port file moved in between a check and
  // the poll still wakes the loop. Non-blocking, so that the draining read below ends when no
  // event is left.
  int observador = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  aviso_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (observador < 0 || aviso_ < 0 || inotify_add_watch(observador, pasta_.c_str(), IN_MOVED_TO) < 0) {
    if (observador >= 0) close(observador);
    erro = "inotify/eventfd falhou na pasta " + pasta_;
    return false;
  }

  PedidoProcesso pedido;
  pedido.programa = CaminhoServidorZuv();
  pedido.argumentos = {"--porta",    "0",
                       "--roteiro",  roteiro,
                       "--pasta",    pasta_,
                       "--uf",       o.uf,
                       "--senha",    o.senha,
                       "--conexoes", std::to_string(o.conexoes),
                       "--tempo-max", std::to_string(o.tempo_max)};
  for (const auto& e : o.extras) pedido.argumentos.push_back(e);
  // The process's own limit comes first: with tempo_max 60 this one is 90 seconds.
  pedido.limite = std::chrono::seconds(o.tempo_max) + kFolgaLimite;
  // pedido is copied, because Iniciar returns while the thread is still using it.
  executor_ = std::thread([this, pedido] {
    resultado_ = ExecutarProcesso(pedido);
    // Set before the eventfd is written, so a loop woken by it finds terminou_ true.
    terminou_.store(true);
    std::uint64_t um = 1;
    (void)!write(aviso_, &um, sizeof um);
  });

  const auto prazo = std::chrono::steady_clock::now() + kEsperaPorta;
  int pid = -1;
  bool pronto = false;
  // The file is read before terminou_ is looked at, so a server that wrote its port and ended at
  // once still counts as started.
  while (!(pronto = LerArquivoPorta(pasta_, porta_, pid)) && !terminou_.load()) {
    auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(prazo - std::chrono::steady_clock::now());
    if (resta.count() <= 0) break;
    pollfd fds[2] = {{observador, POLLIN, 0}, {aviso_, POLLIN, 0}};
    poll(fds, 2, static_cast<int>(resta.count()));
    char descarte[4096];
    // Unread events would make the next poll return immediately.
    while (read(observador, descarte, sizeof descarte) > 0) {
    }
  }
  close(observador);
  // A pidfd keeps referring to this process even if its number is reused later. None is opened
  // once the run is over.
  if (pronto && !terminou_.load()) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pronto) return true;
  // A file holding only the PORTA line would already have set porta_.
  porta_ = -1;
  // Without a pidfd_ no signal is sent here: Parar just waits for ExecutarProcesso to return.
  const ResultadoProcesso& r = Parar();
  erro = "servidor_zuv terminou sem porta: status " + std::to_string(r.status) + ", erro de partida " +
         std::to_string(r.erro_partida) + "\n" + r.erros;
  return false;
}

const ResultadoProcesso& ServidorZuvTeste::Aguardar() {
  // A second call finds nothing to join and returns the same result. The reference is to the
  // member, which the next Iniciar resets.
  if (executor_.joinable()) executor_.join();
  if (pidfd_ >= 0) {
    close(pidfd_);
    pidfd_ = -1;
  }
  return resultado_;
}

const ResultadoProcesso& ServidorZuvTeste::Parar() {
  if (executor_.joinable() && !terminou_.load() && pidfd_ >= 0) {
    syscall(SYS_pidfd_send_signal, pidfd_, SIGTERM, nullptr, 0);
  }
  return Aguardar();
}

std::string ServidorZuvTeste::Transcricao() const { return LerTudo(pasta_ + "/transcricao.txt"); }

namespace {

// The second word of the count lines "<connection> <kind> <word> ..." of that kind.
std::vector<std::string> Contados(const std::string& pasta, const std::string& tipo) {
  std::vector<std::string> palavras;
  std::istringstream linhas(LerTudo(pasta + "/contagem.txt"));
  std::string linha;
  while (std::getline(linhas, linha)) {
    std::istringstream campos(linha);
    std::string conexao, t, palavra;
    // For RECIBO, the line "2 RECIBO abc 10" gives "abc". Lines with fewer than three words are
    // skipped.
    if (campos >> conexao >> t >> palavra && t == tipo) palavras.push_back(palavra);
  }
  return palavras;
}

}  // namespace

std::vector<std::string> ServidorZuvTeste::ArquivosRecebidos() const { return Contados(pasta_, "ARQUIVO"); }
std::vector<std::string> ServidorZuvTeste::RecibosEmitidos() const { return Contados(pasta_, "RECIBO"); }

std::vector<std::string> ServidorZuvTeste::DocumentosRecebidos() const {
  std::vector<std::string> documentos;
  for (std::string& n : ArquivosRecebidos()) {
    // The names belong to the temporary vector of this loop, so they can be moved out.
    if (!n.starts_with("IDENTIF.") && !n.starts_with("TESTECNX.")) documentos.push_back(std::move(n));
  }
  return documentos;
}

std::string ServidorZuvTeste::Recebido(int conexao) const {
  return LerTudo(pasta_ + "/recebido-" + std::to_string(conexao) + ".bin");
}
