// The PKCS#7 decoder over OpenSSL CMS: the encoded message is parsed when its
// last piece arrives, the content (embedded, or streamed in pieces) is
// digested with the first signer's digest algorithm, and the end of the
// check compares digests, verifies the signer's signature and checks its
// certificate's validity.
#include "support/verificacao_pkcs7.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/relogio.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"

namespace {

// These deleters let unique_ptr release OpenSSL objects on every return path, which the many early
// exits below rely on.
struct LiberarCMS {
  void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct LiberarMd {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct LiberarBIO {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct LiberarLoja {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct LiberarPilhaX509 {
  // Releases the stack and one reference to each certificate in it, which matches what
  // CMS_get1_certs hands out.
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct LiberarCtxLoja {
  void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};
struct LiberarCtxChave {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CMSPtr = std::unique_ptr<CMS_ContentInfo, LiberarCMS>;
using PilhaX509 = std::unique_ptr<STACK_OF(X509), LiberarPilhaX509>;

// The first error of the queue (its code) and the whole queue as text; the
// queue is emptied.
struct ErroOpenSSL {
  unsigned codigo = 0;
  std::string texto;
};
// ERR_get_error removes the oldest entry first, so codigo is the earliest error while texto holds
// all entries, one per line.
ErroOpenSSL TomarErroOpenSSL() {
  ErroOpenSSL e;
  char linha[256];
  while (unsigned long c = ERR_get_error()) {
    if (e.codigo == 0) e.codigo = static_cast<unsigned>(c);
    ERR_error_string_n(c, linha, sizeof(linha));
    if (!e.texto.empty()) e.texto += "\n";
    e.texto += linha;
  }
  return e;
}

// "... Erro %u ...\n%s" with the queue's error; explicacao stands in when the
// queue is empty (a check of our own failed, not a call).
std::string MensagemErro(const char* formato, const char* explicacao = "") {
  // Taking the queue also empties it, so an error reported here cannot show up again in a later
  // message.
  ErroOpenSSL e = TomarErroOpenSSL();
  if (e.texto.empty()) e.texto = explicacao;
  std::string s = formato;
  // With an empty queue, "Erro %u ...\n%s" becomes "Erro 0 ..." followed by explicacao. The number
  // goes in before the text, so a "%u" inside the error text is left alone.
  auto pos = s.find("%u");
  if (pos != std::string::npos) s.replace(pos, 2, std::to_string(e.codigo));
  pos = s.find("%s");
  if (pos != std::string::npos) s.replace(pos, 2, e.texto);
  return s;
}


// The type number of a message, as the decoder names its types.
int TipoMensagem(const CMS_ContentInfo* cms) {
  // Any type outside this list gives 0, which the callers reject because it differs from
  // kTipoMensagemAssinada.
  switch (OBJ_obj2nid(CMS_get0_type(cms))) {
    case NID_pkcs7_data: return 1;
    case NID_pkcs7_signed: return kTipoMensagemAssinada;
    case NID_pkcs7_enveloped: return 3;
    case NID_pkcs7_signedAndEnveloped: return 4;
    case NID_pkcs7_digest: return 5;
    case NID_pkcs7_encrypted: return 6;
    default: return 0;
  }
}

CMSPtr Decodificar(const unsigned char* bytes, std::size_t n) {
  const unsigned char* p = bytes;
  // d2i moves p past what it parsed: a 100-byte message in a 102-byte buffer leaves p at 100, and
  // the check below drops the result.
  CMSPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(n)));
  if (cms && p != bytes + n) cms.reset();  // trailing bytes: not one message
  return cms;
}

// Only the first signer is looked at in the whole check; further ones are ignored. The pointer
// belongs to cms and must not be freed or outlive it.
CMS_SignerInfo* PrimeiroAssinante(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* s = CMS_get0_SignerInfos(cms);
  return s != nullptr && sk_CMS_SignerInfo_num(s) > 0 ? sk_CMS_SignerInfo_value(s, 0) : nullptr;
}

// Returns null when the signer's algorithm is not a digest OpenSSL knows. Callers treat that as
// having no computed digest, not as a parse failure.
const EVP_MD* DigestoAssinante(CMS_SignerInfo* si) {
  X509_ALGOR* dig = nullptr;
  CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &dig, nullptr);
  if (dig == nullptr) return nullptr;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, dig);
  return EVP_get_digestbyobj(obj);
}

// The embedded content, or nothing for a detached message.
const ASN1_OCTET_STRING* Conteudo(CMS_ContentInfo* cms) {
  ASN1_OCTET_STRING** c = CMS_get0_content(cms);
  return c != nullptr ? *c : nullptr;
}

// The signer's certificate among those the message carries.
X509* CertificadoAssinante(CMS_SignerInfo* si, STACK_OF(X509) * certificados) {
  for (int i = 0; certificados != nullptr && i < sk_X509_num(certificados); ++i) {
    X509* c = sk_X509_value(certificados, i);
    // Zero means that the signer's identifier (issuer and serial number, or key identifier)
    // matches this certificate. The result is borrowed from the stack.
    if (CMS_SignerInfo_cert_cmp(si, c) == 0) return c;
  }
  return nullptr;
}

// The signature over the signed attributes (whose messageDigest must be the
// computed digest), or over the digest itself when there are none.
bool VerificarAssinatura(CMS_SignerInfo* si, X509* certificado, const unsigned char* digesto, unsigned n,
                         const EVP_MD* md) {
  // The count is -1 when the signer has no signed attributes at all, which selects the direct
  // check further down.
  if (CMS_signed_get_attr_count(si) >= 0) {
    // The -3 makes the lookup fail unless the attribute occurs exactly once with exactly one
    // value, so a duplicate messageDigest gives null and is refused.
    ASN1_OCTET_STRING* atributo = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (atributo == nullptr || static_cast<unsigned>(ASN1_STRING_length(atributo)) != n ||
        std::memcmp(ASN1_STRING_get0_data(atributo), digesto, n) != 0) {
      return false;
    }
    // The signature here covers the attributes, not the content; the digest comparison above is
    // what ties it to the content. CMS_SignerInfo_verify needs the signer's certificate set
    // beforehand.
    CMS_SignerInfo_set1_signer_cert(si, certificado);
    return CMS_SignerInfo_verify(si) == 1;
  }
  EVP_PKEY* chave = X509_get0_pubkey(certificado);
  // A certificate whose public key cannot be read gives a null context, and the final expression
  // then yields false.
  std::unique_ptr<EVP_PKEY_CTX, LiberarCtxChave> ctx(chave != nullptr ? EVP_PKEY_CTX_new(chave, nullptr) : nullptr);
  ASN1_OCTET_STRING* assinatura = CMS_SignerInfo_get0_signature(si);
  return ctx && assinatura != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
         EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(assinatura),
                         static_cast<std::size_t>(ASN1_STRING_length(assinatura)), digesto, n) == 1;
}

// Builds a path from certificado to an entry of confianca. The certificates from the message only
// help to fill the gaps between them and are not trust anchors. The caller must keep the store
// alive during the call.
bool VerificarCadeia(X509_STORE* confianca, X509* certificado, STACK_OF(X509) * certificados) {
  std::unique_ptr<X509_STORE_CTX, LiberarCtxLoja> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), confianca, certificado, certificados) != 1) return false;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  // Uses the time from Agora() instead of OpenSSL's own clock reading, so the chain and the
  // validity check in Finalizar go by the same source.
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(Agora().segundos));
  return X509_verify_cert(ctx.get()) == 1;
}

std::mutex TravaConfianca;
std::unique_ptr<X509_STORE, LiberarLoja> Confianca;  // under TravaConfianca

// The trust store as it is now, held for one check.
std::unique_ptr<X509_STORE, LiberarLoja> ConfiancaAtual() {
  std::lock_guard<std::mutex> trava(TravaConfianca);
  // The extra reference lets a check keep using this store after DefinirConfiancaPKCS7 or
  // ReiniciarVerificacaoPKCS7 has dropped the global one. It must be taken under the lock, while
  // the store is certain to exist.
  if (!Confianca || X509_STORE_up_ref(Confianca.get()) != 1) return nullptr;
  return std::unique_ptr<X509_STORE, LiberarLoja>(Confianca.get());
}

}  // namespace

// The object has two phases, told apart by cms: while it is null, incoming bytes belong to the
// encoded message; once it is set, they are detached content.
struct VerificacaoPKCS7::Estado {
  std::vector<unsigned char> mensagem;  // pieces of the encoded message
  CMSPtr cms;                           // once the last piece came
  // Null before the message is parsed, when the signer or a known digest algorithm is missing, and
  // after Finalizar.
  std::unique_ptr<EVP_MD_CTX, LiberarMd> digesto;
  // Meaningful only once cms is set.
  bool destacada = false;
};

VerificacaoPKCS7::VerificacaoPKCS7(bool conferir_resumo_assinado)
    : estado_(std::make_unique<Estado>()), conferir_resumo_assinado_(conferir_resumo_assinado) {}
VerificacaoPKCS7::~VerificacaoPKCS7() = default;

// The message is complete: parse it and start the digest of its content.
bool VerificacaoPKCS7::ConcluirMensagem(std::string& erro) {
  Estado& e = *estado_;
  e.cms = Decodificar(e.mensagem.data(), e.mensagem.size());
  // The parsed structure holds its own copies, so the collected bytes are no longer needed.
  e.mensagem.clear();
  if (!e.cms) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "mensagem PKCS#7 inválida");
    return false;
  }
  const ASN1_OCTET_STRING* conteudo = Conteudo(e.cms.get());
  e.destacada = conteudo == nullptr;
  CMS_SignerInfo* si = PrimeiroAssinante(e.cms.get());
  const EVP_MD* md = si != nullptr ? DigestoAssinante(si) : nullptr;
  // A message without a usable digest still counts as parsed here; Finalizar is the one that
  // refuses it.
  if (md != nullptr) {
    e.digesto.reset(EVP_MD_CTX_new());
    // Embedded content is digested at once and in full. For a detached message the context stays
    // open, and Atualizar feeds it piece by piece.
    if (!e.digesto || EVP_DigestInit_ex(e.digesto.get(), md, nullptr) != 1 ||
        (conteudo != nullptr && EVP_DigestUpdate(e.digesto.get(), ASN1_STRING_get0_data(conteudo),
                                                 static_cast<std::size_t>(ASN1_STRING_length(conteudo))) != 1)) {
      erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s");
      return false;
    }
  }
  return true;
}

bool VerificacaoPKCS7::Atualizar(bool final, const unsigned char* bytes, std::size_t tamanho, std::string& erro) {
  // Old entries left in the thread's error queue would otherwise appear in the messages built
  // here.
  ERR_clear_error();
  Estado& e = *estado_;
  // A null pointer is accepted with size 0, so a caller can mark the end of the message with an
  // empty last piece.
  if (bytes == nullptr && tamanho > 0) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "verificação não iniciada");
    return false;
  }
  if (!e.cms) {
    // Pieces of the encoded message, up to its last.
    if (e.mensagem.size() + tamanho > kTamMaxMensagemPKCS7) {
      erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "mensagem PKCS#7 grande demais");
      return false;
    }
    e.mensagem.insert(e.mensagem.end(), bytes, bytes + tamanho);
    // Until final is set the pieces are only collected, so a malformed message is noticed at its
    // last piece. From then on final has no effect, and the content ends with Finalizar.
    return !final || ConcluirMensagem(erro);
  }
  // With embedded content any further call fails, even one with no bytes.
  if (!e.destacada) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "a mensagem já traz o conteúdo");
    return false;
  }
  if (e.digesto && tamanho > 0 && EVP_DigestUpdate(e.digesto.get(), bytes, tamanho) != 1) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s");
    return false;
  }
  return true;
}

// Returns 0 when every check passes, otherwise -1 with the first failure in erro. The steps run
// from message type and digest comparisons to signer, certificate, signature, chain and validity
// dates, so the message names the earliest step that failed.
int VerificacaoPKCS7::Finalizar(const char* hash_hexa, std::string& erro) {
  ERR_clear_error();
  Estado& e = *estado_;
  unsigned char hash_arquivo[kTamMaxHashPKCS7] = {};
  int n_hash = 0;
  // Without a hash from the caller the comparisons are skipped; the signature is still verified
  // against the digest computed from the content.
  const bool comparar = hash_hexa != nullptr && hash_hexa[0] != '\0';
  if (comparar) {
    n_hash = Hexa2Binario(hash_hexa, static_cast<int>(std::strlen(hash_hexa)), hash_arquivo, kTamMaxHashPKCS7);
  }
  // The input is complete only once the message was.
  if (!e.cms) {
    erro = MensagemErro("E#C5308: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 incompleta");
    return -1;
  }
  CMS_ContentInfo* cms = e.cms.get();
  int tipo = TipoMensagem(cms);
  if (tipo != kTipoMensagemAssinada) {
    erro = FormatarTexto("E#C5310: Tipo %d é diferente de %d!\n", tipo, kTipoMensagemAssinada);
    return -1;
  }
  // An embedded content is what was signed (the document's digest); a
  // detached one was digested as it streamed through.
  const ASN1_OCTET_STRING* conteudo = Conteudo(cms);
  unsigned char calculado[EVP_MAX_MD_SIZE];
  unsigned n_calculado = 0;
  // Closing the digest yields n_calculado bytes, for example 32 for SHA-256. The buffer holds a
  // value only when tem_calculado is true.
  const bool tem_calculado = e.digesto && EVP_DigestFinal_ex(e.digesto.get(), calculado, &n_calculado) == 1;
  e.digesto.reset();  // a second Finalizar finds no digest rather than a finished one
  if (!tem_calculado) {
    // Only logged at this point, so that a missing signer or certificate can be reported first;
    // the signature step below fails when no digest was computed.
    GravarLog(3, "%s", MensagemErro("E#C5312: Erro %u ao executar CryptMsgGetParam(CMSG_COMPUTED_HASH_PARAM)!\n%s\n",
                                    "sem algoritmo de resumo")
                           .c_str());
  }
  if (comparar) {
    if (conteudo != nullptr) {
      int n = std::min(ASN1_STRING_length(conteudo), kTamMaxHashPKCS7);
      if (n < n_hash || std::memcmp(ASN1_STRING_get0_data(conteudo), hash_arquivo, static_cast<std::size_t>(n_hash)) != 0) {
        erro = "E#C5325: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_CONTENT_PARAM)!\n";
        return -1;
      }
    } else if (tem_calculado) {
      // The lengths must agree before the bytes are compared: a 20-byte hash is refused against a
      // 32-byte computed digest.
      if (static_cast<unsigned>(n_hash) != std::min<unsigned>(n_calculado, kTamMaxHashPKCS7) ||
          std::memcmp(calculado, hash_arquivo, static_cast<std::size_t>(n_hash)) != 0) {
        erro = "E#C5326: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_COMPUTED_HASH_PARAM)!\n";
        return -1;
      }
    }
  }
  // This stack holds its own references and must stay in scope until the end, since certificado
  // below points into it. It is null when the message carries no certificates.
  PilhaX509 certificados(CMS_get1_certs(cms));
  CMS_SignerInfo* si = PrimeiroAssinante(cms);
  // An optional extra check for detached messages: the digest the signer recorded in the signed
  // attributes must equal the caller's hash. A signer without that attribute passes on to the
  // signature step.
  if (conferir_resumo_assinado_ && comparar && conteudo == nullptr && si != nullptr) {
    const auto* assinado = static_cast<const ASN1_OCTET_STRING*>(
        CMS_signed_get0_data_by_OBJ(si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (assinado != nullptr && (ASN1_STRING_length(assinado) != n_hash ||
                                std::memcmp(ASN1_STRING_get0_data(assinado), hash_arquivo,
                                            static_cast<std::size_t>(n_hash)) != 0)) {
      erro = "E#C5326: HASH do arquivo não confere com o HASH do PKCS#7 (HASH assinado)!\n";
      return -1;
    }
  }
  if (si == nullptr) {
    erro = MensagemErro("E#C5316: Erro %u ao executar CryptMsgGetParam(CMSG_SIGNER_CERT_INFO_PARAM)!\n%s",
                        "a mensagem não tem assinante");
    return -1;
  }
  X509* certificado = CertificadoAssinante(si, certificados.get());
  if (certificado == nullptr) {
    erro = MensagemErro("E#C5319: Erro %u ao executar CertGetSubjectCertificateFromStore!\n%s",
                        "certificado do assinante ausente da mensagem");
    return -1;
  }
  char nome[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificado), NID_commonName, nome, sizeof(nome));
  GravarLog(7, "  Assinante: %s\n", nome);
  std::string info;
  std::string erro_info;
  DescreverCertificadoICP(certificado, info, erro_info);  // not used further; a failure does not stop
  // tem_calculado is tested first, so calculado is not read when no digest was produced.
  if (!tem_calculado || !VerificarAssinatura(si, certificado, calculado, n_calculado, DigestoAssinante(si))) {
    erro = MensagemErro("E#C5321: Erro %u ao executar CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE)!\n%s",
                        "a assinatura não confere");
    return -1;
  }
  const auto confianca = ConfiancaAtual();
  // The chain is checked only while a trust store is set; without one the check goes straight on
  // to the dates.
  if (confianca && !VerificarCadeia(confianca.get(), certificado, certificados.get())) {
    erro = MensagemErro("E#C5321: Erro %u ao executar CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE)!\n%s",
                        "o certificado do assinante não tem cadeia confiável");
    return -1;
  }
  const time_t agora = static_cast<time_t>(Agora().segundos);
  // Both limits are inclusive: a certificate valid from 10:00:00 to 11:00:00 is accepted at
  // exactly either time.
  if (ASN1_TIME_cmp_time_t(X509_get0_notBefore(certificado), agora) > 0) {
    erro = "O certificado não entrou no período de validade!";
    return -1;
  }
  if (ASN1_TIME_cmp_time_t(X509_get0_notAfter(certificado), agora) < 0) {
    erro = "O certificado saiu do período de validade!";
    return -1;
  }
  return 0;
}

namespace {

// The process's one decoder, open between IniciarVerificacaoAssinatura and
// the end of its check.
std::mutex TravaVerificacao;
// Non-null exactly while a check is open. Every failed update and every finish clears it, which
// lets the next start succeed.
std::unique_ptr<VerificacaoPKCS7> Atual;  // under TravaVerificacao

}  // namespace

// Inspects a whole message without touching the open check. Returns the size of the signer's
// digest in bytes, at most kTamMaxHashPKCS7; 0 with a message when there is no known digest; -1
// when the message is unreadable or not signed data.
int LerDadosPKCS7(const unsigned char* pkcs7, int tamanho, int* destacada, char* msg, int tam) {
  ERR_clear_error();
  if (pkcs7 == nullptr || tamanho <= 0) {
    CopiarTextoCortado(msg, tam, MensagemErro("E#C5302: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 vazia"));
    return -1;
  }
  CMSPtr cms = Decodificar(pkcs7, static_cast<std::size_t>(tamanho));
  if (!cms) {
    CopiarTextoCortado(msg, tam, MensagemErro("E#C5302: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 inválida"));
    return -1;
  }
  int tipo = TipoMensagem(cms.get());
  if (tipo != kTipoMensagemAssinada) {
    CopiarTextoCortado(msg, tam, FormatarTexto("E#C5304: Tipo %d é diferente de %d!\n", tipo, kTipoMensagemAssinada));
    return -1;
  }
  // Written before the digest is looked up, so it is valid for a return of 0 too.
  if (destacada != nullptr) *destacada = Conteudo(cms.get()) == nullptr ? 1 : 0;
  CMS_SignerInfo* si = PrimeiroAssinante(cms.get());
  const EVP_MD* md = si != nullptr ? DigestoAssinante(si) : nullptr;
  if (md == nullptr) {
    CopiarTextoCortado(msg, tam, MensagemErro("E#C5306: Erro %u ao executar CryptMsgGetParam(CMSG_COMPUTED_HASH_PARAM)!\n%s",
                                     "sem algoritmo de resumo"));
    return 0;
  }
  return std::min(EVP_MD_get_size(md), kTamMaxHashPKCS7);
}

int IniciarVerificacaoAssinatura(char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  // A second start is refused and the check in progress is left as it was.
  if (Atual) {
    CopiarTextoCortado(msg, tam, FormatarTexto("E#C5300: Erro %u ao iniciar a verificacao de assinatura!\n%s",
                                               static_cast<unsigned>(EBUSY), "já há uma verificação em andamento"));
    return -1;
  }
  Atual = std::make_unique<VerificacaoPKCS7>();
  return 0;
}

// Returns tamanho on success, so an empty piece gives 0 and only -1 means failure. A failure
// discards the decoder: later calls report a check not started until IniciarVerificacaoAssinatura
// runs again.
int AtualizarVerificacaoAssinatura(int final, const unsigned char* bytes, int tamanho, char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  ERR_clear_error();
  std::string erro;
  if (!Atual || tamanho < 0) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "verificação não iniciada");
  } else {
    // The boolean result can be ignored because each failing path of Atualizar fills erro, which
    // is what the test below relies on.
    Atual->Atualizar(final != 0, bytes, static_cast<std::size_t>(tamanho), erro);
  }
  if (!erro.empty()) {
    Atual.reset();
    CopiarTextoCortado(msg, tam, erro);
    return -1;
  }
  return tamanho;
}

int FinalizarVerificacaoAssinatura(const char* hash_hexa, char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  ERR_clear_error();
  std::string erro;
  int r = -1;
  if (Atual) {
    r = Atual->Finalizar(hash_hexa, erro);
  } else {
    erro = MensagemErro("E#C5308: Erro %u ao executar CryptMsgUpdate!\n%s", "verificação não iniciada");
  }
  // Dropped on success and failure alike, so one start allows one finish.
  Atual.reset();
  if (r != 0) CopiarTextoCortado(msg, tam, erro);
  return r;
}

// An empty name removes the trust store. Otherwise the new store is complete before the lock is
// taken, and a file that cannot be opened or holds no certificate leaves the old store in place.
int DefinirConfiancaPKCS7(const std::string& arquivo_ac) {
  std::unique_ptr<X509_STORE, LiberarLoja> loja;
  if (!arquivo_ac.empty()) {
    std::unique_ptr<BIO, LiberarBIO> bio(BIO_new_file(arquivo_ac.c_str(), "r"));
    if (!bio) return errno != 0 ? errno : -1;
    loja.reset(X509_STORE_new());
    int lidos = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(loja.get(), c);
      // The store takes its own reference, so the one returned by the PEM reader is released here.
      X509_free(c);
      ++lidos;
    }
    // Reading past the last certificate leaves an error in the queue even on success; it must not
    // leak into a later message.
    ERR_clear_error();
    if (lidos == 0) return -1;
  }
  std::lock_guard<std::mutex> trava(TravaConfianca);
  Confianca = std::move(loja);
  return 0;
}

// The first lock is released before the second is taken. Finalizing a check takes TravaConfianca
// while holding TravaVerificacao, so code that needs both must keep that order to avoid a
// deadlock.
void ReiniciarVerificacaoPKCS7() {
  {
    std::lock_guard<std::mutex> trava(TravaVerificacao);
    Atual.reset();
  }
  std::lock_guard<std::mutex> trava(TravaConfianca);
  Confianca.reset();
}
