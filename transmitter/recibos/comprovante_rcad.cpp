// The receipt text of the RCAD package made from a DIMP file's summary.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/processo.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "transmitter/recibos/comprovante.h"
#include "transmitter/recibos/formatos_comprovante.h"
#include "transmitter/recibos/gravacao_comprovante.h"

namespace {

// Reads the summary once in blocks, rebuilds its lines and reduces them to a LeituraRCAD: a count
// for each line letter and the fields of line A. CriarArquivoComprovanteRCAD passes that result to
// Compor for the text and later takes the CNPJ and the period for the additional information from
// the same fields. A summary that cannot be read still gives a receipt, an empty one; only a
// missing destination or a failed write makes the call fail.
constexpr std::size_t kTamLinhaRCAD = 1000;  // the part of a line that is read for its fields
constexpr std::size_t kTamBlocoLeitura = 65536;
constexpr char kLeiauteComIJ[] = "03";  // this RCAD layout also lists the I and J lines

// Fields of line A, split at "|": 0 is the text before the first bar.
enum CampoA : std::size_t {
  kLetraA = 1,
  kVersaoRCAD = 2,
  kVersaoDIMP = 3,
  kFinalidadeA = 4,
  kUFFisco = 5,
  kCNPJA = 6,
  kNomeA = 7,
  kInicioA = 8,
  kFimA = 9,
  kAmbienteA = 10,
  kMesValidacaoA = 11,
  kUFA = 12,
  kContatoA = 13,
  kSHA256A = 20,
  // One more than the last index in use. It sizes the field array and also stops the split, so
  // reading a field beyond 20 needs a higher value here.
  kCamposA = 21,
};

struct LetraRCAD {
  char letra;
  const char* rotulo;
};
constexpr std::array<LetraRCAD, 10> kLetras = {{
    {'A', "A - Mestre:"},
    {'B', "B - Beneficiários de Pagamento:"},
    {'C', "C - VAN:"},
    {'D', "D - Meio de Captura:"},
    {'E', "E - IP Parceira:"},
    {'F', "F - Adquirência:"},
    {'G', "G - UF Destinatário da Mercadoria/Serviço:"},
    {'H', "H - Autorização para Instituição Parceira:"},
    {'I', "I - Totalização de Valores por Autor de Arquivo:"},
    {'J', "J - Totalização de Valores por Parceira:"},
}};
constexpr std::size_t kLetrasSemIJ = 8;  // A to H
// Kept out of the table because it is printed after the last letter in either layout.
constexpr char kRotuloZ[] = "Z - Contador de Registro:";

// What the receipt takes from the summary.
struct LeituraRCAD {
  std::array<std::string, kCamposA> a;  // the fields of line A
  // Indexed by the raw byte, so any value found in the letter's place has a slot, even one that is
  // never printed.
  std::array<std::uint64_t, 256> por_letra{};
  // Counts all lines, including those too short to have a letter.
  std::uint64_t linhas = 0;
};

// Expects lines that begin with a bar, as in "|A|03|", so the letter is the second byte.
void TratarLinha(std::string_view linha, LeituraRCAD& l) {
  ++l.linhas;
  if (linha.size() < 2) return;
  // Without the conversion a byte above 127 could become a negative number where char is signed,
  // and so a wrong index.
  const unsigned char letra = static_cast<unsigned char>(linha[1]);
  ++l.por_letra[letra];
  if (letra != 'A') return;
  while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
  // A later line A replaces an earlier one whole; fields it does not have become empty instead of
  // keeping old values.
  l.a = {};
  std::size_t campo = 0;
  std::size_t inicio = 0;
  // "|A|03|07|" gives field 0 empty, then "A", "03", "07" and a last empty field. Text after the
  // 21st field is dropped.
  while (campo < kCamposA) {
    const std::size_t barra = linha.find('|', inicio);
    l.a[campo++] = std::string(linha.substr(inicio, barra == std::string_view::npos ? std::string_view::npos : barra - inicio));
    if (barra == std::string_view::npos) break;
    // After a closing bar inicio equals the length of the line. substr accepts that and returns an
    // empty field, and the next search finds no bar and ends the loop.
    inicio = barra + 1;
  }
}

// Reads the summary line by line; each line is counted once however long it
// is, and its first kTamLinhaRCAD - 1 bytes are looked at. 0 or an errno.
int LerResumo(const std::string& resumo, LeituraRCAD& l) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. O_NONBLOCK keeps the open
  // from waiting for a writer if the path is a FIFO, which the regular file test then turns down.
  DescritorArquivo arquivo(open(resumo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!arquivo.Valido()) return errno;
  const int fd = arquivo.Fd();
  struct stat dados {};
  if (fstat(fd, &dados) != 0) return errno;
  if (!S_ISREG(dados.st_mode)) return EINVAL;

  std::vector<char> bloco(kTamBlocoLeitura);
  std::string linha;
  bool pendente = false;  // a line has begun and not ended
  for (;;) {
    const ssize_t n = read(fd, bloco.data(), bloco.size());
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      const char c = bloco[static_cast<std::size_t>(i)];
      pendente = true;
      // Keeps the first 999 bytes and lets the rest pass. The line feed is still looked for in
      // every byte, so a line of 5000 bytes is counted once, and line and blocks may end at
      // different places.
      if (linha.size() < kTamLinhaRCAD - 1) linha += c;
      if (c == '\n') {
        TratarLinha(linha, l);
        linha.clear();
        pendente = false;
      }
    }
  }
  // Counts a last line that has no line feed: "x" followed by a line feed and "y" makes two lines.
  // An empty file makes none and still returns 0.
  if (pendente) TratarLinha(linha, l);
  return 0;
}

// Only the first character decides. Empty text is allowed, since substr from 0 is valid on it, and
// falls to the last answer.
const char* TextoAmbiente(std::string_view ambiente) {
  if (ambiente.substr(0, 1) == "1") return "1 - produção";
  if (ambiente.substr(0, 1) == "2") return "2 - homologação";
  return "ESTRANHO!";
}

// Only builds the text; the size shown is the caller's, not the number of bytes read. The three
// section numbers are written out in the literals, so a new section means renumbering by hand.
std::string Compor(const LeituraRCAD& l, std::uint64_t tamanho, const AmbienteComprovante& ambiente) {
  const auto& a = l.a;
  std::string t;
  Acrescentar(t, "\n\n1. Identificação do Contribuinte:\n");
  Acrescentar(t, "   %s\n   %s\n   CNPJ:    %s\n   Contato: %s\n", TextoDado(a[kNomeA]).c_str(),
              TextoDado(a[kUFA]).c_str(), CNPJFormatado(a[kCNPJA]).c_str(), TextoDado(a[kContatoA]).c_str());
  Acrescentar(t, "\n\n2. Documento Fiscal RCAD apresentado:\n");
  Acrescentar(t, "   Versão do leiaute do RCAD: %s\n", TextoDado(a[kVersaoRCAD]).c_str());
  Acrescentar(t, "   Versão do leiaute da DIMP: %s\n", TextoDado(a[kVersaoDIMP]).c_str());
  const std::string_view mes = a[kMesValidacaoA];
  const char finalidade = a[kFinalidadeA].empty() ? '\0' : a[kFinalidadeA][0];
  Acrescentar(t,
              "   Período:           %s a %s\n   Finalidade:        %s%s\n   UF do Fisco:       %s\n"
              "   Tipo de Ambiente:  %s\n   Mês da Validação:  %s/%s\n   Tamanho:           %s bytes\n",
              DataDMA(a[kInicioA]).c_str(), DataDMA(a[kFimA]).c_str(), PrimeiroCaractere(a[kFinalidadeA]).c_str(),
              TextoFinalidade(finalidade, TabelaFinalidade::RCAD), TextoDado(a[kUFFisco]).c_str(),
              TextoAmbiente(a[kAmbienteA]), TextoDado(Pedaco(mes, 4, 2)).c_str(), TextoDado(Pedaco(mes, 0, 4)).c_str(),
              FormatarNumero(tamanho).c_str());
  Acrescentar(t, "   SHA256 da DIMP:    %s\n", TextoDado(a[kSHA256A]).c_str());

  Acrescentar(t, "\n\n3. Resumo do arquivo RCAD:\n");
  Acrescentar(t, "   Total de Registros no Arquivo:                                       %11s\n",
              FormatarNumero(l.linhas).c_str());
  const std::size_t letras = a[kVersaoRCAD] == kLeiauteComIJ ? kLetras.size() : kLetrasSemIJ;
  // The sum covers the listed letters and Z, while l.linhas covers every line. One A, three F, one
  // Z and an empty line give 6 records in the file and a grand total of 5.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < letras; ++i) {
    const std::uint64_t n = l.por_letra[static_cast<unsigned char>(kLetras[i].letra)];
    total += n;
    Acrescentar(t, "   Total de Registros %-49s %11s\n", kLetras[i].rotulo, FormatarNumero(n).c_str());
  }
  const std::uint64_t z = l.por_letra[static_cast<unsigned char>('Z')];
  total += z;
  Acrescentar(t, "   Total de Registros %-49s %11s\n", kRotuloZ, FormatarNumero(z).c_str());
  Acrescentar(t, "   Total Geral:                                                         %11s\n",
              FormatarNumero(total).c_str());

  const auto& v = ambiente.versoes.zuvcheck;
  const auto& p = ambiente.versao_programa;
  Acrescentar(t, "\n\n        (zuvcheck %s.%s.%s - ZuvPack %s - ZUVSEND %d.%d.%d)\n", TextoDado(v[0]).c_str(),
              TextoDado(v[1]).c_str(), TextoDado(v[2]).c_str(), TextoDado(ambiente.versao_zuvpack).c_str(), p[0],
              p[1], p[2]);
  return t;
}

int Retornar(int resultado) {
  GravarLog(3, "  retorno CriarArquivoComprovanteRCAD: %d\n", resultado);
  return resultado;
}

}  // namespace

int CriarArquivoComprovanteRCAD(const std::string& uf, const std::string& resumo, std::uint64_t tamanho,
                                std::string& caminho, InfoAdicionalTEF& info, const AmbienteComprovante& ambiente,
                                int* erro_gravacao) {
  // Stays 0 when the destination cannot be formed, so a caller can tell that case from a failed
  // write.
  if (erro_gravacao != nullptr) *erro_gravacao = 0;
  GravarLog(3, "  CriarArquivoComprovanteRCAD(%s, %s, %" PRIu64 ", %x, %d, %x, %d)\n", uf.c_str(), resumo.c_str(),
            tamanho, EnderecoTrace(&caminho), static_cast<int>(kTamCaminhoComprovante), EnderecoTrace(info.data()),
            static_cast<int>(kTamInfoAdicionalTEF + 1));
  const std::string destino =
      CaminhoComprovante(PastaProgramaComprovante(ambiente), uf, kTipoComprovanteRCAD, IdProcesso());
  if (destino.empty()) {
    GravarLog(0, "E#C7807: Não conseguiu criar %s: %s\n", ("zuvsend_" + uf + "_" + kTipoComprovanteRCAD).c_str(),
              TextoErroSistema(EINVAL).c_str());
    return Retornar(1);
  }

  LeituraRCAD leitura;
  std::string texto;
  if (const int erro = LerResumo(resumo, leitura); erro != 0) {
    // No summary: an empty receipt, as the packer's own check came first.
    GravarLog(1, "E#C7805: Não conseguiu abrir %s: %s\n", resumo.c_str(), TextoErroSistema(erro).c_str());
    // A read that failed midway may have left counts and a line A behind. Starting afresh keeps
    // half-read values out of the additional information.
    leitura = LeituraRCAD{};
  } else {
    texto = Compor(leitura, tamanho, ambiente);
  }

  // Also called with empty text, so the receipt file exists even when the summary could not be
  // read.
  if (const int erro = GravarTextoComprovante(destino, texto); erro != 0) {
    if (erro_gravacao != nullptr) *erro_gravacao = erro;
    GravarLog(0, "E#C7807: Não conseguiu criar %s: %s\n", destino.c_str(), TextoErroSistema(erro).c_str());
    return Retornar(1);
  }
  // Only the CNPJ and the period are set. The signed mark and the layout code, which the other
  // receipt writer sets, stay blank here.
  info.fill(' ');
  ColocarInfo(info, kPosCNPJInfo, 14, leitura.a[kCNPJA]);
  ColocarInfo(info, kPosInicioInfo, 8, leitura.a[kInicioA]);
  ColocarInfo(info, kPosFimInfo, 8, leitura.a[kFimA]);
  // Assigned last, so on a return of 1 the caller's path is unchanged.
  caminho = destino;
  return Retornar(0);
}
