// Writes a package: an AES-256 encrypted, deflated zip of the listed files,
// the receipt text and the additional information, through libzip.
#pragma once

#include <string>
#include <vector>

#include "standins/zuvpack/lista_pacote.h"

inline constexpr char kNomeInfoAdicional[] = "info_adicional.dat";

struct ConteudoPacote {
  std::vector<ArquivoPacote> arquivos;
  std::string comprovante;     // path of the receipt text; empty: none
  std::string info_adicional;  // up to 512 bytes; empty: none
  std::string comentario;      // the archive comment (no secret in it)
};

// 0 when the package is written whole at caminho (which must not exist yet)
// and flushed; otherwise nonzero with the reason in erro and nothing left at
// caminho.
int GravarPacoteZip(const std::string& caminho, const ConteudoPacote& conteudo,
                    const std::string& senha, std::string& erro);
