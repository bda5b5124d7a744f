// The blocked-package list: packages that failed after being sent (their
// removal after a filed receipt failed) are not sent again during this run.
// 1000 entries, each a name and a hit counter, under one std::mutex.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kMaxArquivosBloqueados = 1000;

// 0 when not blocked; otherwise its hit counter after counting this hit
// (1 on the first hit).
int VerSeArquivoEstahBloqueado(const std::string& pacote);
// Adds the name (E#C5805 when the list is full).
void BloquearArquivoTransmitido(const std::string& pacote);
// "Total de Arquivos Bloqueados".
std::int64_t TotalArquivosBloqueados();
// Empties the list. For tests only.
void ReiniciarArquivosBloqueados();
