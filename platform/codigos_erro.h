// errno and lookup results mapped onto the numbers of the system error-text
// table (platform/textos_erro.h), in place of the Windows and Winsock numbers.
//
// The table's 1..34 are errno 1..34; its 35..112 are Winsock numbers less
// 10000. A Linux error the table has no text for becomes 1000 + errno, which
// gives the unknown-number text and never another error's description.
#pragma once

// Socket results carry this base, as Winsock's did; callers reduce by it.
inline constexpr int kBaseErroSocket = 10000;
// Reduced socket numbers the socket code tests directly.
inline constexpr int kErroSocketBloquearia = 35;  // would block, or connect pending
inline constexpr int kErroSocketTempoEsgotado = 60;
inline constexpr int kErroSocketRecusado = 61;
// Numbers with no table text.
inline constexpr int kBaseErroSemTexto = 1000;      // + errno
inline constexpr int kBaseResolucaoSemTexto = 2000;  // - getaddrinfo code

// errno of a failed file or process call.
int Errno2CodigoErro(int numero);

// errno of a failed socket call, as 10000 + the table number. bloqueante
// tells whether the socket was blocking: there an EAGAIN is an expired
// SO_RCVTIMEO/SO_SNDTIMEO (60), on a non-blocking socket it is 35.
int Errno2ErroSocket(int numero, bool bloqueante);

// In place of WSAGetLastError: errno of the failed call on socket, mapped as
// Errno2ErroSocket with the socket's O_NONBLOCK. Call it right after the
// failure; errno is left as it was.
int ObterErroSocket(int socket);

// A getaddrinfo result, as 10000 + the table number. For EAI_SYSTEM the
// current errno is mapped, so call it right after getaddrinfo.
int Resolucao2ErroSocket(int codigo);
