#include "transmitter/validacao/relatorio_validacao.h"

#include <expat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/copia_arquivo.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"

namespace {

// The raw UTF-8 kept for one element: enough for kTamTextoXML - 1 characters
// (each takes at most two bytes), so an endless text cannot exhaust memory.
constexpr std::size_t kMaxBrutoElemento = 2 * kTamTextoXML;
constexpr std::size_t kLinhaTotalTEF = kLinhasContagemTEF - 1;
constexpr std::size_t kLinhaTotalDIMP = kLinhasContagemDIMP - 1;
constexpr std::size_t kTamPrefixoVersao = sizeof kVersaoContagemDIMP - 1;
static_assert(sizeof kVersaoContagemTEF == sizeof kVersaoContagemDIMP);

struct CampoElemento {
  const char* elemento;
  TextoRelatorio ResultadoValidacao::*campo;
  const char* nome_trace;  // the name the traces show
  bool so_tef;             // taken only while the DIMP flag is 0
};

using R = ResultadoValidacao;
constexpr CampoElemento kCampos[] = {
    {"VersaoDLL", &R::VersaoDLL, "VersaoDLL", false},
    {"VersaoLayout", &R::VersaoLayout, "VersaoLayout", false},
    {"NomeArquivo", &R::NomeArquivo, "NomeArquivo", false},
    {"Tamanho", &R::Tamanho, "Tamanho", true},
    {"IE", &R::IE_Instituicao, "IE_Instituicao", false},
    {"CNPJ", &R::CNPJ_Instituicao, "CNPJ", false},
    {"CNPJ_Instituicao", &R::CNPJ_Instituicao, "CNPJ_Instituicao", false},
    {"Administradora", &R::NomeInstituicao, "Administradora", false},
    {"NomeInstituicao", &R::NomeInstituicao, "NomeInstituicao", false},
    {"Municipio", &R::MunicipioInstituicao, "MunicipioInstituicao", false},
    {"EnderecoInstituicao", &R::EnderecoInstituicao, "EnderecoInstituicao", false},
    {"CEP_Instituicao", &R::CEP_Instituicao, "CEP_Instituicao", false},
    {"UF", &R::UF_Instituicao, "UF", false},
    {"UF_Instituicao", &R::UF_Instituicao, "UF_Instituicao", false},
    {"UF_Fisco", &R::UF_Fisco, "UF_Fisco", false},
    {"ContatoInstituicao", &R::ContatoInstituicao, "ContatoInstituicao", false},
    {"EmailContato", &R::EmailContato, "EmailContato", false},
    {"DataInicial", &R::DataInicial, "DataInicial", false},
    {"DataFinal", &R::DataFinal, "DataFinal", false},
    {"Convenio", &R::Convenio, "Convenio", false},
    {"NaturezaOperacao", &R::NaturezaOperacao, "NaturezaOperacao", false},
    {"FinalidadeArquivo", &R::FinalidadeArquivo, "FinalidadeArquivo", false},
    {"TipoAmbiente", &R::TipoAmbiente, "TipoAmbiente", false},
    {"AnoMesValidacao", &R::AnoMesValidacao, "AnoMesValidacao", false},
    {"ArquivoValido", &R::ArquivoValido, "ArquivoValido", false},
    {"DataHoraValidacao", &R::DataHoraValidacao, "DataHoraValidacao", false},
    {"SituacaoArquivo", &R::SituacaoArquivo, "SituacaoArquivo", false},
    {"ERRO_MENSAGEM", &R::ErroMensagem, "ERRO_MENSAGEM", false},
};

constexpr const char* kColunas[kColunasContagem] = {"QtdValidos", "QtdAdvertencias", "QtdRejeitados",
                                                    "Total"};

constexpr const char* kTextosErro[] = {
    "Estouro de memória.",
    "Erro de sintaxe.",
    "Elemento não encontrado.",
    "Não bem formado. (símbolo inválido)",
    "Símbolo não fechado.",
    "Caractere parcial.",
    "Tag não combinado.",
    "Atributo duplicado.",
    "Sucata após o elemento documento.",
    "Referência ilegal da entidade do parâmetro.",
    "Entidade indefinida.",
    "Referência recursiva da entidade.",
    "Entidade assíncrona.",
    "Referência a um caractere inválido.",
    "Referência a uma entidade binária.",
    "Referência a uma entidade externa no atributo.",
    "Declaração XML ou de texto não no início da entidade.",
    "Codificação desconhecida.",
    "Codificação especificada na declaração XML é incorreta.",
    "Seção CDATA não fechada.",
    "Erro ao processar referência externa de entidade.",
    "Documento não é auto-contido.",
    "Estado do analisador inesperado - favor reportar o erro.",
    "Entidade declarada em entidade de parâmetro.",
    "Característica solicitada requer suporte XML_DTD no Expact.",
    "Não pode alterar configurações depois que a análise começou.",
    "Prefixo não encadeado",
    "Prefixo não deve ser não declarado.",
    "Markup incompleto na entidade do parâmetro.",
    "Declaração XML formada incorretamente.",
    "Declaração de texto formada incorretamente.",
    "Caractere ilegal em id público.",
    "Parser suspenso.",
    "Parser não suspenso.",
    "Parser abortado.",
    "Parser terminado.",
    "Não pode suspender na entidade externa do parâmetro.",
    "O prefixo reservado (xml) não deve ser não declarado ou limitado a um outro nome do espaço de "
    "nomes.",
    "O prefixo reservado (xmlns) não deve ser declarado ou não declarado.",
    "O prefixo não deve ser limitado a um dos nomes reservados no espaço de nomes.",
};

// The parser's state; the record is what the caller gets.
struct EstadoLeitura {
  ResultadoValidacao& resultado;
  TextoRelatorio* alvo = nullptr;  // the field the current element fills
  std::size_t inicio = 0;          // bytes of the field converted before this element
  bool tinha_texto = false;        // the field held text before this element
  std::size_t linha = 0;           // current count row
  const char* nome = "";           // current element, as traced
};

// Which table the counts go to, by the validator's version: null for neither.
std::array<LinhaContagem, kLinhasContagemTEF>* TabelaTEF(ResultadoValidacao& r) {
  if (!r.VersaoDLL || r.VersaoDLL->compare(0, kTamPrefixoVersao, kVersaoContagemTEF) != 0) return nullptr;
  return &r.ContagensTEF;
}
std::array<LinhaContagem, kLinhasContagemDIMP>* TabelaDIMP(ResultadoValidacao& r) {
  if (!r.VersaoDLL || r.VersaoDLL->compare(0, kTamPrefixoVersao, kVersaoContagemDIMP) != 0) return nullptr;
  return &r.ContagensDIMP;
}

void SelecionarAlvo(EstadoLeitura& e, TextoRelatorio* alvo, const char* nome) {
  e.alvo = alvo;
  e.nome = nome;
  e.inicio = alvo->has_value() ? (*alvo)->size() : 0;
  e.tinha_texto = alvo->has_value() && !(*alvo)->empty();
}

// A count element: the cell of the current row in the table of the version.
bool SelecionarContagem(EstadoLeitura& e, std::string_view nome) {
  for (std::size_t coluna = 0; coluna < kColunasContagem; ++coluna) {
    if (nome != kColunas[coluna]) continue;
    ResultadoValidacao& r = e.resultado;
    if (auto* tef = TabelaTEF(r); tef && e.linha < kLinhasContagemTEF) {
      SelecionarAlvo(e, &(*tef)[e.linha][coluna], kColunas[coluna]);
    } else if (auto* dimp = TabelaDIMP(r)) {
      SelecionarAlvo(e, &(*dimp)[e.linha][coluna], kColunas[coluna]);
    }
    return true;
  }
  return false;
}

bool SelecionarLinha(EstadoLeitura& e, std::string_view nome) {
  ResultadoValidacao& r = e.resultado;
  if (nome == "TotalTRs") {
    if (TabelaTEF(r)) e.linha = kLinhaTotalTEF;
    else if (TabelaDIMP(r)) e.linha = kLinhaTotalDIMP;
    return true;
  }
  for (std::size_t i = 0; i < kLinhaTotalTEF; ++i) {
    if (nome == kRegistrosContagemTEF[i]) {
      e.linha = i;
      return true;
    }
  }
  for (std::size_t i = 0; i < kLinhaTotalDIMP; ++i) {
    if (nome == kRegistrosContagemDIMP[i]) {
      e.linha = i;
      return true;
    }
  }
  return false;
}

void XMLCALL startElement(void* dados, const XML_Char* nome, const XML_Char** atributos) {
  GravarLog(5, "startElement(%x, %s, %x)\n", EnderecoTrace(dados), nome, EnderecoTrace(atributos));
  auto& e = *static_cast<EstadoLeitura*>(dados);
  const std::string_view elemento = nome;
  if (elemento == "DIMP") {
    e.resultado.DIMP = 1;
    return;
  }
  for (const CampoElemento& c : kCampos) {
    if (elemento != c.elemento) continue;
    if (c.so_tef && e.resultado.DIMP != 0) return;
    SelecionarAlvo(e, &(e.resultado.*c.campo), c.nome_trace);
    return;
  }
  if (SelecionarLinha(e, elemento)) return;
  SelecionarContagem(e, elemento);
}

void XMLCALL DefaultHandler(void* dados, const XML_Char* texto, int tamanho) {
  auto& e = *static_cast<EstadoLeitura*>(dados);
  GravarLog(5, "DefaultHandler(%x, %x %d) %s\n", EnderecoTrace(dados), EnderecoTrace(texto), tamanho,
            e.nome);
  GravarLogHexa(5, texto, tamanho);
  if (e.alvo == nullptr || tamanho <= 0) return;
  // A TEF report keeps the first text of a repeated element, a DIMP report
  // the concatenation. The pieces of one element's text always join.
  if (e.tinha_texto && e.resultado.DIMP == 0) {
    GravarLog(5, "  retorno DefaultHandler: tag repetida\n");
    return;
  }
  std::string& campo = e.alvo->has_value() ? **e.alvo : e.alvo->emplace();
  const std::size_t guardados = campo.size() - e.inicio;
  if (guardados >= kMaxBrutoElemento) return;
  campo.append(texto, std::min(static_cast<std::size_t>(tamanho), kMaxBrutoElemento - guardados));
}

void XMLCALL endElement(void* dados, const XML_Char* nome) {
  GravarLog(5, "endElement(%x, %s)\n", EnderecoTrace(dados), nome);
  auto& e = *static_cast<EstadoLeitura*>(dados);
  if (e.alvo != nullptr && e.alvo->has_value() && (*e.alvo)->size() > e.inicio) {
    // Only this element's text is converted: text kept from an earlier
    // element is Latin-1 already.
    std::string& campo = **e.alvo;
    const std::size_t inicio = std::min(e.inicio, kTamTextoXML - 1);
    std::string convertido = campo.substr(0, inicio);
    convertido += Utf8ParaLatin1(std::string_view(campo).substr(e.inicio), kTamTextoXML - inicio);
    campo = std::move(convertido);
  }
  e.alvo = nullptr;
  e.nome = "";
}

struct LiberarParser {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

}  // namespace

std::string Utf8ParaLatin1(std::string_view texto, std::size_t tamanho) {
  std::string saida;
  if (tamanho == 0) return saida;
  std::size_t i = 0;
  while (i < texto.size() && saida.size() < tamanho - 1) {
    const auto primeiro = static_cast<unsigned char>(texto[i]);
    if (primeiro < 0x80) {
      saida += static_cast<char>(primeiro);
      ++i;
      continue;
    }
    if (i + 1 >= texto.size()) break;  // a lead byte cut off at the end
    const auto segundo = static_cast<unsigned char>(texto[i + 1]);
    saida += static_cast<char>(((primeiro << 6) | (segundo & 0x3F)) & 0xFF);
    i += 2;
  }
  return saida;
}

std::string TextoErroXML(int codigo) {
  constexpr int kQuantidade = static_cast<int>(sizeof kTextosErro / sizeof kTextosErro[0]);
  if (codigo >= 1 && codigo <= kQuantidade) return kTextosErro[codigo - 1];
  return FormatarTexto("Erro %d desconhecido gerado pelo analisador XML", codigo);
}

int ExaminarXML(const std::string& uf, const std::string& caminho, ResultadoValidacao& resultado) {
  GravarLog(3, "%s ExaminarXML(%s, %x, %x)\n", uf.c_str(), caminho.c_str(), EnderecoTrace(&resultado),
            static_cast<unsigned>(sizeof resultado));
  std::unique_ptr<XML_ParserStruct, LiberarParser> parser(XML_ParserCreate(nullptr));
  if (!parser) {
    GravarLog(0, "E#C8300: Não conseguiu alocar memória para o analisador XML\n");
    return 0;
  }
  EstadoLeitura estado{resultado};
  XML_SetUserData(parser.get(), &estado);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  // The default handler without expansion: element text arrives as written.
  XML_SetDefaultHandler(parser.get(), DefaultHandler);

  DescritorArquivo arquivo;
  if (const int erro = AbrirArquivoRegular(caminho, arquivo); erro != 0) {
    GravarLog(3, "E#C8301: Não conseguiu abrir %s. %s\n", caminho.c_str(), TextoErroSistema(erro).c_str());
    return 0;
  }
  std::vector<char> pedaco(kTamPedacoXML);
  for (;;) {
    const ssize_t lidos = read(arquivo.Fd(), pedaco.data(), pedaco.size());
    if (lidos < 0) {
      if (errno == EINTR) continue;
      GravarLog(0, "E#C8302: Erro de leitura em %s. %s\n", caminho.c_str(), TextoErroSistema(errno).c_str());
      return 0;
    }
    const bool fim = lidos == 0;
    if (XML_Parse(parser.get(), pedaco.data(), static_cast<int>(lidos), fim ? 1 : 0) == XML_STATUS_ERROR) {
      GravarLog(0, "E#C8303: Erro no XML %s na linha %lu: %s\n", caminho.c_str(),
                static_cast<unsigned long>(XML_GetCurrentLineNumber(parser.get())),
                TextoErroXML(static_cast<int>(XML_GetErrorCode(parser.get()))).c_str());
      return 0;
    }
    if (fim) break;
  }
  GravarLog(3, "%s retorno ExaminarXML: 1\n", uf.c_str());
  return 1;
}
