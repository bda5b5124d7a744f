// The certificate factory of the tests: a CA of its own and the certificates
// it issues (the company's e-CNPJ with the ICP-Brasil otherName entries, or
// any other), chosen key usages, subjects and validity windows, written as
// PEM files with or without a password on the key.
#pragma once

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct LiberarX509Fabrica {
  void operator()(X509* x) const { X509_free(x); }
};
struct LiberarChaveFabrica {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Fabrica = std::unique_ptr<X509, LiberarX509Fabrica>;
using ChaveFabrica = std::unique_ptr<EVP_PKEY, LiberarChaveFabrica>;

enum class TipoChaveFabrica { Rsa2048, EcP256 };

// Where "now" falls in the certificate's validity.
enum class JanelaValidade { AindaNaoValido, Valido, Expirado };
inline constexpr std::int64_t kUmDia = 86400;
// (start, end) in seconds since 1970: not yet valid starts tomorrow, expired
// ended yesterday, valid runs from yesterday to a year ahead.
std::pair<std::int64_t, std::int64_t> PeriodoDe(JanelaValidade janela, std::int64_t agora);

// One otherName entry of the subject alternative name; tipo is the ASN.1
// string type of the value (OCTET STRING as the ICP-Brasil profile uses).
struct OutroNome {
  std::string oid;
  std::string valor;
  int tipo = V_ASN1_OCTET_STRING;
};

struct PedidoCertificado {
  // Subject attributes in order, by short name ("C", "O", "OU", "CN",
  // "serialNumber"...); values are taken as bytes (UTF-8 string type).
  std::vector<std::pair<std::string, std::string>> sujeito;
  std::vector<OutroNome> outros_nomes;  // subject alternative name, in order
  std::vector<std::string> emails;      // rfc822 names after the otherNames
  std::vector<std::string> uris_crl;    // one distribution point each
  // KU_* bits; 0 leaves the key usage extension out.
  unsigned usos_chave = KU_DIGITAL_SIGNATURE | KU_NON_REPUDIATION | KU_KEY_ENCIPHERMENT;
  std::int64_t inicio = 0;  // seconds since 1970
  std::int64_t fim = 0;
  std::int64_t numero_serie = 2;
  TipoChaveFabrica chave = TipoChaveFabrica::Rsa2048;
};

// The facts of an e-CNPJ. The default entries are the ICP-Brasil ones:
// .1 all zeros (not used in an e-CNPJ), .2 the responsible's name, .3 the
// CNPJ, .4 the responsible's data (birth date, CPF, NIS, RG, issuing body and
// UF), .5 a voter registration, .6 all zeros, .7 the CEI, .8 the company name.
struct DadosECNPJ {
  std::string cnpj = "12345678000195";
  std::string razao_social = "EMPRESA TESTE LTDA";
  std::string responsavel = "FULANO DE TAL";
  std::string nascimento = "01021980";  // DDMMYYYY
  std::string cpf = "12345678909";
  std::string nis = "00012345678";
  std::string rg = "000000123456789";
  std::string orgao_uf = "SSPSP";
  std::string titulo = "001234567890";  // voter registration, 12 digits
  std::string zona = "123";
  std::string secao = "4567";
  std::string municipio = "SAO PAULO SP";  // padded to 22
  std::string cei = "123456789012";
  bool a3 = false;                 // "RFB e-CNPJ A3" instead of "A1"
  bool serial_no_sujeito = false;  // also a subject serialNumber with the CNPJ
};

// The value of entry .4 (and .1) for the facts: 8 + 11 + 11 + 15 digits,
// then the issuing body and UF.
std::string ValorDadosPessoa(const DadosECNPJ& dados);
// The usual e-CNPJ request in the window around agora.
PedidoCertificado PedidoECNPJ(const DadosECNPJ& dados, JanelaValidade janela, std::int64_t agora);

struct CertificadoFabricado {
  X509Fabrica certificado;
  ChaveFabrica chave;

  std::string PemCertificado() const;
  // With a password, encrypted with AES-256-CBC (PKCS#8).
  std::string PemChave(const std::string& senha = {}) const;
  bool GravarCertificado(const std::string& caminho) const;
  bool GravarChave(const std::string& caminho, const std::string& senha = {}) const;
};

class FabricaCertificados {
 public:
  // Makes the CA (self-signed, valid from a year ago to ten years ahead of
  // the real clock). Throws std::runtime_error when OpenSSL fails.
  explicit FabricaCertificados(std::string nome_ac = "AC ZUV Teste v1",
                               TipoChaveFabrica chave = TipoChaveFabrica::EcP256);

  const CertificadoFabricado& AC() const { return ac_; }
  const std::string& NomeAC() const { return nome_ac_; }

  // A certificate issued by the CA. Throws std::runtime_error on failure.
  CertificadoFabricado Emitir(const PedidoCertificado& pedido) const;

 private:
  std::string nome_ac_;
  CertificadoFabricado ac_;
};
