/*
 * Finds which processes hold a path open by reading the links under the proc root.
 * PercorrerDescritoresAbertos walks the numeric process folders and their fd entries and hands
 * each target to a callback. ExecutarHandle supplies a callback that keeps the targets containing
 * the normalized, resolved path, and logs them once the scan has ended. Nothing found is kept
 * between calls; only the root folder's name is shared, under its own mutex, and each scan works
 * on a copy of it.
 */
#include "transmitter/pastas/portadores.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/log.h"

namespace {

constexpr const char* kRaizProcPadrao = "/proc";
constexpr std::size_t kTamComando = 64;  // the comm file holds at most 16

std::mutex trava_raiz;
std::string raiz_proc = kRaizProcPadrao;

std::string RaizProc() {
  std::lock_guard<std::mutex> trava(trava_raiz);
  return raiz_proc;
}

// The proc root also lists entries that are not processes, and a folder listing has "." and "..";
// asking for digits alone leaves the processes and descriptors.
bool SoDigitos(const char* nome) {
  if (*nome == '\0') return false;
  for (; *nome != '\0'; ++nome) {
    if (*nome < '0' || *nome > '9') return false;
  }
  return true;
}

std::string LerLink(const std::string& caminho) {
  std::string alvo(PATH_MAX, '\0');
  ssize_t n = readlink(caminho.c_str(), alvo.data(), alvo.size());
  if (n < 0) return {};
  // readlink writes no zero byte, so the length must come from its result.
  alvo.resize(static_cast<std::size_t>(n));
  return alvo;
}

// The command name of a process, without its line end; "?" when unreadable.
std::string LerComando(const std::string& pasta_processo) {
  std::string texto;
  FILE* arquivo = std::fopen((pasta_processo + "/comm").c_str(), "re");
  if (arquivo != nullptr) {
    char linha[kTamComando] = {};
    if (std::fgets(linha, sizeof linha, arquivo) != nullptr) texto = linha;
    std::fclose(arquivo);
  }
  while (!texto.empty() && (texto.back() == '\n' || texto.back() == '\r')) texto.pop_back();
  return texto.empty() ? "?" : texto;
}

// The text the descriptors are matched against: absolute, and the real path
// when the name resolves (a folder reached through a link shows its target).
std::string ChaveBusca(const std::string& normalizado) {
  std::string absoluto = normalizado;
  if (absoluto.empty() || absoluto.front() != '/') {
    std::string atual(PATH_MAX, '\0');
    if (getcwd(atual.data(), atual.size()) != nullptr) {
      atual.resize(std::char_traits<char>::length(atual.c_str()));
      absoluto = NormalizarCaminhoHandle(atual + "/" + absoluto);
    }
  }
  // realpath fails for a name that does not exist; the search then uses the absolute name as it
  // stands. The result is allocated with malloc, hence the free.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(absoluto.c_str(), nullptr), &std::free);
  if (real) return real.get();
  return absoluto;
}

}  // namespace

std::string NormalizarCaminhoHandle(std::string_view caminho) {
  std::string saida;
  saida.reserve(caminho.size());
  for (char c : caminho) {
    bool separador = c == '/' || c == '\\';
    if (separador) {
      if (!saida.empty() && saida.back() == '/') continue;
      saida.push_back('/');
    } else {
      saida.push_back(c);
    }
  }
  return saida;
}

void DefinirRaizProcHandle(const std::string& raiz) {
  std::lock_guard<std::mutex> trava(trava_raiz);
  raiz_proc = raiz.empty() ? kRaizProcPadrao : raiz;
}

// The pid and fd given to visita point into the directory entries being read, so they hold only
// during that call and a visitor must copy what it keeps.
bool PercorrerDescritoresAbertos(const std::function<bool(const DescritorAberto&)>& visita) {
  const std::string raiz = RaizProc();
  PastaAberta processos(opendir(raiz.c_str()));
  if (!processos) return false;
  bool completo = true;
  while (dirent* processo = readdir(processos.get())) {
    if (!SoDigitos(processo->d_name)) continue;
    const std::string pasta_processo = raiz + "/" + processo->d_name;
    PastaAberta descritores(opendir((pasta_processo + "/fd").c_str()));
    if (!descritores) {
      if (errno != ENOENT) completo = false;  // not ours to read; ENOENT: it ended meanwhile
      continue;
    }
    while (dirent* descritor = readdir(descritores.get())) {
      if (!SoDigitos(descritor->d_name)) continue;
      DescritorAberto d{pasta_processo, processo->d_name, descritor->d_name,
                        LerLink(pasta_processo + "/fd/" + descritor->d_name)};
      if (d.alvo.empty()) continue;
      // A visitor that stops early gets the state so far, which says nothing of the processes not
      // yet reached.
      if (!visita(d)) return completo;
    }
  }
  return completo;
}

int ModoAcessoDescritor(const DescritorAberto& descritor) {
  FILE* arquivo = std::fopen((descritor.pasta_processo + "/fdinfo/" + descritor.fd).c_str(), "re");
  if (arquivo == nullptr) return -1;
  int modo = -1;
  char linha[256];
  while (std::fgets(linha, sizeof linha, arquivo) != nullptr) {
    unsigned long flags = 0;
    // The kernel prints the flags in octal, hence %lo: 0100001 masked with O_ACCMODE leaves 1,
    // which is O_WRONLY.
    if (std::sscanf(linha, "flags: %lo", &flags) == 1) {
      modo = static_cast<int>(flags & O_ACCMODE);
      break;
    }
  }
  std::fclose(arquivo);
  return modo;
}

int ExecutarHandle(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho,
                   int flag) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(3, "%s %s ExecutarHandle(%s, %d)\n", uf.c_str(), tipo.c_str(), caminho.c_str(), flag);
  const std::string normalizado = NormalizarCaminhoHandle(caminho);
  const std::string chave = ChaveBusca(normalizado);
  const std::string raiz = RaizProc();
  GravarLog(4, "%s %s executando: %s/*/fd \"%s\"\n", uf.c_str(), tipo.c_str(), raiz.c_str(),
            chave.c_str());

  // Opened here just to tell an unreadable root from a scan that ran: PercorrerDescritoresAbertos
  // also returns false when a single process cannot be read, so its result is ignored below.
  if (!PastaAberta(opendir(raiz.c_str()))) {
    int erro = errno;
    GravarLog(1, "E#C5703: Erro em CreateProcess(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return 0;
  }

  std::vector<std::string> linhas;
  std::size_t total = 0;
  std::string ultimo_processo, comando;
  PercorrerDescritoresAbertos([&](const DescritorAberto& d) {
    // This is a substring match, so /a/doc.txt also finds /a/doc.txt.000, and a folder finds the
    // open files below it.
    if (d.alvo.find(chave) == std::string::npos) return true;
    // The descriptors of one process come one after another, so its command name is read just
    // once.
    if (d.pasta_processo != ultimo_processo) {
      ultimo_processo = d.pasta_processo;
      comando = LerComando(d.pasta_processo);
    }
    std::string linha = comando + " pid: " + d.pid + " fd " + d.fd + ": " + d.alvo;
    // The 1 counts a line end. The line that passes the limit is dropped and ends the scan, while
    // those before it are still logged.
    total += linha.size() + 1;
    if (total > kTamSaidaHandle) return false;
    linhas.push_back(std::move(linha));
    return true;
  });
  GravarLog(3, "%s %s leu: %d bytes\n", uf.c_str(), tipo.c_str(),
            static_cast<int>(total > kTamSaidaHandle ? kTamSaidaHandle : total));

  for (const std::string& linha : linhas) {
    GravarLog(3, "%s %s HANDLE: %s\n", uf.c_str(), tipo.c_str(), linha.c_str());
    if (flag == 1) GravarLog(1, "E#C5712: Encontrou %s em %s\n", normalizado.c_str(), linha.c_str());
  }
  return 1;
}

void CancelarHandle64() { GravarLog(3, "  CancelarHandle64()\n"); }
