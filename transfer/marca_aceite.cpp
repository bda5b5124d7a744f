/*
 * Keeps one small marker file per package in the receipts folder, named after the package's base
 * name. GravarMarcaAceite fills a temporary file and puts it in place only once complete.
 * LerMarcaAceite and the orphan sweep both read through LerConteudo and Interpretar, so they
 * accept the same strict two-line form. No state is held in memory between calls.
 */
#include "transfer/marca_aceite.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "configuracao/configuracao.h"
#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "support/log.h"

namespace {

constexpr mode_t kModoMarca = 0640;
// Two paths and their line ends.
constexpr std::size_t kTamMaxMarca = 2 * 4096 + 2;

// Refusing "/" keeps the name inside its folder, and refusing control characters keeps a line feed
// from adding a line to the marker.
bool NomeSimples(std::string_view nome) {
  if (nome.empty() || nome == "." || nome == "..") return false;
  for (char c : nome) {
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

// The package's path and the receipt's name from a marker's content.
bool Interpretar(std::string_view conteudo, std::string& pacote, std::string& comprovante) {
  const auto fim1 = conteudo.find('\n');
  if (fim1 == std::string_view::npos) return false;
  const auto fim2 = conteudo.find('\n', fim1 + 1);
  // The second line feed must be the last byte, so a marker cut short or with a third line is
  // refused.
  if (fim2 == std::string_view::npos || fim2 + 1 != conteudo.size()) return false;
  pacote.assign(conteudo.substr(0, fim1));
  comprovante.assign(conteudo.substr(fim1 + 1, fim2 - fim1 - 1));
  return !pacote.empty() && NomeSimples(comprovante);
}

int LerConteudo(const std::string& caminho, std::string& conteudo) {
  DescritorArquivo arquivo(open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!arquivo.Valido()) return errno;
  struct stat st{};
  if (fstat(arquivo.Fd(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  const int erro = LerAteFim(arquivo.Fd(), conteudo, kTamMaxMarca);
  // Content over the limit counts as a malformed marker, hence the same EINVAL as other bad
  // content.
  return erro == EFBIG ? EINVAL : erro;
}

}  // namespace

std::string CaminhoMarcaAceite(const std::string& pacote) {
  return JuntarCaminho(ObterConfiguracaoTEF()->pasta_comprovantes, std::string(NomeBase(pacote)) + kSufixoMarcaAceite);
}

int GravarMarcaAceite(const std::string& pacote, const std::string& nome_comprovante) {
  if (pacote.empty() || !NomeSimples(nome_comprovante)) return EINVAL;
  const std::string conteudo = pacote + "\n" + nome_comprovante + "\n";
  ArquivoTemporario marca;
  int erro = marca.Criar(CaminhoMarcaAceite(pacote), kModoMarca);
  if (erro == 0) erro = GravarTudo(marca.Fd(), conteudo.data(), conteudo.size());
  if (erro == 0) erro = marca.Colocar(true);
  return erro;
}

int LerMarcaAceite(const std::string& pacote, std::string& nome_comprovante) {
  std::string conteudo;
  if (const int erro = LerConteudo(CaminhoMarcaAceite(pacote), conteudo); erro != 0) return erro;
  std::string de;
  // Only base names are compared, so a package moved to another folder still matches. The name is
  // cleared because Interpretar may already have filled it.
  if (!Interpretar(conteudo, de, nome_comprovante) || NomeBase(de) != NomeBase(pacote)) {
    nome_comprovante.clear();
    return EINVAL;
  }
  return 0;
}

int RemoverMarcaAceite(const std::string& pacote) {
  if (unlink(CaminhoMarcaAceite(pacote).c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

void RemoverMarcasAceiteOrfas() {
  const std::string pasta = ObterConfiguracaoTEF()->pasta_comprovantes;
  if (pasta.empty()) return;
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return;
  while (const dirent* e = readdir(d)) {
    const std::string_view nome(e->d_name);
    // sizeof counts the zero byte, so the suffix length is 8 - 1 = 7. A name that is nothing but
    // the suffix has no package part.
    if (!nome.ends_with(kSufixoMarcaAceite) || nome.size() == sizeof kSufixoMarcaAceite - 1) continue;
    const std::string caminho = JuntarCaminho(pasta, nome);
    std::string conteudo, pacote, comprovante;
    if (LerConteudo(caminho, conteudo) != 0 || !Interpretar(conteudo, pacote, comprovante)) continue;
    // "p.zip.aceito" must hold a path whose base name is "p.zip"; otherwise the file is left
    // alone.
    if (NomeBase(pacote) != nome.substr(0, nome.size() - (sizeof kSufixoMarcaAceite - 1))) continue;
    struct stat st{};
    // Only ENOENT proves the package is gone. Any other error, such as a denied folder, keeps the
    // marker.
    if (lstat(pacote.c_str(), &st) == 0 || errno != ENOENT) continue;
    if (unlinkat(dirfd(d), e->d_name, 0) == 0) {
      GravarLog(3, "  Removeu a marca de aceite %s, cujo pacote já saiu\n", caminho.c_str());
    }
  }
  closedir(d);
}
