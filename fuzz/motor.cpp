// The fuzzing driver of the readers of outside input: replays a corpus and
// then mutates it for a bounded time and number of runs, calling the target's
// LLVMFuzzerTestOneInput once per input. It needs no fuzzing runtime, so the
// targets build with g++ and the project's Latin-1 execution charset.
//
//   fuzz_<alvo> [-segundos=N] [-execucoes=N] [-semente=N] [-tamanho_maximo=N]
//               [-limite_execucao=S] [-falhas=PASTA] [-saida=PASTA] [file or folder ...]
//
// Files and folders (their regular files, in name order) are the corpus; each
// is run once as it is. Mutation follows while neither bound is reached; both
// 0 (the default) replays only. The seed is printed, so a run is repeated by
// giving it back with the same corpus. An input that crashes (sanitizer
// report, signal, abort) or runs longer than -limite_execucao seconds is
// written to the -falhas folder (default: the current folder) as
// "falha-<alvo>-<hash>" or "lento-<alvo>-<hash>", and the driver ends with a
// non-zero code.
//
// Built with ZUV_FUZZ_COBERTURA, the project's code calls
// __sanitizer_cov_trace_pc at every edge (g++ -fsanitize-coverage=trace-pc);
// the driver then keeps every mutated input that reached a new edge (or an
// edge a new number of times) in its corpus, and writes it to -saida=PASTA
// when given.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(ZUV_FUZZ_SANITIZADO)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho);

// ---- Edge coverage ----
namespace {
constexpr std::size_t kTamMapa = 1 << 16;
std::uint8_t g_mapa[kTamMapa];   // hits of this run, per edge
std::uint8_t g_visto[kTamMapa];  // hit classes seen in any run
std::uintptr_t g_anterior = 0;   // shared by threads: a race only blurs an edge
}  // namespace

extern "C" void __sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t atual = (pc * 0x9E3779B97F4A7C15ull) >> 48;
  ++g_mapa[(atual ^ g_anterior) & (kTamMapa - 1)];
  g_anterior = atual >> 1;
}
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// What the fault handlers write out: the input being run, kept in memory
// they can reach without allocating.
struct EntradaAtual {
  const std::uint8_t* dados = nullptr;
  std::size_t tamanho = 0;
};
volatile sig_atomic_t g_rodando = 0;
EntradaAtual g_atual;
char g_prefixo_falha[4096];  // "<folder>/falha-<alvo>-"
char g_prefixo_lento[4096];  // "<folder>/lento-<alvo>-"

// Appends text to a fixed buffer (signal-safe).
void Juntar(char* destino, std::size_t tamanho, const char* texto) {
  std::size_t n = std::strlen(destino);
  while (*texto != '\0' && n + 1 < tamanho) destino[n++] = *texto++;
  destino[n] = '\0';
}

std::uint64_t Hash(const std::uint8_t* dados, std::size_t tamanho) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (std::size_t i = 0; i < tamanho; ++i) h = (h ^ dados[i]) * 1099511628211ull;
  return h;
}

void EscreverTudo(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    ssize_t r = write(fd, p, n);
    if (r <= 0) return;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
}

// Writes the input being run as <prefixo><hash> and says so on stderr. Only
// async-signal-safe calls: it runs from signal handlers and the sanitizers'
// death callback.
void GravarEntradaAtual(const char* prefixo) {
  if (g_rodando == 0) return;
  g_rodando = 0;
  char caminho[4200] = "";
  Juntar(caminho, sizeof caminho, prefixo);
  char hexa[17];
  std::uint64_t h = Hash(g_atual.dados, g_atual.tamanho);
  for (int i = 15; i >= 0; --i, h >>= 4) hexa[i] = "0123456789abcdef"[h & 0xF];
  hexa[16] = '\0';
  Juntar(caminho, sizeof caminho, hexa);
  int fd = open(caminho, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    EscreverTudo(fd, g_atual.dados, g_atual.tamanho);
    close(fd);
  }
  char aviso[4400] = "\n==fuzz== entrada gravada em ";
  Juntar(aviso, sizeof aviso, caminho);
  Juntar(aviso, sizeof aviso, "\n");
  EscreverTudo(STDERR_FILENO, aviso, std::strlen(aviso));
}

void AoMorrer() { GravarEntradaAtual(g_prefixo_falha); }

}  // namespace

#if defined(ZUV_FUZZ_SANITIZADO)
// The sanitizers' hooks at the start of a report (ASan) and before the
// process dies of one (UBSan): the input is kept before the report is
// symbolized, which can take longer than the time limit.
extern "C" void __asan_on_error() {
  alarm(0);
  AoMorrer();
}
extern "C" void __ubsan_on_report() {
  alarm(0);
  AoMorrer();
}
#endif

namespace {

void AoSinal(int sinal) {
  GravarEntradaAtual(g_prefixo_falha);
  signal(sinal, SIG_DFL);
  raise(sinal);
}

void AoEsgotarTempo(int) {
  const char aviso[] = "\n==fuzz== entrada passou do limite de tempo\n";
  EscreverTudo(STDERR_FILENO, aviso, sizeof aviso - 1);
  GravarEntradaAtual(g_prefixo_lento);
  _exit(3);
}

void InstalarTratadores() {
#if defined(ZUV_FUZZ_SANITIZADO)
  __sanitizer_set_death_callback(AoMorrer);
#endif
  struct sigaction sa {};
  sa.sa_handler = AoSinal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = static_cast<int>(SA_RESETHAND);
#if defined(ZUV_FUZZ_SANITIZADO)
  // ASan reports SIGSEGV, SIGBUS and SIGFPE itself and then calls AoMorrer.
  for (int s : {SIGABRT, SIGILL}) sigaction(s, &sa, nullptr);
#else
  for (int s : {SIGABRT, SIGFPE, SIGILL, SIGSEGV, SIGBUS}) sigaction(s, &sa, nullptr);
#endif
  struct sigaction alarme {};
  alarme.sa_handler = AoEsgotarTempo;
  sigemptyset(&alarme.sa_mask);
  sigaction(SIGALRM, &alarme, nullptr);
}

struct Opcoes {
  double segundos = 0;
  std::uint64_t execucoes = 0;
  std::uint64_t semente = 0;
  bool semente_dada = false;
  std::size_t tamanho_maximo = 65536;
  unsigned limite_execucao = 25;
  std::string falhas = ".";
  std::string saida;  // where inputs that reached something new go
  std::vector<std::string> caminhos;
};

bool LerOpcao(std::string_view arg, std::string_view nome, std::string& valor) {
  if (arg.size() <= nome.size() + 2 || arg.substr(1, nome.size()) != nome || arg[nome.size() + 1] != '=') {
    return false;
  }
  valor = std::string(arg.substr(nome.size() + 2));
  return true;
}

bool LerOpcoes(int argc, char** argv, Opcoes& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::string v;
    if (a.empty() || a[0] != '-') {
      o.caminhos.emplace_back(a);
    } else if (LerOpcao(a, "segundos", v)) {
      o.segundos = std::strtod(v.c_str(), nullptr);
    } else if (LerOpcao(a, "execucoes", v)) {
      o.execucoes = std::strtoull(v.c_str(), nullptr, 10);
    } else if (LerOpcao(a, "semente", v)) {
      o.semente = std::strtoull(v.c_str(), nullptr, 10);
      o.semente_dada = true;
    } else if (LerOpcao(a, "tamanho_maximo", v)) {
      o.tamanho_maximo = std::max<std::size_t>(1, std::strtoull(v.c_str(), nullptr, 10));
    } else if (LerOpcao(a, "limite_execucao", v)) {
      o.limite_execucao = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
    } else if (LerOpcao(a, "falhas", v)) {
      o.falhas = v;
    } else if (LerOpcao(a, "saida", v)) {
      o.saida = v;
    } else {
      std::fprintf(stderr, "opção desconhecida: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

bool LerArquivo(const std::string& caminho, std::string& conteudo) {
  int fd = open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  conteudo.clear();
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) conteudo.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return n == 0;
}

// The corpus: each file given, and the regular files of each folder given.
// A folder that does not exist yet (no regression case so far) is empty.
std::vector<std::string> ListarCorpus(const std::vector<std::string>& caminhos) {
  std::vector<std::string> arquivos;
  for (const std::string& c : caminhos) {
    struct stat st {};
    if (stat(c.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      arquivos.push_back(c);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    std::vector<std::string> nomes;
    if (DIR* d = opendir(c.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string nome = e->d_name;
        if (nome == "." || nome == ".." || nome[0] == '.') continue;
        std::string caminho = c + "/" + nome;
        if (stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode)) nomes.push_back(caminho);
      }
      closedir(d);
    }
    std::sort(nomes.begin(), nomes.end());
    arquivos.insert(arquivos.end(), nomes.begin(), nomes.end());
  }
  return arquivos;
}

std::uint8_t ClasseContagem(std::uint8_t n) {
  if (n <= 2) return n;
  if (n == 3) return 4;
  if (n <= 7) return 8;
  if (n <= 15) return 16;
  if (n <= 31) return 32;
  return n <= 127 ? 64 : 128;
}

// Folds this run's hits into what was seen: true when something is new.
bool AcumularCobertura(std::size_t& arestas) {
  bool novo = false;
  for (std::size_t i = 0; i < kTamMapa; i += 8) {
    std::uint64_t palavra;
    std::memcpy(&palavra, g_mapa + i, 8);
    if (palavra == 0) continue;
    for (std::size_t j = i; j < i + 8; ++j) {
      if (g_mapa[j] == 0) continue;
      const std::uint8_t classe = ClasseContagem(g_mapa[j]);
      if ((g_visto[j] | classe) != g_visto[j]) {
        if (g_visto[j] == 0) ++arestas;
        g_visto[j] |= classe;
        novo = true;
      }
    }
  }
  return novo;
}

// One run on an exact-size copy, so a read past the end is caught; true when
// it reached something new.
bool Executar(const std::string& entrada, unsigned limite, std::size_t& arestas) {
  std::memset(g_mapa, 0, sizeof g_mapa);
  g_anterior = 0;
  std::unique_ptr<std::uint8_t[]> copia(new std::uint8_t[std::max<std::size_t>(entrada.size(), 1)]);
  std::memcpy(copia.get(), entrada.data(), entrada.size());
  g_atual.dados = copia.get();
  g_atual.tamanho = entrada.size();
  g_rodando = 1;
  if (limite > 0) alarm(limite);
  LLVMFuzzerTestOneInput(copia.get(), entrada.size());
  if (limite > 0) alarm(0);
  g_rodando = 0;
  return AcumularCobertura(arestas);
}

void GravarNovaEntrada(const std::string& pasta, const std::string& entrada) {
  char nome[17];
  std::uint64_t h = Hash(reinterpret_cast<const std::uint8_t*>(entrada.data()), entrada.size());
  std::snprintf(nome, sizeof nome, "%016llx", static_cast<unsigned long long>(h));
  const std::string caminho = pasta + "/" + nome;
  int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  EscreverTudo(fd, entrada.data(), entrada.size());
  close(fd);
}

// ---- Mutation ----

class Mutador {
 public:
  Mutador(std::uint64_t semente, std::size_t maximo) : rng_(semente), maximo_(maximo) {}

  std::size_t Ate(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // A few stacked changes; outra is a second corpus input for crossover.
  void Mutar(std::string& e, const std::string& outra) {
    int vezes = 1;
    while (vezes < 8 && Ate(2) == 0) ++vezes;
    for (int i = 0; i < vezes; ++i) UmaMudanca(e, outra);
    if (e.size() > maximo_) e.resize(maximo_);
  }

 private:
  char ByteInteressante() {
    static constexpr unsigned char kBytes[] = {0, 1, 0x7F, 0x80, 0xFF, '\n', '\r', ' ', '|', ';',
                                               '=', '[', ']', '<', '>', '&', '/', '\\', '.', '0', '9'};
    return static_cast<char>(kBytes[Ate(sizeof kBytes)]);
  }
  std::string NumeroInteressante() {
    static const char* const kNumeros[] = {"0", "1", "-1", "255", "256", "65535", "65536",
                                           "2147483647", "2147483648", "-2147483649",
                                           "4294967296", "9223372036854775807",
                                           "9223372036854775808", "99999999999999999999", "1e9", ""};
    return kNumeros[Ate(std::size(kNumeros))];
  }

  void UmaMudanca(std::string& e, const std::string& outra) {
    switch (Ate(11)) {
      case 0:  // flip a bit
        if (!e.empty()) e[Ate(e.size())] ^= static_cast<char>(1u << Ate(8));
        break;
      case 1:  // set a byte
        if (!e.empty()) e[Ate(e.size())] = Ate(2) ? ByteInteressante() : static_cast<char>(Ate(256));
        break;
      case 2: {  // insert bytes
        std::size_t n = 1 + Ate(Ate(4) == 0 ? 64 : 4);
        std::string novos;
        for (std::size_t i = 0; i < n; ++i) novos += Ate(2) ? ByteInteressante() : static_cast<char>(Ate(256));
        e.insert(Ate(e.size() + 1), novos);
        break;
      }
      case 3:  // delete a range
        if (!e.empty()) {
          std::size_t p = Ate(e.size());
          e.erase(p, 1 + Ate(std::min<std::size_t>(e.size() - p, 64)));
        }
        break;
      case 4:  // repeat a range
        if (!e.empty() && e.size() < maximo_) {
          std::size_t p = Ate(e.size());
          std::size_t n = 1 + Ate(std::min<std::size_t>(e.size() - p, 256));
          std::string pedaco = e.substr(p, n);
          std::size_t vezes = 1 + Ate(Ate(8) == 0 ? 100 : 3);
          std::string bloco;
          for (std::size_t i = 0; i < vezes && bloco.size() < maximo_; ++i) bloco += pedaco;
          e.insert(Ate(e.size() + 1), bloco);
        }
        break;
      case 5:  // a number where digits were
        if (!e.empty()) {
          std::size_t p = Ate(e.size());
          std::size_t fim = p;
          while (fim < e.size() && e[fim] >= '0' && e[fim] <= '9') ++fim;
          e.replace(p, fim - p, NumeroInteressante());
        }
        break;
      case 6:  // a piece of another input put in
        if (!outra.empty()) {
          std::size_t p = Ate(outra.size());
          std::size_t n = 1 + Ate(std::min<std::size_t>(outra.size() - p, 512));
          e.insert(Ate(e.size() + 1), outra.substr(p, n));
        }
        break;
      case 7:  // a piece of another input over this one
        if (!outra.empty() && !e.empty()) {
          std::size_t p = Ate(outra.size());
          std::size_t n = 1 + Ate(std::min<std::size_t>(outra.size() - p, 512));
          std::size_t q = Ate(e.size());
          e.replace(q, std::min(n, e.size() - q), outra.substr(p, n));
        }
        break;
      case 8:  // cut the end
        if (!e.empty()) e.resize(Ate(e.size()));
        break;
      case 9:  // swap two bytes
        if (e.size() > 1) std::swap(e[Ate(e.size())], e[Ate(e.size())]);
        break;
      default: {  // a line of this input duplicated or dropped
        std::size_t p = e.find('\n', Ate(e.size() + 1));
        if (p == std::string::npos) break;
        std::size_t q = e.find('\n', p + 1);
        if (q == std::string::npos) q = e.size();
        if (Ate(2)) {
          e.insert(q, e.substr(p, q - p));
        } else {
          e.erase(p, q - p);
        }
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t maximo_;
};

const char* NomeAlvo(const char* argv0) {
  const char* barra = std::strrchr(argv0, '/');
  const char* nome = barra != nullptr ? barra + 1 : argv0;
  return std::strncmp(nome, "fuzz_", 5) == 0 ? nome + 5 : nome;
}

}  // namespace

int main(int argc, char** argv) {
  Opcoes o;
  if (!LerOpcoes(argc, argv, o)) return 2;
  const char* alvo = NomeAlvo(argv[0]);
  std::snprintf(g_prefixo_falha, sizeof g_prefixo_falha, "%s/falha-%s-", o.falhas.c_str(), alvo);
  std::snprintf(g_prefixo_lento, sizeof g_prefixo_lento, "%s/lento-%s-", o.falhas.c_str(), alvo);
  if (!o.semente_dada) {
    o.semente = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                (static_cast<std::uint64_t>(getpid()) << 32);
  }
  mkdir(o.falhas.c_str(), 0755);  // where crashes go; an existing one is fine
  InstalarTratadores();
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<std::string> corpus;
  std::size_t arestas = 0;  // edges seen (0: the code is not instrumented)
  for (const std::string& arquivo : ListarCorpus(o.caminhos)) {
    std::string conteudo;
    if (!LerArquivo(arquivo, conteudo)) {
      std::fprintf(stderr, "%s: não conseguiu ler %s\n", alvo, arquivo.c_str());
      return 2;
    }
    Executar(conteudo, o.limite_execucao, arestas);
    corpus.push_back(std::move(conteudo));
  }
  std::printf("%s: corpus de %zu entradas repassado", alvo, corpus.size());
  if (arestas > 0) std::printf(", %zu arestas", arestas);
  std::printf("\n");
  std::fflush(stdout);
  if (o.segundos <= 0 && o.execucoes == 0) return 0;
  if (!o.saida.empty()) mkdir(o.saida.c_str(), 0755);

  std::printf("%s: semente %" PRIu64 " (repita com -semente=%" PRIu64 ")\n", alvo, o.semente, o.semente);
  std::fflush(stdout);
  if (corpus.empty()) corpus.emplace_back();
  Mutador mutador(o.semente, o.tamanho_maximo);
  // Mutated inputs are kept for a while, so changes can stack over runs.
  constexpr std::size_t kRecentes = 256;
  std::vector<std::string> recentes;
  const auto inicio = std::chrono::steady_clock::now();
  std::uint64_t feitas = 0;
  std::uint64_t novas = 0;  // inputs kept for reaching something new
  constexpr std::size_t kMaxCorpus = 100000;
  double decorrido = 0;
  for (;;) {
    if (o.execucoes > 0 && feitas >= o.execucoes) break;
    if ((feitas & 15) == 0) {
      decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
      if (o.segundos > 0 && decorrido >= o.segundos) break;
    }
    const bool de_recentes = !recentes.empty() && mutador.Ate(2) == 0;
    std::string entrada = de_recentes ? recentes[mutador.Ate(recentes.size())] : corpus[mutador.Ate(corpus.size())];
    mutador.Mutar(entrada, corpus[mutador.Ate(corpus.size())]);
    const bool novo = Executar(entrada, o.limite_execucao, arestas);
    ++feitas;
    if (novo && corpus.size() < kMaxCorpus) {
      ++novas;
      if (!o.saida.empty()) GravarNovaEntrada(o.saida, entrada);
      corpus.push_back(std::move(entrada));
    } else if (mutador.Ate(8) == 0) {
      if (recentes.size() < kRecentes) {
        recentes.push_back(std::move(entrada));
      } else {
        recentes[mutador.Ate(kRecentes)] = std::move(entrada);
      }
    }
  }
  decorrido = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  std::printf("%s: %" PRIu64 " execuções em %.1f s", alvo, feitas, decorrido);
  if (arestas > 0) std::printf(", %zu arestas, %" PRIu64 " entradas novas", arestas, novas);
  std::printf(", nenhuma falha\n");
  return 0;
}
