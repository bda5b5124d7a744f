// zuvlocal's program frame: command line, single instance, the run with its
// one-second loop, the reload of configuration and parameter file, and the
// stop file ".parar_zuvlocal". The service shell (registration, systemd) is
// local/servico_local.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/parametros.h"

inline constexpr char kNomeProgramaLocal[] = "zuvlocal";
inline constexpr char kArquivoParadaLocal[] = ".parar_zuvlocal";
inline constexpr char kNomeMutexLocal[] = "Global\\{20E27657-8F5A-4430-93D5-8A2C78ECF2B3}";
inline constexpr char kSufixoLogLocal[] = "_lc";
inline constexpr int kPassoLacoLocalMs = 1000;
inline constexpr std::size_t kTamLinhaParada = 1999;
inline constexpr std::int64_t kIntervaloErroStatSegundos = 10;

enum class AcaoLocal { Executar, Remover, RegServer, Instalar, Ativar, Parar, Uso, Recusar };

struct PedidoLocal {
  AcaoLocal acao = AcaoLocal::Executar;
  int nivel_log = -1;  // 7 for "-l"
  std::string texto_recusado;
};

// Scans argv[1..]: only an argument beginning with "-" is a switch; the text
// after it is compared case-sensitively by its beginning. "l" and, in A3
// mode, "Ativar" let scanning go on; "?" (any case, the whole rest of the
// line) is the usage; anything else is refused with the rest of the line.
PedidoLocal AnalisarLinhaComandoLocal(const std::vector<std::string>& argumentos, bool modo_a3);

// The usage text with the module name.
std::string TextoUsoLocal();

// The program: start-up, dispatch and run. Returns the exit code.
int IniciarZuvlocal(char** argv);

// ---- The run's state, for the server's context ----
// The parameter tables in force (null before the first good read).
std::shared_ptr<const TabelasParametros> TabelasLocal();
// encerra(code): the first call sets the stop flag and closes the server's
// sockets; later calls do nothing.
void encerra(int codigo);
