/*
 * Translates errno values and getaddrinfo results into table numbers, in two forms. File and
 * process errors come back as they stand in the table, while socket and lookup errors carry the
 * socket base, added once on the way out. The socket form also depends on whether the socket
 * blocks, so ObterErroSocket asks the descriptor before it converts. Both ObterErroSocket and the
 * EAI_SYSTEM case read the thread's errno, so no other call may come between the failure and the
 * conversion.
 */
#include "platform/codigos_erro.h"

#include <fcntl.h>
#include <netdb.h>

#include <cerrno>

namespace {

// Numbers of the table that are errno's own: 0 to 34.
constexpr int kUltimoErrnoDireto = 34;

// Moves the number away from zero in its own direction: 200 becomes 1200 and -5 becomes -1005.
int SemTexto(int numero) {
  // Negative values never come from errno; keep them off the table too.
  return numero >= 0 ? kBaseErroSemTexto + numero : numero - kBaseErroSemTexto;
}

// Socket errors as Winsock numbered them, less 10000.
int ErroSocketReduzido(int numero, bool bloqueante) {
  switch (numero) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
      return bloqueante ? kErroSocketTempoEsgotado : kErroSocketBloquearia;
    case EALREADY: return 37;
    case ENOTSOCK: return 38;
    case EDESTADDRREQ: return 39;
    case EMSGSIZE: return 40;
    case EPROTOTYPE: return 41;
    case ENOPROTOOPT: return 42;
    case EPROTONOSUPPORT: return 43;
    case ESOCKTNOSUPPORT: return 44;
    case EOPNOTSUPP: return 45;
    case EPFNOSUPPORT: return 46;
    case EAFNOSUPPORT: return 47;
    case EADDRINUSE: return 48;
    case EADDRNOTAVAIL: return 49;
    case ENETDOWN: return 50;
    case ENETUNREACH: return 51;
    case ENETRESET: return 52;
    case ECONNABORTED: return 53;
    case ECONNRESET: return 54;
    case ENOBUFS: return 55;
    case EISCONN: return 56;
    case ENOTCONN: return 57;
    case ESHUTDOWN: return 58;
    case EPIPE: return 58;  // send after the peer or we shut down
    case ETOOMANYREFS: return 59;
    case ETIMEDOUT: return kErroSocketTempoEsgotado;
    case ECONNREFUSED: return kErroSocketRecusado;
    case ELOOP: return 62;
    case ENAMETOOLONG: return 63;
    case EHOSTDOWN: return 64;
    case EHOSTUNREACH: return 65;
    default:
      break;
  }
  // Tested only after the switch, because some socket errors lie within 0 to 34 themselves: EPIPE
  // is 32 on Linux and must give 58, while EBADF, 9, passes through as 9.
  if (numero >= 0 && numero <= kUltimoErrnoDireto) return numero;
  return SemTexto(numero);
}

}  // namespace

int Errno2CodigoErro(int numero) {
  if (numero >= 0 && numero <= kUltimoErrnoDireto) return numero;
  switch (numero) {
    case ELOOP: return 62;
    case ENAMETOOLONG: return 63;
    case ENOTEMPTY: return 66;
    case EDQUOT: return 69;
    case ESTALE: return 70;
    case EREMOTE: return 71;
    case EOPNOTSUPP: return 45;
    case ENOBUFS: return 55;
    default: return SemTexto(numero);
  }
}

int Errno2ErroSocket(int numero, bool bloqueante) {
  return kBaseErroSocket + ErroSocketReduzido(numero, bloqueante);
}

int ObterErroSocket(int socket) {
  const int salvo = errno;
  const int flags = fcntl(socket, F_GETFL);
  // When the flags cannot be read, for instance on a closed descriptor, the socket counts as
  // blocking.
  const bool bloqueante = flags < 0 || (flags & O_NONBLOCK) == 0;
  errno = salvo;
  return Errno2ErroSocket(salvo, bloqueante);
}

int Resolucao2ErroSocket(int codigo) {
  int reduzido = 0;
  switch (codigo) {
    case 0: reduzido = 0; break;
    case EAI_NONAME: reduzido = 1001; break;  // Winsock's host not found
    case EAI_AGAIN: reduzido = 1002; break;
    case EAI_FAIL: reduzido = 1003; break;
    case EAI_NODATA:
    case EAI_ADDRFAMILY: reduzido = 1004; break;
    case EAI_MEMORY: reduzido = 55; break;
    case EAI_FAMILY: reduzido = 47; break;
    case EAI_SOCKTYPE: reduzido = 44; break;
    case EAI_SERVICE: reduzido = 109; break;
    case EAI_BADFLAGS: reduzido = 22; break;
    // Returns directly because this result already carries the base. Passing true makes an EAGAIN
    // here an expired wait, 10060.
    case EAI_SYSTEM: return Errno2ErroSocket(errno, true);
    default:
      // The sign is dropped either way, so a code of -100 gives 2100 and is returned as 12100.
      reduzido = codigo < 0 ? kBaseResolucaoSemTexto - codigo : kBaseResolucaoSemTexto + codigo;
      break;
  }
  return kBaseErroSocket + reduzido;
}
