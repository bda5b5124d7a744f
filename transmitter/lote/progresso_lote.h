// The progress monitor of a batch child: while a document is signed or
// packed, a thread of its own reads the process's I/O counters once a second
// and writes a progress line on standard output for the dispatcher. At most
// one monitor runs at a time; the record and its stop signal have one writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

inline constexpr int kIntervaloMonitorMs = 1000;

// The read-transfer count (rchar of /proc/<pid>/io, "self" for 0): 0 with
// the count, or an errno value.
int LerContadorLeitura(int pid, std::uint64_t& lidos);

// Where progress lines go (standard output, flushed); tests replace it.
void DefinirSaidaProgresso(std::function<void(const std::string& linha)> saida);
void EscreverLinhaProgresso(const std::string& linha);

// Starts the monitor thread for one phase (the previous one is stopped
// first). false when the thread could not start (erro: its errno).
bool IniciarAcompanhamento(const std::string& fase, const std::string& arquivo, std::uint64_t tamanho, int& erro);
// Ends the current monitor and waits for its thread.
void PararAcompanhamento();
