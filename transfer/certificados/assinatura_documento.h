// Signing of a document with the company's e-CNPJ before it is packed, and
// the digest that a signature carries, for the receipt text.
//
// The signature is a detached PKCS#7 SignedData in DER form beside the
// document: content type data, signed as binary, the signer's certificate
// included, signed attributes content type, signing time, message digest and
// S/MIME capabilities (SHA-256). The private key comes from the certificate
// base: an A1 key through a temporary key file (0600, removed at the end of
// every signing); an A3 key stays on its PKCS#11 token.
#pragma once

#include <string>

// Results of AssinarArquivoComBaseCertificados.
inline constexpr int kAssinaturaFeita = 0;
inline constexpr int kAssinaturaSemChave = -1;        // no private key in the base
inline constexpr int kAssinaturaFalhaPreparo = 1;     // library or token set-up
inline constexpr int kAssinaturaFalhaArquivos = 2;    // document, certificate, key or password
inline constexpr int kAssinaturaFalhaAssinar = 3;
inline constexpr int kAssinaturaFalhaGravar = 4;

// Signs arquivo into "<arquivo cut at its last '.'>.p7b", whose name goes
// into saida. uf and documento name the temporary key file. Any failure
// after the key was found removes the partial signature and logs E#C8002
// with the library's messages; a missing key logs E#C8001 and sets
// FalhaBaseCertificados. erro_sistema, when given, receives the system's
// error of the file step that failed (0 when none was at fault).
int AssinarArquivoComBaseCertificados(const std::string& uf, const std::string& documento,
                                      const std::string& arquivo, std::string& saida, int* erro_sistema = nullptr);

// The message digest of a ".p7b" signature as upper-case hex into saida:
// 0, also when the signature holds no digest (saida is then left alone);
// 1 when the file cannot be read or parsed (E#C7700).
int ObterDigest(const std::string& arquivo, std::string& saida);

// The temporary key file of a signing: "<temporary folder>/temp_<uf>_<documento>_<pid>.dat".
std::string ArquivoChaveTemporaria(const std::string& uf, const std::string& documento);
