// ObterInfoICP_brasil: a certificate described as the ICP-Brasil profile
// sees it (fixed-width fields of the otherName values).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "support/falha_utilitario.h"
#include "support/outro_nome.h"
#include "support/verificacao_pkcs7.h"

namespace {

// Describes a certificate as one line of comma-separated name=value items: SHA-1 digest, kind,
// serial number, then e-mails and otherName fields in the order of the extension.
// DescreverCertificadoICP builds the line; it needs the kind from TipoDoSujeito first, because
// ItemOutroNome picks its identifiers and field layouts by kind. ObterInfoICP_brasil wraps it for
// callers with fixed buffers and tells them the size needed. OpenSSL's error queue is cleared at
// the start, so the messages do not carry errors left by earlier calls.
struct LiberarNomesGerais {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};

// The error queue as one text, emptied.
std::string TextoFilaOpenSSL() {
  std::string texto;
  char linha[256];
  // ERR_get_error removes the entry it returns and gives 0 once the queue is empty, which ends the
  // loop.
  while (unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, linha, sizeof(linha));
    if (!texto.empty()) texto += "\n";
    texto += linha;
  }
  return texto;
}

std::string Hexa(const unsigned char* bytes, std::size_t n, bool maiusculas) {
  static const char kMin[] = "0123456789abcdef";
  static const char kMai[] = "0123456789ABCDEF";
  const char* d = maiusculas ? kMai : kMin;
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first, so byte 0x2F becomes "2f" or "2F" and each byte gives two digits.
    s += d[bytes[i] >> 4];
    s += d[bytes[i] & 0x0F];
  }
  return s;
}

std::string Texto(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  // The length comes from the ASN.1 string, so zero bytes inside it are kept. The bytes are copied
  // without character set conversion.
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                     static_cast<std::size_t>(ASN1_STRING_length(s)));
}

// Characters [inicio, inicio + n) of the value; as many as it has.
std::string Campo(std::string_view valor, std::size_t inicio, std::size_t n) {
  // substr throws when the start lies past the end, so a value shorter than its layout yields an
  // empty field here instead.
  if (inicio >= valor.size()) return {};
  return std::string(valor.substr(inicio, n));
}

// With Nenhum the certificate is still described, but its otherName values add no items.
enum class TipoCertificadoICP { Nenhum, ECNPJ, ECPF };

// The serial number's bytes as DER holds them, most significant first.
std::string NumeroSerie(X509* certificado) {
  const ASN1_INTEGER* serie = X509_get0_serialNumber(certificado);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output itself, hence the OPENSSL_free below.
  int n = i2d_ASN1_INTEGER(serie, &der);
  std::string texto;
  if (n > 2) {
    // Skip the tag and the length octets.
    int cabecalho = 2;
    // In the long form, the low 7 bits of the first length octet count the length octets that
    // follow it: 81 means one more, so the header is 3 bytes. A serial encoded as 02 02 00 FF has
    // a 2-byte header and prints as "00FF", leading zero included.
    if (der[1] & 0x80) cabecalho += der[1] & 0x7F;
    if (cabecalho < n) texto = Hexa(der + cabecalho, static_cast<std::size_t>(n - cabecalho), true);
  }
  OPENSSL_free(der);
  return texto;
}

TipoCertificadoICP TipoDoSujeito(const X509_NAME* sujeito) {
  for (int i = 0; i < X509_NAME_entry_count(sujeito); ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(sujeito, i);
    char oid[128];
    // The final 1 forces the dotted number instead of a name, which the comparisons below depend
    // on.
    OBJ_obj2txt(oid, sizeof(oid), X509_NAME_ENTRY_get_object(e), 1);
    std::string componente = std::string(oid) + "=" + Texto(X509_NAME_ENTRY_get_data(e));
    if (componente.find("2.5.4.11=SRF e-CNPJ") != std::string::npos) return TipoCertificadoICP::ECNPJ;
    if (componente.find("2.5.4.11=SRF e-CPF") != std::string::npos) return TipoCertificadoICP::ECPF;
  }
  return TipoCertificadoICP::Nenhum;
}

// The item of one otherName of the profile; empty for other identifiers.
std::string ItemOutroNome(TipoCertificadoICP tipo, const std::string& oid, std::string_view v) {
  if (tipo == TipoCertificadoICP::ECPF) {
    if (oid == "2.16.76.1.3.1") {
      // The value has no separators, only widths: 11, 11, 15 and 6 characters from position 8
      // reach position 51. The first 8, printed as the birth date for an e-CNPJ, are left out
      // here.
      return ",CPF=" + Campo(v, 8, 11) + ",NIS=" + Campo(v, 19, 11) + ",RG=" + Campo(v, 30, 15) +
             ",Orgao Expedidor da RG=" + Campo(v, 45, 6);
    }
    if (oid == "2.16.76.1.3.5") {
      // Widths 12, 3, 4 and 22 put the fields at positions 0, 12, 15 and 19.
      return ",Titulo de Eleitor=" + Campo(v, 0, 12) + ",Zona=" + Campo(v, 12, 3) + ",Secao=" + Campo(v, 15, 4) +
             ",Municipio e UF=" + Campo(v, 19, 22);
    }
    if (oid == "2.16.76.1.3.6") return ",Cadastro INSS=" + Campo(v, 0, 12);
  } else if (tipo == TipoCertificadoICP::ECNPJ) {
    if (oid == "2.16.76.1.3.4") {
      return ",Data de Nascimento=" + Campo(v, 0, 8) + ",CPF=" + Campo(v, 8, 11) + ",NIS=" + Campo(v, 19, 11) +
             ",RG=" + Campo(v, 30, 15) + ",RG-Expedidor=" + Campo(v, 45, 6);
    }
    // This value and the next are taken whole, with no fixed width.
    if (oid == "2.16.76.1.3.2") return ",Responsavel=" + std::string(v);
    if (oid == "2.16.76.1.3.3") return ",CNPJ Titular=" + std::string(v);
    if (oid == "2.16.76.1.3.7") return ",Cadastro INSS=" + Campo(v, 0, 12);
  }
  return {};
}


}  // namespace

// Returns 0, or -1 with the reason in msg. After a failure texto may hold the items built so far,
// so callers should not use it.
int DescreverCertificadoICP(X509* certificado, std::string& texto, std::string& msg) {
  texto.clear();
  ERR_clear_error();
  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (certificado == nullptr || X509_digest(certificado, EVP_sha1(), sha1, &n) != 1) {
    msg = "E#C4700: Erro ao tentar obter as propriedades do certificado digital!\n" + TextoFilaOpenSSL();
    return -1;
  }
  const X509_NAME* sujeito = X509_get_subject_name(certificado);
  if (sujeito == nullptr) {
    msg = "E#C4701: Ocorreu erro ao tentar obter o RDN do certificado digital!\n" + TextoFilaOpenSSL();
    return -1;
  }
  const TipoCertificadoICP tipo = TipoDoSujeito(sujeito);
  texto = "HASH do Certificado=" + Hexa(sha1, n, false);
  if (tipo == TipoCertificadoICP::ECNPJ) texto += ",Certificado=SRF e-CNPJ";
  if (tipo == TipoCertificadoICP::ECPF) texto += ",Certificado=SRF e-CPF";
  texto += ",Numero de Serie=" + NumeroSerie(certificado);

  // The -1 starts the search at the first extension. A certificate without alternative names is a
  // failure, although digest and serial number are already in texto.
  int posicao = X509_get_ext_by_NID(certificado, NID_subject_alt_name, -1);
  if (posicao < 0) {
    msg = "E#C4702: O certificado não tem nome alternativo para o assuntol!\n";
    return -1;
  }
  // The decoded list is a new object owned here; the unique_ptr frees it on each of the returns
  // below.
  std::unique_ptr<GENERAL_NAMES, LiberarNomesGerais> nomes(
      static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(X509_get_ext(certificado, posicao))));
  if (!nomes) {
    msg = "E#C4703: Erro ao tentar obter o conteúdo do nome alternativo para o assunto do do certificado!\n" +
          TextoFilaOpenSSL();
    return -1;
  }
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
    if (nome->type == GEN_EMAIL) {
      texto += ",Email=" + Texto(nome->d.rfc822Name);
    } else if (nome->type == GEN_OTHERNAME) {
      OutroNomeLido outro;
      // One otherName that cannot be read fails the whole description, while one of another string
      // type is just skipped.
      if (!LerOutroNome(nome->d.otherName, outro)) {
        msg = "E#C4704: Erro ao tentar decodificar outro nome do certificado!\n" + TextoFilaOpenSSL();
        return -1;
      }
      // The profile's values are character strings (or octet strings holding them).
      const int t = outro.tipo;
      if (t != V_ASN1_PRINTABLESTRING && t != V_ASN1_OCTET_STRING && t != V_ASN1_IA5STRING &&
          t != V_ASN1_UTF8STRING) {
        continue;
      }
      texto += ItemOutroNome(tipo, outro.oid, outro.valor);
    }
  }
  // A longer text is cut without an error, leaving room for the terminating zero within
  // kTamTextoInfoICP.
  if (texto.size() >= static_cast<std::size_t>(kTamTextoInfoICP)) texto.resize(kTamTextoInfoICP - 1);
  return 0;
}

int ObterInfoICP_brasil(X509* certificado, char* saida, int* tamanho, char* msg, int tam) {
  std::string texto;
  std::string erro;
  if (DescreverCertificadoICP(certificado, texto, erro) != 0) {
    CopiarTextoCortado(msg, tam, erro);
    return -1;
  }
  const int precisa = static_cast<int>(texto.size()) + 1;
  // A null saida with a valid tamanho works as a size query: the call returns -1, but *tamanho
  // receives the bytes needed, zero included. For a text of 200 characters that is 201, whereas a
  // successful call reports 200.
  if (tamanho == nullptr || saida == nullptr || *tamanho < precisa) {
    CopiarTextoCortado(msg, tam,
              FormatarTexto("E#C4705: Tamanho da área de mensagem é insuficiente. Precisa ter ao menos %d bytes.\n",
                            precisa));
    if (tamanho != nullptr) *tamanho = precisa;
    return -1;
  }
  std::memcpy(saida, texto.c_str(), static_cast<std::size_t>(precisa));
  *tamanho = precisa - 1;
  return 0;
}
