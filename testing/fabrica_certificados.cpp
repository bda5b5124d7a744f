// The certificate factory of the tests.
#include "testing/fabrica_certificados.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "platform/copia_arquivo.h"

namespace {

constexpr int kBitsRsa = 2048;
// 365 days, leap years ignored.
constexpr std::int64_t kUmAno = 365 * kUmDia;

// Reports the oldest error in OpenSSL's queue, usually the root cause, and empties the rest so
// that a later failure does not show a stale one.
[[noreturn]] void Falhar(const char* onde) {
  unsigned long erro = ERR_get_error();
  char texto[256] = {};
  ERR_error_string_n(erro, texto, sizeof texto);
  ERR_clear_error();
  throw std::runtime_error(std::string("FabricaCertificados: ") + onde + ": " + texto);
}

// The arguments after the type are variadic, so nothing converts them: RSA reads a size_t, hence
// the cast, and EC reads a curve name. The returned object owns the key.
ChaveFabrica GerarChave(TipoChaveFabrica tipo) {
  EVP_PKEY* chave = tipo == TipoChaveFabrica::Rsa2048
                        ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kBitsRsa))
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (chave == nullptr) Falhar("keygen");
  return ChaveFabrica(chave);
}

// valor is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. The context names subject and issuer because "hash" and "keyid" are computed from
// them, so the subject's public key must be set before the call.
void AdicionarExtensao(X509* x, X509* emissor, int nid, const std::string& valor) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, emissor, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor.c_str());
  if (ext == nullptr) Falhar(OBJ_nid2sn(nid));
  int ok = X509_add_ext(x, ext, -1);
  // X509_add_ext stores a copy, so ours is freed whether or not it worked.
  X509_EXTENSION_free(ext);
  if (ok != 1) Falhar("X509_add_ext");
}

// Turns the KU_ bits into the comma-separated names that the extension syntax takes:
// KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION gives "digitalSignature,nonRepudiation". A bit without
// a row here is left out.
std::string TextoUsos(unsigned usos) {
  static const std::pair<unsigned, const char*> kNomes[] = {
      {KU_DIGITAL_SIGNATURE, "digitalSignature"},
      {KU_NON_REPUDIATION, "nonRepudiation"},
      {KU_KEY_ENCIPHERMENT, "keyEncipherment"},
      {KU_DATA_ENCIPHERMENT, "dataEncipherment"},
      {KU_KEY_AGREEMENT, "keyAgreement"},
      {KU_KEY_CERT_SIGN, "keyCertSign"},
      {KU_CRL_SIGN, "cRLSign"},
  };
  std::string texto;
  for (const auto& [bit, nome] : kNomes) {
    if ((usos & bit) == 0) continue;
    if (!texto.empty()) texto += ',';
    texto += nome;
  }
  return texto;
}

void AdicionarNomesAlternativos(X509* x, const PedidoCertificado& pedido) {
  // With no names at all the certificate gets no subjectAltName, rather than an empty one.
  if (pedido.outros_nomes.empty() && pedido.emails.empty()) return;
  GENERAL_NAMES* nomes = sk_GENERAL_NAME_new_null();
  if (nomes == nullptr) Falhar("GENERAL_NAMES");
  auto liberar = [&] { GENERAL_NAMES_free(nomes); };
  for (const OutroNome& o : pedido.outros_nomes) {
    // The 1 accepts dotted numbers only, not OpenSSL's short or long names.
    ASN1_OBJECT* oid = OBJ_txt2obj(o.oid.c_str(), 1);
    ASN1_STRING* texto = ASN1_STRING_type_new(o.tipo);
    ASN1_TYPE* valor = ASN1_TYPE_new();
    GENERAL_NAME* nome = GENERAL_NAME_new();
    // The four objects are still separate at this point, so a failure frees each by itself; the
    // free functions accept null.
    if (oid == nullptr || texto == nullptr || valor == nullptr || nome == nullptr ||
        ASN1_STRING_set(texto, o.valor.data(), static_cast<int>(o.valor.size())) != 1) {
      ASN1_OBJECT_free(oid);
      ASN1_STRING_free(texto);
      ASN1_TYPE_free(valor);
      GENERAL_NAME_free(nome);
      liberar();
      Falhar("otherName");
    }
    // Ownership moves inward step by step: valor takes texto, nome takes oid and valor, and the
    // list takes nome. After the push, liberar frees them all.
    ASN1_TYPE_set(valor, o.tipo, texto);
    if (GENERAL_NAME_set0_othername(nome, oid, valor) != 1) Falhar("othername");
    sk_GENERAL_NAME_push(nomes, nome);
  }
  for (const std::string& email : pedido.emails) {
    // An e-mail name is an IA5String, so the addresses must be plain ASCII.
    ASN1_IA5STRING* texto = ASN1_IA5STRING_new();
    GENERAL_NAME* nome = GENERAL_NAME_new();
    ASN1_STRING_set(texto, email.data(), static_cast<int>(email.size()));
    GENERAL_NAME_set0_value(nome, GEN_EMAIL, texto);
    sk_GENERAL_NAME_push(nomes, nome);
  }
  // Encodes the names into the certificate and leaves the list to us, so it is freed on success
  // and failure alike. The 0 makes the extension non-critical.
  int ok = X509_add1_ext_i2d(x, NID_subject_alt_name, nomes, 0, X509V3_ADD_DEFAULT);
  liberar();
  if (ok != 1) Falhar("subjectAltName");
}

// Fills in all but the issuer, the extensions and the signature, which the callers add in that
// order. The certificate keeps its own reference to the key, so the caller's remains the caller's.
X509Fabrica NovoCertificado(const std::vector<std::pair<std::string, std::string>>& sujeito,
                            std::int64_t serie, std::int64_t inicio, std::int64_t fim, EVP_PKEY* chave) {
  X509Fabrica x(X509_new());
  // Version numbers start at zero: 2 is X.509 v3, which extensions require.
  if (!x || X509_set_version(x.get(), 2) != 1 ||
      ASN1_INTEGER_set_int64(X509_get_serialNumber(x.get()), serie) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(inicio)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(fim)) == nullptr ||
      X509_set_pubkey(x.get(), chave) != 1) {
    Falhar("X509");
  }
  X509_NAME* nome = X509_get_subject_name(x.get());
  for (const auto& [campo, valor] : sujeito) {
    // -1 appends and 0 opens a new name component, so the order of sujeito is kept and a repeated
    // field such as OU appears twice.
    if (X509_NAME_add_entry_by_txt(nome, campo.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(valor.data()),
                                   static_cast<int>(valor.size()), -1, 0) != 1) {
      Falhar("subject");
    }
  }
  return x;
}

// escrever is a plain function pointer, so callers pass a lambda without captures that restores
// the object's type.
std::string Pem(int (*escrever)(BIO*, const void*), const void* objeto) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || escrever(bio.get(), objeto) != 1) Falhar("PEM");
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio.get(), &dados);
  // The data belongs to the BIO and goes with it, hence the copy.
  return std::string(dados, static_cast<std::size_t>(n));
}

// Written whole; keys are created 0600, certificates 0644.
bool GravarTexto(const std::string& caminho, const std::string& texto, mode_t modo) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The mode
  // counts only for a new file; an existing one keeps its permissions.
  int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, modo);
  if (fd < 0) return false;
  const bool gravou = GravarTudoCom(::write, fd, texto.data(), texto.size()) == 0;
  // close comes first in the expression so that it also runs after a failed write, and its own
  // error counts as a failure.
  return close(fd) == 0 && gravou;
}

// Pads on the right or cuts to an exact number of bytes: "123" to 5 with '0' gives "12300".
std::string Ajustar(std::string texto, std::size_t tamanho, char preencher) {
  texto.resize(tamanho, preencher);
  return texto;
}

}  // namespace

// Every window stays a full day away from agora at its near edge, so a slow test or a small clock
// difference does not change the outcome.
std::pair<std::int64_t, std::int64_t> PeriodoDe(JanelaValidade janela, std::int64_t agora) {
  switch (janela) {
    case JanelaValidade::AindaNaoValido:
      return {agora + kUmDia, agora + kUmAno};
    case JanelaValidade::Expirado:
      return {agora - kUmAno, agora - kUmDia};
    case JanelaValidade::Valido:
      break;
  }
  return {agora - kUmDia, agora + kUmAno};
}

// Fixed-width fields without separators: the birth date at 0, the CPF at 8, the NIS at 19, the RG
// at 30 and the issuing body at 45. Each one before the last is padded or cut so that the next
// keeps its place.
std::string ValorDadosPessoa(const DadosECNPJ& d) {
  return Ajustar(d.nascimento, 8, '0') + Ajustar(d.cpf, 11, '0') + Ajustar(d.nis, 11, '0') +
         Ajustar(d.rg, 15, '0') + d.orgao_uf;
}

// Only the subject, the alternative names, the CRL address and the dates are set. The key type,
// key usages and serial number keep the defaults of PedidoCertificado, and a test may change any
// field before Emitir.
PedidoCertificado PedidoECNPJ(const DadosECNPJ& d, JanelaValidade janela, std::int64_t agora) {
  PedidoCertificado p;
  p.sujeito = {{"C", "BR"},
               {"O", "ICP-Brasil"},
               {"ST", "SP"},
               {"L", "Sao Paulo"},
               {"OU", "Secretaria da Receita Federal do Brasil - RFB"},
               {"OU", d.a3 ? "RFB e-CNPJ A3" : "RFB e-CNPJ A1"},
               {"CN", d.razao_social + ":" + d.cnpj}};
  if (d.serial_no_sujeito) p.sujeito.emplace_back("serialNumber", d.cnpj);
  p.outros_nomes = {
      {"2.16.76.1.3.1", std::string(49, '0')},
      {"2.16.76.1.3.2", d.responsavel},
      {"2.16.76.1.3.3", d.cnpj},
      {"2.16.76.1.3.4", ValorDadosPessoa(d)},
      {"2.16.76.1.3.5", Ajustar(d.titulo, 12, '0') + Ajustar(d.zona, 3, '0') + Ajustar(d.secao, 4, '0') +
                            Ajustar(d.municipio, 22, ' ')},
      {"2.16.76.1.3.6", std::string(12, '0')},
      {"2.16.76.1.3.7", d.cei},
      {"2.16.76.1.3.8", d.razao_social},
  };
  p.emails = {"contato@empresa-teste.com.br"};
  p.uris_crl = {"http://lcr.ac-zuv-teste.example/ac-zuv-teste.crl"};
  std::tie(p.inicio, p.fim) = PeriodoDe(janela, agora);
  return p;
}

std::string CertificadoFabricado::PemCertificado() const {
  return Pem([](BIO* b, const void* x) { return PEM_write_bio_X509(b, static_cast<const X509*>(x)); },
             certificado.get());
}

// An empty password means no cipher, so the key is written in clear. Otherwise the password is
// passed directly and OpenSSL has no need to prompt for one.
std::string CertificadoFabricado::PemChave(const std::string& senha) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  const EVP_CIPHER* cifra = senha.empty() ? nullptr : EVP_aes_256_cbc();
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), chave.get(), cifra,
                                       reinterpret_cast<const unsigned char*>(senha.data()),
                                       static_cast<int>(senha.size()), nullptr, nullptr) != 1) {
    Falhar("PEM key");
  }
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio.get(), &dados);
  return std::string(dados, static_cast<std::size_t>(n));
}

bool CertificadoFabricado::GravarCertificado(const std::string& caminho) const {
  return GravarTexto(caminho, PemCertificado(), 0644);
}

// False means the file could not be written; a failure to produce the PEM throws instead.
bool CertificadoFabricado::GravarChave(const std::string& caminho, const std::string& senha) const {
  return GravarTexto(caminho, PemChave(senha), 0600);
}

// Creates the authority's key and self-signed certificate. Its validity, from one year back to ten
// years ahead, spans each window PeriodoDe gives for the same agora, so an expired or future test
// certificate differs from a good one by its own dates alone.
FabricaCertificados::FabricaCertificados(std::string nome_ac, TipoChaveFabrica chave)
    : nome_ac_(std::move(nome_ac)) {
  std::int64_t agora = static_cast<std::int64_t>(std::time(nullptr));
  ac_.chave = GerarChave(chave);
  ac_.certificado = NovoCertificado({{"C", "BR"}, {"O", "ICP-Brasil"}, {"CN", nome_ac_}}, 1, agora - kUmAno,
                                    agora + 10 * kUmAno, ac_.chave.get());
  X509* x = ac_.certificado.get();
  // Issuer and subject are the same name, which makes it a root.
  if (X509_set_issuer_name(x, X509_get_subject_name(x)) != 1) Falhar("issuer");
  AdicionarExtensao(x, x, NID_basic_constraints, "critical,CA:TRUE");
  AdicionarExtensao(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Emitir depends on this identifier: "keyid" copies it from the authority into each issued
  // certificate.
  AdicionarExtensao(x, x, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers all fields and extensions. The result is the
  // signature's length, so zero or less is a failure.
  if (X509_sign(x, ac_.chave.get(), EVP_sha256()) <= 0) Falhar("sign CA");
}

// Makes a new key pair on each call, so the same request twice gives two different certificates,
// though with the same serial number.
CertificadoFabricado FabricaCertificados::Emitir(const PedidoCertificado& pedido) const {
  CertificadoFabricado c;
  c.chave = GerarChave(pedido.chave);
  c.certificado =
      NovoCertificado(pedido.sujeito, pedido.numero_serie, pedido.inicio, pedido.fim, c.chave.get());
  X509* x = c.certificado.get();
  X509* ac = ac_.certificado.get();
  if (X509_set_issuer_name(x, X509_get_subject_name(ac)) != 1) Falhar("issuer");
  AdicionarExtensao(x, ac, NID_basic_constraints, "CA:FALSE");
  // Zero leaves the extension out altogether, for a certificate that states no key usage.
  if (pedido.usos_chave != 0)
    AdicionarExtensao(x, ac, NID_key_usage, "critical," + TextoUsos(pedido.usos_chave));
  AdicionarNomesAlternativos(x, pedido);
  if (!pedido.uris_crl.empty()) {
    std::string uris;
    // Two addresses a and b give "URI:a,URI:b".
    for (const std::string& u : pedido.uris_crl) uris += (uris.empty() ? "URI:" : ",URI:") + u;
    AdicionarExtensao(x, ac, NID_crl_distribution_points, uris);
  }
  AdicionarExtensao(x, ac, NID_authority_key_identifier, "keyid");
  // Signed with the authority's key, not the certificate's own, and after the last extension.
  if (X509_sign(x, ac_.chave.get(), EVP_sha256()) <= 0) Falhar("sign");
  return c;
}
