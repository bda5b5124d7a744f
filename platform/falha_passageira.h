// A passing fault of the machine is no verdict on a document: with no space,
// no quota, an I/O error, too many open files or no memory the document or
// package stays where it is and is tried again on a later pass.
#pragma once

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/texto_erro.h"

inline bool FalhaPassageira(int erro) {
  switch (erro) {
    case ENOSPC: case EDQUOT: case EIO: case EMFILE: case ENFILE: case ENOMEM: return true;
    default: return false;
  }
}

// The passing fault a library's message names, by the system's text for it
// (ours or the C library's), for a library that gives no error number; 0
// when it names none.
inline int FalhaPassageiraNaMensagem(std::string_view mensagem) {
  for (const int erro : {ENOSPC, EDQUOT, EIO, EMFILE, ENFILE, ENOMEM}) {
    if (mensagem.find(std::strerror(erro)) != std::string_view::npos ||
        mensagem.find(TextoErroSistema(erro)) != std::string_view::npos) {
      return erro;
    }
  }
  return 0;
}
