/*
 * Checks the signature on a PDF by running two outside commands in turn and reading what they
 * print. VerificarAssinaturaPDF is the driver: ComandoJava turns the first command's output into
 * an argument vector, that vector runs the viewer, and LerSaidaZuvMarkView picks the certificate's
 * facts out of the viewer's text. ConferirAssinatura then judges those facts in a fixed order,
 * with SegundosDataPDF turning the dates into seconds to set against the clock. The facts last
 * read are kept in one record for the process, guarded by a mutex, and AssinaturaPDFAtual hands
 * out a copy. The text extract is looked at last, once the signature has passed.
 */
#include "transmitter/validacao/validacao_pdf.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "transmitter/validacao/causa_validacao.h"
#include "platform/codigos_erro.h"
#include "platform/partes_caminho.h"
#include "platform/relogio.h"
#include "support/log.h"
#include "support/texto.h"
#include "platform/texto_erro.h"
#include "platform/textos_erro.h"
#include "transfer/certificados/base_certificados.h"
#include "transmitter/pastas/rejeicao.h"

namespace {

constexpr char kMarcaValidade[] = "Validity: [From: ";
constexpr char kMarcaFim[] = "To: ";
// Offsets from the start of each marker (the Java printing of a date:
// "Mon Jan 01 00:00:00 GMT-03:00 2024").
constexpr std::size_t kMesInicio = 21, kDiaInicio = 25, kHoraInicio = 28, kAnoInicio = 47;
// Same layout after the shorter marker, 4 characters instead of 17, so each offset is 13 less: the
// year moves from 47 to 34. Both year offsets count on a zone of nine characters, as in
// "GMT-03:00".
constexpr std::size_t kMesFim = 8, kDiaFim = 12, kHoraFim = 15, kAnoFim = 34;

// Held around each use of Atual(), which returns a bare reference and takes no lock itself.
std::mutex trava_atual;
InfosAssinaturaPDF& Atual() {
  static InfosAssinaturaPDF atual;
  return atual;
}

void Rejeitar(const std::string& uf, const std::string& tipo, const std::string& arquivo, const std::string& causa) {
  GravarLog(0, "%s %s %s: %s\n", uf.c_str(), tipo.c_str(), arquivo.c_str(), causa.c_str());
  // The log line is written in either case; the error record is left out when uf is the wildcard
  // "UF".
  if (uf != "UF") GravarErroXML(uf, tipo, arquivo, causa, 1);
}

// The text after "CN=" or "CN = " up to the first comma (or the line's end).
std::string NomeComum(std::string_view linha) {
  std::size_t p = linha.find("CN=");
  std::size_t inicio = p == std::string_view::npos ? p : p + 3;
  // "CN = " is tried only when "CN=" is absent, and p + 5 steps over its five characters. With
  // neither form inicio stays npos and the name is empty.
  if (p == std::string_view::npos && (p = linha.find("CN = ")) != std::string_view::npos) inicio = p + 5;
  if (inicio == std::string_view::npos) return {};
  std::string_view resto = linha.substr(inicio);
  resto = resto.substr(0, resto.find_first_of(",\r\n"));
  return std::string(resto.substr(0, kTamNomeCertificadoPDF));
}

std::string Pedaco(std::string_view linha, std::size_t de, std::size_t n) {
  // substr throws when its start lies past the end, so a line cut short gives an empty piece
  // instead.
  return de < linha.size() ? std::string(linha.substr(de, n)) : std::string();
}

std::string Mes(std::string_view nome) {
  static constexpr const char* kMeses[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i) {
    if (nome == kMeses[i]) return FormatarCausa("%02d", i + 1);
  }
  // No month has this number, so SegundosDataPDF refuses the date later and the reading itself
  // need not fail.
  return "00";
}

// Puts the pieces in day, month, year order: "Mon Jan 01 00:00:00 GMT-03:00 2024" becomes
// "01/01/2024 00:00:00". The zone is dropped. A missing piece makes the result shorter than 19
// characters, which SegundosDataPDF refuses.
std::string Data(std::string_view linha, std::size_t mes, std::size_t dia, std::size_t hora, std::size_t ano) {
  return Pedaco(linha, dia, 2) + "/" + Mes(Pedaco(linha, mes, 3)) + "/" + Pedaco(linha, ano, 4) + " " +
         Pedaco(linha, hora, 8);
}

bool Digitos(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads the text extract: 0 with its size, 1 when it cannot be opened.
int AbrirTexto(const std::string& texto, std::uint64_t& tamanho) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path.
  const int fd = open(texto.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    const int codigo = Errno2CodigoErro(errno);
    GravarLog(0, "E#C8135: Não conseguiu abrir %s. %s\n", texto.c_str(), ObterTextoErro(codigo));
    return 1;
  }
  struct stat st {};
  const bool lido = fstat(fd, &st) == 0;
  // Taken before close, which may change errno. When fstat worked but the file is not a regular
  // one, errno says nothing about it, so EINVAL stands in.
  const int erro = lido ? EINVAL : errno;
  close(fd);
  if (!lido || !S_ISREG(st.st_mode)) {
    GravarLog(0, "E#C8136: Não conseguiu abrir %s. %s\n", texto.c_str(), TextoErroSistema(erro).c_str());
    return 1;
  }
  tamanho = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// The rejection text of the facts, or empty when they are in force; resultado
// becomes 255 for a missing or invalid CNPJ.
std::string ConferirAssinatura(const LeituraAssinaturaPDF& l, const std::string& nome, const std::string& cnpj_empresa,
                               int& resultado, bool& sem_empresa) {
  const InfosAssinaturaPDF& a = l.infos;
  const char* n = nome.c_str();
  // The result for every rejection below except the two CNPJ ones, which set their own; 0 is set
  // only at the very end.
  resultado = 1;
  if (a.dono.empty()) {
    // Owner, issuer and serial number all missing means no signature was found; an owner missing
    // alone is reported as an incomplete certificate.
    if (a.emissor.empty() && a.numero_serie.empty()) return FormatarCausa("O arquivo %s não foi assinado digitalmente!", n);
    return FormatarCausa("Não encontrou o dono do certificado digital usado na assinatura do arquivo %s!", n);
  }
  if (a.emissor.empty()) {
    return FormatarCausa("Não encontrou o emitente do certificado digital usado na assinatura do arquivo %s!", n);
  }
  if (a.numero_serie.empty()) {
    return FormatarCausa("Não encontrou o número de série do certificado digital usado na assinatura do arquivo %s!", n);
  }
  const std::string sem_inicio = FormatarCausa(
      "Não encontrou o a data inicial de validade do certificado digital usado na assinatura do arquivo %s!", n);
  // One reading of the clock serves both limits. They are inclusive: a certificate that starts or
  // ends in this very second still passes.
  const std::int64_t agora = Agora().segundos;
  std::int64_t inicio = 0, fim = 0;
  if (!l.tem_inicio) return sem_inicio;
  if (!SegundosDataPDF(a.inicio_validade, inicio)) {
    return FormatarCausa("É inválida a data inicial de validade do certificado digital usado na assinatura do arquivo %s!",
                    n);
  }
  if (inicio > agora) {
    return FormatarCausa("A data inicial %s de validade do certificado digital usado na assinatura do arquivo %s ainda não "
                    "chegou!",
                    a.inicio_validade.c_str(), n);
  }
  if (!l.tem_fim) return sem_inicio;
  if (!SegundosDataPDF(a.fim_validade, fim)) {
    return FormatarCausa("É inválida a data final de validade do certificado digital usado na assinatura do arquivo %s!", n);
  }
  if (fim < agora) {
    return FormatarCausa("A data final %s de validade do certificado digital usado na assinatura do arquivo %s expirou!",
                    a.fim_validade.c_str(), n);
  }
  if (a.cnpj.empty()) {
    resultado = kResultadoCNPJInvalidoPDF;
    const std::string causa =
        FormatarCausa("O certificado digital usado na assinatura do arquivo %s não contém CNPJ!", n);
    GravarLog(3, "%s\n", causa.c_str());
    return causa;
  }
  std::string mensagem;
  // The digit test comes first, so VerificarDigitosCNPJ sees nothing but digits here.
  if (!Digitos(a.cnpj) || VerificarDigitosCNPJ(a.cnpj, mensagem) != 0) {
    resultado = kResultadoCNPJInvalidoPDF;
    return FormatarCausa("É inválido o CNPJ do certificado digital usado na assinatura do arquivo %s!", n);
  }
  // Asked only after the certificate's own faults, so a PDF with an expired certificate is still
  // rejected when the company's CNPJ is unknown.
  if (cnpj_empresa.empty()) {
    sem_empresa = true;
    return "sem e-CNPJ";
  }
  if (a.cnpj != cnpj_empresa) {
    return FormatarCausa("O CNPJ %s do certificado digital usado na assinatura do arquivo %s é diferente do CNPJ %s do "
                    "certificado digital e-CNPJ do ZUVSEND!",
                    a.cnpj.c_str(), n, cnpj_empresa.c_str());
  }
  resultado = 0;
  return {};
}

}  // namespace

LeituraAssinaturaPDF LerSaidaZuvMarkView(std::string_view saida) {
  LeituraAssinaturaPDF l;
  InfosAssinaturaPDF& a = l.infos;
  bool fim_na_proxima = false;
  std::size_t pos = 0;
  for (std::string_view linha; ProximaLinha(saida, pos, linha);) {
    // The end date is looked for only on the line right after the start date. The flag is cleared
    // first, so a "To: " further down, such as another certificate's, is not taken; a line without
    // the marker goes on to the tests below.
    if (fim_na_proxima) {
      fim_na_proxima = false;
      if (const std::size_t p = linha.find(kMarcaFim); p != std::string_view::npos) {
        const std::string_view d = linha.substr(p);
        a.fim_validade = Data(d, kMesFim, kDiaFim, kHoraFim, kAnoFim);
        l.tem_fim = true;
        continue;
      }
    }
    // The signer's certificate comes first: its facts are kept.
    if (const std::size_t p = linha.find(kMarcaValidade); p != std::string_view::npos) {
      if (!l.tem_inicio) {
        a.inicio_validade = Data(linha.substr(p), kMesInicio, kDiaInicio, kHoraInicio, kAnoInicio);
        l.tem_inicio = true;
        fim_na_proxima = !l.tem_fim;
      }
    } else if (linha.find("Subject:") != std::string_view::npos) {
      if (a.dono.empty()) a.dono = NomeComum(linha.substr(linha.find("Subject:")));
    } else if (linha.find("Issuer:") != std::string_view::npos) {
      if (a.emissor.empty()) a.emissor = NomeComum(linha.substr(linha.find("Issuer:")));
    } else if (const std::size_t p = linha.find("SerialNumber: ["); p != std::string_view::npos) {
      if (a.numero_serie.empty()) {
        // 15 is the length of "SerialNumber: [". Keeping hex digits alone drops the blanks between
        // groups: "[ 5f3a 01]" gives "5f3a01".
        for (char c : linha.substr(p + 15)) {
          if (c == ']') break;
          if (std::isxdigit(static_cast<unsigned char>(c))) a.numero_serie += c;
        }
      }
    }
  }
  // An e-CNPJ is named "<company>:<CNPJ>".
  if (const std::size_t p = a.dono.rfind(':'); p != std::string::npos) a.cnpj = a.dono.substr(p + 1, kTamCNPJPDF);
  // For an owner "ACME LTDA:11222333000181" the CNPJ is now "11222333000181". Without a colon it
  // stays empty, which ConferirAssinatura answers with 255.
  return l;
}

std::vector<std::string> ComandoJava(std::string_view saida) {
  const std::string_view marca = "jarfile=";
  if (!saida.starts_with(marca)) return {};
  std::string_view comando = saida.substr(marca.size());
  comando = comando.substr(0, comando.find_first_of("\r\n"));
  // What follows " -jar" is the lookup's own argument pattern; the caller adds its own. Without "
  // -jar" the whole line is kept. For example, jarfile="C:\Java\bin\javaw.exe" -jar "%1" leaves
  // just the quoted program.
  comando = comando.substr(0, comando.find(" -jar"));
  comando = comando.substr(0, kTamComandoJava);
  std::vector<std::string> argumentos;
  std::string atual;
  // tem says that an argument has begun, which atual cannot tell when it is empty: a quoted ""
  // counts as an argument, while a run of blanks adds none.
  bool aspas = false, tem = false;
  for (char c : comando) {
    if (c == '"') {
      aspas = !aspas;
      tem = true;
    } else if ((c == ' ' || c == '\t') && !aspas) {
      if (tem) argumentos.push_back(atual);
      atual.clear();
      tem = false;
    } else {
      atual += c;
      tem = true;
    }
  }
  // The last argument has no blank after it to push it.
  if (tem) argumentos.push_back(atual);
  if (argumentos.empty() || argumentos.front().empty()) return {};
  // The windowed runtime has no console output: its console twin beside it.
  std::string& programa = argumentos.front();
  // The Java command comes from the other platform's file-type table, so its
  // program is read as a path of that platform: "\" ends a folder there too.
  const std::size_t barra = programa.find_last_of("/\\");
  const std::size_t base = barra == std::string::npos ? 0 : barra + 1;
  const std::string nome = programa.substr(base);
  if (strcasecmp(nome.c_str(), "javaw") == 0 || strcasecmp(nome.c_str(), "javaw.exe") == 0) {
    // Removes the fifth letter, the "w", and leaves the rest as written: "JAVAW.EXE" becomes
    // "JAVA.EXE". programa refers into argumentos, so the returned vector changes too.
    programa.erase(base + 4, 1);
  }
  return argumentos;
}

bool SegundosDataPDF(const std::string& data, std::int64_t& segundos) {
  int dia = 0, mes = 0, ano = 0, h = 0, m = 0, s = 0;
  char resto = 0;
  // The six numbers and five separators fill exactly 19 characters. The closing %c catches a
  // leftover character: it would make the count 7 instead of 6.
  if (data.size() != 19 ||
      std::sscanf(data.c_str(), "%2d/%2d/%4d %2d:%2d:%2d%c", &dia, &mes, &ano, &h, &m, &s, &resto) != 6) {
    return false;
  }
  // sscanf skips blanks and takes signs, so " 1/01/2024 00:00:00" would get past it. Every
  // position but the separators at 2, 5, 10, 13 and 16 must be a digit, which also rules out
  // negative values below.
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u}) {
    if (data[i] < '0' || data[i] > '9') return false;
  }
  static constexpr int kDiasMes[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDiasMes. February is allowed 29 days here and the leap
  // year is settled next.
  if (mes < 1 || mes > 12 || dia < 1 || dia > kDiasMes[mes - 1] || ano < 1970 || h > 23 || m > 59 || s > 59) {
    return false;
  }
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  if (mes == 2 && dia == 29 && !bissexto) return false;
  std::tm t{};
  t.tm_mday = dia;
  // tm counts months from 0 and years from 1900: 05/03/2024 gives tm_mon 2 and tm_year 124.
  t.tm_mon = mes - 1;
  t.tm_year = ano - 1900;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  // A negative value lets mktime work out whether daylight saving time applied on that date.
  t.tm_isdst = -1;
  const std::time_t r = std::mktime(&t);
  if (r == static_cast<std::time_t>(-1)) return false;
  segundos = static_cast<std::int64_t>(r);
  return true;
}

InfosAssinaturaPDF AssinaturaPDFAtual() {
  std::lock_guard<std::mutex> trava(trava_atual);
  // The copy is made before the lock is released, so the caller's facts do not change when another
  // PDF is read.
  return Atual();
}

int VerificarAssinaturaPDF(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                           const std::string& pasta, const AmbientePDF& ambiente, std::string& texto) {
  texto.clear();
  {
    std::lock_guard<std::mutex> trava(trava_atual);
    // Cleared up front, so that a return before the viewer's output is read does not leave the
    // previous PDF's facts in place.
    Atual() = InfosAssinaturaPDF{};
  }
  const std::string nome(NomeBase(arquivo));
  // The case of the letters does not matter: "sp123.pdf" passes for "SP".
  if (uf != "UF" && (nome.size() < 2 || strncasecmp(nome.c_str(), uf.c_str(), 2) != 0)) {
    Rejeitar(uf, tipo, arquivo,
             FormatarCausa("Nas duas primeiras posições do nome do arquivo tem %s mas deveria ter %s!",
                      nome.substr(0, 2).c_str(), uf.c_str()));
    return 1;
  }
  OpcoesComando opcoes;
  opcoes.pasta = pasta;
  opcoes.limite = ambiente.limite;
  std::string saida, erros;
  if (ExecutarComando(kNomeComandoTipoArquivo, {pasta + kProgramaTipoArquivo, kTipoArquivoJar}, saida,
                      kTamSaidaComando, erros, kTamErrosComando, opcoes) < 0) {
    Rejeitar(uf, tipo, arquivo, "Não conseguiu executar ftype!");
    return 1;
  }
  std::vector<std::string> java = ComandoJava(saida);
  if (java.empty()) {
    Rejeitar(uf, tipo, arquivo, "Não existe JAVA instalado na máquina!");
    return 1;
  }

  // An extract left by an earlier run must never stand for this one.
  const std::string extrato = arquivo + kExtensaoTextoPDF;
  // ENOENT is the usual case, with no earlier extract to remove. Another failure is logged and the
  // step goes on.
  if (unlink(extrato.c_str()) != 0 && errno != ENOENT) {
    GravarLog(1, "  não removeu o texto anterior %s: %d\n", extrato.c_str(), errno);
  }
  // Added behind whatever options came with the runtime: Java takes its own options before -jar,
  // and what follows the jar goes to the program.
  java.insert(java.end(), {std::string("-jar"), pasta + kArquivoZuvMarkView, std::string(), arquivo});
  if (ExecutarComando(kNomeComandoJava, java, saida, kTamSaidaComando, erros, kTamErrosComando, opcoes) < 0) {
    Rejeitar(uf, tipo, arquivo, "Não conseguiu executar o JAVA!");
    return 1;
  }
  if (!erros.empty()) GravarLog(3, "SAIDA STDERR: %s\n", erros.c_str());
  GravarLog(3, "SAIDA STDOUT: %s\n", saida.c_str());

  const LeituraAssinaturaPDF leitura = LerSaidaZuvMarkView(saida);
  {
    // The lock covers just the store, not the commands, which may run for as long as the limit
    // allows.
    std::lock_guard<std::mutex> trava(trava_atual);
    Atual() = leitura.infos;
  }
  const std::string cnpj_empresa = ambiente.cnpj_certificado ? ambiente.cnpj_certificado() : CNPJCertificado();
  int resultado = 1;
  bool sem_empresa = false;
  const std::string causa = ConferirAssinatura(leitura, arquivo, cnpj_empresa, resultado, sem_empresa);
  // Must come before the test of causa, which is not empty in this case either and would reject
  // the document.
  if (sem_empresa) {
    // Without the company's certificate nothing can be compared: the
    // document is not the one at fault and stays.
    GravarLog(0, "%s %s %s: não conhece o CNPJ do certificado digital e-CNPJ do ZUVSEND\n", uf.c_str(), tipo.c_str(),
              arquivo.c_str());
    return 1;
  }
  if (!causa.empty()) {
    Rejeitar(uf, tipo, arquivo, causa);
    return resultado;
  }

  std::uint64_t tamanho = 0;
  // An extract that cannot be opened ends the step with a log line only; one that opens but is
  // empty rejects the PDF.
  if (AbrirTexto(extrato, tamanho) != 0) return 1;
  if (tamanho == 0) {
    Rejeitar(uf, tipo, arquivo,
             FormatarCausa("Não conseguiu converter o arquivo %s para formato texto! Verifique se é possível extrair o "
                      "texto usando o 'Foxit Reader' ou o 'Adobe Acrobat Reader' ou outro visualizador de arquivo PDF.",
                      arquivo.c_str()));
    return 1;
  }
  // Set only here, so texto stays empty on every other return.
  texto = extrato;
  return 0;
}
