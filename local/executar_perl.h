// The CGI runner: requests whose path ends in "cgi" are answered by the
// outside Perl interpreter running "httpd.pl" of the web folder. The request
// reaches the script only through its environment; whatever it writes on its
// standard output and error is the whole answer. A request may cancel the
// running scripts of other connections.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "local/conexao_cliente.h"
#include "support/parametros.h"

class ServidorLocal;

inline constexpr std::size_t kTamAmbienteCgi = 1000000;  // entries, their NULs and the final NUL
inline constexpr std::size_t kTamPedacoCgi = 1000000;    // one read of the pipe, one queued message
inline constexpr std::size_t kTamPipeCgi = 1000000;
inline constexpr std::size_t kMaxSaidaCgi = 20000000;
inline constexpr std::size_t kMaxFilhosListados = 64;  // slots scanned for PROCESSOS and cancels
inline constexpr std::size_t kTamSBC = 69;
inline constexpr char kScriptCgi[] = "httpd.pl";
inline constexpr char kAvisoSaidaTruncada[] =
    "===> ATENÇÃO: MENSAGEM MUITO GRANDE FOI TRUNCADA! Restrinja sua pesquisa.\n";

// Which children a request cancels.
struct PedidoCancelamento {
  bool todos = false;  // "GET /pesquisas.cgi?killall"
  bool um = false;     // "GET /pesquisas.cgi?kill=": the number after the first "="
  long pid = 0;
};
PedidoCancelamento AnalisarCancelamento(std::string_view texto_pedido);

// The values handed to the script, in the order of the environment.
struct ValoresAmbienteCgi {
  std::string connection;  // "peer-ip peer-port local-ip local-port"
  std::string path;
  std::string system_root;
  std::string servico;
  std::string pwd;
  std::string temp;
  std::string sbc;
  std::string stream;
  std::string acessos;
  std::string processos;
};
// "NAME=value" entries; a value is data, cut at a NUL byte if it holds one.
std::vector<std::string> MontarAmbienteCgi(const ValoresAmbienteCgi& valores);
// Bytes of the block: each entry and its NUL, then one more NUL.
std::size_t TamanhoBlocoAmbiente(const std::vector<std::string>& entradas);
// "%s,%s;" per access entry: the UF code of the authority that first named
// it, and its server address.
std::string TextoAcessos(const TabelasParametros& tabelas);

// 1 when the script ran to its end (the caller arms close-after-send), 0
// when an error page was already queued.
int ExecutarPerl(ServidorLocal& servidor, ConexaoCliente& conexao);
