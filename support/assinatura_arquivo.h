// The block-digest file ".ass" that goes with every transfer file: the 16-byte
// MD5 digests of the file's consecutive blocks, one after another, no header,
// so that the server can check each block it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/exportar.h"
#include "support/md5.h"

inline constexpr std::int64_t kTamBlocoAssinatura = 10000;
inline constexpr std::int64_t kMaximoBlocosAssinatura = 1000;
inline constexpr char kExtensaoAssinatura[] = ".ass";

struct BlocosAssinatura {
  std::int64_t blocos = 0;
  std::int64_t tamanho_bloco = kTamBlocoAssinatura;
};

// Blocks of 10000 bytes while that gives at most 1000 of them; beyond that
// 1000 blocks of ceil(tamanho / 1000) bytes, the last one shorter.
BlocosAssinatura CalcularBlocosAssinatura(std::int64_t tamanho);

// The digest of each consecutive block of the file, at most blocos of them,
// into tabela (replaced). Returns the number of blocks read: fewer when the
// file ends early or a read fails, 0 when it cannot be opened.
int ObterAssinaturaArquivo(const std::string& nome, std::vector<DigestoMD5>& tabela, std::int64_t blocos,
                           std::int64_t tamanho_bloco);

// Writes "<nome>.ass" under a temporary name in its folder and renames it into
// place. A ".ass" newer than the file is left as it is. A file that cannot be
// opened or read whole gives E#C1700 and no ".ass". 0 or -1, with the message
// in (msg, tam) and in the log at level 3.
ZUV_EXPORTAR int CriarAssinaturaArquivo(const char* nome, char* msg, int tam);

// For tests: called by CriarAssinaturaArquivo with the file name right after
// the file's size was taken. An empty function removes it.
void DefinirGanchoAssinatura(std::function<void(const std::string&)> gancho);
