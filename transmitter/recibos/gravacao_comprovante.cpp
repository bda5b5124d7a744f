#include "transmitter/recibos/gravacao_comprovante.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/texto_erro.h"
#include "support/log.h"

namespace {

constexpr mode_t kModoComprovante = 0640;  // names, contacts: personal data
constexpr mode_t kModoPastaComprovantes = 0750;
constexpr char kSufixoTemporario[] = ".temp";

bool NomeValido(const std::string& parte) {
  if (parte.empty()) return false;
  for (unsigned char c : parte) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string SemBarraFinal(std::string pasta) {
  while (pasta.size() > 1 && pasta.back() == '/') pasta.pop_back();
  return pasta;
}

// Removes a leftover of this process id at nome (never a folder); 0 when the
// name is free afterwards.
int LiberarNome(const std::string& nome) {
  if (unlink(nome.c_str()) == 0 || errno == ENOENT) return 0;
  return errno;
}

// The process id in a receipt text's name "zuvsend_<UF>_<kind>_<pid>.txt"
// (also its ".temp"); 0 when the name is not one.
int PidDoComprovante(const std::string& nome) {
  if (nome.rfind("zuvsend_", 0) != 0) return 0;
  const std::size_t txt = nome.find(".txt");
  const std::size_t sublinha = txt == std::string::npos ? txt : nome.rfind('_', txt);
  if (sublinha == std::string::npos || sublinha + 1 >= txt) return 0;
  const std::string digitos = nome.substr(sublinha + 1, txt - sublinha - 1);
  if (digitos.size() > 9 || digitos.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoi(digitos);
}

// Receipt texts whose batch child has ended without removing them (killed
// while it packed): a name with the id of a process that no longer runs (a
// zombie not yet collected counts as ended).
// A running child's own texts are never touched.
void RemoverComprovantesOrfaos(const std::string& pasta) {
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    const int pid = PidDoComprovante(nome);
    if (pid <= 0 || pid == IdProcesso() || !ProcessoEncerrado(pid)) continue;
    const std::string caminho = pasta + "/" + nome;
    GravarLog(3, "  removendo comprovante órfão %s\n", caminho.c_str());
    unlink(caminho.c_str());
  }
  closedir(d);
}

// The text under its temporary name, written but not yet flushed: 0 or an
// errno value.
int GravarTemporario(const std::string& temporario, std::string_view texto, DescritorArquivo& arquivo) {
  int fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoComprovante);
  if (fd < 0 && errno == EEXIST) {
    if (const int r = LiberarNome(temporario); r != 0) return r;
    fd = open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModoComprovante);
  }
  if (fd < 0) return errno;
  arquivo = DescritorArquivo(fd);
  std::string bytes;
  bytes.reserve(texto.size() + texto.size() / 16);
  for (char c : texto) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return GravarTudo(arquivo.Fd(), bytes.data(), bytes.size());
}

}  // namespace

std::string PastaProgramaComprovante(const AmbienteComprovante& ambiente) {
  if (!ambiente.pasta_programa.empty()) return ambiente.pasta_programa;
  std::string caminho;
  if (CaminhoPrograma(caminho) != 0) return {};
  return PastaPrograma(caminho);
}

std::string CaminhoComprovante(const std::string& pasta_programa, const std::string& uf, const std::string& tipo,
                               int pid) {
  if (pasta_programa.empty() || !NomeValido(uf) || !NomeValido(tipo)) return {};
  const std::string pasta = SemBarraFinal(pasta_programa);
  const std::size_t barra = pasta.find_last_of('/');
  // The folder beside the program folder: "<parent>/Temp".
  // (empty when the program folder sits at the root).
  const std::string pai = barra == std::string::npos ? std::string(".") : pasta.substr(0, barra);
  std::string caminho = pai + "/" + kPastaComprovantes + "/zuvsend_" + uf + "_" + tipo + "_" + std::to_string(pid) + ".txt";
  if (caminho.size() >= kTamCaminhoComprovante) return {};
  return caminho;
}

int GravarTextoComprovante(const std::string& caminho, std::string_view texto) {
  const std::size_t barra = caminho.find_last_of('/');
  if (barra != std::string::npos && barra > 0) {
    const std::string pasta = caminho.substr(0, barra);
    if (mkdir(pasta.c_str(), kModoPastaComprovantes) != 0 && errno != EEXIST) return errno;
    RemoverComprovantesOrfaos(pasta);
  }
  const std::string temporario = caminho + kSufixoTemporario;
  DescritorArquivo arquivo;
  if (const int r = GravarTemporario(temporario, texto, arquivo); r != 0) {
    unlink(temporario.c_str());
    return r;
  }
  ResultadoGravacao colocado = ColocarNomeado(arquivo, temporario, caminho, Colocacao::SemSubstituir);
  if (colocado.passo == PassoGravacao::Colocar && colocado.erro == EEXIST) {
    // The receipt of an earlier document of this batch that was not removed.
    GravarLog(3, "  removendo comprovante anterior %s\n", caminho.c_str());
    colocado.erro = LiberarNome(caminho);
    DescritorArquivo escrito(open(temporario.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (colocado.erro == 0 && !escrito.Valido()) colocado.erro = errno;
    if (colocado.erro == 0) colocado = ColocarNomeado(escrito, temporario, caminho, Colocacao::SemSubstituir);
  }
  // A folder not flushed still holds the text in place.
  const int r = colocado.passo == PassoGravacao::Pasta ? 0 : colocado.erro;
  if (r != 0) unlink(temporario.c_str());
  return r;
}

