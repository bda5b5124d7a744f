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
  ErroOpenSSL e = TomarErroOpenSSL();
  if (e.texto.empty()) e.texto = explicacao;
  std::string s = formato;
  auto pos = s.find("%u");
  if (pos != std::string::npos) s.replace(pos, 2, std::to_string(e.codigo));
  pos = s.find("%s");
  if (pos != std::string::npos) s.replace(pos, 2, e.texto);
  return s;
}

void CopiarMsg(char* msg, int tam, const std::string& texto) {
  if (msg == nullptr || tam <= 0) return;
  std::size_t n = std::min(texto.size(), static_cast<std::size_t>(tam - 1));
  std::memcpy(msg, texto.data(), n);
  msg[n] = '\0';
}

// The type number of a message, as the decoder names its types.
int TipoMensagem(const CMS_ContentInfo* cms) {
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
  CMSPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(n)));
  if (cms && p != bytes + n) cms.reset();  // trailing bytes: not one message
  return cms;
}

CMS_SignerInfo* PrimeiroAssinante(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* s = CMS_get0_SignerInfos(cms);
  return s != nullptr && sk_CMS_SignerInfo_num(s) > 0 ? sk_CMS_SignerInfo_value(s, 0) : nullptr;
}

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

// The process's one decoder.
struct Verificacao {
  bool aberta = false;
  std::vector<unsigned char> mensagem;  // pieces of the encoded message
  CMSPtr cms;                           // once the last piece came
  std::unique_ptr<EVP_MD_CTX, LiberarMd> digesto;
  bool destacada = false;
};

std::mutex TravaVerificacao;
Verificacao Atual;
std::unique_ptr<X509_STORE, LiberarLoja> Confianca;  // under TravaVerificacao

void Fechar() { Atual = Verificacao{}; }

// The message is complete: parse it and start the digest of its content.
bool ConcluirMensagem(std::string& erro) {
  Atual.cms = Decodificar(Atual.mensagem.data(), Atual.mensagem.size());
  Atual.mensagem.clear();
  if (!Atual.cms) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "mensagem PKCS#7 inválida");
    return false;
  }
  const ASN1_OCTET_STRING* conteudo = Conteudo(Atual.cms.get());
  Atual.destacada = conteudo == nullptr;
  CMS_SignerInfo* si = PrimeiroAssinante(Atual.cms.get());
  const EVP_MD* md = si != nullptr ? DigestoAssinante(si) : nullptr;
  if (md != nullptr) {
    Atual.digesto.reset(EVP_MD_CTX_new());
    if (!Atual.digesto || EVP_DigestInit_ex(Atual.digesto.get(), md, nullptr) != 1 ||
        (conteudo != nullptr && EVP_DigestUpdate(Atual.digesto.get(), ASN1_STRING_get0_data(conteudo),
                                                 static_cast<std::size_t>(ASN1_STRING_length(conteudo))) != 1)) {
      erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s");
      return false;
    }
  }
  return true;
}

// The signer's certificate among those the message carries.
X509* CertificadoAssinante(CMS_SignerInfo* si, STACK_OF(X509) * certificados) {
  for (int i = 0; certificados != nullptr && i < sk_X509_num(certificados); ++i) {
    X509* c = sk_X509_value(certificados, i);
    if (CMS_SignerInfo_cert_cmp(si, c) == 0) return c;
  }
  return nullptr;
}

// The signature over the signed attributes (whose messageDigest must be the
// computed digest), or over the digest itself when there are none.
bool VerificarAssinatura(CMS_SignerInfo* si, X509* certificado, const unsigned char* digesto, unsigned n,
                         const EVP_MD* md) {
  if (CMS_signed_get_attr_count(si) >= 0) {
    ASN1_OCTET_STRING* atributo = static_cast<ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        si, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (atributo == nullptr || static_cast<unsigned>(ASN1_STRING_length(atributo)) != n ||
        std::memcmp(ASN1_STRING_get0_data(atributo), digesto, n) != 0) {
      return false;
    }
    CMS_SignerInfo_set1_signer_cert(si, certificado);
    return CMS_SignerInfo_verify(si) == 1;
  }
  EVP_PKEY* chave = X509_get0_pubkey(certificado);
  std::unique_ptr<EVP_PKEY_CTX, LiberarCtxChave> ctx(chave != nullptr ? EVP_PKEY_CTX_new(chave, nullptr) : nullptr);
  ASN1_OCTET_STRING* assinatura = CMS_SignerInfo_get0_signature(si);
  return ctx && assinatura != nullptr && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
         EVP_PKEY_verify(ctx.get(), ASN1_STRING_get0_data(assinatura),
                         static_cast<std::size_t>(ASN1_STRING_length(assinatura)), digesto, n) == 1;
}

bool VerificarCadeia(X509* certificado, STACK_OF(X509) * certificados) {
  std::unique_ptr<X509_STORE_CTX, LiberarCtxLoja> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), Confianca.get(), certificado, certificados) != 1) return false;
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()), static_cast<time_t>(Agora().segundos));
  return X509_verify_cert(ctx.get()) == 1;
}

int Finalizar(const char* hash_hexa, std::string& erro) {
  // 1.
  unsigned char hash_arquivo[kTamMaxHashPKCS7] = {};
  int n_hash = 0;
  const bool comparar = hash_hexa != nullptr && hash_hexa[0] != '\0';
  if (comparar) {
    n_hash = Hexa2Binario(hash_hexa, static_cast<int>(std::strlen(hash_hexa)), hash_arquivo, kTamMaxHashPKCS7);
  }
  // 2. The input is complete only once the message was.
  if (!Atual.cms) {
    erro = MensagemErro("E#C5308: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 incompleta");
    return -1;
  }
  CMS_ContentInfo* cms = Atual.cms.get();
  // 3.
  int tipo = TipoMensagem(cms);
  if (tipo != kTipoMensagemAssinada) {
    erro = FormatarTexto("E#C5310: Tipo %d é diferente de %d!\n", tipo, kTipoMensagemAssinada);
    return -1;
  }
  // 4.
  const ASN1_OCTET_STRING* conteudo = Conteudo(cms);
  unsigned char calculado[EVP_MAX_MD_SIZE];
  unsigned n_calculado = 0;
  const bool tem_calculado = Atual.digesto && EVP_DigestFinal_ex(Atual.digesto.get(), calculado, &n_calculado) == 1;
  if (!tem_calculado) {
    GravarLog(3, "%s", MensagemErro("E#C5312: Erro %u ao executar CryptMsgGetParam(CMSG_COMPUTED_HASH_PARAM)!\n%s\n",
                                    "sem algoritmo de resumo")
                           .c_str());
  }
  // 5.
  if (comparar) {
    if (conteudo != nullptr) {
      int n = std::min(ASN1_STRING_length(conteudo), kTamMaxHashPKCS7);
      if (n < n_hash || std::memcmp(ASN1_STRING_get0_data(conteudo), hash_arquivo, static_cast<std::size_t>(n_hash)) != 0) {
        erro = "E#C5325: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_CONTENT_PARAM)!\n";
        return -1;
      }
    } else if (tem_calculado) {
      if (static_cast<unsigned>(n_hash) != std::min<unsigned>(n_calculado, kTamMaxHashPKCS7) ||
          std::memcmp(calculado, hash_arquivo, static_cast<std::size_t>(n_hash)) != 0) {
        erro = "E#C5326: HASH do arquivo não confere com o HASH do PKCS#7 (CMSG_COMPUTED_HASH_PARAM)!\n";
        return -1;
      }
    }
  }
  // 6.
  PilhaX509 certificados(CMS_get1_certs(cms));
  CMS_SignerInfo* si = PrimeiroAssinante(cms);
  if (si == nullptr) {
    erro = MensagemErro("E#C5316: Erro %u ao executar CryptMsgGetParam(CMSG_SIGNER_CERT_INFO_PARAM)!\n%s",
                        "a mensagem não tem assinante");
    return -1;
  }
  // 7.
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
  // 8.
  if (!tem_calculado || !VerificarAssinatura(si, certificado, calculado, n_calculado, DigestoAssinante(si))) {
    erro = MensagemErro("E#C5321: Erro %u ao executar CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE)!\n%s",
                        "a assinatura não confere");
    return -1;
  }
  if (Confianca && !VerificarCadeia(certificado, certificados.get())) {
    erro = MensagemErro("E#C5321: Erro %u ao executar CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE)!\n%s",
                        "o certificado do assinante não tem cadeia confiável");
    return -1;
  }
  // 9.
  const time_t agora = static_cast<time_t>(Agora().segundos);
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

}  // namespace

int LerDadosPKCS7(const unsigned char* pkcs7, int tamanho, int* destacada, char* msg, int tam) {
  ERR_clear_error();
  if (pkcs7 == nullptr || tamanho <= 0) {
    CopiarMsg(msg, tam, MensagemErro("E#C5302: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 vazia"));
    return -1;
  }
  CMSPtr cms = Decodificar(pkcs7, static_cast<std::size_t>(tamanho));
  if (!cms) {
    CopiarMsg(msg, tam, MensagemErro("E#C5302: Erro %u ao executar CryptMsgUpdate!\n%s", "mensagem PKCS#7 inválida"));
    return -1;
  }
  int tipo = TipoMensagem(cms.get());
  if (tipo != kTipoMensagemAssinada) {
    CopiarMsg(msg, tam, FormatarTexto("E#C5304: Tipo %d é diferente de %d!\n", tipo, kTipoMensagemAssinada));
    return -1;
  }
  if (destacada != nullptr) *destacada = Conteudo(cms.get()) == nullptr ? 1 : 0;
  CMS_SignerInfo* si = PrimeiroAssinante(cms.get());
  const EVP_MD* md = si != nullptr ? DigestoAssinante(si) : nullptr;
  if (md == nullptr) {
    CopiarMsg(msg, tam, MensagemErro("E#C5306: Erro %u ao executar CryptMsgGetParam(CMSG_COMPUTED_HASH_PARAM)!\n%s",
                                     "sem algoritmo de resumo"));
    return 0;
  }
  return std::min(EVP_MD_get_size(md), kTamMaxHashPKCS7);
}

int IniciarVerificacaoAssinatura(char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  if (Atual.aberta) {
    CopiarMsg(msg, tam, FormatarTexto("E#C5300: Erro %u ao iniciar a verificacao de assinatura!\n%s",
                                      static_cast<unsigned>(EBUSY), "já há uma verificação em andamento"));
    return -1;
  }
  Fechar();
  Atual.aberta = true;
  return 0;
}

int AtualizarVerificacaoAssinatura(int final, const unsigned char* bytes, int tamanho, char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  ERR_clear_error();
  std::string erro;
  if (!Atual.aberta || tamanho < 0 || (bytes == nullptr && tamanho > 0)) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "verificação não iniciada");
  } else if (!Atual.cms) {
    // Pieces of the encoded message, up to its last.
    if (Atual.mensagem.size() + static_cast<std::size_t>(tamanho) > kTamMaxMensagemPKCS7) {
      erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "mensagem PKCS#7 grande demais");
    } else {
      Atual.mensagem.insert(Atual.mensagem.end(), bytes, bytes + tamanho);
      if (final != 0) ConcluirMensagem(erro);
    }
  } else if (!Atual.destacada) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s", "a mensagem já traz o conteúdo");
  } else if (Atual.digesto && tamanho > 0 &&
             EVP_DigestUpdate(Atual.digesto.get(), bytes, static_cast<std::size_t>(tamanho)) != 1) {
    erro = MensagemErro("E#C5307: Erro %u ao verificar a assinatura!\n%s");
  }
  if (!erro.empty()) {
    Fechar();
    CopiarMsg(msg, tam, erro);
    return -1;
  }
  return tamanho;
}

int FinalizarVerificacaoAssinatura(const char* hash_hexa, char* msg, int tam) {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  ERR_clear_error();
  std::string erro;
  int r = Atual.aberta ? Finalizar(hash_hexa, erro) : -1;
  if (!Atual.aberta) {
    erro = MensagemErro("E#C5308: Erro %u ao executar CryptMsgUpdate!\n%s", "verificação não iniciada");
  }
  Fechar();
  if (r != 0) CopiarMsg(msg, tam, erro);
  return r;
}

int DefinirConfiancaPKCS7(const std::string& arquivo_ac) {
  std::unique_ptr<X509_STORE, LiberarLoja> loja;
  if (!arquivo_ac.empty()) {
    std::unique_ptr<BIO, LiberarBIO> bio(BIO_new_file(arquivo_ac.c_str(), "r"));
    if (!bio) return errno != 0 ? errno : -1;
    loja.reset(X509_STORE_new());
    int lidos = 0;
    while (X509* c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(loja.get(), c);
      X509_free(c);
      ++lidos;
    }
    ERR_clear_error();
    if (lidos == 0) return -1;
  }
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  Confianca = std::move(loja);
  return 0;
}

void ReiniciarVerificacaoPKCS7() {
  std::lock_guard<std::mutex> trava(TravaVerificacao);
  Fechar();
  Confianca.reset();
}
