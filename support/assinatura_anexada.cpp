/*
 * Checks a document against the PKCS#7 signature that goes with it, using OpenSSL's CMS functions.
 * Ler must come first: it decodes the message and starts a SHA-1 or MD5 digest, depending on what
 * the first signer names. The document's bytes then pass through Atualizar, and DigestoHexa or
 * Finalizar closes the digest. Finalizar compares it with the message, verifies the signature and
 * tests the certificate's dates. The calls share one Estado whose closed digest is never reset, so
 * an object serves one document.
 */
#include "support/assinatura_anexada.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/relogio.h"
#include "support/falha_utilitario.h"

namespace {

// The message types as the original decoder numbered them (signed data: 2).
constexpr int kTipoAssinado = 2;
constexpr int kTamSHA1 = 20;
constexpr int kTamMD5 = 16;
constexpr std::size_t kMaximoConteudo = 32;  // the embedded content is a digest

// Gives 0 for other types, which Ler refuses just like 1 and 3 to 6; an enveloped message is
// reported as type 3 against 2.
int TipoMensagem(int nid) {
  switch (nid) {
    case NID_pkcs7_data:
      return 1;
    case NID_pkcs7_signed:
      return 2;
    case NID_pkcs7_enveloped:
      return 3;
    case NID_pkcs7_signedAndEnveloped:
      return 4;
    case NID_pkcs7_digest:
      return 5;
    case NID_pkcs7_encrypted:
      return 6;
    default:
      return 0;
  }
}

// "Erro %lu ao executar <call>!\n<OpenSSL's text>", the queue emptied.
std::string ErroOpenSSL(const char* codigo, const char* chamada) {
  unsigned long erro = ERR_peek_last_error();
  char texto[256] = "";
  if (erro != 0) ERR_error_string_n(erro, texto, sizeof texto);
  ERR_clear_error();
  return FormatarTexto("%s: Erro %lu ao executar %s!\n%s", codigo, erro, chamada, texto);
}

struct LiberarCMS {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct LiberarBIO {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberarMD {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

// An empty digesto means that bytes are still accepted. The certificates and signers that
// Finalizar looks at are borrowed from cms, so it must outlive their use.
struct VerificadorAssinaturaAnexada::Estado {
  std::unique_ptr<CMS_ContentInfo, LiberarCMS> cms;
  std::unique_ptr<EVP_MD_CTX, LiberarMD> hash{EVP_MD_CTX_new()};
  bool destacada = false;
  int tamanho_digesto = kTamMD5;
  std::vector<unsigned char> digesto;
};

VerificadorAssinaturaAnexada::VerificadorAssinaturaAnexada() : estado_(std::make_unique<Estado>()) {}
VerificadorAssinaturaAnexada::~VerificadorAssinaturaAnexada() = default;

int VerificadorAssinaturaAnexada::Ler(const unsigned char* der, std::size_t tamanho, std::string& msg) {
  msg.clear();
  ERR_clear_error();
  // BIO_new_mem_buf takes an int, and a negative length would make it measure der as a text.
  if (tamanho > static_cast<std::size_t>(INT32_MAX)) tamanho = INT32_MAX;
  std::unique_ptr<BIO, LiberarBIO> entrada(BIO_new_mem_buf(der, static_cast<int>(tamanho)));
  if (entrada) estado_->cms.reset(d2i_CMS_bio(entrada.get(), nullptr));
  if (!estado_->cms) {
    msg = ErroOpenSSL("E#C5302", "d2i_CMS_bio");
    return -1;
  }
  CMS_ContentInfo* cms = estado_->cms.get();
  const int tipo = TipoMensagem(OBJ_obj2nid(CMS_get0_type(cms)));
  if (tipo != kTipoAssinado) {
    msg = FormatarTexto("E#C5304: Tipo %d é diferente de %d!\n", tipo, kTipoAssinado);
    return -1;
  }
  STACK_OF(CMS_SignerInfo)* assinantes = CMS_get0_SignerInfos(cms);
  if (assinantes == nullptr || sk_CMS_SignerInfo_num(assinantes) < 1) {
    msg = "E#C5315: A mensagem PKCS#7 não tem assinante!\n";
    return -1;
  }
  ASN1_OCTET_STRING** conteudo = CMS_get0_content(cms);
  // CMS_get0_content gives the address of the content pointer; a null pointer there means that the
  // content is left out of the message.
  estado_->destacada = conteudo == nullptr || *conteudo == nullptr;
  X509_ALGOR* algoritmo = nullptr;
  CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(assinantes, 0), nullptr, nullptr, &algoritmo, nullptr);
  const ASN1_OBJECT* objeto = nullptr;
  if (algoritmo != nullptr) X509_ALGOR_get0(&objeto, nullptr, nullptr, algoritmo);
  // The length also stands for the algorithm: 20 starts SHA-1 below and 16 starts MD5, also when
  // no algorithm was found.
  estado_->tamanho_digesto = objeto != nullptr && OBJ_obj2nid(objeto) == NID_sha1 ? kTamSHA1 : kTamMD5;
  if (EVP_DigestInit_ex(estado_->hash.get(), estado_->tamanho_digesto == kTamSHA1 ? EVP_sha1() : EVP_md5(),
                        nullptr) != 1) {
    msg = ErroOpenSSL("E#C5300", "EVP_DigestInit_ex");
    return -1;
  }
  return 0;
}

bool VerificadorAssinaturaAnexada::Destacada() const { return estado_->destacada; }
int VerificadorAssinaturaAnexada::TamanhoDigesto() const { return estado_->tamanho_digesto; }

void VerificadorAssinaturaAnexada::Atualizar(const void* bytes, std::size_t tamanho) {
  if (estado_->digesto.empty()) EVP_DigestUpdate(estado_->hash.get(), bytes, tamanho);
}

std::string VerificadorAssinaturaAnexada::DigestoHexa() {
  // The context can be finished only once, so the digest is kept and a repeated call gives the
  // same text: 40 characters for SHA-1, 32 for MD5. From then on Atualizar ignores further bytes.
  if (estado_->digesto.empty()) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(estado_->hash.get(), d, &n);
    estado_->digesto.assign(d, d + n);
  }
  std::string hexa;
  for (unsigned char b : estado_->digesto) hexa += FormatarTexto("%02x", b);
  return hexa;
}

int VerificadorAssinaturaAnexada::Finalizar(std::string& msg) {
  msg.clear();
  CMS_ContentInfo* cms = estado_->cms.get();
  if (cms == nullptr) {
    msg = "E#C5302: Mensagem PKCS#7 não foi lida!\n";
    return -1;
  }
  DigestoHexa();
  const std::vector<unsigned char>& digesto = estado_->digesto;
  ERR_clear_error();
  X509* certificado = nullptr;
  if (!estado_->destacada) {
    // The content is the document's digest, signed.
    std::unique_ptr<BIO, LiberarBIO> saida(BIO_new(BIO_s_mem()));
    // No certificates are passed, so the signer's is looked up in the message itself. CMS_BINARY
    // keeps the content from being converted as text, and saida receives it.
    if (!saida || CMS_verify(cms, nullptr, nullptr, nullptr, saida.get(),
                             CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1) {
      msg = ErroOpenSSL("E#C5321", "CMS_verify");
      return -1;
    }
    char* dados = nullptr;
    const long n = BIO_get_mem_data(saida.get(), &dados);
    // The lower bound keeps memcmp within the content, which must hold at least the 16 or 20 bytes
    // of the digest.
    if (n < static_cast<long>(digesto.size()) || static_cast<std::size_t>(n) > kMaximoConteudo ||
        std::memcmp(dados, digesto.data(), digesto.size()) != 0) {
      msg = "E#C5325: HASH do arquivo não confere com o HASH do PKCS#7 (conteúdo da mensagem)!\n";
      return -1;
    }
    STACK_OF(X509)* assinantes = CMS_get0_signers(cms);
    if (assinantes != nullptr && sk_X509_num(assinantes) > 0) certificado = sk_X509_value(assinantes, 0);
    // The stack is ours but the certificates belong to cms, so only the stack is freed and
    // certificado stays valid.
    sk_X509_free(assinantes);
  } else {
    // Detached: the signed attributes carry the document's digest and the
    // signature covers them.
    CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // Gives the signer its certificate from those in the message, which CMS_SignerInfo_verify
    // needs. The call counts the matches; no match is not negative and is caught by the null test
    // below.
    if (CMS_set1_signers_certs(cms, nullptr, 0) < 0) {
      msg = ErroOpenSSL("E#C5319", "CMS_set1_signers_certs");
      return -1;
    }
    CMS_SignerInfo_get0_algs(si, nullptr, &certificado, nullptr, nullptr);
    if (certificado == nullptr) {
      msg = "E#C5319: Não achou o certificado do signatário na mensagem PKCS#7!\n";
      return -1;
    }
    // The -3 accepts the attribute only when it occurs once and with a single value.
    const ASN1_OCTET_STRING* assinado = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (assinado == nullptr) {
      msg = "E#C5321: A assinatura PKCS#7 não tem o HASH do conteúdo!\n";
      return -1;
    }
    if (static_cast<std::size_t>(ASN1_STRING_length(assinado)) != digesto.size() ||
        std::memcmp(ASN1_STRING_get0_data(assinado), digesto.data(), digesto.size()) != 0) {
      msg = "E#C5326: HASH do arquivo não confere com o HASH do PKCS#7 (HASH assinado)!\n";
      return -1;
    }
    if (CMS_SignerInfo_verify(si) != 1) {
      msg = ErroOpenSSL("E#C5321", "CMS_SignerInfo_verify");
      return -1;
    }
  }
  if (certificado == nullptr) {
    msg = "E#C5319: Não achou o certificado do signatário na mensagem PKCS#7!\n";
    return -1;
  }
  time_t agora = static_cast<time_t>(Agora().segundos);
  // X509_cmp_time gives -1 for a time up to and including agora, 1 for a later one and 0 for an
  // unreadable one. So a certificate is valid at the exact second of notBefore, no longer at that
  // of notAfter, and an unreadable date fails either test.
  if (X509_cmp_time(X509_get0_notBefore(certificado), &agora) >= 0) {
    msg = "O certificado não entrou no período de validade!";
    return -1;
  }
  if (X509_cmp_time(X509_get0_notAfter(certificado), &agora) <= 0) {
    msg = "O certificado saiu do período de validade!";
    return -1;
  }
  return 0;
}
