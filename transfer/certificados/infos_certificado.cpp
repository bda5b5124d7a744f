// The facts of the company's e-CNPJ certificate.
#include "transfer/certificados/infos_certificado.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/relogio.h"
#include "support/log.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/carga_certificados.h"

namespace {

// Equals the length of InfosCertificado::responsaveis; a larger value here alone would let
// LerInfos write past that array.
constexpr int kMaximoResponsaveis = 2;
constexpr std::size_t kTamMaximoSerie = 99;  // decimal digits that fit numeroSerie
constexpr int kTamLinhaTempo = 50;
constexpr std::array<const char*, 12> kMeses = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Published facts: a reader keeps a reference, so every published copy stays
// alive for the process (one per preparation of the certificate files).
struct Publicacao {
  std::mutex trava;
  std::vector<std::unique_ptr<const InfosCertificado>> copias;  // guarded by trava
  std::atomic<const InfosCertificado*> atual{nullptr};
};
// A function-local static is built on first use, under the language's own lock, so callers need
// not care about static initialisation order.
Publicacao& Publicadas() {
  static Publicacao p;
  return p;
}
const InfosCertificado& Vazias() {
  static const InfosCertificado vazias{};
  return vazias;
}

// The copy is complete before its pointer is stored with release, so a reader that loads the
// pointer with acquire sees a fully written struct. Growth of the vector moves only the
// unique_ptrs, not the structs, so references handed out earlier stay valid.
void Publicar(const InfosCertificado& infos) {
  Publicacao& p = Publicadas();
  std::lock_guard<std::mutex> trava(p.trava);
  p.copias.push_back(std::make_unique<const InfosCertificado>(infos));
  p.atual.store(p.copias.back().get(), std::memory_order_release);
}

template <std::size_t N>
void Copiar(char (&destino)[N], std::string_view texto) {
  // The explicit precision is needed because a string_view may have no terminator. Text longer
  // than N - 1 bytes is cut, and snprintf adds the final zero.
  std::snprintf(destino, N, "%.*s", static_cast<int>(std::min(texto.size(), N - 1)), texto.data());
}

// A null buffer or a size of zero is accepted and drops the text; a short buffer gets it cut but
// terminated.
void Mensagem(char* mensagem, int tamMensagem, const char* texto) {
  if (mensagem != nullptr && tamMensagem > 0)
    std::snprintf(mensagem, static_cast<std::size_t>(tamMensagem), "%s", texto);
}

std::string Linha(const X509_NAME* nome) {
  // With a null buffer the library allocates the line itself, so it has to go back through
  // OPENSSL_free. The form is "/C=BR/O=X/CN=Y".
  std::unique_ptr<char, void (*)(char*)> texto(X509_NAME_oneline(nome, nullptr, 0),
                                               [](char* p) { OPENSSL_free(p); });
  return texto ? std::string(texto.get()) : std::string{};
}

// The match is case-sensitive, and "e-CNPJ A3" passes because it contains "PJ A3". A subject with
// neither text is treated as A1.
bool SujeitoA3(std::string_view sujeito) {
  return sujeito.find("PJ A3") != std::string_view::npos ||
         sujeito.find("Pessoa Juridica A3") != std::string_view::npos;
}

// Takes the text between the first "CN=" and the next slash: "/C=BR/CN=AC Teste/OU=X" gives "AC
// Teste". With no later slash, find returns npos and substr keeps the rest. The spaced form is
// tried only when the first is absent, and no match gives an empty name.
std::string NomeComumEmissor(std::string_view emissor) {
  std::size_t p = emissor.find("CN=");
  std::size_t tam = 3;
  if (p == std::string_view::npos) {
    p = emissor.find("CN = ");
    tam = 5;
  }
  if (p == std::string_view::npos) return {};
  std::string_view resto = emissor.substr(p + tam);
  return std::string(resto.substr(0, resto.find('/')));
}

bool NumeroSerie(X509* certificado, InfosCertificado& infos) {
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificado), nullptr), BN_free);
  if (!bn) {
    GravarLog(3, "E#C7802: unable to convert ASN1INTEGER to BN\n");
    return false;
  }
  std::unique_ptr<char, void (*)(char*)> decimal(BN_bn2dec(bn.get()), [](char* p) { OPENSSL_free(p); });
  if (!decimal) {
    GravarLog(3, "E#C7803: unable to convert BN to decimal string.\n");
    return false;
  }
  // A number that is too long is refused, not cut, because a shortened serial would be a different
  // number.
  if (std::strlen(decimal.get()) >= kTamMaximoSerie) {
    GravarLog(3, "E#C7804: buffer length shorter than serial number\n");
    return false;
  }
  Copiar(infos.numeroSerie, decimal.get());
  return true;
}

// The time as the library prints it, read back and shown in local time.
bool Validade(const ASN1_TIME* tempo, char (&texto)[50], std::int64_t& segundos) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || ASN1_TIME_print(bio.get(), tempo) != 1 || BIO_pending(bio.get()) <= 0) {
    GravarLog(3, "E#C7800: ASN1_TIME_print failed or wrote no data.\n");
    return false;
  }
  char linha[kTamLinhaTempo] = {};
  if (BIO_gets(bio.get(), linha, sizeof linha) <= 0) {
    GravarLog(3, "E#C7801: BIO_gets call failed to transfer contents to buf\n");
    return false;
  }
  char mes[4] = {};
  std::tm tm{};
  // The library prints for example "Mar  5 12:30:00 2025 GMT"; %d skips the padding blank before a
  // one-digit day. Six counts the converted fields, so the trailing GMT does not take part in the
  // check.
  if (std::sscanf(linha, "%3s %d %d:%d:%d %d GMT", mes, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                  &tm.tm_year) != 6) {
    GravarLog(3, "E#C7800: ASN1_TIME_print failed or wrote no data.\n");
    return false;
  }
  // tm_mon counts from 0, which is also the index in kMeses, so "Mar" gives 2; -1 stays when no
  // name matches.
  tm.tm_mon = -1;
  for (std::size_t i = 0; i < kMeses.size(); ++i) {
    if (std::strcmp(mes, kMeses[i]) == 0) tm.tm_mon = static_cast<int>(i);
  }
  if (tm.tm_mon < 0) {
    GravarLog(3, "E#C7800: ASN1_TIME_print failed or wrote no data.\n");
    return false;
  }
  // tm_year counts from 1900, so 2025 becomes 125. The printed time is GMT, hence timegm and not
  // mktime, which would read it as local time.
  tm.tm_year -= 1900;
  segundos = static_cast<std::int64_t>(timegm(&tm));
  std::tm local = HoraLocal(segundos);
  std::snprintf(texto, sizeof texto, "%02d/%02d/%04d %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return true;
}

// Fills infos step by step and returns 0 at the first failure, leaving the fields already written
// in place. The caller must pass a zeroed struct, since empty fields are skipped and
// quantidadeResponsaveis is used as the write index.
int LerInfos(const char* arquivo, char* mensagem, int tamMensagem, ModoCertificado modo,
             InfosCertificado& infos) {
  X509Ptr certificado = arquivo != nullptr ? LerPrimeiroCertificadoPEM(arquivo) : nullptr;
  if (!certificado) return 0;

  std::string sujeito = Linha(X509_get_subject_name(certificado.get()));
  GravarLog(7, "Dono: %s\n", sujeito.c_str());
  bool a3 = SujeitoA3(sujeito);
  // The type is compared before any fact is copied, so a mismatch leaves infos empty. Every mode
  // other than A3 counts as expecting an A1 certificate.
  if (a3 && modo != ModoCertificado::A3) {
    Mensagem(mensagem, tamMensagem,
             "E#C7808: O programa ZUVSEND foi configurado para usar e-CNPJ tipo A1 mas na base de "
             "certificados está selecionado um e-CNPJ tipo A3!");
    return 0;
  }
  if (!a3 && modo == ModoCertificado::A3) {
    Mensagem(mensagem, tamMensagem,
             "E#C7809: O programa ZUVSEND foi configurado para usar e-CNPJ tipo A3 mas na base de "
             "certificados está selecionado um e-CNPJ tipo A1!");
    return 0;
  }

  Copiar(infos.titular, NomeComumSujeito(certificado.get()));
  CamposICP campos = LerCamposICP(ImprimirCertificado(certificado.get()));
  if (!campos.cnpj.empty()) Copiar(infos.cnpj, FormatarCNPJ(campos.cnpj));
  if (!campos.cpf.empty()) Copiar(infos.cpf, FormatarCPF(campos.cpf));
  for (const std::string& nome : campos.responsaveis) {
    if (infos.quantidadeResponsaveis >= kMaximoResponsaveis) break;
    Copiar(infos.responsaveis[infos.quantidadeResponsaveis++], nome);
  }

  Copiar(infos.emissor, NomeComumEmissor(Linha(X509_get_issuer_name(certificado.get()))));
  if (!NumeroSerie(certificado.get(), infos)) return 0;

  // Validade needs somewhere to put the seconds, but only the end of validity is kept as a number.
  std::int64_t inicio = 0;
  if (!Validade(X509_get0_notBefore(certificado.get()), infos.inicioValidade, inicio)) return 0;
  if (!Validade(X509_get0_notAfter(certificado.get()), infos.fimValidade, infos.fimValidadeSegundos)) {
    return 0;
  }
  return 1;
}

}  // namespace

const InfosCertificado& InfosCertificadoAtuais() {
  const InfosCertificado* atual = Publicadas().atual.load(std::memory_order_acquire);
  return atual != nullptr ? *atual : Vazias();
}

int ObterInfosCertificado(const char* arquivo, char* mensagem, int tamMensagem, ModoCertificado modo) {
  // Cleared first, because LerInfos writes a message only for the A1/A3 mismatch; after other
  // failures the caller finds an empty text.
  if (mensagem != nullptr && tamMensagem > 0) mensagem[0] = '\0';
  GravarLog(3, "  ObterInfosCertificado(%s, %s, %d)\n", arquivo != nullptr ? arquivo : "",
            mensagem != nullptr && tamMensagem > 0 ? mensagem : "", tamMensagem);
  InfosCertificado infos{};
  int resultado = LerInfos(arquivo, mensagem, tamMensagem, modo, infos);
  // Published whatever the result: after a failure, readers get what was read up to that point,
  // and the facts of an earlier certificate are no longer current.
  Publicar(infos);
  return resultado;
}

int ObterInfosCertificado(const char* arquivo, char* mensagem, int tamMensagem) {
  return ObterInfosCertificado(arquivo, mensagem, tamMensagem, ObterConfiguracaoTEF()->modo_certificado);
}
