/*
 * Answers questions about the host: the effective user, the computer name, a readable system
 * description and a number identifying a disk. SistemaLinux gathers the raw values from system
 * calls and the os-release files, while free functions parse and combine them without touching the
 * system. Callers reach it through ProvedorSistemaAtual, which returns a replacement when one has
 * been set and otherwise a shared SistemaLinux. The query methods return 0 or an errno value and
 * clear their output first, so a failure leaves no old value behind.
 */
#include "platform/sistema.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/copia_arquivo.h"

namespace {

constexpr std::size_t kTamMaximoOsRelease = 64 * 1024;
constexpr std::size_t kTamBufferPasswdInicial = 16384;
constexpr std::size_t kTamBufferPasswdMaximo = 1 << 20;
constexpr char kNomeSistemaPadrao[] = "Linux";

// Reads a small system file whole (it may be a symbolic link, as
// /etc/os-release usually is); empty when it cannot be read.
std::string LerArquivoPequeno(const std::string& nome) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOCTTY keeps a terminal from becoming
  // the controlling one. The check below then admits only regular files.
  DescritorArquivo fd(::open(nome.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valido()) return {};
  struct stat st {};
  if (::fstat(fd.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // A read error keeps what came before it, as a short file would.
  std::string texto;
  LerAteFim(fd.Fd(), texto, kTamMaximoOsRelease, ExcessoLeitura::Cortar);
  return texto;
}

// UTF-8 to Latin-1: letters beyond Latin-1 and broken sequences become '?',
// control characters blanks.
std::string Utf82Latin1(std::string_view utf8) {
  std::string saida;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      saida.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
      continue;
    }
    std::size_t continuacoes = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    // The mask keeps the lead byte's payload bits. For C3 A7, continuacoes is 1 and the mask 0x1f,
    // leaving 3; adding the six bits 0x27 gives 0xE7, "ç". A stray continuation byte has
    // continuacoes 0 and is not valid.
    std::uint32_t codigo = c & (0x3f >> continuacoes);
    bool valido = continuacoes > 0 && i + continuacoes < utf8.size();
    for (std::size_t k = 1; valido && k <= continuacoes; ++k) {
      auto seguinte = static_cast<unsigned char>(utf8[i + k]);
      if ((seguinte & 0xc0) != 0x80) valido = false;
      codigo = (codigo << 6) | (seguinte & 0x3f);
    }
    // A valid sequence is skipped whole and gives one character, even when that is "?". A broken
    // one advances a single byte, so C3 followed by "A" gives "?A" and the "A" is not lost.
    if (valido) i += continuacoes;
    saida.push_back(valido && codigo >= 0xa0 && codigo <= 0xff ? static_cast<char>(codigo) : '?');
  }
  return saida;
}

// A shell-like os-release value: "..." with backslash escapes, '...', or bare.
std::string Desaspear(std::string_view valor) {
  // Trailing blanks and a carriage return go first, or the closing quote would not be the last
  // character.
  while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t' || valor.back() == '\r')) {
    valor.remove_suffix(1);
  }
  std::string saida;
  if (valor.size() >= 2 && valor.front() == '"' && valor.back() == '"') {
    valor = valor.substr(1, valor.size() - 2);
    for (std::size_t i = 0; i < valor.size(); ++i) {
      // The character after a backslash is taken as it is; a lone backslash at the end is kept.
      if (valor[i] == '\\' && i + 1 < valor.size()) ++i;
      saida.push_back(valor[i]);
    }
  } else if (valor.size() >= 2 && valor.front() == '\'' && valor.back() == '\'') {
    saida = valor.substr(1, valor.size() - 2);
  } else {
    saida = valor;
  }
  return saida;
}

bool EhMaquina32Bits(std::string_view maquina) {
  return maquina.size() == 4 && maquina[0] == 'i' && maquina[1] >= '3' && maquina[1] <= '6' &&
         maquina.substr(2) == "86";
}

// Created at the first call, and the language makes that initialization thread-safe.
SistemaLinux& SistemaReal() {
  static SistemaLinux real;
  return real;
}

// Null means that SistemaReal is used.
std::atomic<ProvedorSistema*> provedor_atual{nullptr};

}  // namespace

std::string LerNomeSistema(std::string_view os_release) {
  constexpr std::string_view kChave = "PRETTY_NAME=";
  std::string_view resto = os_release;
  while (!resto.empty()) {
    auto fim = resto.find('\n');
    std::string_view linha = resto.substr(0, fim);
    // The test for npos matters on a last line without a line break: fim + 1 would wrap to 0 and
    // the same line would be read forever.
    resto = fim == std::string_view::npos ? std::string_view{} : resto.substr(fim + 1);
    while (!linha.empty() && (linha.front() == ' ' || linha.front() == '\t')) linha.remove_prefix(1);
    if (linha.substr(0, kChave.size()) == kChave) {
      // The first PRETTY_NAME line decides, even when its value is empty.
      return Utf82Latin1(Desaspear(linha.substr(kChave.size())));
    }
  }
  return {};
}

std::string MontarTextoSistema(std::string_view nome, std::string_view maquina,
                               std::string_view versao_nucleo) {
  // With an empty name, "x86_64" and "6.1.0" the result is "Linux, 64-bit (Build 6.1.0)". Other
  // machines, such as "aarch64", get no bit width.
  std::string texto(nome.empty() ? std::string_view(kNomeSistemaPadrao) : nome);
  if (maquina == "x86_64") {
    texto += ", 64-bit";
  } else if (EhMaquina32Bits(maquina)) {
    texto += ", 32-bit";
  }
  texto += " (Build ";
  texto += versao_nucleo;
  texto += ")";
  return texto;
}

std::uint32_t DobrarIdentidadeDisco(std::uint32_t fsid0, std::uint32_t fsid1, std::uint64_t dispositivo) {
  // Halves 0x12 and 0x34 give 0x26. Equal halves, both zero included, cancel to 0, and the device
  // number is folded instead: 0x0000000100000002 gives 3.
  std::uint32_t serie = fsid0 ^ fsid1;
  if (serie != 0) return serie;
  return static_cast<std::uint32_t>(dispositivo) ^ static_cast<std::uint32_t>(dispositivo >> 32);
}

int SistemaLinux::ObterUsuario(std::string& nome) {
  nome.clear();
  long sugerido = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t tamanho = sugerido > 0 ? static_cast<std::size_t>(sugerido) : kTamBufferPasswdInicial;
  for (;;) {
    std::vector<char> buffer(tamanho);
    passwd entrada{};
    passwd* resultado = nullptr;
    int erro = ::getpwuid_r(::geteuid(), &entrada, buffer.data(), buffer.size(), &resultado);
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. Once the
    // size has reached the maximum, ERANGE goes to the caller.
    if (erro == ERANGE && tamanho < kTamBufferPasswdMaximo) {
      tamanho *= 2;
      continue;
    }
    if (erro != 0) return erro;
    // getpwuid_r reports a user id without an entry as success with a null result, so that case
    // needs its own error.
    if (resultado == nullptr || entrada.pw_name == nullptr || entrada.pw_name[0] == '\0') {
      return ENOENT;
    }
    // pw_name points into buffer, so the name is copied before buffer goes away.
    nome = entrada.pw_name;
    return 0;
  }
}

int SistemaLinux::ObterComputador(std::string& nome) {
  nome.clear();
  utsname u{};
  if (::uname(&u) != 0) return errno;
  nome = u.nodename;
  return 0;
}

int SistemaLinux::ObterTextoSistema(std::string& texto) {
  texto.clear();
  utsname u{};
  if (::uname(&u) != 0) return errno;
  std::string nome;
  // The paths are relative so that raiz_ can go in front; an empty raiz_ gives "/etc/os-release".
  // The second file is read only when the first yields no name.
  for (const char* arquivo : {"etc/os-release", "usr/lib/os-release"}) {
    std::string caminho = raiz_;
    if (caminho.empty() || caminho.back() != '/') caminho += '/';
    nome = LerNomeSistema(LerArquivoPequeno(caminho + arquivo));
    if (!nome.empty()) break;
  }
  texto = MontarTextoSistema(nome, u.machine, u.release);
  return 0;
}

int SistemaLinux::ObterIdentidadeDisco(const std::string& caminho, std::uint32_t& serie) {
  serie = 0;
  struct statfs sf {};
  if (::statfs(caminho.c_str(), &sf) != 0) return errno;
  std::uint32_t palavras[2] = {};
  static_assert(sizeof sf.f_fsid == sizeof palavras);
  // The fields of f_fsid are not portably accessible, so its bytes are copied into two words.
  std::memcpy(palavras, &sf.f_fsid, sizeof palavras);
  std::uint64_t dispositivo = 0;
  // The same condition under which DobrarIdentidadeDisco turns to the device number, so stat is
  // called only when its result is used.
  if ((palavras[0] ^ palavras[1]) == 0) {
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0) return errno;
    dispositivo = st.st_dev;
  }
  serie = DobrarIdentidadeDisco(palavras[0], palavras[1], dispositivo);
  return 0;
}

ProvedorSistema& ProvedorSistemaAtual() {
  ProvedorSistema* p = provedor_atual.load(std::memory_order_acquire);
  return p != nullptr ? *p : SistemaReal();
}

void DefinirProvedorSistema(ProvedorSistema* provedor) {
  // The pointer is stored without taking ownership, so the provider must outlive its use; null
  // brings back the real system. Release here pairs with acquire in ProvedorSistemaAtual, so a
  // reader that sees the pointer also sees the object as it was set up before.
  provedor_atual.store(provedor, std::memory_order_release);
}
