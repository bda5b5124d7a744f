// zuvlocal's reading of a browser's request: the bytes arrive on a
// connection slot (read by read, kSeparadorLeituras between reads) through
// the server's receive callback, which parses the request line and answers
// it from a small web folder, the history folder's status files or the CGI
// runner; the answer is sent and the connection closed as the slot's thread
// would. Only the receive, transmit and close entries are used, so the
// target follows the reader wherever it parses the head.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/ambiente_fuzz.h"
#include "local/servidor_local.h"
#include "configuracao/configuracao.h"

namespace {

ContextoServidorLocal g_contexto;

void Preparar() {
  PrepararAmbienteFuzz();
  const std::string raiz = PastaFuzz() + "/local";
  std::filesystem::create_directories(raiz + "/programa");
  std::filesystem::create_directories(raiz + "/html_lc/sub");
  std::filesystem::create_directories(raiz + "/historico");
  GravarArquivoFuzz(raiz + "/html_lc/index.html", "<html><body>ZUV</body></html>\r\n");
  GravarArquivoFuzz(raiz + "/html_lc/estilos.css", "body { color: blue; }\r\n");
  GravarArquivoFuzz(raiz + "/html_lc/logo.gif", std::string("GIF89a\x01\0\x01\0\0\0\0;", 14));
  GravarArquivoFuzz(raiz + "/html_lc/sub/notas.txt", "notas\r\n");
  GravarArquivoFuzz(raiz + "/html_lc/httpd.pl", "print \"ok\";\n");
  GravarArquivoFuzz(raiz + "/historico/ZUVSEND-contadores.xml", "<contadores/>\r\n");
  GravarArquivoFuzz(raiz + "/segredo.txt", "fora da pasta web\r\n");
  g_contexto.pasta_programa = raiz + "/programa/";
  g_contexto.tamanho_tabela = 1;
  // No interpreter: a CGI request goes as far as starting it.
  g_contexto.interpretador_perl = raiz + "/programa/perl-ausente";
  auto configuracao = std::make_shared<ConfiguracaoTEF>();
  configuracao->arquivo_historico = raiz + "/historico/ZUVLOCAL";
  configuracao->tamanho_maximo_historico = 1 << 20;
  configuracao->nome_computador = "fuzz";
  PublicarConfiguracaoTEF(configuracao);
}

// Everything the server sent so far, thrown away.
void Escoar(int fd) {
  char buffer[65536];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  if (g_contexto.pasta_programa.empty()) Preparar();
  int par[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, par) != 0) return 0;
  const int servidor_fd = par[0];
  const int navegador = par[1];
  ServidorLocal servidor(g_contexto);
  ConexaoCliente& c = servidor.Conexao(0);
  c.socket.store(servidor_fd);
  c.rotina_receber = &ServidorLocal::ReceberCliente;
  const std::string_view entrada(reinterpret_cast<const char*>(dados), tamanho);
  for (std::string_view leitura : SepararLeituras(entrada)) {
    if (c.socket.load() == -1) break;
    if (leitura.empty()) continue;
    if (write(navegador, leitura.data(), leitura.size()) != static_cast<ssize_t>(leitura.size())) break;
    if (c.rotina_receber != nullptr) servidor.ReceberCliente(servidor_fd);
    // The answer goes out as the slot's thread sends it, piece by piece.
    while (c.socket.load() != -1 && c.rotina_transmitir != nullptr) {
      servidor.TransmitirCliente(servidor_fd);
      Escoar(navegador);
    }
  }
  if (c.socket.load() != -1) servidor.FecharConexao(c);
  close(navegador);
  return 0;
}
