// The transfer protocol client: one call is one exchange with the
// authority's server on the caller's thread and session row: connect
// (directly or through SOCKS), log in, announce and send one file in
// acknowledged pieces, receive one answer file, close.
#pragma once

#include "transfer/sessao_transmissao.h"

// Bytes of the buffer that receives the stored answer file's name.
inline constexpr int kTamBufferRecebido = 201;

// host: the server's name or dotted address; uf: the authority's two letters;
// senha_servidor: the document's server password (up to 20 bytes); p4, p5:
// only traced; pasta, arquivo: the folder and the bare name of the file to
// send; recebido: null, or kTamBufferRecebido bytes for the name of the stored
// answer file; linha: the session row (0..1199); sessao: the caller's session
// (its indice_doc_vorn names the parameters). Returns the result, also stored
// in the session with the success flag and, for 99, the message.
CodigoRetornoTransmissao m_qmb_clnt(const char* host, const char* uf, const char* senha_servidor,
                                    const char* p4, const char* p5, const char* pasta,
                                    const char* arquivo, char* recebido, int linha,
                                    SessaoTransmissao* sessao);
