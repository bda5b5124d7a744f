// The fault helper of the crash tests:
//   zuvfalhas <program folder> <proc root> <fault> [fixed time] [wait]
// installs the guard with the crash writer, opens a labelled guard, turns core
// files off and faults as asked. With "esperar" it first waits for one byte on
// standard input, so the test can prepare the folder once the pid is known.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/guarda_falhas.h"
#include "support/relatorio_falha.h"

namespace {

constexpr char kRotulo[] = "zuvfalhas - Ajudante";
volatile int resultado;

__attribute__((noinline, no_sanitize("address", "undefined"))) void EscreverNulo() {
  volatile int* volatile p = nullptr;  // hidden from the optimiser
  *p = 1;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int LerAlto() {
  // Far above 4 GiB, below where PIE images and mmap (and the sanitizers) place anything.
  volatile int* volatile p = reinterpret_cast<int*>(0x123456780000ULL);
  return *p;
}

__attribute__((noinline, no_sanitize("undefined"))) int Dividir(int a, int b) {
  // Both volatile: the compiler turns 1 / x into a comparison otherwise.
  volatile int dividendo = a, divisor = b;
  resultado = dividendo / divisor;  // kept: an unused quotient is dropped
  return resultado;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) int LerArquivoVazio(
    const std::string& pasta) {
  std::string nome = pasta + "vazio.bin";
  int fd = open(nome.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  void* p = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return -1;
  return *static_cast<volatile int*>(p);  // beyond the end of the file: SIGBUS
}

void DoisThreads() {
  std::barrier juntos(2);
  auto falhar = [&]() {
    GuardaFalhas guarda("zuvfalhas - Thread");
    juntos.arrive_and_wait();
    EscreverNulo();
  };
  std::thread a(falhar), b(falhar);
  a.join();
  b.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "uso: zuvfalhas <pasta> <raiz proc> <falha> [hora] [esperar]\n");
    return 2;
  }
  std::string pasta = argv[1];
  if (pasta.back() != '/') pasta += '/';
  std::string falha = argv[3];
  OpcoesGuardaFalhas opcoes;
  opcoes.filtro = RecordExceptionInfo;
  opcoes.pasta_programa = pasta;
  opcoes.raiz_proc = argv[2];
  opcoes.hora_fixa = argc > 4 ? std::strtoll(argv[4], nullptr, 10) : 0;
  InstalarGuardaFalhas(opcoes);

  struct rlimit sem_core{0, 0};
  setrlimit(RLIMIT_CORE, &sem_core);
  if (argc > 5 && std::strcmp(argv[5], "esperar") == 0) {
    char c;
    if (read(STDIN_FILENO, &c, 1) != 1) return 3;
  }

  if (falha == "fora") {
    EscreverNulo();
    return 0;
  }
  GuardaFalhas guarda(kRotulo);
  if (falha == "nulo") EscreverNulo();
  else if (falha == "alto") LerAlto();
  else if (falha == "divisao") Dividir(1, 0);
  else if (falha == "trap") __builtin_trap();
  else if (falha == "abort") std::abort();
  else if (falha == "sigbus") LerArquivoVazio(pasta);
  else if (falha == "dois") DoisThreads();
  else if (falha == "dump") {
    std::string nome = pasta + "manual.DMP";
    int fd = open(nome.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    DumpMiniDump(fd, nullptr);
    close(fd);
    return 0;
  }
  return 5;
}
