// The receipt text of a TEF, TEF-DIMP or TEF-PDF document.
#include "transmitter/recibos/comprovante.h"

#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string_view>

#include "platform/processo.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/certificados/assinatura_documento.h"
#include "transmitter/recibos/formatos_comprovante.h"
#include "transmitter/recibos/gravacao_comprovante.h"

namespace {

// Composes a receipt in memory as one string, section by section, and hands it to
// GravarTextoComprovante in a single piece. CriarArquivoComprovante drives it: it first does the
// steps that can fail (the extract's facts, the destination path, the signature's digest), then
// picks the sections by document kind, and ends with the certificate, the closing text and the
// version line. The section writers share one Texto, whose counter numbers the headings, so their
// call order is the numbering. The additional information and the path are handed out only after
// the write has succeeded.
constexpr char kTipoTEF[] = "TEF";
constexpr char kTipoDIMP[] = "TEF-DIMP";
constexpr char kTipoPDF[] = "TEF-PDF";
constexpr char kSufixoTexto[] = ".txt";
constexpr std::size_t kTamNomeTEF = 33;
constexpr std::size_t kTamMunicipioTEF = 30;
constexpr std::size_t kTamIETEF = 14;
constexpr std::size_t kTamIEOculta = 2;  // an IE of exactly two characters is shown empty
// The last row of the count table is the grand total. The loops over record types stop before it,
// and it is printed under its own label.
constexpr std::size_t kLinhaTotalTEF = kLinhasContagemTEF - 1;
constexpr std::size_t kLinhaTotalDIMP = kLinhasContagemDIMP - 1;
constexpr std::size_t kPrefixoRegistro = 2;  // "TR" before the record type

// The headings end at characters 29, 44, 59 and 74. LinhaContagem puts 16 characters before the
// first count and two blanks between counts, so the columns meet when a formatted count is 13
// wide. A change to either side has to be made to both.
constexpr char kCabecalhoContagens[] =
    "   Registros:         Válidos   Advertências     Rejeitados          Total\n";
constexpr char kTextoFinal[] =
    "\nApontamos o recebimento do arquivo descrito acima. Para sua maior segurança\n"
    "quanto à entrega de seus documentos, recomendamos guardar esse comprovante.\n\n"
    "Comprovante de transmissão representativo de documentos (sem valor fiscal).\n\n";

// The receipt being composed, its sections numbered in the order written.
struct Texto {
  std::string bytes;
  // Counts the headings written so far. Secao raises it before printing, so the first heading is
  // number 1.
  int secao = 0;
  // "\n\n<n>. <titulo>\n"
  void Secao(const char* titulo) {
    ++secao;
    Acrescentar(bytes, "\n\n%d. %s\n", secao, titulo);
  }
};

std::string Campo(const TextoRelatorio& t) { return TextoCampo(t); }
// An absent field reads as empty text. The view borrows the report's own string, so it must not
// outlive the report.
std::string_view Valor(const TextoRelatorio& t) { return t ? std::string_view(*t) : std::string_view(); }

// Takes the fixed character arrays of the certificate facts. The search for the end stops at N, so
// an array filled to its last byte is not read past.
template <std::size_t N>
std::string Campo(const char (&texto)[N]) {
  return TextoDado(std::string_view(texto, strnlen(texto, N)));
}

// Removes blanks at both ends and keeps those inside: "  AB C " has its first letter at 2 and its
// last at 5, so four characters are taken, "AB C". Tabs and other white space stay.
std::string Aparado(std::string_view texto) {
  const std::size_t inicio = texto.find_first_not_of(' ');
  // Text of blanks only, or no text, ends here. Going on would call substr with npos, which
  // throws.
  if (inicio == std::string_view::npos) return {};
  const std::size_t fim = texto.find_last_not_of(' ');
  return std::string(texto.substr(inicio, fim - inicio + 1));
}

// Gives the code character that selects an explanatory text. An absent or empty field becomes
// '\0', so the callers need no test of their own.
char Primeiro(const TextoRelatorio& t) { return t && !t->empty() ? (*t)[0] : '\0'; }

// One row under kCabecalhoContagens. The label field is 12 wide, exactly the length of "Total
// Geral:"; a longer label would not be cut and would push the counts to the right. From here on
// the plain name LinhaContagem means this function within the namespace, no longer the row type.
void LinhaContagem(Texto& t, const char* rotulo, const LinhaContagem& linha) {
  Acrescentar(t.bytes, "   %-12s %s  %s  %s  %s\n", rotulo, FormatarContagem(linha[kColunaValidos]).c_str(),
              FormatarContagem(linha[kColunaAdvertencias]).c_str(), FormatarContagem(linha[kColunaRejeitados]).c_str(),
              FormatarContagem(linha[kColunaTotal]).c_str());
}

// Serves both a TEF document and the TEF text extracted from a PDF, which is why the size and the
// summary title come from the caller. The digest is read only when assinado is true.
void SecoesTEF(Texto& t, const ResultadoValidacao& r, std::uint64_t tamanho, bool assinado, const std::string& digest,
               const char* titulo_resumo) {
  t.Secao("Identificação do Contribuinte:");
  // The length test looks at the whole value before any cut: two characters give an empty IE,
  // while a value of 15 characters shows its first 14.
  const std::string ie = Valor(r.IE_Instituicao).size() == kTamIEOculta
                             ? std::string()
                             : TextoDado(Pedaco(Valor(r.IE_Instituicao), 0, kTamIETEF));
  // The name is cut to its 33 characters before it is trimmed, so leading blanks use up part of
  // that width.
  Acrescentar(t.bytes, "   %s\n   %s - %s\n   IE: %-14s CNPJ: %s\n",
              TextoDado(Aparado(Pedaco(Valor(r.NomeInstituicao), 0, kTamNomeTEF))).c_str(),
              TextoDado(Pedaco(Valor(r.MunicipioInstituicao), 0, kTamMunicipioTEF)).c_str(),
              Campo(r.UF_Instituicao).c_str(), ie.c_str(), CNPJFormatado(Valor(r.CNPJ_Instituicao)).c_str());

  t.Secao("Documento Fiscal apresentado:");
  // The code is printed twice over: the character itself through PrimeiroCaractere, followed
  // directly by the text that this value selects.
  const char natureza = Primeiro(r.NaturezaOperacao);
  const char finalidade = Primeiro(r.FinalidadeArquivo);
  Acrescentar(t.bytes, "   Período:    %s a %s\n   Natureza:   %s%s\n   Finalidade: %s%s\n   Tamanho:    %s bytes\n",
              DataDMA(Valor(r.DataInicial)).c_str(), DataDMA(Valor(r.DataFinal)).c_str(),
              PrimeiroCaractere(Valor(r.NaturezaOperacao)).c_str(), TextoNatureza(natureza),
              PrimeiroCaractere(Valor(r.FinalidadeArquivo)).c_str(),
              TextoFinalidade(finalidade, TabelaFinalidade::TEF), FormatarNumero(tamanho).c_str());
  if (assinado) Acrescentar(t.bytes, "   SHA1:       %s\n", TextoDado(digest).c_str());

  t.Secao(titulo_resumo);
  t.bytes += kCabecalhoContagens;
  // Names and counts are paired by index alone, so kRegistrosContagemTEF must keep the row order
  // of ContagensTEF.
  for (std::size_t i = 0; i < kLinhaTotalTEF; ++i) {
    // Moves the name's pointer past its two-character prefix: "TR10" would give the label "Tipo
    // 10:".
    const std::string rotulo = std::string("Tipo ") + (kRegistrosContagemTEF[i] + kPrefixoRegistro) + ":";
    LinhaContagem(t, rotulo.c_str(), r.ContagensTEF[i]);
  }
  // The total is the report's own row. Nothing is added up or compared here.
  LinhaContagem(t, "Total Geral:", r.ContagensTEF[kLinhaTotalTEF]);
  Acrescentar(t.bytes, "   Situação do arquivo: %s\n", Campo(r.SituacaoArquivo).c_str());
}

// Unlike the TEF sections, these also show the file's time, the address, the contact and the
// validation date. The record rows come from the DIMP tables.
void SecoesDIMP(Texto& t, const ResultadoValidacao& r, std::uint64_t tamanho, std::int64_t data_hora, bool assinado,
                const std::string& digest) {
  t.Secao("Identificação do Contribuinte:");
  // Eight digits are split 5 and 3: "12345678" with UF SP prints as "12345.678 - SP".
  const std::string_view cep = Valor(r.CEP_Instituicao);
  Acrescentar(t.bytes, "   %s\n   %s\n   %s.%s - %s\n   CNPJ:    %s\n   Contato: %s <%s>\n",
              Campo(r.NomeInstituicao).c_str(), Campo(r.EnderecoInstituicao).c_str(),
              TextoDado(Pedaco(cep, 0, 5)).c_str(), TextoDado(Pedaco(cep, 5, 3)).c_str(),
              Campo(r.UF_Instituicao).c_str(), CNPJFormatado(Valor(r.CNPJ_Instituicao)).c_str(),
              Campo(r.ContatoInstituicao).c_str(), Campo(r.EmailContato).c_str());

  t.Secao("Documento Fiscal apresentado:");
  // Year and month arrive as YYYYMM and are printed month first: "202403" becomes "03/2024".
  const std::string_view mes = Valor(r.AnoMesValidacao);
  Acrescentar(t.bytes, "   Versão do leiaute: %s\n", Campo(r.VersaoLayout).c_str());
  Acrescentar(t.bytes,
              "   Período:           %s a %s\n   Finalidade:        %s%s\n   UF do Fisco:       %s\n"
              "   Tipo de Ambiente:  %s\n   Mês da Validação:  %s/%s\n   Tamanho:           %s bytes\n",
              DataDMA(Valor(r.DataInicial)).c_str(), DataDMA(Valor(r.DataFinal)).c_str(),
              PrimeiroCaractere(Valor(r.FinalidadeArquivo)).c_str(),
              TextoFinalidade(Primeiro(r.FinalidadeArquivo), TabelaFinalidade::DIMP), Campo(r.UF_Fisco).c_str(),
              Campo(r.TipoAmbiente).c_str(), TextoDado(Pedaco(mes, 4, 2)).c_str(), TextoDado(Pedaco(mes, 0, 4)).c_str(),
              FormatarNumero(tamanho).c_str());
  // The file name shown is the one in the validation report, while the time is the caller's
  // data_hora.
  Acrescentar(t.bytes, "   Nome do Arquivo:   %s\n   Data do Arquivo:   %s\n", Campo(r.NomeArquivo).c_str(),
              DataHoraLocal(data_hora).c_str());
  if (assinado) Acrescentar(t.bytes, "   SHA256:  %s\n", TextoDado(digest).c_str());

  t.Secao("Resumo da validação:");
  t.bytes += kCabecalhoContagens;
  for (std::size_t i = 0; i < kLinhaTotalDIMP; ++i) {
    const std::string rotulo = std::string("Tipo ") + (kRegistrosContagemDIMP[i] + kPrefixoRegistro) + ":";
    LinhaContagem(t, rotulo.c_str(), r.ContagensDIMP[i]);
  }
  LinhaContagem(t, "Total Geral:", r.ContagensDIMP[kLinhaTotalDIMP]);
  Acrescentar(t.bytes, "   Data da validação:   %s\n   Situação do arquivo: %s\n", Campo(r.DataHoraValidacao).c_str(),
              Campo(r.SituacaoArquivo).c_str());
}

// Used twice in a TEF-PDF receipt. Size and time are arguments because those of the PDF come from
// the caller and those of the extract from lstat.
void SecaoArquivo(Texto& t, const char* titulo, const std::string& arquivo, std::uint64_t tamanho,
                  std::int64_t data_hora) {
  t.Secao(titulo);
  Acrescentar(t.bytes, "   Nome:     %s\n   Tamanho:  %s bytes\n   Criação:  %s\n",
              TextoDado(ObterNomeArquivo(arquivo, static_cast<int>(kTamCaminhoComprovante))).c_str(),
              FormatarNumero(tamanho).c_str(), DataHoraLocal(data_hora).c_str());
}

// Describes the signature found inside the PDF, taken from the AmbienteComprovante. It is separate
// from the certificate of SecaoCertificado, and a TEF-PDF receipt shows both.
void SecaoAssinaturaPDF(Texto& t, const InfosAssinaturaPDF& a) {
  t.Secao("Certificado e-CNPJ usado na assinatura digital do arquivo de formato PDF:");
  Acrescentar(t.bytes, "   Dono:            %s\n", TextoDado(a.dono).c_str());
  if (!a.cnpj.empty()) Acrescentar(t.bytes, "   CNPJ:            %s\n", TextoDado(a.cnpj).c_str());
  Acrescentar(t.bytes, "   Número de Série: %s\n   Validade:        %s a %s\n   Emissor:         %s\n",
              TextoDado(a.numero_serie).c_str(), TextoDado(a.inicio_validade).c_str(),
              TextoDado(a.fim_validade).c_str(), TextoDado(a.emissor).c_str());
}

// The pdf flag changes only the heading, to say that the signature covers the extracted TEF file.
void SecaoCertificado(Texto& t, const InfosCertificado& c, bool pdf) {
  t.Secao(pdf ? "Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital do arquivo TEF extraído:"
              : "Certificado e-CNPJ usado pelo ZUVSEND na assinatura digital:");
  if (c.cnpj[0] != '\0') Acrescentar(t.bytes, "   CNPJ:            %s\n", Campo(c.cnpj).c_str());
  // At most two names are shown, however many are counted. One name gets the singular label, and
  // none leaves the line out.
  if (c.quantidadeResponsaveis >= 2) {
    Acrescentar(t.bytes, "   Responsáveis:    %s\n                    %s\n", Campo(c.responsaveis[0]).c_str(),
                Campo(c.responsaveis[1]).c_str());
  } else if (c.quantidadeResponsaveis == 1) {
    Acrescentar(t.bytes, "   Responsável:     %s\n", Campo(c.responsaveis[0]).c_str());
  }
  const std::string validade = Campo(c.inicioValidade) + " a " + Campo(c.fimValidade);
  Acrescentar(t.bytes, "   Número de Série: %s\n   Validade:        %s\n   Emissor:         %s\n\n",
              Campo(c.numeroSerie).c_str(), validade.c_str(), Campo(c.emissor).c_str());
}

// Writes the version line by kind; a kind other than the three gets none.
void Rodape(Texto& t, const std::string& tipo, const AmbienteComprovante& a) {
  const auto& p = a.versao_programa;
  const std::string zuvpack = TextoDado(a.versao_zuvpack);
  if (tipo == kTipoTEF || tipo == kTipoDIMP) {
    // TEF takes the zuvcheckfile versions and TEF-DIMP the zuvcheck ones. The format chosen below
    // must follow the same test, or a version would stand under the wrong name.
    const auto& v = tipo == kTipoTEF ? a.versoes.zuvcheckfile : a.versoes.zuvcheck;
    Acrescentar(t.bytes,
                tipo == kTipoTEF ? "\n\n        (zuvcheckold %s.%s.%s - ZuvPack %s - ZUVSEND %d.%d.%d)\n"
                                 : "\n\n        (zuvcheck %s.%s.%s - ZuvPack %s - ZUVSEND %d.%d.%d)\n",
                TextoDado(v[0]).c_str(), TextoDado(v[1]).c_str(), TextoDado(v[2]).c_str(), zuvpack.c_str(), p[0], p[1],
                p[2]);
  } else if (tipo == kTipoPDF) {
    const auto& v = a.versoes.zuvcheckfile;
    // For a PDF the three parts are converted and printed as integers, so a part "02" cannot keep
    // its leading zero. The branch above prints the parts as text.
    auto numero = [](const std::string& s) { return ConverterInteiroN(s.c_str(), kMaximoConverterInteiroN); };
    Acrescentar(t.bytes, "\n\n        (zuvcheckold %d.%d.%d - ZuvPack %s - ZUVSEND %d.%d.%d)\n", numero(v[0]),
                numero(v[1]), numero(v[2]), zuvpack.c_str(), p[0], p[1], p[2]);
  }
}

void MontarInfoAdicional(InfoAdicionalTEF& info, const std::string& tipo, const ResultadoValidacao& r, bool assinado,
                         const std::string& digest) {
  // Blanks go in first, so every position not set below stays a blank instead of holding what the
  // caller's buffer had.
  info.fill(' ');
  const std::string_view fim = Valor(r.DataFinal);
  // The end date is YYYYMMDD, and month and year swap places: "20240331" makes the block begin
  // with "032024".
  ColocarInfo(info, kPosMesInfo, 2, Pedaco(fim, 4, 2));
  ColocarInfo(info, kPosAnoInfo, 4, Pedaco(fim, 0, 4));
  ColocarInfo(info, kPosCNPJInfo, 14, Valor(r.CNPJ_Instituicao));
  ColocarInfo(info, kPosInicioInfo, 8, Valor(r.DataInicial));
  ColocarInfo(info, kPosFimInfo, 8, fim);
  // The kind decides what the shared one-character position carries, and whether the digest is
  // stored. For TEF and TEF-PDF the digest appears in the receipt text only.
  const bool dimp = tipo == kTipoDIMP;
  ColocarInfo(info, kPosNaturezaInfo, 1, dimp ? Valor(r.TipoAmbiente) : Valor(r.NaturezaOperacao));
  ColocarInfo(info, kPosFinalidadeInfo, 1, Valor(r.FinalidadeArquivo));
  info[kPosAssinadoInfo] = assinado ? '1' : '0';
  if (dimp) {
    ColocarInfo(info, kPosDigestInfo, kTamDigestInfo, digest);
    ColocarInfo(info, kPosLeiauteInfo, 2, "02");
  } else if (tipo == kTipoTEF || tipo == kTipoPDF) {
    ColocarInfo(info, kPosLeiauteInfo, 2, "01");
  }
}

// Every return of CriarArquivoComprovante passes through here, so the trace at level 3 shows an
// exit for each entry.
int Retornar(int resultado) {
  GravarLog(3, "  retorno CriarArquivoComprovante: %d\n", resultado);
  return resultado;
}

}  // namespace

// On failure caminho and info keep the caller's values, since both are assigned after the last
// step that can return 1.
int CriarArquivoComprovante(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                            std::uint64_t tamanho, std::int64_t data_hora, const std::string& assinatura,
                            std::string& caminho, InfoAdicionalTEF& info, const ResultadoValidacao& resultado,
                            const AmbienteComprovante& ambiente, int* erro_gravacao) {
  // Cleared before anything else, so a failure ahead of the write reports 0 and not a value from
  // an earlier call.
  if (erro_gravacao != nullptr) *erro_gravacao = 0;
  GravarLog(3, "  CriarArquivoComprovante(%s, %s, %s, %" PRIu64 ", %" PRIu64 ", %x, %d, %x, %d, %x)\n", uf.c_str(),
            tipo.c_str(), arquivo.c_str(), tamanho, static_cast<std::uint64_t>(data_hora), EnderecoTrace(&caminho),
            static_cast<int>(kTamCaminhoComprovante), EnderecoTrace(info.data()),
            static_cast<int>(kTamInfoAdicionalTEF + 1), EnderecoTrace(&resultado));
  const bool pdf = tipo == kTipoPDF;

  // The text extract of a PDF, made by the validation run.
  const std::string extrato = arquivo + kSufixoTexto;
  struct stat dados_extrato {};
  if (pdf) {
    // lstat does not follow a symbolic link, so a link in the extract's place fails the regular
    // file test below.
    const bool lido = lstat(extrato.c_str(), &dados_extrato) == 0;
    // Kept at once, because later calls may change errno. It has a meaning only when lstat failed;
    // a file of the wrong type gets a fixed text.
    const int erro = errno;
    if (!lido || !S_ISREG(dados_extrato.st_mode)) {
      GravarLog(0, "%s %s Não conseguiu obter tamanho e data do arquivo %s: %s\n", uf.c_str(), tipo.c_str(),
                extrato.c_str(), lido ? "não é um arquivo regular!" : TextoErroSistema(erro).c_str());
      return Retornar(1);
    }
  }

  const std::string destino = CaminhoComprovante(PastaProgramaComprovante(ambiente), uf, tipo, IdProcesso());
  // With no path there is no system error either, so the message uses EINVAL and a name built from
  // uf and tipo.
  if (destino.empty()) {
    GravarLog(0, "E#C7806: Não conseguiu criar %s: %s\n", ("zuvsend_" + uf + "_" + tipo).c_str(),
              TextoErroSistema(EINVAL).c_str());
    return Retornar(1);
  }

  const bool assinado = !assinatura.empty();
  std::string digest;
  // Done before composing, so an unreadable signature leaves no file. An empty signature skips the
  // call and the digest stays empty.
  if (assinado && ObterDigest(assinatura, digest) != 0) return Retornar(1);

  Texto t;
  // A PDF gets sections 1 to 3 here and 4 to 6 from SecoesTEF, so its certificate is section 7. A
  // TEF or TEF-DIMP document has it as section 4.
  if (pdf) {
    SecaoArquivo(t, "Informações sobre o arquivo de formato PDF:", arquivo, tamanho, data_hora);
    SecaoAssinaturaPDF(t, ambiente.assinatura_pdf);
    SecaoArquivo(t, "Informações sobre o arquivo TEF extraído:", extrato,
                 static_cast<std::uint64_t>(dados_extrato.st_size), dados_extrato.st_mtime);
    // The size passed is that of the extract, not tamanho, which belongs to the PDF.
    SecoesTEF(t, resultado, static_cast<std::uint64_t>(dados_extrato.st_size), assinado, digest,
              "Resumo da validação do arquivo TEF extraído:");
  } else if (tipo == kTipoTEF) {
    SecoesTEF(t, resultado, tamanho, assinado, digest, "Resumo da validação:");
  } else if (tipo == kTipoDIMP) {
    SecoesDIMP(t, resultado, tamanho, data_hora, assinado, digest);
  }
  // Written for every kind. For an unknown kind no section comes before it, so it is number 1.
  SecaoCertificado(t, ambiente.certificado != nullptr ? *ambiente.certificado : InfosCertificadoAtuais(), pdf);
  t.bytes += kTextoFinal;
  Rodape(t, tipo, ambiente);

  if (const int erro = GravarTextoComprovante(destino, t.bytes); erro != 0) {
    if (erro_gravacao != nullptr) *erro_gravacao = erro;
    GravarLog(0, "E#C7806: Não conseguiu criar %s: %s\n", destino.c_str(), TextoErroSistema(erro).c_str());
    return Retornar(1);
  }
  // Reached only with the receipt in place, so a caller that gets 0 has path and information for
  // the same document.
  MontarInfoAdicional(info, tipo, resultado, assinado, digest);
  caminho = destino;
  return Retornar(0);
}
