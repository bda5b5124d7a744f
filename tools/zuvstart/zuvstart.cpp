/*
 * Joins the command line arguments into one text, cuts that text back into words and spawns the
 * words as a detached program. ExecutarZuvStart drives the steps in that order and turns their
 * outcome into one message and a 0 or 1 result. Because of the join, the argument boundaries of
 * the caller are lost: "/opt/a b" and "x" arrive as the three words "/opt/a", "b" and "x". Errors
 * travel as returned errno values, not through errno itself.
 */
#include "tools/zuvstart/zuvstart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "platform/texto_erro.h"

extern char** environ;

namespace {

constexpr char kNulo[] = "/dev/null";

// Owners of the spawn attributes, destroyed on every path.
class AtributosPartida {
 public:
  AtributosPartida() { erro_ = posix_spawnattr_init(&attr_); }
  ~AtributosPartida() {
    // Only an object whose init succeeded may be destroyed, so erro_ also records whether there is
    // something to release.
    if (erro_ == 0) posix_spawnattr_destroy(&attr_);
  }
  AtributosPartida(const AtributosPartida&) = delete;
  AtributosPartida& operator=(const AtributosPartida&) = delete;
  int Erro() const { return erro_; }
  posix_spawnattr_t* Ptr() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  int erro_;
};

class AcoesPartida {
 public:
  AcoesPartida() { erro_ = posix_spawn_file_actions_init(&acoes_); }
  ~AcoesPartida() {
    if (erro_ == 0) posix_spawn_file_actions_destroy(&acoes_);
  }
  AcoesPartida(const AcoesPartida&) = delete;
  AcoesPartida& operator=(const AcoesPartida&) = delete;
  int Erro() const { return erro_; }
  posix_spawn_file_actions_t* Ptr() { return &acoes_; }

 private:
  posix_spawn_file_actions_t acoes_;
  int erro_;
};

int PrepararAtributos(posix_spawnattr_t* attr) {
  sigset_t todos;
  sigset_t nenhum;
  sigfillset(&todos);
  sigemptyset(&nenhum);
  // The signal set and mask given below take effect only with their flags set here.
  if (int e = posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
      e != 0) {
    return e;
  }
  // Signals ignored by this process would stay ignored across the exec; the full set returns them
  // to their defaults.
  if (int e = posix_spawnattr_setsigdefault(attr, &todos); e != 0) return e;
  // A blocked mask is inherited too, so the child gets an empty one.
  return posix_spawnattr_setsigmask(attr, &nenhum);
}

// The new program's standard streams are /dev/null (its console is its own)
// and nothing else of this process reaches it.
int PrepararDescritores(posix_spawn_file_actions_t* acoes) {
  if (int e = posix_spawn_file_actions_addopen(acoes, 0, kNulo, O_RDONLY, 0); e != 0) return e;
  if (int e = posix_spawn_file_actions_addopen(acoes, 1, kNulo, O_WRONLY, 0); e != 0) return e;
  if (int e = posix_spawn_file_actions_addopen(acoes, 2, kNulo, O_WRONLY, 0); e != 0) return e;
  // File actions run in the order added; closing from 3 up spares the three streams just opened.
  return posix_spawn_file_actions_addclosefrom_np(acoes, 3);
}

bool Branco(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool MontarLinhaComando(int argc, char* const argv[], std::string& linha) {
  linha.clear();
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    std::string_view argumento(argv[i]);
    // The 1 counts the trailing blank: a lone argument of 998 characters fits exactly, one of 999
    // is refused.
    if (linha.size() + argumento.size() + 1 > kTamMaxLinhaComando) {
      linha.clear();
      return false;
    }
    linha.append(argumento);
    linha += ' ';
  }
  return true;
}

std::vector<std::string> SepararPalavras(std::string_view linha) {
  std::vector<std::string> palavras;
  std::size_t i = 0;
  while (i < linha.size()) {
    while (i < linha.size() && Branco(linha[i])) ++i;
    const std::size_t inicio = i;
    while (i < linha.size() && !Branco(linha[i])) ++i;
    // The joined line ends in a blank, so the last pass over "a b " finds no word and must add
    // none.
    if (i > inicio) palavras.emplace_back(linha.substr(inicio, i - inicio));
  }
  return palavras;
}

int IniciarPrograma(const std::vector<std::string>& palavras, pid_t& pid) {
  pid = -1;
  if (palavras.empty()) return EINVAL;
  std::vector<char*> args;
  args.reserve(palavras.size() + 1);
  // The pointers borrow the strings of palavras, which must stay unchanged until the spawn
  // returns.
  for (const std::string& p : palavras) args.push_back(const_cast<char*>(p.c_str()));
  args.push_back(nullptr);

  AtributosPartida attr;
  if (attr.Erro() != 0) return attr.Erro();
  if (int e = PrepararAtributos(attr.Ptr()); e != 0) return e;
  AcoesPartida acoes;
  if (acoes.Erro() != 0) return acoes.Erro();
  if (int e = PrepararDescritores(acoes.Ptr()); e != 0) return e;
  return posix_spawnp(&pid, args[0], acoes.Ptr(), attr.Ptr(), args.data(), environ);
}

int ExecutarZuvStart(int argc, char* const argv[], std::FILE* saida) {
  std::string linha;
  // Stays as the reported error when the line is too long and nothing is started.
  int erro = E2BIG;
  if (MontarLinhaComando(argc, argv, linha)) {
    pid_t pid = -1;
    erro = IniciarPrograma(SepararPalavras(linha), pid);
  }
  if (erro != 0) {
    std::fprintf(saida, "Falhou CreateProcess() com erro: %d - %s", erro, TextoErroSistema(erro).c_str());
    std::fflush(saida);
    return 0;
  }
  // Nothing to close or wait for: the program goes on by itself.
  std::fputs("fim\n", saida);
  std::fflush(saida);
  return 1;
}
