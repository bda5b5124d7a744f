// The TLS client of the transfer protocol: the handshake on a connected slot
// (blocking socket) with the company's e-CNPJ as the client certificate, the
// checks of the server (chain against the CA file, common name, CNPJ), the
// saved sessions of the server cache, and the reads, writes and shutdown of
// a secured connection for the transport.
#pragma once

#include <string>

struct SlotConexao;

// 0 when the connection is secured and the server accepted; otherwise the
// exchange's result: 25 (context set-up, FalhaTLS set; or key file missing,
// connection object, name printing), 20 (handshake failed), 16 (server not
// accepted), 99 (A3 key not available). The slot then holds the context and
// connection until FecharConexao.
int Handshake(SlotConexao& slot);

// Whether the slot's exchange runs over TLS now (after the handshake).
bool TLSAtivo(const SlotConexao& slot);
// One TLS write of at most n bytes: the count written (0 when the library
// wants to read or write first: retry the same bytes later), or -1 after
// E#C2864 (the caller ends the exchange with 17).
int EscreverTLS(SlotConexao& slot, const void* bytes, int n);
// The read step of ReceberMsgRede over TLS: reads while the connection holds
// buffered input, queues and analyses what arrives; may end the exchange.
void ReceberTLS(SlotConexao& slot);
// Shuts the connection down and frees it and the context (FecharConexao).
void FecharTLS(SlotConexao& slot);

// The TLS shutdown, at most 4 tries: the last result.
int SSL_smart_shutdown(SlotConexao& slot);

// Frees the saved session of every server cache entry.
void LiberarSessoesSSL();

// Where the key of the row's handshake is written: "<temp>/temp<row>.dat".
// Empty when the temporary folder is not configured.
std::string ArquivoChaveHandshake(const std::string& pasta_temporaria, int linha);
