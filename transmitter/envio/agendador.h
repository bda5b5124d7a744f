// The send scheduler: once per pass of the main loop, on the main thread, it
// closes finished threads, starts the parameter synchronisation of the home
// state's access every 600 s (one at a time), connection tests per server
// access (every 60 s, every 600 s after ten successes in a row), switches to
// new parameters when nothing runs, and starts at most one send thread per
// packing slot, only for a slot whose access passed a connection test.
//
// Only the main thread calls the scheduler, so its records take no lock; the
// threads it starts write only their own session record and the statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transfer/sessao_transmissao.h"
#include "transmitter/envio/contexto_envio.h"

inline constexpr int kIntervaloTesteCurto = 60;    // seconds
inline constexpr int kIntervaloTesteLongo = 600;
inline constexpr int kSucessosParaIntervaloLongo = 10;
inline constexpr int kIntervaloSincronismo = 600;
inline constexpr int kAtrasoMaximoPrimeiroTeste = 9;  // seconds, random 0..9

inline constexpr int kThreadTeste = 0;
inline constexpr int kThreadSincronismo = 1;
inline constexpr int kThreadTransmissao = 2;

// The thread procedures; tests replace them.
struct RotinasEnvio {
  std::function<int(ContextoEnvio&, SessaoTransmissao&, int linha)> TransmiteTeste;
  std::function<int(ContextoEnvio&, SessaoTransmissao&, int linha)> SincronizarParametros;
  std::function<int(ContextoEnvio&, SessaoTransmissao&, int linha)> EnviarArquivoEncriptado;
  // The first test's delay, 0..9 s; empty: from the platform's random source.
  std::function<int()> AtrasoPrimeiroTeste;
  // The interval between connection tests until ten in a row passed.
  int intervalo_teste_curto = kIntervaloTesteCurto;
};
// The service's routines. The installations of the end-to-end tests shorten
// the connection tests' wait through the environment: ZUV_INTERVALO_TESTE_CONEXAO
// (1 to 60 seconds) takes the place of the 60 s interval, with no random
// delay before the first test.
RotinasEnvio RotinasEnvioPadrao();

// One thread of the scheduler: running until its procedure returned.
class ThreadEnvio {
 public:
  ThreadEnvio() = default;
  ~ThreadEnvio();
  ThreadEnvio(const ThreadEnvio&) = delete;
  ThreadEnvio& operator=(const ThreadEnvio&) = delete;

  // false when the thread could not be started (errno-like code in erro).
  bool Iniciar(std::function<int()> rotina, int id, int& erro);
  bool Existe() const { return t_.joinable(); }
  bool Ativa() const { return Existe() && !fim_->load(); }
  // Joins an ended thread: its exit code.
  int Fechar();
  // Leaves a running thread to end with the process.
  void Soltar();
  // Waits for it and joins (tests, and the scheduler's own end).
  int Aguardar();
  int Id() const { return id_; }

 private:
  std::thread t_;
  std::shared_ptr<std::atomic<bool>> fim_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> codigo_ = std::make_shared<std::atomic<int>>(0);
  int id_ = 0;
};

class AgendadorEnvio {
 public:
  AgendadorEnvio(std::shared_ptr<ContextoEnvio> contexto, RotinasEnvio rotinas = RotinasEnvioPadrao());
  ~AgendadorEnvio();  // running threads are left to end with the process
  AgendadorEnvio(const AgendadorEnvio&) = delete;
  AgendadorEnvio& operator=(const AgendadorEnvio&) = delete;

  // 1 when no send thread was started in this call, 0 when one or more were
  // started or new parameters are pending.
  int VerPacotesParaTransmitir();
  // The scheduler's part of the orderly stop.
  void PararTransmissaoPacotes();

  // Waits for every thread and closes it. For tests.
  void AguardarThreads();
  // Waits until no thread runs, leaving them for the next call to close.
  // For tests.
  void AguardarFimThreads() const;
  // Threads running now. For tests.
  int ThreadsAtivas() const;
  bool ParametrosPendentes() const { return novos_pendentes_ != 0; }
  ContextoEnvio& Contexto() { return *contexto_; }

 private:
  struct RegistroAcesso {
    ThreadEnvio thread;
    int tipo_thread = -1;
    int erros = 0;
    std::int64_t proxima_sincronizacao = 0;
    int sincronizando = 0;
    int testando = 0;
    std::int64_t hora_teste = 0;
    int sucessos = 0;
    int intervalo = 0;
    std::shared_ptr<SessaoTransmissao> sessao;
  };
  struct RegistroSlot {
    ThreadEnvio thread;
    int erros = 0;
    std::shared_ptr<SessaoTransmissao> sessao;
  };

  bool AlgumaThreadAtiva() const;
  void TrocarParametros(const TabelasParametros& atuais, const std::shared_ptr<const TabelasParametros>& novas);
  bool CompararNovosParametros(const TabelasParametros& atuais, const TabelasParametros& novas);
  std::shared_ptr<SessaoTransmissao> PrepararSessao(const std::shared_ptr<const TabelasParametros>& t, int tipo,
                                                    int slot, const std::string& uf);
  bool Iniciar(ThreadEnvio& thread, const std::function<int(ContextoEnvio&, SessaoTransmissao&, int)>& rotina,
               const std::shared_ptr<SessaoTransmissao>& sessao, int linha, int& erro);
  int Atraso();

  std::shared_ptr<ContextoEnvio> contexto_;
  RotinasEnvio rotinas_;
  std::vector<RegistroAcesso> acessos_;
  std::vector<RegistroSlot> slots_;
  int novos_pendentes_ = 0;
  std::atomic<bool> sincronismo_global_{false};
  int proximo_id_ = 1;
};

// The scheduler of the service, over the block of the run; the main loop's
// collaborators call these (transmitter/ligacoes_bloco.h binds them).
void DefinirAgendadorEnvio(std::shared_ptr<AgendadorEnvio> agendador);
std::shared_ptr<AgendadorEnvio> AgendadorEnvioAtual();
int VerPacotesParaTransmitir();
void PararTransmissaoPacotes();
