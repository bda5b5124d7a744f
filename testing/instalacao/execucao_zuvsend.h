// The built zuvsend run on a test installation as a user runs it: registered
// once with "-RegServer", started as a plain process in the background,
// documents dropped into the root of the to-transmit folder, waited on
// through what a user looks at (the folders, the history, the log), and
// stopped by the stop file.
//
// Its registry, locks and unit folder live under the installation's base, so
// runs of separate tests never meet. The connection tests' 60 s wait is
// shortened through the environment (ZUV_INTERVALO_TESTE_CONEXAO), never by
// changing the service's default.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/executar_processo.h"
#include "testing/instalacao/instalacao_zuvsend.h"

// Waits until pronto() holds, polling every 100 ms; false once limite has
// passed (pronto is asked a last time then). The limit bounds the wait and
// never decides a result by itself.
bool EsperarAte(std::chrono::steady_clock::time_point limite, const std::function<bool()>& pronto);
bool EsperarPor(std::chrono::milliseconds prazo, const std::function<bool()>& pronto);

// The names in a folder (files and folders), unsorted; empty when it is missing.
std::vector<std::string> NomesNaPasta(const std::string& pasta);
// True when a name in the folder starts with inicio and ends with fim.
bool AlgumNaPasta(const std::string& pasta, const std::string& inicio, const std::string& fim);

// Drops a document into the root of the to-transmit folder as a whole file,
// the way "mv" puts it there: written beside the installation first, then
// renamed in. Its full path in the to-transmit folder.
std::string DeixarDocumento(const InstalacaoZuvsend& instalacao, const std::string& nome,
                            const std::string& conteudo);

class ExecucaoZuvsend {
 public:
  // intervalo_teste: the connection tests' interval in seconds (1..60) for
  // the run; 0 leaves the service's own.
  explicit ExecucaoZuvsend(const InstalacaoZuvsend& instalacao, int intervalo_teste = 2);
  ~ExecucaoZuvsend();  // stops a run still going (stop file, then SIGKILL past the limit)
  ExecucaoZuvsend(const ExecucaoZuvsend&) = delete;
  ExecucaoZuvsend& operator=(const ExecucaoZuvsend&) = delete;

  // zuvsend -RegServer: "" or what went wrong.
  std::string Registrar();

  // A request for the installation's zuvsend with these arguments and the
  // run's environment (DIRLOG, TMPDIR, registry, locks, units, no systemd).
  PedidoProcesso Pedido(std::vector<std::string> argumentos = {}) const;

  // Starts the plain run (with these arguments) in the background.
  void Iniciar(std::vector<std::string> argumentos = {});
  // True once the run has ended by itself or been stopped.
  bool Terminou() const { return terminou_.load(); }
  // Writes the stop file and waits for the run: its result.
  const ResultadoProcesso& Parar();
  // The run's result once Parar returned or Terminou holds.
  const ResultadoProcesso& Resultado() const { return resultado_; }

  // The history files' text, in the order of their names.
  std::string Historico() const;
  // The ended run's own log, "zuvsend_<pid>.LOG".
  std::string Log() const;
  // Every log file of the installation's log folder, each headed by its name:
  // for the failure message of a test.
  std::string TodosOsLogs() const;

  std::chrono::milliseconds limite{std::chrono::minutes(5)};  // of one run
  // Not empty: the command that runs zuvsend, its words before zuvsend's
  // path (e.g. one that hides the build folder first).
  std::vector<std::string> envoltorio;

 private:
  const InstalacaoZuvsend& inst_;
  int intervalo_teste_;
  std::string base_;  // registry, locks, units
  std::thread execucao_;
  std::atomic<bool> terminou_{false};
  ResultadoProcesso resultado_;
};
