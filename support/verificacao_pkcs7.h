// Verification of the PKCS#7 (CMS) signed-data message that comes with an
// already signed document, and the description of a certificate in terms of
// the ICP-Brasil profile.
//
// One verification at a time per process: IniciarVerificacaoAssinatura opens
// the process's one decoder, AtualizarVerificacaoAssinatura feeds it (first
// the encoded message, final 1; then, for a detached signature, the document
// in pieces, final 0) and FinalizarVerificacaoAssinatura ends the check and
// closes it. Any failure closes it too. The decoder digests the document as
// it streams through, so the document is never held whole. A caller that
// checks while it does other work (the document packer) holds a decoder of
// its own, VerificacaoPKCS7, which runs the same check.
//
// Messages are DER, PKCS#7 or CMS. The signer's certificate is the one the
// message carries; with a trust store set (DefinirConfiancaPKCS7) it must also
// chain to it.
//
// Messages (msg, tam) are cut to tam - 1 characters and always end with a
// zero byte (tam > 0).
#pragma once

#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <string>

#include "support/exportar.h"

inline constexpr int kTamMaxHashPKCS7 = 32;       // digest bytes compared
inline constexpr int kTipoMensagemAssinada = 2;    // type number of signed data
inline constexpr int kTamTextoInfoICP = 30000;     // the description's buffer, zero byte included
inline constexpr std::size_t kTamMaxMensagemPKCS7 = 4u << 20;  // encoded message bytes

// Decodes a whole message once: it must be signed data. *destacada is 1 when
// the message carries no content. Returns the digest length of the
// signature (up to 32), or -1 with msg. E#C5305 and E#C5306 leave their text
// in msg and go on.
int LerDadosPKCS7(const unsigned char* pkcs7, int tamanho, int* destacada, char* msg, int tam);

// One decoder: the steps and messages of the routines below, without the
// process's lock.
class VerificacaoPKCS7 {
 public:
  // conferir_resumo_assinado: the caller's digest must also be the one the
  // signed attributes carry (E#C5326 "(HASH assinado)"), so that a changed
  // document is told as such rather than as a signature that does not hold.
  explicit VerificacaoPKCS7(bool conferir_resumo_assinado = false);
  ~VerificacaoPKCS7();
  VerificacaoPKCS7(const VerificacaoPKCS7&) = delete;
  VerificacaoPKCS7& operator=(const VerificacaoPKCS7&) = delete;

  // As AtualizarVerificacaoAssinatura: false with erro (E#C5307), and the
  // check is lost.
  bool Atualizar(bool final, const unsigned char* bytes, std::size_t tamanho, std::string& erro);
  // As FinalizarVerificacaoAssinatura.
  int Finalizar(const char* hash_hexa, std::string& erro);

 private:
  struct Estado;
  bool ConcluirMensagem(std::string& erro);
  std::unique_ptr<Estado> estado_;
  bool conferir_resumo_assinado_;
};

// 0, or -1 with E#C5300 (also when a verification is already open).
int IniciarVerificacaoAssinatura(char* msg, int tam);
// Returns tamanho, or -1 with E#C5307 (the decoder is then closed).
int AtualizarVerificacaoAssinatura(int final, const unsigned char* bytes, int tamanho, char* msg, int tam);
// hash_hexa: the document's digest as hex (empty or null: not compared).
// 0 when the digest and the signature hold and the signer's certificate is
// within its validity at Agora(); else -1 with msg.
int FinalizarVerificacaoAssinatura(const char* hash_hexa, char* msg, int tam);

// Signers must chain to the certificates of this PEM file (CA file). Empty:
// the certificate the message carries is trusted, as before. 0, or an errno
// value / -1 when the file cannot be read (the previous setting stays).
int DefinirConfiancaPKCS7(const std::string& arquivo_ac);

// The one-line description: "HASH do Certificado=...,Certificado=SRF e-CNPJ,
// Numero de Serie=...," and the items of the subject alternative name.
// 0 with the text, or -1 with msg (E#C47nn).
int DescreverCertificadoICP(X509* certificado, std::string& texto, std::string& msg);

// The exported form: the text into saida (*tamanho bytes on entry; the
// text's length on return). A size below the text's length plus its zero byte
// gives E#C4705 and the size needed in *tamanho; -1.
ZUV_EXPORTAR int ObterInfoICP_brasil(X509* certificado, char* saida, int* tamanho, char* msg, int tam);

// Closes an open verification and forgets the trust store. For tests only.
void ReiniciarVerificacaoPKCS7();
