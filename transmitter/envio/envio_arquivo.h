// The send thread: one package of one packing slot to the authority's
// server. Examination, envelope and transfer file, up to three counted
// exchanges ten seconds apart, the receipt, the stamp, the package's removal,
// its validation report filed beside the receipts, statistics and history.
#pragma once

#include <string>

#include "transfer/sessao_transmissao.h"
#include "transmitter/envio/contexto_envio.h"

inline constexpr std::size_t kMaxUsuarioEnvio = 34;
inline constexpr std::size_t kMaxSenhaEnvio = 49;
inline constexpr char kRotuloEnviarArquivo[] = "zuvsend - EnviarArquivoEncriptado";

struct LoginEnvio {
  std::string usuario;
  std::string senha;
};

// The login of a send for InfoDocVorn entry slot: the certificate's for a TLS
// authority, else the slot's "Usuário_" and "Senha_".
LoginEnvio EscolherLogin(ContextoEnvio& c, const TabelasParametros& t, int slot, const std::string& uf);

// Thread procedure (row: the session row). 0 after a completed send whose
// package was removed, 1 otherwise. Runs inside its fault guard.
int EnviarArquivoEncriptado(ContextoEnvio& c, SessaoTransmissao& sessao, int linha);

// True when the transfer file is ready; false otherwise, with nao_envia 1
// when the document may no longer be sent.
[[nodiscard]] bool PrepararEnvio(ContextoEnvio& c, SessaoTransmissao& sessao, const std::string& uf, int flag,
                                 const std::string& usuario, const std::string& senha, const std::string& extra,
                                 int& nao_envia);

// True when the server's receipt was read and filed.
[[nodiscard]] bool TerminaTransmissaoAssincrona(SessaoTransmissao& sessao);

// Removes from the receipts folder the receipt work files
// "<UF>_<kind>_comprovante.dat" that a package's examination extracts and
// its completion consumes, and the "<name>.RCB.temp" of a receipt whose
// writer ended before it was whole (one that no writer locks any more).
// Called where no send can still complete: at the
// orderly stop (the running sends end with the process) and when the
// service starts (a file left by a run that ended in the middle of a send).
void RemoverComprovantesDeTrabalho();

// Whether the package waits for a passing fault of the machine met on an
// earlier try: the scheduler takes it only when no other package of its slot
// is there, so it never holds back the packages behind it.
bool PacoteEmEspera(const std::string& pacote);
