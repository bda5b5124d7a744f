/*
 * Checks how errno values and getaddrinfo results become the program's own error numbers, and
 * which text those numbers show. The first half runs tables through the three mappings: files and
 * processes, sockets, and name resolution. The second half provokes real failures in the file
 * system and on loopback sockets, then follows errno through the mapping to the final text. Socket
 * and resolver numbers carry kBaseErroSocket, which is subtracted before a text is looked up.
 * Since errno is the input, nothing that changes it may come between the failing call and the
 * mapping.
 */
#include "platform/codigos_erro.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/copia_arquivo.h"
#include "platform/textos_erro.h"
#include "testing/pasta_temporaria.h"

namespace {

// An errno and the number expected for it.
struct CasoMapa {
  int entrada;
  int numero;
};

class MapaArquivo : public ::testing::TestWithParam<CasoMapa> {};
TEST_P(MapaArquivo, ErrnoDeArquivoOuProcesso) {
  EXPECT_EQ(Errno2CodigoErro(GetParam().entrada), GetParam().numero) << GetParam().entrada;
}
// The expected numbers are not always the platform's: ELOOP, 40 on common Linux machines, must
// become 62. An errno without a text is moved up by 1000, so EDEADLK, 35 on those machines, gives
// 1035 and cannot be taken for the 35 that sockets use for "would block".
INSTANTIATE_TEST_SUITE_P(
    Tabela, MapaArquivo,
    ::testing::Values(CasoMapa{0, 0}, CasoMapa{EPERM, 1}, CasoMapa{ENOENT, 2}, CasoMapa{EAGAIN, 11},
                      CasoMapa{EWOULDBLOCK, 11}, CasoMapa{EACCES, 13}, CasoMapa{ERANGE, 34},
                      CasoMapa{ELOOP, 62}, CasoMapa{ENAMETOOLONG, 63}, CasoMapa{ENOTEMPTY, 66},
                      CasoMapa{EDQUOT, 69}, CasoMapa{ESTALE, 70}, CasoMapa{EREMOTE, 71},
                      CasoMapa{EOPNOTSUPP, 45}, CasoMapa{ENOBUFS, 55},
                      // No text of its own: the unknown-number text, never another's.
                      CasoMapa{EDEADLK, 1000 + EDEADLK}, CasoMapa{ENOSYS, 1000 + ENOSYS},
                      CasoMapa{ECONNREFUSED, 1000 + ECONNREFUSED}));

// The blocking mode is part of the input because the same errno has two meanings.
struct CasoSocket {
  int entrada;
  bool bloqueante;
  int numero;
};
class MapaSocket : public ::testing::TestWithParam<CasoSocket> {};
TEST_P(MapaSocket, ErrnoDeSocket) {
  EXPECT_EQ(Errno2ErroSocket(GetParam().entrada, GetParam().bloqueante), kBaseErroSocket + GetParam().numero)
      << GetParam().entrada;
}
// EAGAIN is 35 on a non-blocking socket, where the call would have to wait, but 60 on a blocking
// one, where a time limit ran out. ESHUTDOWN and EPIPE share 58. ENOTEMPTY has the number 66 in
// the file mapping, but here it counts as unknown and gives 1000 plus errno.
INSTANTIATE_TEST_SUITE_P(
    Tabela, MapaSocket,
    ::testing::Values(CasoSocket{EAGAIN, false, 35}, CasoSocket{EINPROGRESS, false, 35},
                      CasoSocket{EAGAIN, true, 60}, CasoSocket{EINPROGRESS, true, 60},
                      CasoSocket{ETIMEDOUT, false, 60}, CasoSocket{ECONNREFUSED, true, 61},
                      CasoSocket{EALREADY, false, 37}, CasoSocket{ENOTSOCK, true, 38},
                      CasoSocket{EMSGSIZE, true, 40}, CasoSocket{EADDRINUSE, true, 48},
                      CasoSocket{ECONNRESET, true, 54}, CasoSocket{ESHUTDOWN, true, 58},
                      CasoSocket{EPIPE, true, 58}, CasoSocket{ELOOP, true, 62},
                      CasoSocket{ENAMETOOLONG, true, 63}, CasoSocket{EHOSTDOWN, true, 64},
                      CasoSocket{EHOSTUNREACH, true, 65}, CasoSocket{EINTR, true, 4},
                      CasoSocket{EBADF, true, 9}, CasoSocket{EINVAL, false, 22},
                      CasoSocket{ENOTEMPTY, true, 1000 + ENOTEMPTY}));

struct CasoResolucao {
  int codigo;
  int numero;
};
class MapaResolucao : public ::testing::TestWithParam<CasoResolucao> {};
TEST_P(MapaResolucao, ResultadoDeGetaddrinfo) {
  EXPECT_EQ(Resolucao2ErroSocket(GetParam().codigo), kBaseErroSocket + GetParam().numero);
}
// Success maps to the base itself, not to 0. Codes without an entry become 2000 minus the code;
// the EAI values are negative in glibc, so EAI_OVERFLOW, which is -12 there, gives 2012.
INSTANTIATE_TEST_SUITE_P(
    Tabela, MapaResolucao,
    ::testing::Values(CasoResolucao{0, 0}, CasoResolucao{EAI_NONAME, 1001}, CasoResolucao{EAI_AGAIN, 1002},
                      CasoResolucao{EAI_FAIL, 1003}, CasoResolucao{EAI_NODATA, 1004},
                      CasoResolucao{EAI_ADDRFAMILY, 1004}, CasoResolucao{EAI_MEMORY, 55},
                      CasoResolucao{EAI_FAMILY, 47}, CasoResolucao{EAI_SOCKTYPE, 44},
                      CasoResolucao{EAI_SERVICE, 109}, CasoResolucao{EAI_BADFLAGS, 22},
                      CasoResolucao{EAI_OVERFLOW, 2000 - EAI_OVERFLOW}));

TEST(MapaResolucao, SistemaUsaOErrno) {
  // EAI_SYSTEM says that the cause is in errno, so the result depends on the value set here.
  errno = ECONNREFUSED;
  EXPECT_EQ(Resolucao2ErroSocket(EAI_SYSTEM), kBaseErroSocket + kErroSocketRecusado);
}

// A resolver failure never shows a table description.
TEST(MapaResolucao, NomeNaoResolvidoDaTextoDesconhecido) {
  EXPECT_STREQ(ObterTextoErro(Resolucao2ErroSocket(EAI_NONAME) - kBaseErroSocket), "Erro 1001 - desconhecido!");
}

// ---- Real calls ----

class ArquivosReais : public ::testing::Test {
 protected:
  void TearDown() override {
  }
  // Takes errno as an argument, so that it is read right after the failing call.
  static std::string Texto(int erro) { return ObterTextoErro(Errno2CodigoErro(erro)); }
  PastaTemporaria temporaria_{"zuvcodigos"};
  const std::string pasta_ = temporaria_.Caminho();
};

TEST_F(ArquivosReais, LinkAbertoComNofollow) {
  const std::string alvo = pasta_ + "/alvo", link = pasta_ + "/link";
  close(open(alvo.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_EQ(symlink(alvo.c_str(), link.c_str()), 0);
  // O_NOFOLLOW refuses the link itself with ELOOP, although its target exists and could be opened.
  ASSERT_LT(open(link.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC), 0);
  EXPECT_EQ(Texto(errno), "Erro 062: Muitos níveis de ligações simbólicas");
}

TEST_F(ArquivosReais, NomeMuitoGrande) {
  // 300 characters exceed the 255 bytes that common Linux file systems allow for one name.
  const std::string nome = pasta_ + "/" + std::string(300, 'x');
  ASSERT_LT(open(nome.c_str(), O_RDONLY | O_CLOEXEC), 0);
  EXPECT_EQ(Texto(errno), "Erro 063: Nome de arquivo muito grande");
}

TEST_F(ArquivosReais, PastaNaoVazia) {
  const std::string sub = pasta_ + "/sub";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  close(open((sub + "/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_NE(rmdir(sub.c_str()), 0);
  EXPECT_EQ(Texto(errno), "Erro 066: Diretório não está vazio");
}

TEST_F(ArquivosReais, ArquivoAusente) {
  ASSERT_LT(open((pasta_ + "/ausente").c_str(), O_RDONLY | O_CLOEXEC), 0);
  EXPECT_EQ(Texto(errno), "Erro 002: Não achou arquivo ou diretório");
}

TEST_F(ArquivosReais, TravaJaTomada) {
  const std::string nome = pasta_ + "/trava";
  const int a = open(nome.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  // A second open is needed: flock locks belong to the open file, so a duplicate of the first
  // descriptor would share its lock and not conflict.
  const int b = open(nome.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(flock(a, LOCK_EX), 0);
  // Without LOCK_NB this would wait forever for a lock that the same thread holds.
  ASSERT_NE(flock(b, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Texto(errno), "Erro 011: Tentar novamente");
  close(b);
  close(a);
}

sockaddr_in Loopback() {
  // The port stays 0, which makes bind pick a free one; callers then learn it through getsockname.
  sockaddr_in endereco{};
  endereco.sin_family = AF_INET;
  endereco.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return endereco;
}

// Reads errno through ObterErroSocket, so it must directly follow the failed socket call.
std::string TextoSocket(int socket) { return ObterTextoErro(ObterErroSocket(socket) - kBaseErroSocket); }

TEST(SocketsReais, ConexaoRecusada) {
  // Bound but not listening: the port is ours and refuses.
  DescritorArquivo ocupante(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in endereco = Loopback();
  ASSERT_EQ(bind(ocupante.Fd(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  socklen_t tamanho = sizeof endereco;
  // Fills in the port chosen by bind, without which connect would have no real port to try.
  ASSERT_EQ(getsockname(ocupante.Fd(), reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);

  DescritorArquivo cliente(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_NE(connect(cliente.Fd(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
  // Asking for the error must leave errno as it was, so that it can be asked for again; the saved
  // value is what that is checked against.
  const int salvo = errno;
  EXPECT_EQ(ObterErroSocket(cliente.Fd()), kBaseErroSocket + kErroSocketRecusado);
  EXPECT_EQ(errno, salvo);
  // Set again so that the text check does not depend on the outcome of the check above.
  errno = salvo;
  EXPECT_EQ(TextoSocket(cliente.Fd()), "Erro 061: Conexão recusada");
}

// Two connected loopback sockets. The listening socket closes when SetUp ends, which does not
// affect the accepted connection.
class ParConectado : public ::testing::Test {
 protected:
  void SetUp() override {
    DescritorArquivo escuta(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in endereco = Loopback();
    ASSERT_EQ(bind(escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    ASSERT_EQ(listen(escuta.Fd(), 1), 0);
    socklen_t tamanho = sizeof endereco;
    ASSERT_EQ(getsockname(escuta.Fd(), reinterpret_cast<sockaddr*>(&endereco), &tamanho), 0);
    cliente_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The kernel completes the connection into the listen queue, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(connect(cliente_, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco), 0);
    servidor_ = accept4(escuta.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(servidor_, 0);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped halfway; -1 marks a socket that was never opened.
    if (cliente_ >= 0) close(cliente_);
    if (servidor_ >= 0) close(servidor_);
  }
  int cliente_ = -1;
  int servidor_ = -1;
};

TEST_F(ParConectado, RecvNaoBloqueanteDeveriaBloquear) {
  // Adds O_NONBLOCK to the flags already set. The other end sends nothing, so recv fails at once
  // with EAGAIN.
  ASSERT_EQ(fcntl(cliente_, F_SETFL, fcntl(cliente_, F_GETFL) | O_NONBLOCK), 0);
  char byte;
  ASSERT_LT(recv(cliente_, &byte, 1, 0), 0);
  EXPECT_EQ(ObterErroSocket(cliente_), kBaseErroSocket + kErroSocketBloquearia);
}

TEST_F(ParConectado, RecvBloqueanteComPrazoEsgotado) {
  // 50000 microseconds, or 50 ms. When it runs out, recv fails with EAGAIN as on a non-blocking
  // socket; the socket's mode is what turns it into 60 and not 35.
  timeval prazo{0, 50000};
  ASSERT_EQ(setsockopt(cliente_, SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo), 0);
  char byte;
  ASSERT_LT(recv(cliente_, &byte, 1, 0), 0);
  EXPECT_EQ(ObterErroSocket(cliente_), kBaseErroSocket + kErroSocketTempoEsgotado);
  EXPECT_EQ(TextoSocket(cliente_), "Erro 060: Fim de tempo da conexão");
}

TEST_F(ParConectado, EnvioDepoisDeDesligarDa58) {
  ASSERT_EQ(shutdown(cliente_, SHUT_WR), 0);
  // MSG_NOSIGNAL makes the failure come back as EPIPE; otherwise SIGPIPE would end the test
  // process.
  ASSERT_LT(send(cliente_, "x", 1, MSG_NOSIGNAL), 0);
  EXPECT_EQ(TextoSocket(cliente_), "Erro 058: Não pode enviar depois que socket desligou");
}

}  // namespace
