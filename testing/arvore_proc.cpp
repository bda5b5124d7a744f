/*
 * Builds a throwaway folder that imitates /proc for one process. The constructor makes a uniquely
 * named root, Escrever turns a set of figures into stat, status, uptime and fd entries below it,
 * and the destructor deletes the tree. Regular files go through EscreverArquivo, which creates
 * missing parent folders; Programa adds the exe link separately.
 */
#include "testing/arvore_proc.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

ArvoreProc::ArvoreProc(const std::string& pasta_base) {
  std::string modelo = pasta_base + "/proc_XXXXXX";
  // mkdtemp replaces the six X in place, so modelo holds the real folder name afterwards;
  // pasta_base must already exist.
  if (mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp: " + modelo);
  raiz_ = modelo;
  fs::create_directories(raiz_ + "/self/fd");
}

ArvoreProc::~ArvoreProc() {
  std::error_code erro;
  fs::remove_all(raiz_, erro);
}

// Besides comm, only utime (field 14), stime (15), threads (20) and starttime (22) follow the
// figures; vsize and rss stay fixed whatever the memory figures say.
std::string ArvoreProc::TextoStat(const FigurasProc& f) {
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
  // cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime ...
  char texto[1024];
  std::snprintf(texto, sizeof texto,
                "4242 (%s) S 1 4242 4242 0 -1 4194560 120 0 0 0 %lld %lld 0 0 20 0 %lld 0 %lld "
                "12345678 900 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
                f.comando.c_str(), static_cast<long long>(f.utime), static_cast<long long>(f.stime),
                static_cast<long long>(f.threads), static_cast<long long>(f.inicio));
  return texto;
}

std::string ArvoreProc::TextoStatus(const FigurasProc& f) {
  auto kb = [](std::int64_t v) { return std::to_string(v) + " kB\n"; };
  // The peaks sit above the current values, so a reader taking the wrong line gets another number:
  // vm_rss_kb 2048 gives VmRSS 2048 but VmHWM 2058.
  return "Name:\t" + f.comando + "\nUmask:\t0022\nState:\tS (sleeping)\nPid:\t4242\n" +
         "VmPeak:\t" + kb(f.vm_size_kb + 100) + "VmSize:\t" + kb(f.vm_size_kb) +
         "VmHWM:\t" + kb(f.vm_rss_kb + 10) + "VmRSS:\t" + kb(f.vm_rss_kb) +
         "RssAnon:\t" + kb(f.rss_anon_kb) + "RssFile:\t" + kb(1000) +
         "VmSwap:\t" + kb(f.vm_swap_kb) + "Threads:\t" + std::to_string(f.threads) +
         "\nSigQ:\t0/63438\n";
}

void ArvoreProc::Escrever(const FigurasProc& f) {
  EscreverArquivo("self/stat", TextoStat(f));
  EscreverArquivo("self/status", TextoStatus(f));
  char uptime[64];
  std::snprintf(uptime, sizeof uptime, "%.2f 123456.78\n", f.uptime);
  EscreverArquivo("uptime", uptime);
  std::error_code erro;
  // Emptying the folder first drops old entries: going from 5 descritores to 3 must leave just 0,
  // 1 and 2.
  fs::remove_all(raiz_ + "/self/fd", erro);
  fs::create_directories(raiz_ + "/self/fd");
  for (int i = 0; i < f.descritores; ++i) {
    EscreverArquivo("self/fd/" + std::to_string(i), "");
  }
}

void ArvoreProc::EscreverArquivo(std::string_view relativo, std::string_view texto) {
  fs::path caminho = fs::path(raiz_) / relativo;
  fs::create_directories(caminho.parent_path());
  std::ofstream saida(caminho, std::ios::binary | std::ios::trunc);
  saida.write(texto.data(), static_cast<std::streamsize>(texto.size()));
  if (!saida) throw std::runtime_error("escrita: " + caminho.string());
}

void ArvoreProc::Remover(std::string_view relativo) {
  std::error_code erro;
  fs::remove_all(fs::path(raiz_) / relativo, erro);
}

void ArvoreProc::Programa(const std::string& caminho) {
  std::string link = raiz_ + "/self/exe";
  // symlink fails when the name exists, so an earlier link goes first; having none to remove is
  // fine.
  unlink(link.c_str());
  if (symlink(caminho.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink: " + link);
}
