// The check of a document's appended PKCS#7 signature while it is packed
// (transfer files, mode 2). The signed-data message carries the signer's
// certificate; the check trusts that certificate, as the system always has,
// verifies the signature with it and tests its validity period against the
// clock (platform/relogio.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class VerificadorAssinaturaAnexada {
 public:
  VerificadorAssinaturaAnexada();
  ~VerificadorAssinaturaAnexada();
  VerificadorAssinaturaAnexada(const VerificadorAssinaturaAnexada&) = delete;
  VerificadorAssinaturaAnexada& operator=(const VerificadorAssinaturaAnexada&) = delete;

  // Decodes the DER message: it must be signed data with a signer. 0, or -1
  // with the message in msg (its own code at the start).
  int Ler(const unsigned char* der, std::size_t tamanho, std::string& msg);
  // The signed content is not inside the message: the document is.
  bool Destacada() const;
  // 20 for a SHA-1 signature; anything else is digested with MD5 (16).
  int TamanhoDigesto() const;

  // The document's signed bytes, in order.
  void Atualizar(const void* bytes, std::size_t tamanho);
  // The digest of the bytes fed, as lower-case hex; fixes it for Finalizar.
  std::string DigestoHexa();
  // The check: the digest against the message (its content, or the digest
  // that the signature covers for a detached one), the signature with the
  // signer's certificate, the certificate's validity period. 0, or -1 with msg.
  int Finalizar(std::string& msg);

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};
