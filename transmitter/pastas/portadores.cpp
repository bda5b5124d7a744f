#include "transmitter/pastas/portadores.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

struct FecharPasta {
  void operator()(DIR* pasta) const { closedir(pasta); }
};
using Pasta = std::unique_ptr<DIR, FecharPasta>;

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

int ExecutarHandle(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho,
                   int flag) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(3, "%s %s ExecutarHandle(%s, %d)\n", uf.c_str(), tipo.c_str(), caminho.c_str(), flag);
  const std::string normalizado = NormalizarCaminhoHandle(caminho);
  const std::string chave = ChaveBusca(normalizado);
  const std::string raiz = RaizProc();
  GravarLog(4, "%s %s executando: %s/*/fd \"%s\"\n", uf.c_str(), tipo.c_str(), raiz.c_str(),
            chave.c_str());

  Pasta processos(opendir(raiz.c_str()));
  if (!processos) {
    int erro = errno;
    GravarLog(1, "E#C5703: Erro em CreateProcess(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return 0;
  }

  std::vector<std::string> linhas;
  std::size_t total = 0;
  bool cheio = false;
  while (!cheio) {
    errno = 0;
    dirent* processo = readdir(processos.get());
    if (processo == nullptr) break;
    if (!SoDigitos(processo->d_name)) continue;
    const std::string pasta_processo = raiz + "/" + processo->d_name;
    Pasta descritores(opendir((pasta_processo + "/fd").c_str()));
    if (!descritores) continue;  // gone, or not ours to read
    std::string comando;
    while (dirent* descritor = readdir(descritores.get())) {
      if (!SoDigitos(descritor->d_name)) continue;
      std::string alvo = LerLink(pasta_processo + "/fd/" + descritor->d_name);
      if (alvo.empty() || alvo.find(chave) == std::string::npos) continue;
      if (comando.empty()) comando = LerComando(pasta_processo);
      std::string linha = comando + " pid: " + processo->d_name + " fd " + descritor->d_name + ": " + alvo;
      total += linha.size() + 1;
      if (total > kTamSaidaHandle) {
        cheio = true;
        break;
      }
      linhas.push_back(std::move(linha));
    }
  }
  GravarLog(3, "%s %s leu: %d bytes\n", uf.c_str(), tipo.c_str(),
            static_cast<int>(total > kTamSaidaHandle ? kTamSaidaHandle : total));

  for (const std::string& linha : linhas) {
    GravarLog(3, "%s %s HANDLE: %s\n", uf.c_str(), tipo.c_str(), linha.c_str());
    if (flag == 1) GravarLog(1, "E#C5712: Encontrou %s em %s\n", normalizado.c_str(), linha.c_str());
  }
  return 1;
}

void CancelarHandle64() { GravarLog(3, "  CancelarHandle64()\n"); }
