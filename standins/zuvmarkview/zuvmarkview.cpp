// The stand-in of the Java runtime running the PDF signature viewer:
//   zuvmarkview -jar <path of ZuvMarkView.jar> "" <file.pdf>
// prints the facts of the certificate that signed the PDF and leaves the
// document's text in "<file.pdf>.txt".
//
// Signature: the test PDFs carry the viewer's lines themselves, as comment
// lines "%ZuvMarkView <line>"; each is printed without its prefix, in order
// (the signer's certificate as the Java printing shows it: "Subject:",
// "Issuer:", "SerialNumber: [", "Validity: [From: ", "To: "). No such line:
// nothing printed, the PDF counts as not signed.
// Text: the strings shown by Tj, TJ, ' and " in the uncompressed streams;
// a text positioning operator (Td, TD, T*, Tm, BT, ET), ' and " end a line,
// and each line is written with CR LF. Compressed streams give no text.
// Status 0 when the text was written; 1 for a wrong command line, a file
// that is not a readable PDF or an unwritable text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"

namespace {

constexpr std::size_t kTamMaximoPDF = 64u << 20;
constexpr std::size_t kTamBloco = 65536;
constexpr std::string_view kMarcaLinha = "%ZuvMarkView ";

bool LerPDF(const char* caminho, std::string& conteudo) {
  const int fd = open(caminho, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kTamMaximoPDF) {
    close(fd);
    return false;
  }
  char bloco[kTamBloco];
  for (;;) {
    const ssize_t n = read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    conteudo.append(bloco, static_cast<std::size_t>(n));
    if (conteudo.size() > kTamMaximoPDF) {
      close(fd);
      return false;
    }
  }
  close(fd);
  return true;
}

void ImprimirAssinatura(std::string_view pdf) {
  std::size_t pos = 0;
  while (pos < pdf.size()) {
    std::size_t fim = pdf.find_first_of("\r\n", pos);
    if (fim == std::string_view::npos) fim = pdf.size();
    const std::string_view linha = pdf.substr(pos, fim - pos);
    if (linha.starts_with(kMarcaLinha)) {
      const std::string_view resto = linha.substr(kMarcaLinha.size());
      std::fwrite(resto.data(), 1, resto.size(), stdout);
      std::fputc('\n', stdout);
    }
    pos = fim + 1;
  }
}

// A literal string from p (just after its "("): escapes and nested brackets.
std::string LerLiteral(std::string_view s, std::size_t& p) {
  std::string texto;
  int nivel = 1;
  while (p < s.size()) {
    const char c = s[p++];
    if (c == '\\' && p < s.size()) {
      const char e = s[p++];
      switch (e) {
        case 'n': texto += '\n'; break;
        case 'r': texto += '\r'; break;
        case 't': texto += '\t'; break;
        case 'b': texto += '\b'; break;
        case 'f': texto += '\f'; break;
        case '\r':
          if (p < s.size() && s[p] == '\n') ++p;
          break;
        case '\n': break;
        default:
          if (e >= '0' && e <= '7') {
            int valor = e - '0';
            for (int i = 0; i < 2 && p < s.size() && s[p] >= '0' && s[p] <= '7'; ++i) valor = valor * 8 + (s[p++] - '0');
            texto += static_cast<char>(valor & 0xFF);
          } else {
            texto += e;
          }
      }
    } else if (c == '(') {
      ++nivel;
      texto += c;
    } else if (c == ')') {
      if (--nivel == 0) break;
      texto += c;
    } else {
      texto += c;
    }
  }
  return texto;
}

bool Delimitador(char c) { return std::strchr(" \t\r\n\f()[]<>/%", c) != nullptr || c == '\0'; }

void ExtrairStream(std::string_view s, std::vector<std::string>& linhas) {
  std::string linha;
  std::vector<std::string> pendentes;
  const auto fechar = [&] {
    if (!linha.empty()) linhas.push_back(linha);
    linha.clear();
  };
  std::size_t p = 0;
  while (p < s.size()) {
    const char c = s[p];
    if (c == '(') {
      ++p;
      pendentes.push_back(LerLiteral(s, p));
    } else if (c == '%') {
      while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
    } else if (Delimitador(c)) {
      ++p;
    } else {
      const std::size_t inicio = p;
      while (p < s.size() && !Delimitador(s[p])) ++p;
      const std::string_view palavra = s.substr(inicio, p - inicio);
      if (palavra == "Tj" || palavra == "TJ") {
        for (const std::string& t : pendentes) linha += t;
      } else if (palavra == "'" || palavra == "\"") {
        fechar();
        for (const std::string& t : pendentes) linha += t;
      } else if (palavra == "Td" || palavra == "TD" || palavra == "T*" || palavra == "Tm" || palavra == "BT" ||
                 palavra == "ET") {
        fechar();
      }
      const char primeiro = palavra.front();
      const bool numero = (primeiro >= '0' && primeiro <= '9') || primeiro == '-' || primeiro == '+' || primeiro == '.';
      if (!numero) pendentes.clear();
    }
  }
  fechar();
}

std::vector<std::string> ExtrairTexto(std::string_view pdf) {
  std::vector<std::string> linhas;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t marca = pdf.find("stream", pos);
    if (marca == std::string_view::npos) break;
    if (marca >= 3 && pdf.substr(marca - 3, 3) == "end") {
      pos = marca + 6;
      continue;
    }
    std::size_t inicio = marca + 6;
    if (pdf.substr(inicio, 2) == "\r\n") {
      inicio += 2;
    } else if (inicio < pdf.size() && pdf[inicio] == '\n') {
      inicio += 1;
    }
    const std::size_t fim = pdf.find("endstream", inicio);
    if (fim == std::string_view::npos) break;
    // The stream's dictionary lies between the previous "<<" and the marker.
    const std::size_t dicionario = pdf.rfind("<<", marca);
    const bool comprimido =
        dicionario != std::string_view::npos && pdf.substr(dicionario, marca - dicionario).find("/Filter") !=
                                                    std::string_view::npos;
    if (!comprimido) ExtrairStream(pdf.substr(inicio, fim - inicio), linhas);
    pos = fim + 9;
  }
  return linhas;
}

// Written under a temporary name beside it and renamed into place.
bool GravarTexto(const std::string& caminho, const std::vector<std::string>& linhas) {
  std::string modelo = caminho + ".XXXXXX";
  DescritorArquivo arquivo(mkostemp(modelo.data(), O_CLOEXEC));
  if (!arquivo.Valido()) return false;
  std::string texto;
  for (const std::string& l : linhas) texto += l + "\r\n";
  bool ok = GravarTudo(arquivo.Fd(), texto.data(), texto.size()) == 0 && fchmod(arquivo.Fd(), 0640) == 0;
  if (ok) {
    const ResultadoGravacao r = ColocarNomeado(arquivo, modelo, caminho, Colocacao::Substituindo);
    ok = r.passo == PassoGravacao::Nenhum || r.passo == PassoGravacao::Pasta;
  }
  if (ok) return true;
  unlink(modelo.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-jar") != 0) {
    std::fprintf(stderr, "Uso: zuvmarkview -jar ZuvMarkView.jar \"\" <arquivo.pdf>\n");
    return 1;
  }
  const char* arquivo = argv[4];
  std::string pdf;
  if (!LerPDF(arquivo, pdf)) {
    std::fprintf(stderr, "Erro: não conseguiu ler %s\n", arquivo);
    return 1;
  }
  if (!pdf.starts_with("%PDF-")) {
    std::fprintf(stderr, "Erro: %s não é um arquivo PDF\n", arquivo);
    return 1;
  }
  ImprimirAssinatura(pdf);
  std::fflush(stdout);
  if (!GravarTexto(std::string(arquivo) + ".txt", ExtrairTexto(pdf))) {
    std::fprintf(stderr, "Erro: não conseguiu gravar %s.txt\n", arquivo);
    return 1;
  }
  return 0;
}
