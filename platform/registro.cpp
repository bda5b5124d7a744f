/*
 * Keeps named values in plain files, one folder per key. Abrir or Criar ties a ChaveRegistro to a
 * folder, and its reads and writes answer EBADF until one of them succeeds. A read parses the
 * whole values file; a write locks the folder, parses the file, changes the list in memory and
 * puts a fresh file in place. Readers take no lock and rely on that replacement to see a complete
 * set.
 */
#include "platform/registro.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"

namespace {

constexpr char kArquivoValores[] = "valores";
constexpr mode_t kModoPasta = 0755;
constexpr mode_t kModoValores = 0644;
constexpr std::size_t kTamMaxValores = 1 << 20;  // a key's values file

// ASCII only, so the result does not depend on the locale; the bytes of accented letters must
// match exactly.
char Minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool MesmoNome(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Minuscula(a[i]) != Minuscula(b[i])) return false;
  }
  return true;
}

// Tab and line break delimit the values file, so a text holding one would read back as something
// else. The explicit length 4 keeps the zero byte in the set.
bool TextoGuardavel(std::string_view t) { return t.find_first_of(std::string_view("\t\r\n\0", 4)) == t.npos; }

// The key path's folder under the root, or nothing when a component is unfit.
std::optional<std::string> PastaDaChave(std::string_view caminho) {
  std::string pasta = RaizRegistro();
  std::size_t inicio = 0;
  bool algum = false;
  // The <= gives an empty path, or one ending in "\", a last pass that sees the empty component
  // and refuses it. "A\B" yields "A" from 0 to 1 and "B" from 2 to 3; inicio then becomes 4, past
  // the size of 3.
  while (inicio <= caminho.size()) {
    std::size_t fim = caminho.find('\\', inicio);
    if (fim == std::string_view::npos) fim = caminho.size();
    std::string_view parte = caminho.substr(inicio, fim - inicio);
    // Refusing ".", ".." and "/" keeps the built path below the root. Refusing empty parts means
    // the root itself is never returned, so ApagarChaveRegistro cannot be handed the whole store.
    if (parte.empty() || parte == "." || parte == ".." || parte.find('/') != parte.npos ||
        !TextoGuardavel(parte)) {
      return std::nullopt;
    }
    pasta += '/';
    pasta += parte;
    algum = true;
    inicio = fim + 1;
  }
  if (!algum) return std::nullopt;
  return pasta;
}

int PastaExiste(const std::string& pasta) {
  struct stat st {};
  // lstat does not follow a symbolic link in the key's place, so such a link gives ENOTDIR.
  if (lstat(pasta.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

struct Valor {
  std::string tipo;  // "sz" or "dword"
  std::string nome;
  std::string dado;
};

// Reads the key's values; a missing file is an empty key.
int LerValores(const std::string& pasta, std::vector<Valor>& valores) {
  valores.clear();
  std::string arquivo = pasta + "/" + kArquivoValores;
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the S_ISREG test then refuses;
  // O_NOFOLLOW refuses a symbolic link.
  DescritorArquivo d(open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!d.Valido()) return errno == ENOENT ? 0 : errno;
  struct stat st {};
  if (fstat(d.Fd(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<std::size_t>(st.st_size) > kTamMaxValores) return EFBIG;
  std::string texto;
  if (int erro = LerAteFim(d.Fd(), texto, kTamMaxValores); erro != 0) return erro;
  std::size_t pos = 0;
  while (pos < texto.size()) {
    std::size_t fim = texto.find('\n', pos);
    if (fim == std::string::npos) fim = texto.size();
    std::string_view linha(texto.data() + pos, fim - pos);
    pos = fim + 1;
    // Two tabs are required and later ones would stay in the data: "sz\tcor\tazul" gives type
    // "sz", name "cor" and data "azul".
    auto t1 = linha.find('\t');
    auto t2 = t1 == linha.npos ? linha.npos : linha.find('\t', t1 + 1);
    if (t2 == linha.npos) continue;  // not a value line
    valores.push_back({std::string(linha.substr(0, t1)), std::string(linha.substr(t1 + 1, t2 - t1 - 1)),
                       std::string(linha.substr(t2 + 1))});
  }
  return 0;
}

// Writes the values under a temporary name and renames it over the key's own
// file: a reader sees the old or the new set, never half of one.
int GravarValores(const std::string& pasta, const std::vector<Valor>& valores) {
  std::string texto;
  for (const Valor& v : valores) texto += v.tipo + "\t" + v.nome + "\t" + v.dado + "\n";
  // The temporary file sits in the key's own folder because a rename cannot cross file systems.
  std::string modelo = pasta + "/." + kArquivoValores + ".XXXXXX";
  std::vector<char> nome(modelo.begin(), modelo.end());
  nome.push_back('\0');
  // mkostemp writes the chosen name back into its argument, hence the mutable, zero-terminated
  // copy.
  DescritorArquivo d(mkostemp(nome.data(), O_CLOEXEC));
  if (!d.Valido()) return errno;
  int erro = GravarTudo(d.Fd(), texto.data(), texto.size());
  // mkostemp creates the file with mode 0600; other users get read access here, before the file
  // takes its final name.
  if (erro == 0 && fchmod(d.Fd(), kModoValores) != 0) erro = errno;
  if (erro == 0) {
    const ResultadoGravacao r = ColocarNomeado(d, nome.data(), pasta + "/" + kArquivoValores, Colocacao::Substituindo);
    if (r.passo != PassoGravacao::Pasta) erro = r.erro;  // a folder not flushed still holds the new set
  }
  if (erro != 0) unlink(nome.data());
  return erro;
}

// Read, change and write under an exclusive lock of the key's folder.
template <class Mudar>
int MudarValores(const std::string& pasta, Mudar mudar) {
  // The folder is locked, not the values file: each write replaces that file, and a lock on the
  // old one would not hold back a writer that opens the new one. The lock lasts while d stays
  // open, so d must outlive GravarValores.
  DescritorArquivo d(open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!d.Valido()) return errno;
  while (flock(d.Fd(), LOCK_EX) != 0) {
    if (errno != EINTR) return errno;
  }
  std::vector<Valor> valores;
  int erro = LerValores(pasta, valores);
  if (erro != 0) return erro;
  erro = mudar(valores);
  // An error from mudar leaves the file untouched, as when ApagarValor finds no such name.
  if (erro != 0) return erro;
  return GravarValores(pasta, valores);
}

int Gravar(const std::string& pasta, std::string_view nome, const char* tipo, std::string dado) {
  if (pasta.empty()) return EBADF;
  if (!TextoGuardavel(nome) || !TextoGuardavel(dado)) return EINVAL;
  return MudarValores(pasta, [&](std::vector<Valor>& valores) {
    for (Valor& v : valores) {
      // A name that differs only in case hits the existing entry, which keeps its spelling:
      // writing "Cor" over "cor" leaves "cor".
      if (MesmoNome(v.nome, nome)) {
        v.tipo = tipo;
        v.dado = std::move(dado);
        return 0;
      }
    }
    valores.push_back({tipo, std::string(nome), std::move(dado)});
    return 0;
  });
}

int Ler(const std::string& pasta, std::string_view nome, Valor& achado) {
  // Without this test an unopened key would read "/valores" at the root of the file system.
  if (pasta.empty()) return EBADF;
  std::vector<Valor> valores;
  int erro = LerValores(pasta, valores);
  if (erro != 0) return erro;
  for (Valor& v : valores) {
    if (MesmoNome(v.nome, nome)) {
      achado = std::move(v);
      return 0;
    }
  }
  return ENOENT;
}

}  // namespace

std::string RaizRegistro() {
  const char* raiz = std::getenv("ZUV_RAIZ_REGISTRO");
  return raiz != nullptr && raiz[0] != '\0' ? std::string(raiz) : std::string(kRaizRegistroPadrao);
}

int ChaveRegistro::Abrir(std::string_view caminho) {
  // Cleared first, so a failed call leaves the key closed instead of still on its previous folder.
  pasta_.clear();
  auto pasta = PastaDaChave(caminho);
  if (!pasta) return EINVAL;
  int erro = PastaExiste(*pasta);
  if (erro != 0) return erro == ENOTDIR ? ENOENT : erro;
  pasta_ = *pasta;
  return 0;
}

int ChaveRegistro::Criar(std::string_view caminho) {
  pasta_.clear();
  auto pasta = PastaDaChave(caminho);
  if (!pasta) return EINVAL;
  std::error_code ec;
  std::filesystem::create_directories(*pasta, ec);
  if (ec) return ec.value();
  // create_directories accepts a link to a folder; the lstat in PastaExiste turns it down.
  int erro = PastaExiste(*pasta);
  if (erro != 0) return erro;
  // The umask may have narrowed the mode at creation. This sets it on the key's own folder, also
  // when that already existed; folders above keep theirs.
  chmod(pasta->c_str(), kModoPasta);
  pasta_ = *pasta;
  return 0;
}

int ChaveRegistro::LerTexto(std::string_view nome, std::string& valor) const {
  Valor v;
  int erro = Ler(pasta_, nome, v);
  if (erro != 0) return erro;
  if (v.tipo != "sz") return EINVAL;
  valor = std::move(v.dado);
  return 0;
}

int ChaveRegistro::LerNumero(std::string_view nome, std::uint32_t& valor) const {
  Valor v;
  int erro = Ler(pasta_, nome, v);
  if (erro != 0) return erro;
  // Empty data needs its own test: strtoul would return 0 with fim already at the end.
  if (v.tipo != "dword" || v.dado.empty()) return EINVAL;
  char* fim = nullptr;
  unsigned long n = std::strtoul(v.dado.c_str(), &fim, 10);
  // "12x" stops at the "x" and is refused; 4294967295 is the largest number accepted.
  if (*fim != '\0' || n > 0xFFFFFFFFul) return EINVAL;
  valor = static_cast<std::uint32_t>(n);
  return 0;
}

int ChaveRegistro::GravarTexto(std::string_view nome, std::string_view valor) const {
  return Gravar(pasta_, nome, "sz", std::string(valor));
}

int ChaveRegistro::GravarNumero(std::string_view nome, std::uint32_t valor) const {
  return Gravar(pasta_, nome, "dword", std::to_string(valor));
}

int ChaveRegistro::ApagarValor(std::string_view nome) const {
  if (pasta_.empty()) return EBADF;
  return MudarValores(pasta_, [&](std::vector<Valor>& valores) {
    for (auto it = valores.begin(); it != valores.end(); ++it) {
      if (MesmoNome(it->nome, nome)) {
        valores.erase(it);
        return 0;
      }
    }
    return ENOENT;
  });
}

int ApagarChaveRegistro(std::string_view caminho) {
  auto pasta = PastaDaChave(caminho);
  if (!pasta) return EINVAL;
  int erro = PastaExiste(*pasta);
  // A missing key must be caught here, since remove_all treats a missing path as success.
  if (erro != 0) return erro == ENOTDIR ? ENOENT : erro;
  std::error_code ec;
  std::filesystem::remove_all(*pasta, ec);  // never follows links
  return ec ? ec.value() : 0;
}
