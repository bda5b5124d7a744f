/*
 * Turns what OpenSSL knows about a connection, its callbacks and its error codes into log text,
 * and picks the CNPJ, CPF, PEM and MD5 of the peer's certificate out along the way. The printing
 * routines compose their text in a memory BIO and pass it to the log in a single call. print_stuff
 * runs the Parte functions chosen by a bit mask over one shared BIO, then reads the ICP-Brasil
 * fields back from the finished text, so what a part prints also decides what the caller receives.
 * The callbacks follow the signatures OpenSSL expects for verification, state, message and
 * password hooks. Constant tables map protocol and error numbers to names, with a numeric text for
 * values they lack.
 */
#include "transfer/tls_diagnostico.h"

#include <openssl/bio.h>
#include <openssl/comp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/tls1.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/codigos_erro.h"
#include "platform/guarda_falhas.h"
#include "support/log.h"
#include "support/md5.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/verificacao_certificado.h"
#include "transfer/eventos.h"

// Read by verify_callback_zuv at each verification error, where depth 0 is the peer's own
// certificate and higher numbers lie nearer the root. Being atomic, it can be stored by one thread
// while handshakes run on others.
std::atomic<int> ProfundidadeVerificacao{kProfundidadeVerificacaoPadrao};

namespace {

// These lengths leave out the terminating NUL, so a caller's buffer needs 15 bytes for the CNPJ,
// 12 for the CPF and 33 for the hexadecimal MD5.
constexpr std::size_t kTamCNPJ = 14;
constexpr std::size_t kTamCPF = 11;
constexpr std::size_t kTamMD5Hexa = 32;
constexpr std::size_t kTamTextoErroOpenSSL = 256;
constexpr int kColunasCifra = 15;
constexpr int kCifrasPorLinha = 3;
constexpr int kRecuoExtensoes = 8;

// BIO_free returns an int and needs a BIO pointer, so this functor adapts it to unique_ptr, which
// does not call it when the pointer is null.
struct LiberarBio {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, LiberarBio>;

// The result is empty when the library cannot allocate the BIO; callers must test it before
// printing.
Bio NovaBio() { return Bio(BIO_new(BIO_s_mem())); }

// Copies the bytes out, because the pointer BIO_get_mem_data gives belongs to the BIO and dies
// with it. The BIO is not consumed, so the same text can be read again. An empty BIO gives an
// empty string.
std::string TextoDe(BIO* bio) {
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio, &dados);
  return n > 0 && dados != nullptr ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
}

// Logs at level 0 with the code of the calling routine, then empties OpenSSL's error queue into
// the log, where the reason for the failed allocation would be.
void FalhaBio(const char* codigo) {
  GravarLog(0, "%s: Falhou BIO_new!\n", codigo);
  ERR_print_errors_log_zuv(0);
}

// The name must be a string with static lifetime: the lookups return the pointer itself, not a
// copy.
struct Nome {
  int valor;
  const char* nome;
};

const char* Procurar(const Nome* inicio, const Nome* fim, int valor, char* buf, std::size_t tam) {
  for (const Nome* n = inicio; n != fim; ++n) {
    if (n->valor == valor) return n->nome;
  }
  if (buf == nullptr || tam == 0) return "???";
  std::snprintf(buf, tam, "0x%x - ???", static_cast<unsigned>(valor));
  return buf;
}

// The keys are the version numbers as carried in the protocol: 771 is 0x0303, TLS 1.2, and 65279
// is 0xFEFF, DTLS 1.0. msg_cb_zuv walks this table directly, so a version missing here is traced
// there as unknown.
constexpr Nome kVersoes[] = {{768, "SSL 3.0"}, {769, "TLS 1.0"},   {770, "TLS 1.1"},         {771, "TLS 1.2"},
                             {772, "TLS 1.3"}, {65279, "DTLS 1.0"}, {256, "DTLS 1.0 (bad)"}};

// Each name starts with a space because msg_cb_zuv prints it straight after the alert level, as in
// ", fatal handshake_failure".
constexpr Nome kAlertas[] = {
    {0, " close_notify"},          {1, " end_of_early_data"},        {10, " unexpected_message"},
    {20, " bad_record_mac"},       {21, " decryption_failed"},       {22, " record_overflow"},
    {30, " decompression_failure"}, {40, " handshake_failure"},      {42, " bad_certificate"},
    {43, " unsupported_certificate"}, {44, " certificate_revoked"},  {45, " certificate_expired"},
    {46, " certificate_unknown"},  {47, " illegal_parameter"},       {48, " unknown_ca"},
    {49, " access_denied"},        {50, " decode_error"},            {51, " decrypt_error"},
    {60, " export_restriction"},   {70, " protocol_version"},        {71, " insufficient_security"},
    {80, " internal_error"},       {86, " inappropriate_fallback"},  {90, " user_canceled"},
    {100, " no_renegotiation"},    {109, " missing_extension"},      {110, " unsupported_extension"},
    {111, " certificate_unobtainable"}, {112, " unrecognized_name"}, {113, " bad_certificate_status_response"},
    {114, " bad_certificate_hash_value"}, {115, " unknown_psk_identity"}, {116, " certificate_required"}};

// Each name carries its own ", " because msg_cb_zuv prints it directly after the closing bracket
// of the length.
constexpr Nome kHandshakes[] = {
    {0, ", HelloRequest"},      {1, ", ClientHello"},        {2, ", ServerHello"},       {3, ", HelloVerifyRequest"},
    {4, ", NewSessionTicket"},  {5, ", EndOfEarlyData"},     {8, ", EncryptedExtensions"}, {11, ", Certificate"},
    {12, ", ServerKeyExchange"}, {13, ", CertificateRequest"}, {14, ", ServerHelloDone"}, {15, ", CertificateVerify"},
    {16, ", ClientKeyExchange"}, {20, ", Finished"},         {21, ", CertificateUrl"},   {22, ", CertificateStatus"},
    {23, ", SupplementalData"}, {24, ", KeyUpdate"},         {67, ", NextProto"},        {254, ", MessageHash"}};

// Code 5, SSL_ERROR_SYSCALL, is absent because ObterTextoErroSSL handles it before it searches
// this table. The keys here stay below 9, where kComandosSSL begins, so the two tables do not
// overlap.
constexpr Nome kErrosSSL[] = {
    {0, "SSL_ERROR_NONE"},          {1, "SSL_ERROR_SSL"},         {2, "SSL_ERROR_WANT_READ"},
    {3, "SSL_ERROR_WANT_WRITE"},    {4, "SSL_ERROR_WANT_X509_LOOKUP"}, {6, "SSL_ERROR_ZERO_RETURN"},
    {7, "SSL_ERROR_WANT_CONNECT"},  {8, "SSL_ERROR_WANT_ACCEPT"}};

// The control command numbers of the library's public header; where two
// macros share a number, the later definition.
constexpr Nome kComandosSSL[] = {
    {9, "SSL_CTRL_GET_CLIENT_CERT_REQUEST"}, {10, "SSL_CTRL_GET_NUM_RENEGOTIATIONS"},
    {11, "SSL_CTRL_CLEAR_NUM_RENEGOTIATIONS"}, {12, "SSL_CTRL_GET_TOTAL_RENEGOTIATIONS"},
    {13, "SSL_CTRL_GET_FLAGS"}, {14, "SSL_CTRL_EXTRA_CHAIN_CERT"}, {15, "SSL_CTRL_SET_MSG_CALLBACK"},
    {16, "SSL_CTRL_SET_MSG_CALLBACK_ARG"}, {17, "SSL_CTRL_SET_MTU"}, {20, "SSL_CTRL_SESS_NUMBER"},
    {21, "SSL_CTRL_SESS_CONNECT"}, {22, "SSL_CTRL_SESS_CONNECT_GOOD"}, {23, "SSL_CTRL_SESS_CONNECT_RENEGOTIATE"},
    {24, "SSL_CTRL_SESS_ACCEPT"}, {25, "SSL_CTRL_SESS_ACCEPT_GOOD"}, {26, "SSL_CTRL_SESS_ACCEPT_RENEGOTIATE"},
    {27, "SSL_CTRL_SESS_HIT"}, {28, "SSL_CTRL_SESS_CB_HIT"}, {29, "SSL_CTRL_SESS_MISSES"},
    {30, "SSL_CTRL_SESS_TIMEOUTS"}, {31, "SSL_CTRL_SESS_CACHE_FULL"}, {33, "SSL_CTRL_MODE"},
    {40, "SSL_CTRL_GET_READ_AHEAD"}, {41, "SSL_CTRL_SET_READ_AHEAD"}, {42, "SSL_CTRL_SET_SESS_CACHE_SIZE"},
    {43, "SSL_CTRL_GET_SESS_CACHE_SIZE"}, {44, "SSL_CTRL_SET_SESS_CACHE_MODE"},
    {45, "SSL_CTRL_GET_SESS_CACHE_MODE"}, {50, "SSL_CTRL_GET_MAX_CERT_LIST"}, {51, "SSL_CTRL_SET_MAX_CERT_LIST"},
    {52, "SSL_CTRL_SET_MAX_SEND_FRAGMENT"}, {53, "SSL_CTRL_SET_TLSEXT_SERVERNAME_CB"},
    {54, "SSL_CTRL_SET_TLSEXT_SERVERNAME_ARG"}, {55, "SSL_CTRL_SET_TLSEXT_HOSTNAME"},
    {56, "SSL_CTRL_SET_TLSEXT_DEBUG_CB"}, {57, "SSL_CTRL_SET_TLSEXT_DEBUG_ARG"},
    {58, "SSL_CTRL_GET_TLSEXT_TICKET_KEYS"}, {59, "SSL_CTRL_SET_TLSEXT_TICKET_KEYS"},
    {63, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB"}, {64, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_CB_ARG"},
    {65, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_TYPE"}, {66, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_EXTS"},
    {67, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_EXTS"}, {68, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_IDS"},
    {69, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_IDS"}, {70, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_OCSP_RESP"},
    {71, "SSL_CTRL_SET_TLSEXT_STATUS_REQ_OCSP_RESP"}, {72, "SSL_CTRL_SET_TLSEXT_TICKET_KEY_CB"},
    {73, "DTLS_CTRL_GET_TIMEOUT"}, {74, "DTLS_CTRL_HANDLE_TIMEOUT"}, {75, "SSL_CTRL_SET_TLS_EXT_SRP_USERNAME_CB"},
    {76, "SSL_CTRL_GET_RI_SUPPORT"}, {77, "SSL_CTRL_SET_SRP_GIVE_CLIENT_PWD_CB"}, {78, "SSL_CTRL_CLEAR_MODE"},
    {79, "SSL_CTRL_SET_NOT_RESUMABLE_SESS_CB"}, {80, "SSL_CTRL_SET_TLS_EXT_SRP_STRENGTH"},
    {81, "SSL_CTRL_SET_TLS_EXT_SRP_PASSWORD"}, {82, "SSL_CTRL_GET_EXTRA_CHAIN_CERTS"},
    {83, "SSL_CTRL_CLEAR_EXTRA_CHAIN_CERTS"}, {88, "SSL_CTRL_CHAIN"}, {89, "SSL_CTRL_CHAIN_CERT"},
    {90, "SSL_CTRL_GET_GROUPS"}, {91, "SSL_CTRL_SET_GROUPS"}, {92, "SSL_CTRL_SET_GROUPS_LIST"},
    {93, "SSL_CTRL_GET_SHARED_GROUP"}, {97, "SSL_CTRL_SET_SIGALGS"}, {98, "SSL_CTRL_SET_SIGALGS_LIST"},
    {99, "SSL_CTRL_CERT_FLAGS"}, {100, "SSL_CTRL_CLEAR_CERT_FLAGS"}, {101, "SSL_CTRL_SET_CLIENT_SIGALGS"},
    {102, "SSL_CTRL_SET_CLIENT_SIGALGS_LIST"}, {103, "SSL_CTRL_GET_CLIENT_CERT_TYPES"},
    {104, "SSL_CTRL_SET_CLIENT_CERT_TYPES"}, {105, "SSL_CTRL_BUILD_CERT_CHAIN"},
    {106, "SSL_CTRL_SET_VERIFY_CERT_STORE"}, {107, "SSL_CTRL_SET_CHAIN_CERT_STORE"},
    {108, "SSL_CTRL_GET_PEER_SIGNATURE_NID"}, {109, "SSL_CTRL_GET_PEER_TMP_KEY"},
    {110, "SSL_CTRL_GET_RAW_CIPHERLIST"}, {111, "SSL_CTRL_GET_EC_POINT_FORMATS"},
    {115, "SSL_CTRL_GET_CHAIN_CERTS"}, {116, "SSL_CTRL_SELECT_CURRENT_CERT"}, {117, "SSL_CTRL_SET_CURRENT_CERT"},
    {118, "SSL_CTRL_SET_DH_AUTO"}, {120, "DTLS_CTRL_SET_LINK_MTU"}, {121, "DTLS_CTRL_GET_LINK_MIN_MTU"},
    {122, "SSL_CTRL_GET_EXTMS_SUPPORT"}, {123, "SSL_CTRL_SET_MIN_PROTO_VERSION"},
    {124, "SSL_CTRL_SET_MAX_PROTO_VERSION"}, {125, "SSL_CTRL_SET_SPLIT_SEND_FRAGMENT"},
    {126, "SSL_CTRL_SET_MAX_PIPELINES"}, {127, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_TYPE"},
    {128, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_CB"}, {129, "SSL_CTRL_GET_TLSEXT_STATUS_REQ_CB_ARG"},
    {130, "SSL_CTRL_GET_MIN_PROTO_VERSION"}, {131, "SSL_CTRL_GET_MAX_PROTO_VERSION"}};

// Codes without an entry, such as 10057, fall through to the numeric text of
// ObterTextoErroWinSock.
constexpr Nome kErrosWinSock[] = {
    {10004, "WSAEINTR - Chamada de função interrompida."},
    {10009, "WSAEBADF - O descritor do arquivo é inválido."},
    {10013, "WSAEACCES - Permissão negada."},
    {10014, "WSAEFAULT - O sistema detectou um endereço de ponteiro inválido."},
    {10022, "WSAEINVAL - Algum argumento inválido foi fornecido."},
    {10024, "WSAEMFILE - Muitos arquivos abertos."},
    {10035, "WSAEWOULDBLOCK - Recurso temporariamente indisponível."},
    {10036, "WSAEINPROGRESS - A operação agora está em andamento."},
    {10037, "WSAEALREADY - Operação já em andamento."},
    {10038, "WSAENOTSOCK - Operação de socket em não socket."},
    {10039, "WSAEDESTADDRREQ - Endereço de destino necessário."},
    {10040, "WSAEMSGSIZE - Mensagem muito longa."},
    {10041, "WSAEPROTOTYPE - Tipo errado de protocolo para socket."},
    {10042, "WSAENOPROTOOPT - Opção de protocolo incorreto."},
    {10043, "WSAEPROTONOSUPPORT - Protocolo não suportado."},
    {10044, "WSAESOCKTNOSUPPORT - Tipo de socket não suportado."},
    {10045, "WSAEOPNOTSUPP - Operação sem suporte."},
    {10046, "WSAEPFNOSUPPORT - Família de protocolo não suportada."},
    {10047, "WSAEAFNOSUPPORT - Família de endereços sem suporte pela família de protocolos."},
    {10048, "WSAEADDRINUSE - Endereço já em uso."},
    {10049, "WSAEADDRNOTAVAIL - Não é possível designar o endereço solicitado."},
    {10050, "WSAENETDOWN - A rede está inativa."},
    {10051, "WSAENETUNREACH - A rede está inacessível."},
    {10052, "WSAENETRESET - A conexão da rede foi interrompida ao redefinir."},
    {10053, "WSAECONNABORTED - Software causou anulação da conexão."},
    {10054, "WSAECONNRESET - Uma conexão existente foi fechada pela máquina remota."},
    {10055, "WSAENOBUFS - Não há espaço disponível no buffer."},
    {10056, "O socket já está conectado."},
    {10058, "WSAESHUTDOWN - Não é possível enviar após o desligamento do socket."},
    {10059, "WSAETOOMANYREFS - Número excessivo de referências."},
    {10060, "WSAETIMEDOUT - Fim de tempo de conexão."},
    {10061, "WSAECONNREFUSED - Conexão recusada."},
    {10064, "WSAEHOSTDOWN - A máqioma destino está inoperante."},
    {10065, "WSAEHOSTUNREACH - Nenhuma rota para a máquina."},
    {10101, "WSAEDISCON - Desligamento normal em andamento."},
    {11001, "WSAHOST_NOT_FOUND - Máquina não localizada."}};

// The display form of the verify trace: short names, " = ", ", ", RFC 2253
// escaping with quotes escaped.
void ImprimirNome(BIO* bio, const X509_NAME* nome) { X509_NAME_print_ex(bio, nome, 0, XN_FLAG_ONELINE); }

// Copies only a value of exactly minimo characters into a buffer with room for it and the NUL;
// otherwise the destination keeps what it had. With minimo 14, a tam of 14 copies nothing and 15
// is enough. The test for a negative tam comes before the cast, which would turn it into a huge
// size.
void Copiar(std::string_view valor, char* destino, int tam, std::size_t minimo) {
  if (destino == nullptr || tam < 0 || static_cast<std::size_t>(tam) < minimo + 1 || valor.size() != minimo) return;
  std::memcpy(destino, valor.data(), minimo);
  destino[minimo] = '\0';
}

// The extensions as the library prints them, with the subject alternative
// name's value rebuilt so that the ICP-Brasil otherNames can be read.
std::string TextoExtensoes(X509* certificado) {
  // Without a BIO the result is empty, and the certificate part is then printed without its
  // extensions.
  Bio bio = NovaBio();
  if (!bio) return {};
  // X509V3_EXT_PARSE_UNKNOWN makes the library dump extensions it does not know as ASN.1 instead
  // of leaving them unreadable.
  X509V3_extensions_print(bio.get(), "X509v3 extensions", X509_get0_extensions(certificado),
                          X509V3_EXT_PARSE_UNKNOWN, kRecuoExtensoes);
  return ReescreverNomesAlternativos(TextoDe(bio.get()), certificado);
}

// Lists subject and issuer of each certificate the peer sent, numbered from 0. The chain is
// borrowed from the connection and must not be freed here; when it is null the loop does not run
// and only the frame is printed.
void ParteCadeia(BIO* bio, SSL* ssl) {
  BIO_printf(bio, "---\nCertificate chain\n");
  STACK_OF(X509)* cadeia = SSL_get_peer_cert_chain(ssl);
  for (int i = 0; cadeia != nullptr && i < sk_X509_num(cadeia); ++i) {
    X509* c = sk_X509_value(cadeia, i);
    BIO_printf(bio, "%2d s:%s\n", i, NomeUmaLinha(X509_get_subject_name(c)).c_str());
    BIO_printf(bio, "   i:%s\n", NomeUmaLinha(X509_get_issuer_name(c)).c_str());
  }
  BIO_printf(bio, "---\n");
}

// Prints the peer's certificate and fills the caller's optional outputs. The subject and
// extensions must go into the shared BIO, since print_stuff later extracts the CNPJ and CPF from
// that text. An output whose buffer is null or too small is left untouched.
void ParteCertificado(BIO* bio, SSL* ssl, char* cnpj, int tamCnpj, char* pem, int tamPem, char* md5, int tamMd5) {
  // SSL_get1_peer_certificate hands over a reference, so it is released here on every return path,
  // unlike the borrowed one in ParteSessao.
  std::unique_ptr<X509, decltype(&X509_free)> par(SSL_get1_peer_certificate(ssl), X509_free);
  if (!par) {
    BIO_printf(bio, "no peer certificate available\n");
    return;
  }
  // The MD5 is taken over the PEM text, so a caller that asks only for the MD5 still needs the PEM
  // to be built.
  const bool quer_pem = (pem != nullptr && tamPem > 0) || (md5 != nullptr && tamMd5 > 0);
  // The full PEM goes into the trace only at log level 7 or above, the level at which print_stuff
  // writes its text.
  if (NivelLog.load(std::memory_order_relaxed) >= 7) {
    BIO_printf(bio, "Client certificate\n");
    PEM_write_bio_X509(bio, par.get());
  }
  std::string texto_pem;
  if (quer_pem) {
    Bio b = NovaBio();
    if (b && PEM_write_bio_X509(b.get(), par.get()) == 1) texto_pem = TextoDe(b.get());
    // The strict comparison leaves a byte for the NUL, which the copy of size + 1 includes: a PEM
    // of 2000 characters needs tamPem of at least 2001. A PEM that does not fit is not cut; the
    // buffer keeps its old content.
    if (pem != nullptr && tamPem > 0 && texto_pem.size() < static_cast<std::size_t>(tamPem)) {
      std::memcpy(pem, texto_pem.c_str(), texto_pem.size() + 1);
    }
    if (md5 != nullptr && tamMd5 > static_cast<int>(kTamMD5Hexa)) {
      DigestoMD5 digesto{};
      // The digest covers the PEM text with its header lines and line breaks, not the DER bytes,
      // so it differs from a usual certificate fingerprint.
      CalcularMD5(texto_pem.data(), texto_pem.size(), digesto);
      const std::string hexa = DigestoHexa(digesto);
      std::snprintf(md5, static_cast<std::size_t>(tamMd5), "%s", hexa.c_str());
    }
  }
  const std::string sujeito = NomeUmaLinha(X509_get_subject_name(par.get()));
  const std::string emissor = NomeUmaLinha(X509_get_issuer_name(par.get()));
  BIO_printf(bio, "subject=%s\n", sujeito.c_str());
  const std::string serial = CNPJdoSerialNumber(sujeito);
  if (!serial.empty()) {
    // First source of the CNPJ. print_stuff may overwrite it afterwards with the one it reads from
    // the finished text.
    Copiar(serial, cnpj, tamCnpj, kTamCNPJ);
    GravarLog(7, "  CNPJ: %s extraído do serialNumber\n", serial.c_str());
  }
  BIO_printf(bio, "issuer=%s\n", emissor.c_str());
  BIO_printf(bio, "Data de expiração: ");
  ASN1_TIME_print(bio, X509_get0_notAfter(par.get()));
  BIO_printf(bio, "\n");
  const std::string extensoes = TextoExtensoes(par.get());
  BIO_write(bio, extensoes.data(), static_cast<int>(extensoes.size()));
  // Runs only when the caller passed a PEM buffer; asking for the MD5 alone builds the PEM but
  // does not reach this call. It comes last because it needs the subject, issuer, PEM and
  // extensions together.
  if (pem != nullptr && tamPem > 0) {
    SalvarCRL_URIs(sujeito.c_str(), emissor.c_str(), texto_pem.c_str(), extensoes.c_str());
  }
}

void ParteNomesAC(BIO* bio, SSL* ssl) {
  // On the client side this is the list the server sent with its certificate request; it is null
  // or empty when the server sent none.
  STACK_OF(X509_NAME)* nomes = SSL_get_client_CA_list(ssl);
  if (nomes != nullptr && sk_X509_NAME_num(nomes) > 0) {
    BIO_printf(bio, "---\nAcceptable client certificate CA names\n");
    for (int i = 0; i < sk_X509_NAME_num(nomes); ++i) {
      BIO_printf(bio, "%s\n", NomeUmaLinha(sk_X509_NAME_value(nomes, i)).c_str());
    }
  } else {
    BIO_printf(bio, "---\nNo client certificate CA names sent\n");
  }
}

// Lays the colon-separated list out in padded columns, three names to a row. The library supplies
// this list for the server side of a connection; when it returns null not even the heading is
// printed.
void ParteCifras(BIO* bio, SSL* ssl) {
  char cifras[kTamCifrasComuns] = {};
  if (SSL_get_shared_ciphers(ssl, cifras, sizeof cifras) == nullptr) return;
  BIO_printf(bio, "---\nCiphers common between both SSL endpoints:\n");
  std::string_view resto(cifras);
  int na_linha = 0;
  while (!resto.empty()) {
    const std::size_t dois_pontos = resto.find(':');
    // At the last name find gives npos, and substr then takes the whole remainder.
    const std::string_view nome = resto.substr(0, dois_pontos);
    resto = dois_pontos == std::string_view::npos ? std::string_view() : resto.substr(dois_pontos + 1);
    std::string coluna(nome);
    // Rounds the width up to a multiple of 15, so a long name takes several columns and the next
    // still lines up: 11 characters give (11 + 14) / 15 * 15 = 15, and 27 give 41 / 15 * 15 = 30.
    // The maximum in the next step keeps an empty name one column wide, because its rounded width
    // would be 0.
    const std::size_t largura = (coluna.size() + kColunasCifra - 1) / kColunasCifra * kColunasCifra;
    coluna.resize(std::max<std::size_t>(largura, kColunasCifra), ' ');
    BIO_write(bio, coluna.data(), static_cast<int>(coluna.size()));
    // Leaves before a separator is written, so the last name is followed only by the final
    // newline.
    if (resto.empty()) break;
    // The counter is raised before the test: the first and second names are followed by a space,
    // the third by a newline, and so on.
    BIO_write(bio, ++na_linha % kCifrasPorLinha != 0 ? " " : "\n", 1);
  }
  BIO_printf(bio, "\n");
}

void ParteSessao(BIO* bio, SSL* ssl) {
  // The counters belong to the connection's BIOs and keep running after the handshake, so the
  // figures match the wording only if this part runs before application data is exchanged.
  BIO_printf(bio, "---\nSSL handshake has read %ld bytes and written %ld bytes\n",
             static_cast<long>(BIO_number_read(SSL_get_rbio(ssl))),
             static_cast<long>(BIO_number_written(SSL_get_wbio(ssl))));
  BIO_printf(bio, SSL_session_reused(ssl) != 0 ? "---\nReused, " : "---\nNew, ");
  const SSL_CIPHER* cifra = SSL_get_current_cipher(ssl);
  BIO_printf(bio, "%s, Cipher is %s\n", SSL_CIPHER_get_version(cifra), SSL_CIPHER_get_name(cifra));
  // A borrowed pointer: SSL_get0_peer_certificate adds no reference, so nothing is freed here. The
  // key printed is the peer's, which is the server's key on a client connection.
  if (X509* par = SSL_get0_peer_certificate(ssl); par != nullptr) {
    BIO_printf(bio, "Client public key is %d bit\n", EVP_PKEY_get_bits(X509_get0_pubkey(par)));
  }
  BIO_printf(bio, "Secure Renegotiation IS%s supported\n", SSL_get_secure_renegotiation_support(ssl) ? "" : " NOT");
  const COMP_METHOD* compressao = SSL_get_current_compression(ssl);
  const COMP_METHOD* expansao = SSL_get_current_expansion(ssl);
  BIO_printf(bio, "Compression: %s\n", compressao != nullptr ? SSL_COMP_get_name(compressao) : "NONE");
  BIO_printf(bio, "Expansion: %s\n", expansao != nullptr ? SSL_COMP_get_name(expansao) : "NONE");
  if (NivelLog.load(std::memory_order_relaxed) >= 7) SSL_SESSION_print(bio, SSL_get_session(ssl));
  BIO_printf(bio, "---\n");
}

}  // namespace

std::string NomeUmaLinha(const X509_NAME* nome, std::size_t tam) {
  // Both a null name and a size of 0 give an empty string, so callers can print the result without
  // a test.
  if (nome == nullptr || tam == 0) return {};
  std::string buf(tam, '\0');
  if (X509_NAME_oneline(nome, buf.data(), static_cast<int>(tam)) == nullptr) return {};
  // The library writes a NUL-terminated text of at most tam - 1 characters, cutting longer names.
  // Shrinking to the NUL removes the padding, which would otherwise count in size() and in later
  // searches.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Like the two lookups after it, returns either a table string or buf itself, so buf must outlive
// the use of the result.
const char* NomeVersaoTLS(int versao, char* buf, std::size_t tam) {
  return Procurar(std::begin(kVersoes), std::end(kVersoes), versao, buf, tam);
}
const char* NomeAlertaTLS(int descricao, char* buf, std::size_t tam) {
  return Procurar(std::begin(kAlertas), std::end(kAlertas), descricao, buf, tam);
}
const char* NomeHandshakeTLS(int tipo, char* buf, std::size_t tam) {
  return Procurar(std::begin(kHandshakes), std::end(kHandshakes), tipo, buf, tam);
}

// The parts run in this fixed order, whatever the bits of partes, and append to one BIO. The CNPJ
// and CPF are read from the resulting text, so without kParteCertificado the subject and the
// extensions are not there to be searched. Outputs for which nothing is found keep the caller's
// values, so a caller should clear them first.
void print_stuff(SSL* ssl, int partes, char* cnpj, int tamCnpj, char* cpf, int tamCpf, char* pem, int tamPem,
                 char* md5, int tamMd5) {
  GuardaFalhas entrada("zuv_server_ssl - print_stuff1");
  if (ssl == nullptr) return;
  Bio bio = NovaBio();
  if (!bio) {
    FalhaBio("E#C6403");
    return;
  }
  GuardaFalhas corpo("zuv_server_ssl - print_stuff2");
  if ((partes & kParteCadeia) != 0) ParteCadeia(bio.get(), ssl);
  if ((partes & kParteCertificado) != 0) ParteCertificado(bio.get(), ssl, cnpj, tamCnpj, pem, tamPem, md5, tamMd5);
  if ((partes & kParteNomesAC) != 0) ParteNomesAC(bio.get(), ssl);
  if ((partes & kParteCifras) != 0) ParteCifras(bio.get(), ssl);
  if ((partes & kParteSessao) != 0) ParteSessao(bio.get(), ssl);
  const std::string texto = TextoDe(bio.get());
  // Only the logged copy is masked; the fields below are read from the unmasked text, because
  // masking first would hide the digits they need.
  GravarLog(7, "SSL print_stuff:\n%s\n", MascararDadosPessoais(texto).c_str());
  const CamposICP campos = LerCamposICP(texto);
  // Overwrites the CNPJ that ParteCertificado took from the serialNumber; if the text yields none,
  // that earlier value stays. The CPF has this source only.
  if (!campos.cnpj.empty()) Copiar(campos.cnpj, cnpj, tamCnpj, kTamCNPJ);
  if (!campos.cpf.empty()) Copiar(campos.cpf, cpf, tamCpf, kTamCPF);
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, into one log entry.
// Emptying matters beyond the log: SSL_get_error also looks at this queue, and leftover entries
// can distort its answer for a later operation.
void ERR_print_errors_log_zuv(int nivel) {
  GuardaFalhas guarda("zuv_server_ssl - ERR_print_errors_log_zuv");
  std::string texto;
  const char* arquivo = nullptr;
  const char* dados = nullptr;
  int linha = 0;
  int flags = 0;
  while (const unsigned long erro = ERR_get_error_all(&arquivo, &linha, nullptr, &dados, &flags)) {
    char descricao[kTamTextoErroOpenSSL];
    ERR_error_string_n(erro, descricao, sizeof descricao);
    char entrada[kTamFilaErros];
    // The first field is a constant 0. The extra data is printed only when ERR_TXT_STRING marks it
    // as text; otherwise it may not be a string.
    const int n = std::snprintf(entrada, sizeof entrada, "%lu:%s:%s:%d:%s\n", 0UL, descricao,
                                arquivo != nullptr ? arquivo : "", linha,
                                (flags & ERR_TXT_STRING) != 0 && dados != nullptr ? dados : "");
    // snprintf returns the length it wanted to write, so an entry that was cut has n of at least
    // kTamFilaErros and fails this test. Entries that would overfill the total are left out whole,
    // while the loop goes on emptying the queue.
    if (n > 0 && texto.size() + static_cast<std::size_t>(n) < kTamFilaErros) texto.append(entrada);
  }
  GravarLog(nivel, "SSL ERR_print_errors_log_zuv:\n%s\n", texto.c_str());
}

void nodes_print(BIO* saida, const char* nome, const STACK_OF(X509_POLICY_NODE) * nos) {
  GuardaFalhas guarda("zuv_server_ssl - nodes_print");
  Bio erro;
  if (saida == nullptr) {
    // With no output BIO the text goes to stderr. BIO_NOCLOSE keeps stderr open when the wrapper
    // is freed, and erro is declared outside this block so that the wrapper lasts until the
    // function ends.
    erro.reset(BIO_new_fp(stderr, BIO_NOCLOSE));
    saida = erro.get();
    if (saida == nullptr) return;
  }
  BIO_printf(saida, "%s Policies:", nome != nullptr ? nome : "");
  if (nos != nullptr && sk_X509_POLICY_NODE_num(nos) > 0) {
    BIO_puts(saida, "\n");
    for (int i = 0; i < sk_X509_POLICY_NODE_num(nos); ++i) {
      X509_POLICY_NODE_print(saida, sk_X509_POLICY_NODE_value(nos, i), 2);
    }
  } else {
    BIO_puts(saida, " <empty>\n");
  }
}

void policies_print(BIO* saida, X509_STORE_CTX* contexto) {
  GuardaFalhas guarda("zuv_server_ssl - policies_print");
  Bio erro;
  if (saida == nullptr) {
    // Resolves the stderr fallback here once; the nodes_print calls below receive a non-null BIO
    // and do not open their own.
    erro.reset(BIO_new_fp(stderr, BIO_NOCLOSE));
    saida = erro.get();
    if (saida == nullptr) return;
  }
  X509_POLICY_TREE* arvore = X509_STORE_CTX_get0_policy_tree(contexto);
  const int explicita = X509_STORE_CTX_get_explicit_policy(contexto);
  BIO_printf(saida, "Require explicit Policy: %s\n", explicita != 0 ? "True" : "False");
  // The context may hold no policy tree; passing null then makes nodes_print write "<empty>".
  nodes_print(saida, "Authority", arvore != nullptr ? X509_policy_tree_get0_policies(arvore) : nullptr);
  nodes_print(saida, "User", arvore != nullptr ? X509_policy_tree_get0_user_policies(arvore) : nullptr);
}

// OpenSSL calls this for each certificate it checks and for each error, with ok equal to 0 on an
// error. A zero result stops the verification. The steps are gathered in one BIO so that each call
// leaves one log entry at level 5.
int verify_callback_zuv(int ok, X509_STORE_CTX* contexto) {
  GuardaFalhas entrada("zuv_server_ssl - verify_callback_zuv1");
  Bio bio = NovaBio();
  if (!bio) {
    FalhaBio("E#C6400");
    // If the trace cannot be built, the certificate is refused, whatever ok says.
    return 0;
  }
  GuardaFalhas corpo("zuv_server_ssl - verify_callback_zuv2");
  X509* certificado = X509_STORE_CTX_get_current_cert(contexto);
  const int erro = X509_STORE_CTX_get_error(contexto);
  const int profundidade = X509_STORE_CTX_get_error_depth(contexto);
  BIO_printf(bio.get(), "depth=%d ", profundidade);
  if (certificado != nullptr) {
    ImprimirNome(bio.get(), X509_get_subject_name(certificado));
    BIO_puts(bio.get(), "\n");
  } else {
    BIO_puts(bio.get(), "<no cert>\n");
  }
  int resultado = ok;
  if (ok == 0) {
    BIO_printf(bio.get(), "verify error:num=%d:%s\n", erro, X509_verify_cert_error_string(erro));
    resultado = profundidade <= ProfundidadeVerificacao.load() ? 1 : 0;
  }
  // Switches on the stored error rather than on ok: the context keeps an earlier error after it
  // was let pass, so these details can appear in later calls too.
  switch (erro) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      if (certificado != nullptr) {
        // The issuer is what helps here, since it names the certificate that could not be found.
        BIO_puts(bio.get(), "issuer= ");
        ImprimirNome(bio.get(), X509_get_issuer_name(certificado));
        BIO_puts(bio.get(), "\n");
      }
      break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
      if (certificado != nullptr) {
        BIO_printf(bio.get(), "notBefore=");
        ASN1_TIME_print(bio.get(), X509_get0_notBefore(certificado));
      }
      break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      if (certificado != nullptr) {
        BIO_printf(bio.get(), "notAfter=");
        ASN1_TIME_print(bio.get(), X509_get0_notAfter(certificado));
        BIO_printf(bio.get(), "\n");
      }
      break;
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      policies_print(bio.get(), contexto);
      break;
    default:
      break;
  }
  // OpenSSL passes ok as 2 with no error when it reports the result of the policy check; this is
  // the only successful call that prints the policies.
  if (erro == X509_V_OK && ok == 2) policies_print(bio.get(), contexto);
  BIO_printf(bio.get(), "verify return: %d\n", resultado);
  GravarLog(5, "SSL verify_callback:\n%s\n", TextoDe(bio.get()).c_str());
  return resultado;
}

// onde is a set of bits, so the kind of event is found by testing masks in order, and the first
// match decides the line. For alerts, ret carries level and description; for an exit event it is
// the result of the handshake function.
void apps_ssl_info_callback_zuv(const SSL* ssl, int onde, int ret) {
  GuardaFalhas entrada("zuv_server_ssl - apps_ssl_info_callback_zuv1");
  Bio bio = NovaBio();
  if (!bio) {
    FalhaBio("E#C6401");
    return;
  }
  GuardaFalhas corpo("zuv_server_ssl - apps_ssl_info_callback_zuv2");
  const char* lado = (onde & SSL_ST_CONNECT) != 0 ? "SSL_connect" : (onde & SSL_ST_ACCEPT) != 0 ? "SSL_accept" : "undefined";
  const char* estado = ssl != nullptr ? SSL_state_string_long(ssl) : "";
  if ((onde & SSL_CB_LOOP) != 0) {
    BIO_printf(bio.get(), "%s:%s\n", lado, estado);
  } else if ((onde & SSL_CB_ALERT) != 0) {
    BIO_printf(bio.get(), "SSL3 alert %s:%s:%s\n", (onde & SSL_CB_READ) != 0 ? "read" : "write",
               SSL_alert_type_string_long(ret), SSL_alert_desc_string_long(ret));
  } else if ((onde & SSL_CB_EXIT) != 0) {
    if (ret == 0) {
      BIO_printf(bio.get(), "%s:failed in %s\n", lado, estado);
    } else if (ret < 0) {
      BIO_printf(bio.get(), "%s:error in %s\n", lado, estado);
    }
  } else if ((onde & (SSL_CB_HANDSHAKE_START | SSL_CB_HANDSHAKE_DONE)) != 0) {
    BIO_printf(bio.get(), "%s:error in %s\n", lado, estado);
  } else {
    BIO_printf(bio.get(), "ERRO INTERNO %s: Where: 0x%x ret: %d desc: %s\n", lado, static_cast<unsigned>(onde), ret,
               estado);
  }
  const std::string texto = TextoDe(bio.get());
  // An exit event with a positive ret writes nothing to the BIO, so the newline is supplied here;
  // the other branches end their text with one.
  GravarLog(5, "SSL apps_ssl_info_callback: %s%s", texto.c_str(), texto.empty() ? "\n" : "");
}

// Writes one line per protocol message, such as "<<< TLS 1.2 Alert [length     2], fatal
// handshake_failure" for a received alert with the bytes 2 and 40. Messages of an unknown version
// show the version and content type as numbers and are not decoded further.
void msg_cb_zuv(int enviado, int versao, int tipoConteudo, const void* dados, std::size_t tamanho, SSL*, void*) {
  GuardaFalhas entrada("zuv_server_ssl - msg_cb_zuv1");
  Bio bio = NovaBio();
  if (!bio) {
    FalhaBio("E#C6402");
    return;
  }
  GuardaFalhas corpo("zuv_server_ssl - msg_cb_zuv2");
  const auto* bytes = static_cast<const unsigned char*>(dados);
  const char* direcao = enviado != 0 ? ">>>" : "<<<";
  // These buffers live at function level because conteudo, d1, d2 and nome_versao may point into
  // them until the line is printed at the end.
  char texto_versao[kTamNomeDesconhecido];
  char texto_conteudo[kTamNomeDesconhecido] = "";
  char detalhe1[kTamNomeDesconhecido] = "";
  char detalhe2[kTamNomeDesconhecido] = "";
  const char* conteudo = "";
  const char* d1 = "";
  const char* d2 = "";
  const char* nome_versao = nullptr;
  // Searches directly instead of calling NomeVersaoTLS, which returns a text even for a miss; here
  // a null is needed to tell known versions from unknown ones.
  for (const Nome& v : kVersoes) {
    if (v.valor == versao) nome_versao = v.nome;
  }
  if (nome_versao == nullptr) {
    std::snprintf(texto_versao, sizeof texto_versao, "Not TLS data or unknown version (version=%d, content_type=%d)",
                  versao, tipoConteudo);
    nome_versao = texto_versao;
  } else {
    switch (tipoConteudo) {
      case SSL3_RT_CHANGE_CIPHER_SPEC: conteudo = "ChangeCipherSpec"; break;
      case SSL3_RT_ALERT:
        conteudo = "Alert";
        if (tamanho == 2 && bytes != nullptr) {
          d1 = bytes[0] == 1 ? ", warning" : bytes[0] == 2 ? ", fatal" : ", ???";
          d2 = NomeAlertaTLS(bytes[1], detalhe2, sizeof detalhe2);
        } else {
          d1 = ", ???";
        }
        break;
      case SSL3_RT_HANDSHAKE:
        conteudo = "Handshake";
        // The first byte of a handshake message is its type, so 2 gives ", ServerHello". The
        // length test keeps an empty message from being read.
        d1 = tamanho > 0 && bytes != nullptr ? NomeHandshakeTLS(bytes[0], detalhe1, sizeof detalhe1) : "???";
        break;
      case SSL3_RT_APPLICATION_DATA: conteudo = "ApplicationData"; break;
      case SSL3_RT_HEADER: conteudo = ", RecordHeader"; break;
      case SSL3_RT_INNER_CONTENT_TYPE: conteudo = ", InnerContent"; break;
      default:
        std::snprintf(texto_conteudo, sizeof texto_conteudo, ", Unknown (content_type=%d)", tipoConteudo);
        conteudo = texto_conteudo;
        break;
    }
  }
  BIO_printf(bio.get(), "%s %s %s [length %5d]%s%s\n", direcao, nome_versao, conteudo, static_cast<int>(tamanho), d1,
             d2);
  GravarLog(5, "SSL msg_cb: %s", TextoDe(bio.get()).c_str());
}

// Password callback for PEM keys: senha is the user pointer given to OpenSSL and must be a
// NUL-terminated string. Returns the password length without the NUL, or 0 with buf untouched when
// a pointer is null or the buffer is too small.
int pem_passwd_cb_zuv(char* buf, int tam, int gravar, void* senha) {
  GravarLog(3, "pem_passwd_cb_zuv(%x, %d, %d, %x)\n", Hexa32(buf), tam, gravar, Hexa32(senha));
  if (buf == nullptr || senha == nullptr || tam <= 0) return 0;
  const char* texto = static_cast<const char*>(senha);
  const std::size_t n = std::strlen(texto);
  // Room for the NUL is required, so a password of 8 characters needs tam of at least 9. It is
  // refused rather than cut, since a shortened password would fail to open the key.
  if (static_cast<std::size_t>(tam) < n + 1) return 0;
  std::memcpy(buf, texto, n);
  buf[n] = '\0';
  // Cannot cut the password: the check above guarantees n <= tam - 1, so at most this writes the
  // same NUL again.
  buf[tam - 1] = '\0';
  return static_cast<int>(n);
}

const char* ObterTextoErroSSL(int codigo, char* buf, int tam) {
  if (codigo == SSL_ERROR_SYSCALL) {
    // errno is read here, so the caller must get to this function before any other call that could
    // change it.
    const int erro = Errno2ErroSocket(errno, true);
    // The description may point into this local buffer, so it must be copied into buf before
    // returning. Without buf only the fixed name can be returned, and the system error is lost.
    char texto[kTamTextoErroWinSock];
    const char* descricao = ObterTextoErroWinSock(erro, texto);
    if (buf == nullptr || tam <= 0) return "SSL_ERROR_SYSCALL";
    std::snprintf(buf, static_cast<std::size_t>(tam), "SSL_ERROR_SYSCALL: %d - %s", erro, descricao);
    return buf;
  }
  for (const Nome& n : kErrosSSL) {
    if (n.valor == codigo) return n.nome;
  }
  // Reached only when the code is no SSL_ERROR value; the same function therefore also names
  // control commands, for example 55 as SSL_CTRL_SET_TLSEXT_HOSTNAME.
  for (const Nome& n : kComandosSSL) {
    if (n.valor == codigo) return n.nome;
  }
  if (buf == nullptr || tam <= 0) return "SSL ERRO DESCONHECIDO";
  std::snprintf(buf, static_cast<std::size_t>(tam), "SSL ERRO DESCONHECIDO: %d", codigo);
  return buf;
}

// Takes no buffer size: buf must be null or hold at least kTamTextoErroWinSock bytes. A known code
// returns the table text and leaves buf unwritten, so callers must use the returned pointer and
// not buf.
const char* ObterTextoErroWinSock(int codigo, char* buf) {
  for (const Nome& n : kErrosWinSock) {
    if (n.valor == codigo) return n.nome;
  }
  if (buf == nullptr) return "WinSock código de erro";
  std::snprintf(buf, kTamTextoErroWinSock, "WinSock código de erro: %d", codigo);
  return buf;
}
