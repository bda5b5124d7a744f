// File and status-file answers, gzip framing and the error page.
#include "local/resposta_http.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <exception>
#include <vector>

#include "local/abrir_servido.h"
#include "local/executar_perl.h"
#include "local/leitura_pedido.h"
#include "local/servidor_local.h"
#include "platform/copia_arquivo.h"
#include "platform/guarda_falhas.h"
#include "platform/partes_caminho.h"
#include "support/crc32.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "platform/texto_erro.h"
#include "support/texto.h"
#include "configuracao/configuracao.h"

// Turns a request into an answer on the connection's output queue: a status file, a web file, a
// script's output or an error page. DispararExaminarHTTP checks origin and path and picks a row of
// this table by the path's ending. Scripts then go to a server worker, which finishes in
// ConcluirCgi; files are built whole in memory by MontarRespostaArquivo before anything is queued.
// Whatever is queued here is followed by ArmarFechamento, so the connection ends with its answer.
// Two flags in each row switch gzip and the history line.
const TipoMIME TabelaTiposMIME[kNumTiposMIME] = {
    {"gif", "image/gif", 0, 0},
    {"jpg", "image/jpeg", 0, 0},
    {"jpeg", "image/jpeg", 0, 0},
    {"png", "image/png", 0, 0},
    {"ico", "image/x-icon", 0, 0},
    {"txt", "text/html", 1, 1},
    {"htm", "text/html", 1, 1},
    {"html", "text/html", 1, 1},
    {"xml", "text/xml", 1, 1},
    {"css", "text/css", 1, 1},
    {"js", "application/javascript", 1, 1},
    {"pl", "application/x-perl", 1, 1},
    {"pm", "application/x-perl", 1, 1},
    {"cgi", kTipoCGI, 1, 1},
};

namespace {

constexpr char kRotuloPerl[] = "zuv_lm - PERL";
constexpr char kRotuloArquivo[] = "zuv_lm - DispararExaminarHTTP";
constexpr std::array<std::string_view, 5> kArquivosEstado = {
    "ZUVSEND-orgaos.xml", "ZUVSEND-contadores.xml", "ZUVSEND-certs.xml", "ZUVSEND-param.xml",
    "ZUVSEND-instal.xml"};
// Served often by the pages themselves: no history line.
constexpr std::array<std::string_view, 6> kSemHistorico = {
    "/index.html", "/estilos.css", "/funcoes_gerais.js", "/estilos-pesquisas.css",
    "/datetimepicker.js", "/ZUVSEND-contadores.xml"};
// Compared by its beginning, whereas the paths in the list above must match whole.
constexpr std::string_view kPrefixoSemHistorico = "/ZUVSEND-contadores.html";

bool Termina(std::string_view texto, std::string_view fim) {
  return texto.size() >= fim.size() && texto.substr(texto.size() - fim.size()) == fim;
}

// The status file in the history folder, when the path names one there.
// Whole names only: no other file of that folder is ever served.
int AbrirArquivoEstado(const std::string& nome) {
  bool estado = false;
  for (std::string_view e : kArquivosEstado) {
    if (IgualSemCaixa(nome, e)) estado = true;
  }
  // -1 is no error for the caller: MontarRespostaArquivo then looks for the path in the web
  // folder.
  if (!estado) return -1;
  std::string historico = ObterConfiguracaoTEF()->arquivo_historico;
  if (historico.empty()) return -1;
  // A bare name only: the status files are in the history file's folder itself.
  if (PrefixoPasta(historico).empty() || nome.find_first_of("/\\") != std::string::npos) return -1;
  DescritorArquivo d(AbrirPastaServida(PastaDe(historico)));
  if (!d.Valido()) {
    GravarLog(3, "  Não achou %s! %s\n", nome.c_str(), TextoErroSistema(errno).c_str());
    return -1;
  }
  // Opened relative to the folder's descriptor, so the folder that was checked is the one used
  // even if its path is renamed meanwhile.
  int fd = AbrirAbaixoDe(d.Fd(), nome, true);
  if (fd < 0) {
    GravarLog(3, "  Não achou %s! %s\n", nome.c_str(), TextoErroSistema(errno).c_str());
  } else {
    GravarLog(3, "  Achou %s.\n", nome.c_str());
  }
  return fd;
}

// The file's tamanho bytes after destino's (fewer when it shrank meanwhile);
// false on a read error (errno set).
bool AcrescentarArquivo(int fd, std::size_t tamanho, std::string& destino) {
  const std::size_t inicio = destino.size();
  // Reads straight into the grown string and trims it afterwards: with 45 bytes present and 100
  // asked for, a read of 80 leaves 125. After an error the padding remains, so the caller must
  // discard destino.
  destino.resize(inicio + tamanho);
  const long lidos = LerTudo(fd, destino.data() + inicio, tamanho);
  if (lidos < 0) return false;
  destino.resize(inicio + static_cast<std::size_t>(lidos));
  return true;
}

// The static-file answer; false when an error page was queued instead.
bool MontarRespostaArquivo(ServidorLocal& servidor, ConexaoCliente& c, const TipoMIME& tipo,
                           bool compactar, std::string& resposta) {
  const std::string& caminho = c.caminho;
  // The status names carry no slash: "/ZUVSEND-certs.xml" is looked up as "ZUVSEND-certs.xml".
  std::string sem_barra = caminho.empty() || caminho[0] != '/' ? caminho : caminho.substr(1);
  DescritorArquivo arquivo(AbrirArquivoEstado(sem_barra));
  std::string pasta_web = PastaWeb(servidor.Contexto().pasta_programa);
  std::string nome = pasta_web + caminho;
  // A status file found in the history folder wins over a file of the same name in the web folder.
  if (!arquivo.Valido()) {
    DescritorArquivo web(AbrirPastaServida(pasta_web));
    arquivo = DescritorArquivo(web.Valido() ? AbrirAbaixoDe(web.Fd(), caminho, true) : -1);
    if (!arquivo.Valido()) {
      GravarLog(0, "E#C7005: Não conseguiu abrir %s!\n%s\n", nome.c_str(),
                TextoErroSistema(errno).c_str());
      Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu abrir", caminho);
      return false;
    }
  }
  struct stat st {};
  // Asks the open descriptor rather than the path, so the size belongs to the very file that is
  // read, even if the name is replaced in between.
  if (fstat(arquivo.Fd(), &st) != 0) {
    GravarLog(0, "E#C7006: Não conseguiu abrir %s!\n%s\n", nome.c_str(),
              TextoErroSistema(errno).c_str());
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não conseguiu abrir", caminho);
    return false;
  }
  // Must come before the size is used to allocate, since the file and its compressed copy are both
  // held in memory.
  if (st.st_size > kMaxTamanhoArquivoServido) {
    GravarLog(0, "E#C7007: %s com tamanho muito grande %lld!\n", nome.c_str(),
              static_cast<long long>(st.st_size));
    Retorno_HTTP(servidor, c, 404, "Not Found", "Tamanho muito grande.", caminho);
    return false;
  }
  auto configuracao = ObterConfiguracaoTEF();
  std::string corpo;
  // The line goes ahead of the file's text, so the variable exists before the page's own scripts
  // run. Validation only takes precedence over A3, and at most one of the two variables is set.
  if (Termina(caminho, "index.html")) {
    if (configuracao->somente_validar) {
      corpo = "<script>var SoValidar = 1;</script>\r\n";
    } else if (configuracao->modo_certificado == ModoCertificado::A3) {
      corpo = "<script>var eCNPJtipoA3 = 1;</script>\r\n";
    }
  }
  if (!AcrescentarArquivo(arquivo.Fd(), static_cast<std::size_t>(st.st_size), corpo)) {
    std::string erro = TextoErroSistema(errno);
    if (compactar) {
      GravarLog(0, "E#C7008: Erro de leitura em %s: %s\n", nome.c_str(), erro.c_str());
      Retorno_HTTP(servidor, c, 404, "Not Found", "Erro de leitura do arquivo!", caminho);
    } else {
      GravarLog(0, "E#C7010: Erro de leitura em %s: %s\n", nome.c_str(), erro.c_str());
      Retorno_HTTP(servidor, c, 404, "Not Found", "Erro de leitura do arquivo.", caminho);
    }
    return false;
  }
  resposta = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  // No length is sent with the plain form: the client knows the body has ended when the connection
  // closes, which makes the later ArmarFechamento part of the answer.
  if (!compactar) {
    resposta += FormatarTexto("Content-Type: %s\r\n\r\n", tipo.tipo);
    resposta += corpo;
    return true;
  }
  std::string gzip;
  int r = CompactarGzip(corpo, gzip);
  if (r != Z_OK) {
    GravarLog(0, "E#C7009: Erro %s na compressão de dados\n", zError(r));
    Retorno_HTTP(servidor, c, 404, "Not Found", "Erro na compactação dos dados!", caminho);
    return false;
  }
  GravarLog(3, "COMPACTOU %s de %d bytes para %d bytes\n", caminho.c_str(),
            static_cast<int>(corpo.size()), static_cast<int>(gzip.size()));
  resposta += FormatarTexto("Content-Encoding: gzip\r\nContent-Length: %d\r\n",
                            static_cast<int>(gzip.size()));
  resposta += FormatarTexto("Content-Type: %s\r\n\r\n", tipo.tipo);
  resposta += gzip;
  return true;
}

void RegistrarExcecao(const char* rotulo, const char* texto) {
  GravarLog(0, "%s: exceção: %s\n", rotulo, texto);
}

// Step 12 of an answered request: its history line and close-after-send.
void ConcluirResposta(ServidorLocal& servidor, ConexaoCliente& c, const TipoMIME& tipo) {
  // Paths left out of the history still get their close armed below.
  if (tipo.historico == 1) {
    bool sem = c.caminho.starts_with(kPrefixoSemHistorico);
    for (std::string_view s : kSemHistorico) sem = sem || c.caminho == s;
    if (!sem) GravarHistoricoLocal(FormatarTexto("Recebendo: %s", EscaparControles(c.caminho).c_str()));
  }
  servidor.ArmarFechamento(c);
}

}  // namespace

// Keeps a line break in a request path from starting a line of its own in the log or history: a
// line feed is written as the four characters \x0A. Bytes from 0x80 up pass unchanged, so accented
// text survives.
std::string EscaparControles(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (char ch : texto) {
    // Where char is signed, a byte such as 0xE7 would be negative, fall below 0x20 and be escaped
    // by mistake.
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == 0x7F) {
      saida += FormatarTexto("\\x%02X", b);
    } else {
      saida += ch;
    }
  }
  return saida;
}

// The comparison is case-sensitive and leaves the dot out: "/a.css" finds its row, "/a.CSS" finds
// none. No extension in the table is the ending of another, so the order of the rows has no
// effect. The pointer stays valid, as the table is static.
const TipoMIME* AcharTipoMIME(std::string_view caminho) {
  for (const TipoMIME& t : TabelaTiposMIME) {
    if (Termina(caminho, t.extensao)) return &t;
  }
  return nullptr;
}

// Needs the trailing "/" of pasta_programa: "/opt/x/" gives "/opt/x/../" plus kPastaWeb, a folder
// beside the program's own.
std::string PastaWeb(const std::string& pasta_programa) {
  return pasta_programa + "../" + kPastaWeb;
}

// Lowest byte first, as the gzip trailer requires, whatever the machine's own order: 0x01020304 is
// stored as 04 03 02 01.
void GravarInteiro32(unsigned char* buffer, std::uint32_t valor) {
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<unsigned char>(valor >> (8 * i));
}

// zlib wraps the deflate data in 2 bytes before and a 4-byte checksum after; gzip wants 10 before
// and 8 after. The data is moved from one wrapping to the other: a zlib stream of 100 bytes holds
// 94 of data and becomes 112 bytes of gzip. On failure the zlib code is returned and saida is left
// as it was.
int CompactarGzip(std::string_view corpo, std::string& saida) {
  // The worst-case size, so the output buffer cannot prove too small. compress2 then replaces
  // tamanho with the bytes really written.
  uLongf tamanho = compressBound(static_cast<uLong>(corpo.size()));
  std::vector<Bytef> zlib(tamanho);
  int r = compress2(zlib.data(), &tamanho, reinterpret_cast<const Bytef*>(corpo.data()),
                    static_cast<uLong>(corpo.size()), Z_DEFAULT_COMPRESSION);
  if (r != Z_OK) return r;
  // Without this, tamanho - 6 would wrap round to a huge unsigned length.
  if (tamanho < 6) return Z_DATA_ERROR;
  static constexpr unsigned char kCabecalho[10] = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 0};
  saida.assign(reinterpret_cast<const char*>(kCabecalho), sizeof kCabecalho);
  saida.append(reinterpret_cast<const char*>(zlib.data()) + 2, tamanho - 6);
  unsigned char fim[8];
  // gzip's CRC-32 starts from all ones and is inverted at the end. Both are done here, and the sum
  // covers the uncompressed body.
  GravarInteiro32(fim, ~AtualizarCrc32(corpo.data(), corpo.size(), 0xFFFFFFFFu));
  // The format keeps the uncompressed length modulo 2^32, so the narrowing is correct for any
  // size.
  GravarInteiro32(fim + 4, static_cast<std::uint32_t>(corpo.size()));
  saida.append(reinterpret_cast<const char*>(fim), sizeof fim);
  return Z_OK;
}

// Works through the input once, so the "&" of an entity just written is not escaped again: "<b>"
// becomes "&lt;b&gt;". Quotes are covered too, which lets the result stand inside an attribute
// value.
std::string EscaparHtml(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (char ch : texto) {
    switch (ch) {
      case '&': saida += "&amp;"; break;
      case '<': saida += "&lt;"; break;
      case '>': saida += "&gt;"; break;
      case '"': saida += "&quot;"; break;
      case '\'': saida += "&#39;"; break;
      default: saida += ch;
    }
  }
  return saida;
}

// Returns 0 on every path; the outcome lies in the connection's queue, not in the result.
int DispararExaminarHTTP(ServidorLocal& servidor, ConexaoCliente& c) {
  GravarLog(3, "DispararExaminarHTTP(%d) %s\n", c.socket.load(), EscaparControles(c.caminho).c_str());
  // The query is still attached at this point, so it is set aside for the test: "/a.cgi?x=1" must
  // count as a script when the origin is judged.
  std::string_view sem_consulta = std::string_view(c.caminho).substr(0, c.caminho.find('?'));
  if (!OrigemAceita(servidor, c, Termina(sem_consulta, "cgi"))) return 0;
  // Done before the query is cut, so ".." after the "?" is refused as well.
  if (c.caminho.find("..") != std::string::npos) {
    Retorno_HTTP(servidor, c, 404, "Not Found", "Não aceita diretório pai.", c.caminho);
    return 0;
  }
  std::size_t interrogacao = c.caminho.find('?');
  if (interrogacao != std::string::npos) c.caminho.resize(interrogacao);
  const TipoMIME* tipo = AcharTipoMIME(c.caminho);
  // The scripts' own source is never served.
  bool script = c.caminho.size() >= 3 && IgualSemCaixa(std::string_view(c.caminho).substr(c.caminho.size() - 3), ".pl");
  if (tipo == nullptr || script) {
    Retorno_HTTP(servidor, c, 404, "Not Found", "Extensão de arquivo não suportado.", c.caminho);
    return 0;
  }
  if (std::string_view(tipo->tipo) == kTipoCGI) {
    // From here the connection is in the worker's hands, so nothing below may touch it.
    servidor.DespacharCgi(c);  // its worker runs ConcluirCgi
    return 0;
  }
  // Both texts are looked for with exact case in the request; a client that lacks either gets the
  // plain form.
  bool compactar = tipo->compactar == 1 &&
                   c.texto_pedido.find("Accept-Encoding: ") != std::string::npos &&
                   c.texto_pedido.find("gzip") != std::string::npos;
  std::string resposta;
  {
    GuardaFalhas guarda(kRotuloArquivo);
    try {
      // The answer grows in a local string, so an exception midway leaves no half answer in the
      // queue; the connection is just closed.
      if (!MontarRespostaArquivo(servidor, c, *tipo, compactar, resposta)) return 0;
    } catch (const std::exception& e) {
      RegistrarExcecao(kRotuloArquivo, e.what());
      servidor.ArmarFechamento(c);
      return 0;
    }
  }
  // The length is passed along because gzip data contains zero bytes and cannot be treated as a C
  // string.
  guardar_msg_fila(resposta.data(), static_cast<int>(resposta.size()), &c.saida);
  ConcluirResposta(servidor, c, *tipo);
  return 0;
}

void ConcluirCgi(ServidorLocal& servidor, ConexaoCliente& c) {
  {
    GuardaFalhas guarda(kRotuloPerl);
    try {
      // On 0 this function adds neither history line nor close. Any other result, and an exception
      // too, goes on to ConcluirResposta, so a failed script does not leave the connection open.
      if (ExecutarPerl(servidor, c) == 0) return;
    } catch (const std::exception& e) {
      RegistrarExcecao(kRotuloPerl, e.what());
    }
  }
  // Looked up again because the worker brings only the connection; the query was already cut from
  // the path before dispatch.
  const TipoMIME* tipo = AcharTipoMIME(c.caminho);
  if (tipo != nullptr) ConcluirResposta(servidor, c, *tipo);
}

void Retorno_HTTP(ServidorLocal& servidor, ConexaoCliente& c, int codigo, const char* razao,
                  const std::string& texto, const std::string& detalhe) {
  // The detail is often the path the client sent, so it is escaped before it enters the page;
  // otherwise markup in a path would be run by the browser.
  std::string pagina = FormatarTexto(
      "HTTP/1.1 %d %s\r\nRequest Version: HTTP/1.1\r\nRequest Code: %d\r\nServer: ZUVSEND_LM\r\n"
      "Content-Type: text/html\r\nContent-Language: pt-br\r\n\r\n<html>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\" />\r\n"
      "<body bgcolor=\"lightblue\">\r\n<h0><font color=\"blue\">[%s]</font></h0>\r\n"
      "<h0>ZUVLOCAL Web Server: <font color=\"red\">%s %s</font></h0>\r\n</body>\r\n</html>\r\n",
      codigo, razao, codigo, "127.1.0.0", EscaparHtml(texto).c_str(), EscaparHtml(detalhe).c_str());
  // The limit counts headers and page together. A very long path may cost the closing tags, but no
  // length was announced, so the shortened page still agrees with its headers.
  if (pagina.size() >= kTamPaginaErro) pagina.resize(kTamPaginaErro - 1);
  guardar_msg_fila(pagina.data(), static_cast<int>(pagina.size()), &c.saida);
  GravarHistoricoLocal(FormatarTexto("HTTP/1.1 %d %s - %s %s", codigo, razao, texto.c_str(),
                                     EscaparControles(detalhe).c_str()));
  servidor.ArmarFechamento(c);
}
