// The report holds the elements the transmitter reads: the validator version,
// the file's data, counts per record type ("TR10" to "TR90" and "TotalTRs")
// and the final verdict; a file that cannot be read gives "ERRO_MENSAGEM".
// Records are 128 bytes ending in CR LF; the first is of type 10, the second
// 11, the last 90 counting the records (positions 61-72); other records are of
// types 65 and 66.
//
// The header (type 10) of this validator's test layout carries the
// contributor and the document, each field reported with its blanks trimmed
// and left out when blank (positions counted from 1):
//   3-16 CNPJ (blanks removed), 17-30 IE, 31-63 NomeInstituicao,
//   64-65 VersaoLayout, 66-95 Municipio, 96-97 UF, 98-105 DataInicial and
//   106-113 DataFinal (AAAAMMDD), 114 NaturezaOperacao, 115 FinalidadeArquivo.
// The first type 65 record gives UF_Fisco at 104-105.
#include "standins/zuvcheckfile/zuvcheckfile.h"

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// The length includes the CR LF, which leaves 126 bytes of data.
constexpr std::size_t kTamRegistro = 128;
// Limits the remarks listed, not the counting: 150 records of unknown type give 100 remarks and
// still 150 rejected.
constexpr std::size_t kMaximoCriticas = 100;
constexpr const char* kVersao = "1.16.0";
// The order matters: a type's index here is its index in contagens, and the TR elements are
// written in this order.
constexpr std::array<const char*, 5> kTipos = {"10", "11", "65", "66", "90"};

// The header's fields besides the CNPJ.
struct CampoCabecalho {
  const char* elemento;
  std::size_t posicao, tamanho;  // from 1
};
// The report lists the fields in this order. Each must end by position 126, before the CR LF; the
// last one used now is 115.
constexpr std::array<CampoCabecalho, 9> kCamposCabecalho = {{
    {"VersaoLayout", 64, 2},
    {"NomeInstituicao", 31, 33},
    {"IE", 17, 14},
    {"Municipio", 66, 30},
    {"UF", 96, 2},
    {"DataInicial", 98, 8},
    {"DataFinal", 106, 8},
    {"NaturezaOperacao", 114, 1},
    {"FinalidadeArquivo", 115, 1},
}};

struct Contagem {
  unsigned long long validos = 0, rejeitados = 0;
};

// Works byte by byte in one pass, so the ampersand of a replacement is not escaped again. Bytes
// from 0x80 up go through unchanged; the cast keeps a signed char from making them negative and so
// turning them into blanks.
std::string Escapar(const std::string& texto) {
  std::string saida;
  for (char c : texto) {
    switch (c) {
      case '&':
        saida += "&amp;";
        break;
      case '<':
        saida += "&lt;";
        break;
      case '>':
        saida += "&gt;";
        break;
      case '"':
        saida += "&quot;";
        break;
      default:
        // Control bytes are not allowed in XML text.
        saida += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
  }
  return saida;
}

// Only valor is escaped; nome must already be a valid element name.
std::string Elemento(const char* nome, const std::string& valor) {
  return std::string("<") + nome + ">" + Escapar(valor) + "</" + nome + ">\n";
}

std::string SemBrancosNasPontas(const std::string& texto) {
  const std::size_t inicio = texto.find_first_not_of(' ');
  // With blanks only, inicio is npos and substr would throw. The empty result also makes the
  // report leave the element out.
  if (inicio == std::string::npos) return {};
  return texto.substr(inicio, texto.find_last_not_of(' ') - inicio + 1);
}

// Appends to conteudo, so the caller passes it empty; a read error can leave part of the file in
// it. A path whose last part is a symbolic link is refused.
bool LerArquivo(const char* caminho, std::string& conteudo, std::string& erro) {
  const int fd = open(caminho, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    erro = std::string("Não conseguiu abrir ") + caminho + ". " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Opening a folder for reading succeeds, so the type is checked here, on the open descriptor,
  // which is the same file that is then read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    erro = std::string(caminho) + " não é um arquivo.";
    return false;
  }
  char bloco[65536];
  for (;;) {
    const ssize_t n = read(fd, bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which could change errno.
      erro = std::string("Erro lendo ") + caminho + ". " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    conteudo.append(bloco, static_cast<std::size_t>(n));
  }
  close(fd);
  return true;
}

std::string Agora() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char texto[32];
  std::strftime(texto, sizeof texto, "%d/%m/%Y %H:%M:%S", &tm);
  return texto;
}

std::string NomeBase(const char* caminho) {
  const char* barra = std::strrchr(caminho, '/');
  return barra != nullptr ? barra + 1 : caminho;
}

bool GravarRelatorio(const char* relatorio, const std::string& texto) {
  const std::string temporario = std::string(relatorio) + ".tmp";
  DescritorArquivo arquivo(open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640));
  if (!arquivo.Valido()) return false;
  bool ok = GravarTudo(arquivo.Fd(), texto.data(), texto.size()) == 0;
  if (ok) {
    const ResultadoGravacao r = ColocarNomeado(arquivo, temporario, relatorio, Colocacao::Substituindo);
    // A result that stopped at the Pasta step still counts as written; any other step counts as a
    // failure and the temporary file is removed.
    ok = r.passo == PassoGravacao::Nenhum || r.passo == PassoGravacao::Pasta;
  }
  if (!ok) unlink(temporario.c_str());
  return ok;
}

}  // namespace

ZUVCHECKFILE_EXPORTAR int zuvcheckfile(const char* arquivo, const char* relatorio) {
  if (arquivo == nullptr || relatorio == nullptr) return 1;
  std::string conteudo, erro;
  // A failed read does not return: the loop and the file checks are skipped, and a report with
  // zero counts, the error text and a negative verdict is still written.
  const bool lido = LerArquivo(arquivo, conteudo, erro);

  std::array<Contagem, kTipos.size()> contagens{};
  Contagem total;
  std::vector<std::string> criticas;
  std::string cnpj, uf_fisco;
  std::array<std::string, kCamposCabecalho.size()> cabecalho;
  // Records are numbered from 1; number 0 is used for an empty file.
  const auto critica = [&](std::size_t linha, const std::string& texto) {
    if (criticas.size() < kMaximoCriticas) criticas.push_back("Registro " + std::to_string(linha) + ": " + texto);
  };
  std::size_t registros = 0;
  std::string ultimo;
  for (std::size_t inicio = 0; lido && inicio < conteudo.size();) {
    std::size_t fim = conteudo.find('\n', inicio);
    // The record keeps its line feed. With one at offset 127, fim becomes 128: the record has 128
    // bytes and the next starts at 128. A last record without a line feed takes the rest of the
    // file.
    fim = fim == std::string::npos ? conteudo.size() : fim + 1;
    const std::string r = conteudo.substr(inicio, fim - inicio);
    inicio = fim;
    ++registros;
    ultimo = r;
    const std::string tipo = r.substr(0, 2);
    // The size of kTipos stands for an unknown type; the tests below rely on it before indexing
    // contagens.
    std::size_t indice = kTipos.size();
    for (std::size_t i = 0; i < kTipos.size(); ++i) {
      if (tipo == kTipos[i]) indice = i;
    }
    bool valido = true;
    // The size is tested first, because compare at offset 126 would throw on a shorter record.
    if (r.size() != kTamRegistro || r.compare(kTamRegistro - 2, 2, "\r\n") != 0) {
      critica(registros, "tamanho " + std::to_string(r.size()) + " ou fim de linha inválido");
      valido = false;
    }
    // The order test works both ways: record 1 must be of type 10, and type 10 may be only record
    // 1; likewise 11 and record 2. A type 11 at record 3 fails because false differs from true.
    if (indice == kTipos.size()) {
      critica(registros, "tipo de registro desconhecido: " + tipo);
      valido = false;
    } else if ((registros == 1) != (tipo == "10") || (registros == 2) != (tipo == "11")) {
      critica(registros, "tipo de registro fora de ordem: " + tipo);
      valido = false;
    }
    // A valid record has 128 bytes, so the substr calls here cannot throw. Only record 1 can be a
    // valid type 10, so cnpj is filled at most once.
    if (valido && tipo == "10") {
      for (char c : r.substr(2, 14)) {
        if (c != ' ') cnpj += c;
      }
      for (std::size_t i = 0; i < kCamposCabecalho.size(); ++i) {
        // Positions count from 1 and substr from 0: UF, at 96 with length 2, is read as substr(95,
        // 2).
        cabecalho[i] = SemBrancosNasPontas(r.substr(kCamposCabecalho[i].posicao - 1, kCamposCabecalho[i].tamanho));
      }
    }
    // The first valid type 65 decides, even when its two characters are blanks, since two blanks
    // are not an empty string.
    if (valido && tipo == "65" && uf_fisco.empty()) uf_fisco = r.substr(103, 2);
    // For an unknown type c is bound to total only to have a target; the test below keeps it from
    // being counted twice. Such a record appears in TotalTRs and under no type.
    Contagem& c = indice < kTipos.size() ? contagens[indice] : total;
    if (indice < kTipos.size()) (valido ? c.validos : c.rejeitados)++;
    (valido ? total.validos : total.rejeitados)++;
  }
  if (lido) {
    // At most one of these whole-file faults is reported. Each adds a rejection with no record
    // behind it: ten valid records without a final 90 show 10 valid, 1 rejected, total 11.
    if (registros == 0) {
      critica(0, "arquivo vazio");
      total.rejeitados++;
    } else if (ultimo.compare(0, 2, "90") != 0) {
      critica(registros, "o último registro não é do tipo 90");
      total.rejeitados++;
    } else if (ultimo.size() >= 72 && std::strtoull(ultimo.substr(60, 12).c_str(), nullptr, 10) != registros) {
      // The count is read as decimal and includes the type 90 record itself: "000000000010" fits a
      // file of ten records.
      critica(registros, "a quantidade de registros informada no tipo 90 não confere");
      total.rejeitados++;
    }
  }

  // An unread file has no rejections, so lido must be tested too.
  const bool aprovado = lido && total.rejeitados == 0;
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<TEF>\n<DadosDLL>\n";
  x += Elemento("VersaoDLL", kVersao);
  x += "</DadosDLL>\n<DadosArquivo>\n";
  x += Elemento("NomeArquivo", NomeBase(arquivo));
  x += Elemento("Tamanho", std::to_string(conteudo.size()));
  if (!cnpj.empty()) x += Elemento("CNPJ", cnpj);
  for (std::size_t i = 0; i < kCamposCabecalho.size(); ++i) {
    if (!cabecalho[i].empty()) x += Elemento(kCamposCabecalho[i].elemento, cabecalho[i]);
  }
  if (!uf_fisco.empty()) x += Elemento("UF_Fisco", uf_fisco);
  x += "</DadosArquivo>\n";
  if (!lido) x += Elemento("ERRO_MENSAGEM", erro);
  x += "<Resumo>\n<Registros>\n";
  // Appends straight to x without escaping, so nome must be a plain element name. The warnings
  // count is fixed at 0.
  const auto linha = [&](const std::string& nome, const Contagem& c) {
    x += "<" + nome + ">" + "<QtdValidos>" + std::to_string(c.validos) +
         "</QtdValidos><QtdAdvertencias>0</QtdAdvertencias>" + "<QtdRejeitados>" + std::to_string(c.rejeitados) +
         "</QtdRejeitados><Total>" + std::to_string(c.validos + c.rejeitados) + "</Total></" + nome + ">\n";
  };
  for (std::size_t i = 0; i < kTipos.size(); ++i) linha(std::string("TR") + kTipos[i], contagens[i]);
  linha("TotalTRs", total);
  x += "</Registros>\n<Criticas>\n";
  for (const std::string& c : criticas) x += Elemento("Critica", c);
  x += "</Criticas>\n<ParecerFinal>\n";
  // An unread file also gets "2"; SituacaoArquivo below tells it from a rejected one.
  x += Elemento("ArquivoValido", aprovado ? "1" : "2");
  x += Elemento("DataHoraValidacao", Agora());
  x += Elemento("SituacaoArquivo", !lido ? "Arquivo não validado"
                                         : (aprovado ? "Arquivo validado" : "Arquivo possui registros rejeitados"));
  x += "</ParecerFinal>\n</Resumo>\n</TEF>\n";
  return GravarRelatorio(relatorio, x) ? 0 : 1;
}
