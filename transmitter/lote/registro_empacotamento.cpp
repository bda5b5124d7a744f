// The packing record: its file, and finishing or undoing what it names.
#include "transmitter/lote/registro_empacotamento.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/texto_erro.h"
#include "configuracao/historico.h"
#include "support/log.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/mover_arquivo.h"

namespace {

// A record is named "lote_<package>.registro". As the package name holds the pair and the process
// id, both can be told without opening the file.
constexpr char kPrefixoRegistro[] = "lote_";
constexpr char kSufixoRegistro[] = ".registro";
constexpr std::size_t kTamMaxRegistro = 64 * 1024;
constexpr mode_t kModoRegistro = 0640;

// Whether a path names anything: 1, 0, or -1 when that cannot be told.
int Existe(const std::string& caminho) {
  struct stat st {};
  if (::lstat(caminho.c_str(), &st) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

// The main package's name inside a record's name; empty when it is no
// record's name.
std::string PacoteDoRegistro(const std::string& nome) {
  const std::size_t p = sizeof kPrefixoRegistro - 1, s = sizeof kSufixoRegistro - 1;
  // The length test also refuses a name with nothing between prefix and suffix, so an empty result
  // can only mean "no record", and the two parts cannot overlap.
  if (nome.size() <= p + s || nome.compare(0, p, kPrefixoRegistro) != 0 ||
      nome.compare(nome.size() - s, s, kSufixoRegistro) != 0) {
    return "";
  }
  return nome.substr(p, nome.size() - p - s);
}

// The names are gathered before the caller works on them, so records removed on the way do not
// disturb the reading of the folder. A folder that cannot be opened gives an empty list, the same
// as one without entries.
std::vector<std::string> NomesDaPasta(const std::string& pasta) {
  std::vector<std::string> nomes;
  PastaAberta d(::opendir(pasta.c_str()));
  if (d == nullptr) return nomes;
  while (const dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] != '.') nomes.emplace_back(e->d_name);
  }
  return nomes;
}

// A history line in one line of the record: "\\" for "\", "\r" and "\n"
// for CR and LF.
std::string Escapar(const std::string& texto) {
  std::string r;
  for (const char ch : texto) {
    if (ch == '\\') {
      r += "\\\\";
    } else if (ch == '\r') {
      r += "\\r";
    } else if (ch == '\n') {
      r += "\\n";
    } else {
      r += ch;
    }
  }
  return r;
}

// The reverse of Escapar, and strict: a backslash at the end of the text, or before a character
// other than "\", "r" or "n", makes the whole line invalid.
bool Desescapar(const std::string& texto, std::string& r) {
  r.clear();
  for (std::size_t i = 0; i < texto.size(); ++i) {
    if (texto[i] != '\\') {
      r += texto[i];
      continue;
    }
    if (++i == texto.size()) return false;
    if (texto[i] == '\\') {
      r += '\\';
    } else if (texto[i] == 'r') {
      r += '\r';
    } else if (texto[i] == 'n') {
      r += '\n';
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string CaminhoRegistroEmpacotamento(const std::string& pasta, const std::string& pacote_principal) {
  return JuntarCaminho(pasta, kPrefixoRegistro + std::string(NomeBase(pacote_principal)) + kSufixoRegistro);
}

// Writes one "key value" line for each item and puts the file in place under its final name only
// when it is complete. Errors come back as errno values; 0 means the record can be relied on.
int GravarRegistroEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r) {
  std::string texto;
  // Gives false for a value that holds a line feed, which would read back as two lines.
  auto linha = [&texto](const char* chave, const std::string& valor) {
    texto += chave;
    texto += ' ';
    texto += valor;
    texto += '\n';
    return valor.find('\n') == std::string::npos;
  };
  bool ok = linha("uf", r.uf) && linha("tipo", r.tipo);
  // The call stands before "&& ok" so that each line is still added after an earlier one failed.
  for (const std::string& p : r.pacotes) ok = linha("pacote", p) && ok;
  if (!r.guardado.empty()) ok = linha("guardado", r.guardado) && ok;
  for (const std::string& f : r.remover) ok = linha("remover", f) && ok;
  // The result is not needed: Escapar leaves no line feed in the text.
  for (const std::string& h : r.historico) linha("historico", Escapar(h));
  // Decided before any file is made. The functions that finish or undo a record take the first
  // package and the first file to remove without asking, so neither list may be empty.
  if (!ok || r.pacotes.empty() || r.remover.empty()) return EINVAL;
  ArquivoTemporario arquivo;
  if (const int e = arquivo.Criar(caminho, kModoRegistro); e != 0) return e;
  if (const int e = GravarTudo(arquivo.Fd(), texto.data(), texto.size()); e != 0) return e;
  // A record in place whose folder alone was not flushed is a record: the
  // packing goes on. Taken for a failure, the packages' temporaries would go
  // while the record stayed, and the next run, finding none, would take the
  // packages for made and remove their document.
  const ResultadoGravacao colocado = arquivo.Colocar(Colocacao::SemSubstituir);
  if (colocado.passo == PassoGravacao::Pasta) {
    GravarLog(3, "  registro %s no lugar, pasta não sincronizada: %s\n", caminho.c_str(),
              TextoErroSistema(colocado.erro).c_str());
    return 0;
  }
  return colocado.erro;
}

// Rebuilds the record line by line. An unknown key, a line without a space or an empty package or
// removal path gives EINVAL, and r may then be partly filled: it is to be used only after a 0.
int LerRegistroEmpacotamento(const std::string& caminho, RegistroEmpacotamento& r) {
  DescritorArquivo arquivo;
  if (const int e = AbrirArquivoRegular(caminho, arquivo); e != 0) return e;
  std::string texto;
  if (const int e = LerAteFim(arquivo.Fd(), texto, kTamMaxRegistro); e != 0) return e;
  r = RegistroEmpacotamento{};
  std::istringstream linhas(texto);
  std::string linha;
  while (std::getline(linhas, linha)) {
    // Only the first space separates, so a value may hold spaces itself: "remover /a/b c.txt"
    // gives the path "/a/b c.txt".
    const std::size_t espaco = linha.find(' ');
    if (espaco == std::string::npos) return EINVAL;
    const std::string chave = linha.substr(0, espaco), valor = linha.substr(espaco + 1);
    if (chave == "uf") {
      r.uf = valor;
    } else if (chave == "tipo") {
      r.tipo = valor;
    } else if (chave == "pacote" && !valor.empty()) {
      r.pacotes.push_back(valor);
    } else if (chave == "guardado") {
      r.guardado = valor;
    } else if (chave == "remover" && !valor.empty()) {
      r.remover.push_back(valor);
    } else if (chave == "historico") {
      std::string texto;
      if (!Desescapar(valor, texto)) return EINVAL;
      r.historico.push_back(std::move(texto));
    } else {
      return EINVAL;
    }
  }
  return r.pacotes.empty() || r.remover.empty() ? EINVAL : 0;
}

void DesfazerEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r) {
  GravarLog(3, "  desfazendo o empacotamento de %s\n", r.remover.front().c_str());
  if (!r.guardado.empty()) ::unlink(r.guardado.c_str());
  ::unlink(caminho.c_str());
  for (const std::string& p : r.pacotes) ::unlink((p + ".temp").c_str());
}

bool MoverPacote(const std::string& de, const std::string& para, const char* codigo) {
  GravarLog(3, "  vai executar MoveFile(%s, %s)\n", de.c_str(), para.c_str());
  const int e = MoverSemSubstituir(de, para);
  if (e == 0) return true;
  GravarLog(0, "%s: Erro em MoveFile: %d - %s\n", codigo, e, TextoErroSistema(e).c_str());
  // The rename went through and only the folder's flush failed: the package
  // is there, and will be sent; making it again would send it twice.
  return !ExisteCaminhoPasta(de) && ExisteCaminhoPasta(para);
}

// Renames each package from ".temp" to ".zip" and writes its history line, matched by position in
// the two lists. A failure does not stop the loop, but makes the result false.
bool TornarPacotesVisiveis(const RegistroEmpacotamento& r) {
  bool ok = true;
  for (std::size_t i = 0; i < r.pacotes.size(); ++i) {
    const std::string temp = r.pacotes[i] + ".temp";
    const int existe = Existe(temp);
    // No ".temp" means the package was already moved by an earlier pass. Skipping it lets a record
    // be finished more than once without a second history line.
    if (existe == 0) continue;
    if (existe < 0 || !MoverPacote(temp, r.pacotes[i] + ".zip", i == 0 ? "E#C7901" : "E#C7928")) {
      ok = false;
    } else if (i < r.historico.size() && !r.historico[i].empty()) {
      GravarHistoricoCompacto(r.uf, "=>", r.historico[i]);
    }
  }
  return ok;
}

bool ConcluirEmpacotamento(const std::string& caminho, const RegistroEmpacotamento& r, bool* removeu_documento) {
  const bool visiveis = TornarPacotesVisiveis(r);
  bool removeu = true;
  for (std::size_t i = 0; i < r.remover.size(); ++i) {
    // Only the first entry, the document, decides the result. A companion file that cannot be
    // removed does not keep the record alive.
    if (RemoverArquivo(r.uf, r.tipo, r.remover[i]) != 0 && i == 0) removeu = false;
  }
  if (removeu_documento != nullptr) *removeu_documento = removeu;
  // The record stays while a package or the document is still pending, so that a later run can
  // take it up again.
  if (!visiveis || !removeu) return false;
  if (::unlink(caminho.c_str()) != 0 && errno != ENOENT) {
    // Owed no more: a later run finds nothing left to do and removes it.
    const int e = errno;
    GravarLog(1, "  não conseguiu remover %s: %s\n", caminho.c_str(), TextoErroSistema(e).c_str());
  }
  return true;
}

// Goes through the records whose name starts with prefixo (empty: all of them) and whose process
// has ended, and finishes or undoes each. The set returned holds the documents whose record could
// not be settled.
std::set<std::string> RetomarEmpacotamentos(const std::string& pasta, const std::string& prefixo) {
  std::set<std::string> devidos;
  for (const std::string& nome : NomesDaPasta(pasta)) {
    const std::string pacote = PacoteDoRegistro(nome);
    if (pacote.empty() || pacote.compare(0, prefixo.size(), prefixo) != 0) continue;
    if (!ProcessoDoLoteTerminou(PidDoPacote(pacote))) continue;
    const std::string caminho = JuntarCaminho(pasta, nome);
    RegistroEmpacotamento r;
    if (const int e = LerRegistroEmpacotamento(caminho, r); e != 0) {
      // Left as it is: without its content nothing can be decided, and its
      // writer's unfinished packages stay with it.
      GravarLog(0, "E#C7932: Não conseguiu ler %s: %s\n", caminho.c_str(), TextoErroSistema(e).c_str());
      continue;
    }
    // The main package's ".temp" decides: still there, the packing is undone; gone, it is carried
    // to its end; if that cannot be told, nothing is touched and the document is only reported as
    // owed.
    const int principal = Existe(r.pacotes.front() + ".temp");
    if (principal < 0) {
      devidos.insert(r.remover.front());
      continue;
    }
    if (principal > 0) {
      DesfazerEmpacotamento(caminho, r);
      continue;
    }
    GravarLog(3, "  concluindo o empacotamento de %s em %s\n", r.remover.front().c_str(), r.pacotes.front().c_str());
    if (!ConcluirEmpacotamento(caminho, r)) {
      GravarLog(0, "E#C7933: %s %s O empacotamento de %s em %s fica para depois.\n", r.uf.c_str(), r.tipo.c_str(),
                r.remover.front().c_str(), r.pacotes.front().c_str());
      devidos.insert(r.remover.front());
    }
  }
  return devidos;
}

// Goes by the names alone, so a record whose content cannot be read still counts for its process.
bool HaRegistroDoProcesso(const std::string& pasta, int pid) {
  for (const std::string& nome : NomesDaPasta(pasta)) {
    const std::string pacote = PacoteDoRegistro(nome);
    if (!pacote.empty() && PidDoPacote(pacote) == pid) return true;
  }
  return false;
}

// Takes the process id out of "<uf>_<tipo>_YYYYMMDD-hhmmss-<seq>-<pid>-<tid>", or gives 0 when the
// name does not fit. "SP_TEF-DIMP_YYYYMMDD-hhmmss-0-4321-77" gives 4321.
int PidDoPacote(const std::string& nome) {
  const std::size_t uf = nome.find('_');
  // The dashes are counted from the second "_" on, because a kind such as "TEF-DIMP" has a dash of
  // its own. Three dashes later pos stands on the process id.
  std::size_t pos = uf == std::string::npos ? uf : nome.find('_', uf + 1);
  if (pos == std::string::npos) return 0;
  for (int campo = 0; campo < 3; ++campo) {
    pos = nome.find('-', pos);
    if (pos == std::string::npos) return 0;
    ++pos;
  }
  const std::size_t fim = nome.find('-', pos);
  // The id must be closed by another dash, and nine digits at most keep atoi within the range of
  // an int.
  if (fim == std::string::npos || fim == pos || fim - pos > 9) return 0;
  const std::string digitos = nome.substr(pos, fim - pos);
  if (digitos.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digitos.c_str());
}

// The test for a positive pid keeps out the 0 of an unreadable name. The caller's own process
// never counts as ended, so its own record is left alone.
bool ProcessoDoLoteTerminou(int pid) { return pid > 0 && pid != IdProcesso() && ProcessoEncerrado(pid); }
