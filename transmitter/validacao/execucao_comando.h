// A command run with its standard output and error captured: one pipe and one
// reader thread (LerPipe) for each. A reader keeps draining its pipe after its
// buffer is full, so the command never blocks on a full pipe; only the buffer's
// contents are kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

inline constexpr std::size_t kTamSaidaComando = 100000;
inline constexpr std::size_t kTamErrosComando = 10000;
inline constexpr int kIntervaloLeitoresMs = 1000;
inline constexpr int kEsperaLeituraPipeMs = 200;  // a reader looks at its stop flag this often
// A command that has not closed its outputs by then is ended with its group.
inline constexpr std::chrono::milliseconds kLimiteComandoPadrao{std::chrono::minutes(10)};
inline constexpr std::chrono::milliseconds kLimiteFimComando{std::chrono::seconds(30)};

// The record of one pipe's reader.
struct LeituraPipe {
  int fd = -1;                    // read end; closed by the reader
  std::string* buffer = nullptr;  // the text read, at most tamanho - 1 bytes
  std::size_t tamanho = 0;
  std::size_t lidos = 0;           // bytes kept
  std::atomic<bool> parar{false};  // set to end the reader without its pipe's end
  std::atomic<bool> terminou{false};
  std::atomic<int> thread{0};  // the reader's thread id, once it runs
};

// Reader thread procedure: reads until the pipe ends (or parar is set), then
// closes it. Always 0.
int LerPipe(LeituraPipe& registro);

struct OpcoesComando {
  std::string pasta;  // the command's current folder; empty: this process's
  std::chrono::milliseconds limite = kLimiteComandoPadrao;
  // Where "processo_<nome>: "<pid>"" goes, so that the parent's reader learns
  // the process id; null: nowhere.
  std::FILE* anuncio = stdout;
};

// Runs argumentos (argumentos[0] is the program's path; no shell) with its
// outputs captured into saida (at most tam_saida - 1 bytes) and erros (at most
// tam_erros - 1 bytes). The bytes read from both, or -1 when the pipes, the
// process or a reader could not be made. nome names the process in the
// announcement and the traces.
long ExecutarComando(const std::string& nome, const std::vector<std::string>& argumentos, std::string& saida,
                     std::size_t tam_saida, std::string& erros, std::size_t tam_erros,
                     const OpcoesComando& opcoes = {});

// The argument vector as one traced line, each argument holding a blank or a
// double quote in double quotes.
std::string TextoLinhaComando(const std::vector<std::string>& argumentos);
