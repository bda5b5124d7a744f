// The main loop of the service and of the plain run: the start checks, one
// pass a second, the orderly stop and the stop file.
//
// Run reaches the components check, the packing dispatcher, the send
// scheduler, the counters file, the certificate base and the handle listing
// through ColaboradoresRun, so that tests put fakes in their place. A member
// left empty is not called.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pedido_parada.h"
#include "transmitter/estado/bloco_trabalho.h"

class CServiceModule;
struct ValoresPartida;
struct ConfiguracaoTEF;

inline constexpr std::int64_t kLimiteMemoriaKB = 1843200;
inline constexpr int kPassagensMemoriaInicial = 20;  // nonzero passes that set the initial figure
inline constexpr int kPassagensSemEnvio = 7;          // single-file run: stop at the seventh
inline constexpr int kEsperaPassagemMs = 1000;
inline constexpr std::size_t kTamLeituraParada = 2000;  // bytes read of the stop file
inline constexpr std::size_t kTamSufixoParada = 100;    // zero byte included
inline constexpr std::size_t kTamMensagemEmpacotamento = 400;

// The validator and packer versions that VerificarDLLs found, three fields
// each (major, minor, build) as texts.
struct VersoesModulos {
  std::array<std::string, 3> zuvcheckfile;
  std::array<std::string, 3> zuvcheck;
  std::array<std::string, 3> zuvpack;
};

struct ColaboradoresRun {
  // 0 when the validator and packer libraries are usable (it reports its own
  // failure); fills their versions.
  std::function<int(VersoesModulos& versoes)> VerificarDLLs;
  // 0, or -1 with a message of fewer than 400 characters (may be empty).
  std::function<int(std::string& msg)> IniciarEmpacotamentoArquivos;
  std::function<void()> PararEmpacotamentoArquivos;
  // Nonzero when no send thread was started.
  std::function<int()> VerPacotesParaTransmitir;
  std::function<void()> PararTransmissaoPacotes;
  // 1 from the pass, 0 at the stop.
  std::function<void(int em_execucao)> GravarContadores;
  std::function<void()> TestarBaseCertificados;  // forced
  // Lists the processes holding files in the folder.
  std::function<void(const std::string& pasta)> ExecutarHandle;
  // The e-CNPJ certificate in use: its CNPJ, and its end of validity
  // (seconds since 1970 and the text shown); false when not known.
  std::function<std::string()> CNPJCertificado;
  std::function<bool(std::int64_t& fim, std::string& texto)> FimValidadeCertificado;
};

// What Run takes from its surroundings; tests replace each.
struct AmbienteRun {
  PedidoParada* parada = nullptr;  // null: PedidoParadaProcesso()
  // The wait of each pass; true when a stop request is pending. Empty: a
  // poll of the stop request's descriptor.
  std::function<bool(int milissegundos)> Esperar;
  // Private bytes in KB, 0 when unreadable. Empty: a LeitorMemoriaPrivada.
  std::function<std::int64_t()> LerMemoriaKB;
  // LerArqConfigTEF(computer, flag). Empty: the configuration reader.
  std::function<int(const std::string& computador, int flag)> LerConfiguracao;
};

struct ContextoRun {
  const ValoresPartida* valores = nullptr;  // null: PartidaZuvsend()
  ColaboradoresRun colaboradores;
  AmbienteRun ambiente;
};

// zuvsend's own routines, every member bound.
ColaboradoresRun ColaboradoresRunPadrao();

// Loads the parameter file into both table sets of the block, writes
// "USANDO PARAMETROS %d.%d.%d" to the history, stores the version and sets
// every connection state to -1. 0, or -1 with LerParametros' message.
int CarregarParametros(BlocoTrabalho& bloco, const std::string& arquivo, std::string& msg,
                       const std::string& computador);

// How Run ended.
enum class FimRun {
  Parada,        // stop file, SIGTERM or SIGINT (or the service's stop)
  FalhaPartida,  // a start check, the packing start or the single-file copy
  FalhaLaco,     // a serious condition in the loop
};

// One Run. Build, Executar once, then read the results.
class LacoPrincipal {
 public:
  LacoPrincipal(CServiceModule& modulo, ContextoRun& contexto);
  ~LacoPrincipal();
  LacoPrincipal(const LacoPrincipal&) = delete;
  LacoPrincipal& operator=(const LacoPrincipal&) = delete;

  FimRun Executar();
  // 0 when every version satisfies the working tables, 1 after the message.
  int VerificarVersoesMinimas();

  int Passagens() const { return passagens_; }
  const std::string& SufixoParada() const { return sufixo_parada_; }
  std::shared_ptr<BlocoTrabalho> Bloco() const { return bloco_; }

 private:
  bool VerificarPartida(const ConfiguracaoTEF& cfg);
  bool VerificarPasta(const std::string& pasta, bool criar, const char* codigo_faltou,
                      const char* texto_faltou, const char* codigo_problema);
  bool Passagem();  // false: leave for the orderly stop
  bool VerificarMemoria();
  bool VerificarArquivoParada();
  void PararOrdenadamente();
  void Grave(const std::string& mensagem);  // last serious error, level 0, history
  void Historico(const std::string& mensagem);
  void PedirParada();  // the loop's own stop: the pass finishes first
  bool Esperar(int milissegundos);

  CServiceModule& modulo_;
  ContextoRun& contexto_;
  const ValoresPartida& valores_;
  PedidoParada& parada_;
  std::shared_ptr<BlocoTrabalho> bloco_;
  std::unique_ptr<LeitorMemoriaPrivada> memoria_;
  VersoesModulos versoes_;
  bool falhou_ = false;
  int passagens_ = 0;
  int passagens_memoria_ = 0;
  int passagens_sem_envio_ = 0;
  std::string sufixo_parada_;
};

// Removes the stop file without following a link: a link is removed, never
// its target; a folder is removed when empty. 0 or an errno value (ENOENT
// when there is none).
int RemoverArquivoParada(const std::string& caminho);

// The stop file, read safely: nothing when absent. A regular file is opened
// O_NOFOLLOW | O_NONBLOCK and at most 2000 bytes are read; its first line is
// cut at the first control character. Anything else (link, FIFO, folder) is
// not opened and gives an empty line. dono: the owner's user name, else the
// uid in decimal.
struct LeituraParada {
  bool existe = false;
  std::string primeira_linha;
  std::string dono;
};
LeituraParada LerArquivoParada(const std::string& caminho);
