// The DIMP validator on large files, as the runner calls it: through
// libzuvcheck.so, at log level 0. Timing and memory are taken from outside
// (bench/validador_dimp.sh runs it under /usr/bin/time).
//
//   bench_validador_dimp gerar <arquivo> <megabytes>   writes a valid file (mostly
//                                                      1115 lines) and, beside it,
//                                                      the municipality table
//   bench_validador_dimp perfil <arquivo> <2|3>         writes a scaled profile: 2 is
//                                                      1,000,000 clients, capture means
//                                                      and small 1100 groups; 3 is one
//                                                      1110 of 1,000,000 1115 lines, then
//                                                      100,000 small groups
//   bench_validador_dimp escala <arquivo> <cnpj> <cpf> <meios> <dias> <por dia> <grupo>
//                                                      any scaled stream (EscalaDIMP):
//                                                      clients with CNPJ and with CPF,
//                                                      capture means, 1110 days per
//                                                      1100, 1115 per 1110, and the
//                                                      1115 lines of one large group
//   bench_validador_dimp validar <arquivo>              runs zuvcheck on it
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"

namespace {

constexpr long long kBytesPorLinha = 56;  // about one 1115 line

std::string PastaDe(const std::string& caminho) {
  const std::size_t barra = caminho.rfind('/');
  return barra == std::string::npos ? "." : caminho.substr(0, barra);
}

std::string Biblioteca() {
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libzuvcheck.so";
  exe[n] = '\0';
  // bench/ and bin/ are siblings in the build folder.
  return PastaDe(PastaDe(exe)) + "/bin/libzuvcheck.so";
}

int Gerar(const std::string& arquivo, long long megabytes) {
  const long long linhas = megabytes * 1000 * 1000 / kBytesPorLinha;
  const long long escritas = ConstrutorDIMP::GravarFluxo(arquivo, std::time(nullptr), linhas);
  GravarTabelaMunicipios(PastaDe(arquivo));
  std::printf("%lld linhas\n", escritas);
  return 0;
}

int Perfil(const std::string& arquivo, int perfil) {
  constexpr std::int64_t kMilhao = 1000000;
  EscalaDIMP escala;
  if (perfil == 2) {
    escala.clientes_cnpj = kMilhao / 2;
    escala.clientes_cpf = kMilhao / 2;
    escala.meios_captura = kMilhao;
  } else if (perfil == 3) {
    escala.clientes_cnpj = kMilhao / 20 + 1;  // the large group's client, then 100,000 small groups
    escala.clientes_cpf = kMilhao / 20;
    escala.grupo_grande = kMilhao;
  } else {
    std::fprintf(stderr, "perfil %d desconhecido\n", perfil);
    return 2;
  }
  const long long escritas = ConstrutorDIMP::GravarFluxoEscalado(arquivo, std::time(nullptr), escala);
  GravarTabelaMunicipios(PastaDe(arquivo));
  std::printf("%lld linhas\n", escritas);
  return 0;
}

int Escala(char** argv) {
  EscalaDIMP escala;
  escala.clientes_cnpj = std::atoll(argv[3]);
  escala.clientes_cpf = std::atoll(argv[4]);
  escala.meios_captura = std::atoll(argv[5]);
  escala.dias_por_1100 = std::atoi(argv[6]);
  escala.transacoes_por_dia = std::atoi(argv[7]);
  escala.grupo_grande = std::atoll(argv[8]);
  const long long escritas = ConstrutorDIMP::GravarFluxoEscalado(argv[2], std::time(nullptr), escala);
  GravarTabelaMunicipios(PastaDe(argv[2]));
  std::printf("%lld linhas\n", escritas);
  return 0;
}

int Validar(const std::string& arquivo) {
  void* modulo = dlopen(Biblioteca().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (modulo == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  using Funcao = int (*)(const char*, const char*, const char*, const char*);
  auto zuvcheck = reinterpret_cast<Funcao>(dlsym(modulo, "zuvcheck"));
  if (zuvcheck == nullptr) return 2;
  const std::string log = PastaDe(arquivo) + "/zuvcheck.log";
  const int r = zuvcheck(arquivo.c_str(), "0", log.c_str(), "0");
  dlclose(modulo);
  return r == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string modo = argc > 1 ? argv[1] : "";
  if (modo == "gerar" && argc == 4) return Gerar(argv[2], std::atoll(argv[3]));
  if (modo == "perfil" && argc == 4) return Perfil(argv[2], std::atoi(argv[3]));
  if (modo == "escala" && argc == 9) return Escala(argv);
  if (modo == "validar" && argc == 3) return Validar(argv[2]);
  std::fprintf(stderr, "uso: %s gerar <arquivo> <megabytes> | perfil <arquivo> <2|3> | escala <arquivo> <cnpj> <cpf> <meios> <dias> <por dia> <grupo> | validar <arquivo>\n", argv[0]);
  return 2;
}
