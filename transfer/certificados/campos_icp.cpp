// The printed certificate text and the ICP-Brasil otherName fields.
#include "transfer/certificados/campos_icp.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <memory>

#include "support/log.h"
#include "support/outro_nome.h"

namespace {

// Turns a certificate's subject alternative names into text with an "othername OID: <oid>
// ASCII:<value>" entry for each ICP-Brasil otherName it can read, and reads such text back into
// fields. When a certificate is printed, the entries are built from the parsed extension and take
// the place of the value line in the library's own printout. The reader and the printout masker
// find entries by the same marker and fixed offsets, so writer, reader and masker must change
// together. A second masker handles ASN.1 dumps, whose lines are laid out differently. No state is
// kept between calls.
constexpr std::string_view kCabecalhoNomeAlternativo = "X509v3 Subject Alternative Name:";
constexpr std::string_view kPrefixoOidICP = "2.16.76.1.3.";
constexpr std::string_view kMarcaAscii = " ASCII:";
constexpr std::size_t kTamOid = 13;  // "2.16.76.1.3.n"
// 13 + 7 = 20, counted from the first character of the OID and not from the marker in front of it.
constexpr std::size_t kInicioValor = kTamOid + kMarcaAscii.size();

struct LiberarNomesGerais {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
// Releases the entries together with the stack; freeing the stack alone would leak each CONF_VALUE
// and its strings.
struct LiberarValoresConf {
  void operator()(STACK_OF(CONF_VALUE) * v) const { sk_CONF_VALUE_pop_free(v, X509V3_conf_free); }
};

// The bytes belong to the BIO and carry no terminating zero, so they are copied by length and
// outlive the BIO.
std::string TextoBio(BIO* bio) {
  char* dados = nullptr;
  long tamanho = BIO_get_mem_data(bio, &dados);
  if (tamanho <= 0 || dados == nullptr) return {};
  return std::string(dados, static_cast<std::size_t>(tamanho));
}

// The exact length is tested first: it keeps the index of the last digit in bounds and rejects
// "2.16.76.1.3.10", which has 14 characters.
bool OidICP(std::string_view oid) {
  return oid.size() == kTamOid && oid.substr(0, kPrefixoOidICP.size()) == kPrefixoOidICP &&
         oid[kTamOid - 1] >= '1' && oid[kTamOid - 1] <= '8';
}

// A string-valued ICP-Brasil otherName in the form the readers rely on; empty
// for any other otherName.
std::string TextoOutroNomeICP(const OTHERNAME* outro) {
  OutroNomeLido lido;
  if (!LerOutroNome(outro, lido) || !OidICP(lido.oid) || !lido.texto) return {};
  std::string texto(kMarcaOutroNome);
  texto += lido.oid;
  texto += kMarcaAscii;
  // A line break inside a value would end the entry early for LerCamposICP, so it becomes '.' like
  // other control bytes. The unsigned type matters: as negative chars, bytes from 0x80 up would
  // pass the < 0x20 test and be lost too.
  for (unsigned char c : lido.valor) texto += (c < 0x20 || c == 0x7f) ? '.' : static_cast<char>(c);
  return texto;
}

// One general name as the library's extension printer shows it.
std::string TextoNomeGeral(GENERAL_NAME* nome) {
  // With no stack passed in, the library allocates one that the caller must free. A DNS name
  // example.org comes back as name "DNS" and value "example.org", joined below as
  // "DNS:example.org".
  std::unique_ptr<STACK_OF(CONF_VALUE), LiberarValoresConf> valores(i2v_GENERAL_NAME(nullptr, nome, nullptr));
  if (!valores) return {};
  std::string texto;
  for (int i = 0; i < sk_CONF_VALUE_num(valores.get()); ++i) {
    const CONF_VALUE* v = sk_CONF_VALUE_value(valores.get(), i);
    if (!texto.empty()) texto += ", ";
    if (v->name != nullptr) texto += v->name;
    if (v->name != nullptr && v->value != nullptr) texto += ':';
    if (v->value != nullptr) texto += v->value;
  }
  return texto;
}

// string_view::substr throws when the start lies past the end, hence the test. A value that ends
// inside the field gives the shorter piece.
std::string_view Campo(std::string_view valor, std::size_t inicio, std::size_t tamanho) {
  if (inicio >= valor.size()) return {};
  return valor.substr(inicio, tamanho);
}

// A field of zeros only comes out empty, which LerDadosPessoa takes as "not filled in".
std::string_view SemZerosIniciais(std::string_view texto) {
  std::size_t p = texto.find_first_not_of('0');
  return p == std::string_view::npos ? std::string_view{} : texto.substr(p);
}

// "<rotulo>: <valor>" at level 7.
void LogCampo(const char* rotulo, std::string_view valor) {
  // A string_view need not end in a zero byte, which "%s" requires; the copy supplies it.
  std::string texto(valor);
  GravarLog(7, "  %s: %s\n", rotulo, texto.c_str());
}

// The person's identifiers (birth date, CPF, NIS, RG, voter registration)
// are read but never traced: their lines show kMascaraDadoPessoal.
void LerDadosPessoa(std::string_view valor, CamposICP& campos) {
  LogCampo("Data de nascimento", kMascaraDadoPessoal);
  // Fixed columns: 0-7 birth date, 8-18 CPF, 19-29 NIS, 30-44 RG, 45 onwards issuer and state. A
  // later .1 or .4 entry overwrites the CPF of an earlier one.
  campos.cpf = std::string(Campo(valor, 8, 11));
  LogCampo("CPF", kMascaraDadoPessoal);
  if (!SemZerosIniciais(Campo(valor, 19, 11)).empty()) LogCampo("NIS", kMascaraDadoPessoal);
  // The RG counts only when all its 15 columns are there (30 + 15 = 45 characters); the issuer
  // needs at least one character more.
  if (valor.size() > 44 && !SemZerosIniciais(Campo(valor, 30, 15)).empty()) LogCampo("RG", kMascaraDadoPessoal);
  if (valor.size() >= 46) LogCampo("Órgão Expedidor e Estado", valor.substr(45));
}

void LerTituloEleitor(std::string_view valor) {
  LogCampo("Título de Eleitor", kMascaraDadoPessoal);
  // Columns 0-11 hold the registration number; zone, section and municipality with state follow in
  // 3, 4 and 22 columns.
  std::string zona(Campo(valor, 12, 3)), secao(Campo(valor, 15, 4)), municipio(Campo(valor, 19, 22));
  GravarLog(7, "  Zona Eleitoral: %s Seção %s Municípo e Estado: %s\n", zona.c_str(), secao.c_str(),
            municipio.c_str());
}

void LerCEI(std::string_view valor) {
  std::string_view cei = Campo(valor, 0, 12);
  // "123456789012" becomes "12.345.67890/12".
  std::string texto = std::string(Campo(cei, 0, 2)) + "." + std::string(Campo(cei, 2, 3)) + "." +
                      std::string(Campo(cei, 5, 5)) + "/" + std::string(Campo(cei, 10, 2));
  LogCampo("CEI", texto);
}

}  // namespace

std::string TextoNomesAlternativos(X509* certificado) {
  if (certificado == nullptr) return {};
  int critico = 0;
  std::unique_ptr<GENERAL_NAMES, LiberarNomesGerais> nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificado, NID_subject_alt_name, &critico, nullptr)));
  // Null covers an absent extension, one that occurs more than once and one that cannot be
  // decoded; critico is not consulted to tell them apart.
  if (!nomes) return {};
  std::string texto;
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
    std::string entrada;
    if (nome->type == GEN_OTHERNAME) {
      entrada = TextoOutroNomeICP(nome->d.otherName);
      if (entrada.empty()) entrada = "othername:<unsupported>";
    } else {
      entrada = TextoNomeGeral(nome);
    }
    if (!texto.empty()) texto += ", ";
    texto += entrada;
  }
  return texto;
}

std::string ReescreverNomesAlternativos(std::string texto, X509* certificado) {
  // The stock printer has no text for the ICP-Brasil otherNames: the value
  // line under the extension's name is rebuilt from the parsed extension.
  std::size_t cabecalho = texto.find(kCabecalhoNomeAlternativo);
  if (cabecalho == std::string::npos) return texto;
  std::string nomes = TextoNomesAlternativos(certificado);
  if (nomes.empty()) return texto;
  // The search for the line break starts at the header, so anything after its colon, such as
  // "critical", is passed over and kept.
  std::size_t linha = texto.find('\n', cabecalho);
  if (linha == std::string::npos) return texto;
  ++linha;
  // Starting at the first non-space keeps the printer's indentation. The value line must end in a
  // line break, or the text is returned unchanged.
  std::size_t inicio = texto.find_first_not_of(' ', linha);
  std::size_t fim = texto.find('\n', linha);
  if (inicio == std::string::npos || fim == std::string::npos || inicio > fim) return texto;
  texto.replace(inicio, fim - inicio, nomes);
  return texto;
}

std::string NomeComumSujeito(X509* certificado) {
  if (certificado == nullptr) return {};
  const X509_NAME* sujeito = X509_get_subject_name(certificado);
  // Searching from -1 finds the first commonName when there are several. The entry and its data
  // remain owned by the certificate, so nothing is freed here.
  const int i = X509_NAME_get_index_by_NID(sujeito, NID_commonName, -1);
  if (i < 0) return {};
  const ASN1_STRING* valor = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(sujeito, i));
  const auto* dados = reinterpret_cast<const char*>(ASN1_STRING_get0_data(valor));
  if (dados == nullptr || ASN1_STRING_length(valor) <= 0) return {};
  std::string nome(dados, static_cast<std::size_t>(ASN1_STRING_length(valor)));
  // Used as a C string, such a name would end at the zero byte and look like a shorter one. The
  // bytes are not converted, so a BMPString holding plain ASCII also gives an empty result.
  return nome.find('\0') == std::string::npos ? nome : std::string();
}

std::string ImprimirCertificado(X509* certificado) {
  if (certificado == nullptr) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || X509_print_ex(bio.get(), certificado, XN_FLAG_COMPAT, X509_FLAG_COMPAT) != 1) return {};
  return ReescreverNomesAlternativos(TextoBio(bio.get()), certificado);
}

CamposICP LerCamposICP(std::string_view texto) {
  CamposICP campos;
  bool primeiro = true;
  std::size_t posicao = 0;
  while ((posicao = texto.find(kMarcaOutroNome, posicao)) != std::string_view::npos) {
    if (primeiro) GravarLog(7, "  INFORMAÇÕES DO ICP-BRASIL\n");
    primeiro = false;
    // Moving past the marker before any of the skips below guarantees that the next search makes
    // progress.
    posicao += kMarcaOutroNome.size();
    std::size_t fim = texto.find_first_of(",\n", posicao);
    if (fim == std::string_view::npos) fim = texto.size();
    std::string_view entrada = texto.substr(posicao, fim - posicao);
    // The length test must come first, since it keeps the substr calls within the entry. In
    // "2.16.76.1.3.3 ASCII:12345678000195" the mark sits at 13 and the value begins at 20.
    if (entrada.size() < kInicioValor || entrada.substr(kTamOid, kMarcaAscii.size()) != kMarcaAscii) {
      continue;
    }
    std::string_view oid = entrada.substr(0, kTamOid);
    std::string_view valor = entrada.substr(kInicioValor);
    if (valor.find_first_not_of('0') == std::string_view::npos) continue;  // empty or zeros
    if (oid.substr(0, kPrefixoOidICP.size()) != kPrefixoOidICP) continue;
    switch (oid[kTamOid - 1]) {
      case '1':
      case '4':
        LerDadosPessoa(valor, campos);
        break;
      case '2':
        LogCampo("Nome do responsável", valor);
        campos.responsaveis.emplace_back(valor);
        break;
      case '3':
        // Any other length is ignored without a log line and leaves an earlier CNPJ in place.
        if (valor.size() == 14) {
          campos.cnpj = std::string(valor);
          std::string formatado = FormatarCNPJ(valor);
          GravarLog(7, "  CNPJ: %s extraido do OID %s\n", formatado.c_str(), std::string(kOidCNPJ).c_str());
        }
        break;
      case '5':
        LerTituloEleitor(valor);
        break;
      case '6':
      case '7':
        LerCEI(valor);
        break;
      case '8':
        LogCampo("Razão Social", valor);
        campos.responsaveis.emplace_back(valor);
        break;
      default:
        break;
    }
  }
  return campos;
}

// "12345678000195" becomes "12.345.678/0001-95". The length is not checked: missing digits leave
// gaps between the separators, and an empty input gives "../-".
std::string FormatarCNPJ(std::string_view cnpj) {
  return std::string(Campo(cnpj, 0, 2)) + "." + std::string(Campo(cnpj, 2, 3)) + "." +
         std::string(Campo(cnpj, 5, 3)) + "/" + std::string(Campo(cnpj, 8, 4)) + "-" +
         std::string(Campo(cnpj, 12, 2));
}

// "12345678901" becomes "123.456.789-01"; an empty input gives "..-".
std::string FormatarCPF(std::string_view cpf) {
  return std::string(Campo(cpf, 0, 3)) + "." + std::string(Campo(cpf, 3, 3)) + "." +
         std::string(Campo(cpf, 6, 3)) + "-" + std::string(Campo(cpf, 9, 2));
}

namespace {

// The dump shows an OID known to the library by its long name, here without the colon of the
// printout's header; unknown OIDs appear as dotted numbers.
constexpr std::string_view kNomeAlternativoASN1 = "X509v3 Subject Alternative Name";

// The OIDs whose values are a person's identifiers.
bool OidDadosPessoais(std::string_view oid) {
  return oid == "2.16.76.1.3.1" || oid == "2.16.76.1.3.4" || oid == "2.16.76.1.3.5";
}

}  // namespace

std::string MascararDadosPessoais(std::string_view texto) {
  std::string saida;
  std::size_t posicao = 0;
  std::size_t marca = 0;
  while ((marca = texto.find(kMarcaOutroNome, posicao)) != std::string_view::npos) {
    const std::size_t inicio = marca + kMarcaOutroNome.size();
    std::size_t fim = texto.find_first_of(",\n", inicio);
    if (fim == std::string_view::npos) fim = texto.size();
    const std::string_view entrada = texto.substr(inicio, fim - inicio);
    saida.append(texto.substr(posicao, inicio - posicao));
    if (entrada.size() >= kInicioValor && entrada.substr(kTamOid, kMarcaAscii.size()) == kMarcaAscii &&
        OidDadosPessoais(entrada.substr(0, kTamOid))) {
      // The OID and the " ASCII:" mark stay readable, as in "othername OID: 2.16.76.1.3.1
      // ASCII:***".
      saida.append(entrada.substr(0, kInicioValor));
      saida.append(kMascaraDadoPessoal);
    } else {
      saida.append(entrada);
    }
    // fim points at the separator itself, so the comma or line break is copied with the next
    // piece.
    posicao = fim;
  }
  saida.append(texto.substr(posicao));
  return saida;
}

std::string MascararDadosPessoaisASN1(std::string_view texto) {
  // A line of the dump: "<offset>:d=.. hl=.. l=.. prim: <TYPE> :<value>". The
  // first string after an OBJECT of such an OID is the person's data; the
  // subject alternative name's extension value holds them all, as hex.
  std::string saida;
  bool mascarar = false;
  std::size_t posicao = 0;
  while (posicao < texto.size()) {
    std::size_t fim = texto.find('\n', posicao);
    // The line keeps its break, so lines that need no masking are copied byte for byte.
    fim = fim == std::string_view::npos ? texto.size() : fim + 1;
    std::string_view linha = texto.substr(posicao, fim - posicao);
    posicao = fim;
    const std::size_t primitivo = linha.find("prim:");
    // Constructed lines leave mascarar as it is: an otherName's value sits inside a tagged
    // wrapper, so such a line comes between its OBJECT and its string.
    if (primitivo == std::string_view::npos) {
      saida.append(linha);
      continue;
    }
    // Adding 5 skips the colon of "prim:" itself, so the next one found is the colon before the
    // value.
    const std::size_t valor = linha.find(':', primitivo + 5);
    std::string_view resto = valor == std::string_view::npos ? std::string_view{} : linha.substr(valor + 1);
    while (!resto.empty() && (resto.back() == '\n' || resto.back() == '\r')) resto.remove_suffix(1);
    // Other primitives do not clear the flag; a critical extension has a BOOLEAN between its
    // OBJECT and its OCTET STRING.
    if (mascarar && valor != std::string_view::npos && linha.find("STRING", primitivo) != std::string_view::npos) {
      saida.append(linha.substr(0, valor + 1));
      saida.append(kMascaraDadoPessoal);
      // resto has lost its line break, so this puts back just the break after the mask.
      saida.append(linha.substr(valor + 1 + resto.size()));
      mascarar = false;
      continue;
    }
    if (linha.find("OBJECT", primitivo) != std::string_view::npos) {
      // Assigned for every OBJECT, so a different OID also cancels a mask still waiting for its
      // string.
      mascarar = OidDadosPessoais(resto) || resto == kNomeAlternativoASN1;
    }
    saida.append(linha);
  }
  return saida;
}
