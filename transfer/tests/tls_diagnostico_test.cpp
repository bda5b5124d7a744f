// The names and traces of the TLS diagnostics, called as the library calls
// them, and the session report of a session joined in memory. The callbacks
// at work in a real handshake are in tls_test.
#include "transfer/tls_diagnostico.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "support/md5.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/fabrica_certificados.h"
#include "testing/pasta_temporaria.h"
#include "transfer/certificados/verificacao_certificado.h"

namespace {

// The callback returns the length without the closing zero, or 0 when it copies nothing. The 20
// characters need 21 bytes, so a size of 20 gives 0 and a size of 21 gives 20; a null password
// gives 0 as well. The call is logged, the password is not.
TEST(SenhaTLS, CopiaSoQuandoCabeComOZero) {
  CapturaLog log(3);
  char senha[] = "12345678901234567890";  // 20 characters
  char buf[32];
  EXPECT_EQ(pem_passwd_cb_zuv(buf, 20, 0, senha), 0);
  EXPECT_EQ(pem_passwd_cb_zuv(buf, 21, 0, senha), 20);
  EXPECT_EQ(std::string(buf), senha);
  EXPECT_EQ(pem_passwd_cb_zuv(buf, 21, 0, nullptr), 0);
  EXPECT_TRUE(log.Contem("pem_passwd_cb_zuv("));
  EXPECT_FALSE(log.Contem(senha));
}

TEST(TextosErroTLS, NomesDosCodigos) {
  char buf[200];
  struct Caso {
    int codigo;
    const char* texto;
  };
  // The codes run past the SSL_ERROR_ values into the control commands, so 9 and 131 have names
  // too. Numbers in a gap (18), past the end (132) or below zero take the fallback text with the
  // number in decimal.
  for (const Caso& c : {Caso{0, "SSL_ERROR_NONE"}, Caso{1, "SSL_ERROR_SSL"}, Caso{6, "SSL_ERROR_ZERO_RETURN"},
                        Caso{8, "SSL_ERROR_WANT_ACCEPT"}, Caso{9, "SSL_CTRL_GET_CLIENT_CERT_REQUEST"},
                        Caso{73, "DTLS_CTRL_GET_TIMEOUT"}, Caso{76, "SSL_CTRL_GET_RI_SUPPORT"},
                        Caso{131, "SSL_CTRL_GET_MAX_PROTO_VERSION"}, Caso{18, "SSL ERRO DESCONHECIDO: 18"},
                        Caso{132, "SSL ERRO DESCONHECIDO: 132"}, Caso{-1, "SSL ERRO DESCONHECIDO: -1"}}) {
    EXPECT_STREQ(ObterTextoErroSSL(c.codigo, buf, sizeof buf), c.texto) << c.codigo;
  }
  // Code 5 is a system call failure, whose text is built from errno, so errno is set right before
  // the call. ECONNRESET comes out under its WinSock number, 10054.
  errno = ECONNRESET;
  EXPECT_STREQ(ObterTextoErroSSL(5, buf, sizeof buf),
               "SSL_ERROR_SYSCALL: 10054 - WSAECONNRESET - Uma conexão existente foi fechada pela máquina remota.");
}

// The table gives some codes a bare text (10056) and others a name and a text (11001); a code
// without an entry, such as 10057, is shown as its number.
TEST(TextosErroTLS, TabelaDoSocket) {
  char buf[kTamTextoErroWinSock];
  EXPECT_STREQ(ObterTextoErroWinSock(10056, buf), "O socket já está conectado.");
  EXPECT_STREQ(ObterTextoErroWinSock(11001, buf), "WSAHOST_NOT_FOUND - Máquina não localizada.");
  EXPECT_STREQ(ObterTextoErroWinSock(10057, buf), "WinSock código de erro: 10057");
}

// One call of msg_cb_zuv and the line it must log. enviado picks the arrow, 1 for ">>>" and 0 for
// "<<<". dados is a std::string because a message may hold zero bytes, and those cases give the
// length explicitly so that it isn't cut at the first zero.
struct CasoMensagem {
  int enviado;
  int versao;
  int tipo;
  std::string dados;
  std::string linha;
};

TEST(TracoMensagensTLS, UmaLinhaPorMensagem) {
  const CasoMensagem casos[] = {
      {0, TLS1_2_VERSION, 21, std::string("\x02\x28", 2),
       "SSL msg_cb: <<< TLS 1.2 Alert [length     2], fatal handshake_failure\n"},
      {1, TLS1_3_VERSION, 21, std::string("\x01\x00", 2), "SSL msg_cb: >>> TLS 1.3 Alert [length     2], warning close_notify\n"},
      {0, TLS1_2_VERSION, 21, std::string("\x07\xC8", 2), "SSL msg_cb: <<< TLS 1.2 Alert [length     2], ???0xc8 - ???\n"},
      {0, TLS1_2_VERSION, 21, "x", "SSL msg_cb: <<< TLS 1.2 Alert [length     1], ???\n"},
      {1, TLS1_3_VERSION, 22, std::string("\x01\x00\x00", 3), "SSL msg_cb: >>> TLS 1.3 Handshake [length     3], ClientHello\n"},
      {0, TLS1_3_VERSION, 22, "", "SSL msg_cb: <<< TLS 1.3 Handshake [length     0]???\n"},
      {0, TLS1_3_VERSION, 22, "\x63", "SSL msg_cb: <<< TLS 1.3 Handshake [length     1]0x63 - ???\n"},
      {1, TLS1_2_VERSION, 20, "\x01", "SSL msg_cb: >>> TLS 1.2 ChangeCipherSpec [length     1]\n"},
      {1, TLS1_3_VERSION, 23, "abc", "SSL msg_cb: >>> TLS 1.3 ApplicationData [length     3]\n"},
      {1, TLS1_3_VERSION, 256, "abcde", "SSL msg_cb: >>> TLS 1.3 , RecordHeader [length     5]\n"},
      {0, TLS1_3_VERSION, 99, "", "SSL msg_cb: <<< TLS 1.3 , Unknown (content_type=99) [length     0]\n"},
      {0, 0x1234, 22, "ab", "SSL msg_cb: <<< Not TLS data or unknown version (version=4660, content_type=22)  [length     2]\n"},
  };
  for (const CasoMensagem& c : casos) {
    // A fresh capture for each case, so that a line logged by an earlier case cannot satisfy this
    // one. Level 5 is the lowest that shows the trace; the next test checks that 4 does not.
    CapturaLog log(5);
    msg_cb_zuv(c.enviado, c.versao, c.tipo, c.dados.data(), c.dados.size(), nullptr, nullptr);
    EXPECT_TRUE(log.ContemTexto(c.linha)) << c.linha << "\n" << log.Texto();
  }
}

TEST(TracoMensagensTLS, AbaixoDoNivelNadaVaiAoLog) {
  CapturaLog log(4);
  msg_cb_zuv(0, TLS1_2_VERSION, 21, "\x02\x28", 2, nullptr, nullptr);
  EXPECT_FALSE(log.Contem("msg_cb"));
}

TEST(NomesTLS, ValoresForaDasTabelas) {
  char buf[kTamNomeDesconhecido];
  EXPECT_STREQ(NomeVersaoTLS(65279, buf, sizeof buf), "DTLS 1.0");
  EXPECT_STREQ(NomeVersaoTLS(1, buf, sizeof buf), "0x1 - ???");
  EXPECT_STREQ(NomeAlertaTLS(116, buf, sizeof buf), " certificate_required");
  EXPECT_STREQ(NomeHandshakeTLS(254, buf, sizeof buf), ", MessageHash");
}

TEST(InformacaoTLS, EstadosEAlertas) {
  struct Caso {
    int onde;
    int ret;
    const char* linha;
  };
  // The SSL object never starts a handshake, so its state text stays "before SSL initialization",
  // which is what the expected lines end with.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  // onde combines the side (connect or accept) with the kind of event. For an alert, ret carries
  // the level in the high byte and the description in the low one: (2 << 8) | 40 is a fatal
  // handshake failure. On exit, 0 reads as failed, a negative value as error, and 1 leaves the
  // line empty after its prefix. A kind that matches no known flag is reported as an internal
  // error with the raw numbers.
  for (const Caso& c : {Caso{SSL_ST_CONNECT | SSL_CB_LOOP, 1, "SSL apps_ssl_info_callback: SSL_connect:before SSL initialization\n"},
                        Caso{SSL_CB_READ_ALERT, (2 << 8) | 40, "SSL apps_ssl_info_callback: SSL3 alert read:fatal:handshake failure\n"},
                        Caso{SSL_ST_CONNECT | SSL_CB_EXIT, 0, "SSL apps_ssl_info_callback: SSL_connect:failed in before SSL initialization\n"},
                        Caso{SSL_ST_CONNECT | SSL_CB_EXIT, -1, "SSL apps_ssl_info_callback: SSL_connect:error in before SSL initialization\n"},
                        Caso{SSL_ST_CONNECT | SSL_CB_EXIT, 1, "SSL apps_ssl_info_callback: \n"},
                        Caso{SSL_ST_ACCEPT | 0x400, 3, "SSL apps_ssl_info_callback: ERRO INTERNO SSL_accept: Where: 0x2400 ret: 3 desc: before SSL initialization\n"}}) {
    CapturaLog log(5);
    apps_ssl_info_callback_zuv(ssl, c.onde, c.ret);
    EXPECT_TRUE(log.ContemTexto(c.linha)) << c.linha << "\n" << log.Texto();
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST(FilaErrosTLS, EsvaziaAFilaNumaEntrada) {
  CapturaLog log(0);
  // The reason strings must be loaded first, or the entry would show a bare number in place of "no
  // cipher match".
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
  ERR_raise_data(ERR_LIB_SSL, SSL_R_NO_CIPHER_MATCH, "texto %s", "extra");
  ERR_print_errors_log_zuv(0);
  EXPECT_EQ(ERR_peek_error(), 0UL);
  EXPECT_TRUE(log.Contem("SSL ERR_print_errors_log_zuv:"));
  // The code packs library and reason: ERR_LIB_SSL is 20, and 20 << 23 is 0x0A000000; the reason
  // 185 adds 0xB9.
  EXPECT_TRUE(log.Contem("0:error:0A0000B9:SSL routines::no cipher match:")) << log.Texto();
  EXPECT_TRUE(log.Contem(":texto extra"));
}

}  // namespace

// ---- The session report of a connected session (in memory, both ends here) ----

namespace {

// A client and a server joined by a BIO pair, the server with certificado.
class ParEmMemoria {
 public:
  // What one end of the BIO pair writes, the other reads, so both handshakes run on one thread
  // without a socket. Size 0 asks for the default buffer. SSL_set_bio takes over each BIO, so
  // SSL_free releases it and the destructor doesn't. The client keeps the default of not verifying
  // the server, so a test CA needs no setup here.
  explicit ParEmMemoria(const CertificadoFabricado& certificado)
      : ctx_cliente_(SSL_CTX_new(TLS_client_method())), ctx_servidor_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_use_certificate(ctx_servidor_, certificado.certificado.get());
    SSL_CTX_use_PrivateKey(ctx_servidor_, certificado.chave.get());
    cliente_ = SSL_new(ctx_cliente_);
    servidor_ = SSL_new(ctx_servidor_);
    BIO* a = nullptr;
    BIO* b = nullptr;
    BIO_new_bio_pair(&a, 0, &b, 0);
    SSL_set_bio(cliente_, a, a);
    SSL_set_bio(servidor_, b, b);
    SSL_set_connect_state(cliente_);
    SSL_set_accept_state(servidor_);
  }
  ~ParEmMemoria() {
    SSL_free(cliente_);
    SSL_free(servidor_);
    SSL_CTX_free(ctx_cliente_);
    SSL_CTX_free(ctx_servidor_);
  }
  // Neither side can finish alone: each call goes as far as the bytes already received allow and
  // then returns -1 for want of more. Taking turns moves the handshake on, and a side that is done
  // keeps returning 1 while the other catches up. The limit of 20 rounds turns a stuck handshake
  // into false instead of an endless loop.
  bool Conectar() {
    for (int passo = 0; passo < 20; ++passo) {
      const int c = SSL_do_handshake(cliente_);
      const int s = SSL_do_handshake(servidor_);
      if (c == 1 && s == 1) return true;
    }
    return false;
  }
  SSL* Cliente() const { return cliente_; }

 private:
  SSL_CTX* ctx_cliente_;
  SSL_CTX* ctx_servidor_;
  SSL* cliente_ = nullptr;
  SSL* servidor_ = nullptr;
};

TEST(RelatorioSessaoTLS, CNPJCPFPemEMD5DoCertificadoDoPar) {
  PastaTemporaria pasta("zuvtlsrel");
  ASSERT_EQ(::mkdir((pasta.Caminho() + "/ssl").c_str(), 0755), 0);
  DefinirPastaListaCRL(pasta.Caminho() + "/bin/");
  CapturaLog log(7);
  FabricaCertificados fabrica;
  DadosECNPJ dados;
  dados.cnpj = "11222333000181";
  dados.cpf = "98765432100";
  const CertificadoFabricado certificado =
      fabrica.Emitir(PedidoECNPJ(dados, JanelaValidade::Valido, std::time(nullptr)));
  ParEmMemoria par(certificado);
  ASSERT_TRUE(par.Conectar());
  // Each buffer has room for its text and the closing zero: 14 digits of CNPJ, 11 of CPF and 32
  // hex digits of MD5.
  char cnpj[15] = {};
  char cpf[12] = {};
  char pem[8000] = {};
  char md5[33] = {};
  print_stuff(par.Cliente(), kParteCadeia | kParteCertificado | kParteNomesAC | kParteCifras | kParteSessao, cnpj,
              sizeof cnpj, cpf, sizeof cpf, pem, sizeof pem, md5, sizeof md5);
  EXPECT_STREQ(cnpj, "11222333000181");
  EXPECT_STREQ(cpf, "98765432100");
  EXPECT_EQ(std::string(pem), certificado.PemCertificado());
  DigestoMD5 digesto{};
  // The digest covers the PEM text as print_stuff wrote it, without the closing zero.
  CalcularMD5(pem, std::strlen(pem), digesto);
  EXPECT_EQ(std::string(md5), DigestoHexa(digesto));
  for (const char* trecho : {"SSL print_stuff:\n---\nCertificate chain\n 0 s:/C=BR/O=ICP-Brasil", "subject=/C=BR",
                             "Data de expiração: ", "X509v3 extensions", "othername OID: 2.16.76.1.3.3",
                             "---\nNo client certificate CA names sent\n", "---\nNew, TLSv1.3, Cipher is ",
                             "Secure Renegotiation IS NOT supported\n", "Compression: NONE\n"}) {
    EXPECT_TRUE(log.ContemTexto(trecho)) << trecho << "\n" << log.Texto();
  }
  // Buffers too small for their rule stay untouched; none is required.
  char curto[14] = "intocado";
  print_stuff(par.Cliente(), kPartesClienteTLS, curto, sizeof curto, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(curto, "intocado");
}

// The certificate has a common name and nothing that carries a CNPJ. The report must cope with
// that and leave an empty string.
TEST(RelatorioSessaoTLS, SemCNPJDeixaOBufferVazio) {
  CapturaLog log(0);
  FabricaCertificados fabrica;
  PedidoCertificado p;
  p.sujeito = {{"CN", "servidor.teste"}};
  const auto periodo = PeriodoDe(JanelaValidade::Valido, std::time(nullptr));
  p.inicio = periodo.first;
  p.fim = periodo.second;
  const CertificadoFabricado certificado = fabrica.Emitir(p);
  ParEmMemoria par(certificado);
  ASSERT_TRUE(par.Conectar());
  char cnpj[15] = {};
  print_stuff(par.Cliente(), kPartesClienteTLS, cnpj, sizeof cnpj, nullptr, 0, nullptr, 0, nullptr, 0);
  EXPECT_STREQ(cnpj, "");
}

}  // namespace
