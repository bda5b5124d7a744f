// GerarPacotes and the packing of one batch.
#include "transmitter/lote/lote.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

#include "platform/partes_caminho.h"
#include "platform/arquivos.h"
#include "platform/guarda_falhas.h"
#include "platform/processo.h"
#include "platform/programa.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/cortar_extensao.h"
#include "support/documentos/tipos_documento.h"
#include "support/entradas_parametros.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/parametros.h"
#include "support/texto.h"
#include "transfer/certificados/assinatura_documento.h"
#include "transfer/certificados/base_certificados.h"
#include "transfer/progresso.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"
#include "transmitter/lote/progresso_lote.h"
#include "transmitter/lote/registro_empacotamento.h"
#include "transmitter/lote/zuvpack_lote.h"
#include "transmitter/pastas/caminhos.h"
#include "platform/falha_passageira.h"
#include "transmitter/pastas/garantir_pasta.h"
#include "transmitter/pastas/listas_arquivos.h"
#include "transmitter/pastas/mover_arquivo.h"
#include "transmitter/pastas/rejeicao.h"
#include "transmitter/recibos/comprovante.h"

namespace {

constexpr int kTamMsgPacote = 1000;
constexpr std::uint64_t kBytesMega = 1048576;

// The sequence numbers of the package names, per document index.
std::mutex trava_sequencias;
std::map<int, std::pair<std::int64_t, int>> sequencias;  // index -> (second, next number)

std::int64_t SegundosAgora() { return Agora().segundos; }

std::int64_t TamanhoArquivo(const std::string& caminho) {
  struct stat st {};
  return stat(caminho.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

std::array<std::string, 3> Numeros(const char* versao) {
  std::array<std::string, 3> r;
  std::string_view v(versao);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t ponto = v.find('.');
    r[i] = std::string(v.substr(0, ponto));
    if (ponto == std::string_view::npos) break;
    v.remove_prefix(ponto + 1);
  }
  return r;
}

int EspacoLivre(const AmbienteLote& a, const std::string& pasta, std::uint64_t& livres) {
  if (a.espaco_livre) return a.espaco_livre(pasta, livres);
  struct statvfs sv {};
  if (statvfs(pasta.c_str(), &sv) != 0) return errno;
  livres = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  return 0;
}

std::string SemQuebras(std::string texto) {
  for (char& c : texto) {
    if (c == '\n') c = ' ';
  }
  return texto;
}

// What one run holds for its documents.
struct ContextoLote {
  std::string uf, tipo;
  int indice_doc = -1;
  int indice_rcad = -1;
  std::string uf_rcad;
  std::shared_ptr<const TabelasParametros> tabelas;
  std::shared_ptr<const ConfiguracaoTEF> cfg;
  std::string versao_zuvpack;
  AmbienteLote ambiente;
  std::array<int, 3> versao_programa{};
  bool falhou_remover = false;
  bool espera = false;  // a document stays for a passing fault of the machine
};

const EntradaDoc* DocDoIndice(const ContextoLote& c, int indice) {
  if (indice < 0 || indice >= kMaxInfoDocVorns) return nullptr;
  const int d = c.tabelas->InfoDocVorn[static_cast<std::size_t>(indice)].IndiceDocumento;
  if (d < 0 || d >= kMaxDocumentos) return nullptr;
  return &c.tabelas->Doc[static_cast<std::size_t>(d)];
}

void Historico(const ContextoLote& c, const std::string& texto) { GravarHistoricoCompacto(c.uf, "=>", texto); }

// The packer's request for one package.
PedidoLote Pedido(const EntradaDoc& doc, const std::string& uf, const std::string& lista, const std::string& temp,
                  const std::string& comprovante, const InfoAdicionalTEF& info, const std::string& tipo_pacote,
                  const std::array<std::string, 3>& versao) {
  PedidoLote p;
  p.lista_arquivos = lista;
  p.pacote = temp;
  p.comprovante = comprovante;
  p.tipo_documento = doc.TipoDocumento;
  p.descricao_documento = doc.DescricaoDocumento;
  p.chave_seguranca = doc.ChaveSeguranca;
  p.versao_validador = versao;
  p.uf = uf;
  p.info_adicional.assign(info.data(), info.size());
  p.tipo_pacote = tipo_pacote;
  return p;
}

// Validation progress: the runner's own read counter against the size.
void InformarValidacao(const ProgressoValidacao& p) {
  static ProgressoTransferencia progresso;
  static std::uint64_t inicio = 0;
  std::uint64_t lidos = 0;
  if (p.pid == 0 || LerContadorLeitura(p.pid, lidos) != 0) lidos = inicio;
  if (p.primeiro) {
    progresso = ProgressoTransferencia{};
    inicio = lidos;
    return;
  }
  show_progress(&progresso, static_cast<std::int64_t>(lidos - std::min(lidos, inicio)),
                static_cast<std::int64_t>(p.tamanho));
  EscreverLinhaProgresso(LinhaProgresso(p.fase, p.pid, p.arquivo, p.tamanho, progresso.texto));
}

AmbienteValidacao Validacao(const AmbienteLote& a) {
  AmbienteValidacao v = a.validacao;
  if (v.pasta_programa.empty()) v.pasta_programa = a.pasta_programa;
  if (!v.informar_progresso) v.informar_progresso = InformarValidacao;
  return v;
}

// What one document's packing makes on its way: the files it leaves until
// the package is made, and the figures of its history lines.
struct DocumentoLote {
  const EntradaLote& e;
  bool dimp = false, pdf = false;
  std::string texto;  // the text that is signed: the document, or a PDF's extracted text
  unsigned long long tamanho = 0;
  std::int64_t marca = 0;  // start of the current step, for its history line
  std::string cnpj;
  ResultadoValidacao resultado;
  std::string assinatura;
  std::int64_t tam_assinatura = 0;
  AmbienteComprovante ambiente_comprovante;
  std::string comprovante;
  InfoAdicionalTEF info{};
  // A TEF-DIMP's validation report and RCAD summary, packed with it; the
  // summary also goes to its own RCAD package when an authority takes RCAD.
  std::string relatorio, resumo;
  std::int64_t tam_relatorio = 0, tam_resumo = 0;
  bool com_rcad = false;
  std::string comprovante_rcad;
  InfoAdicionalTEF info_rcad{};
  std::string lista, conteudo;  // the packer's file list, the history's content text
  std::string nome, temp, zip;
  std::string nome_rcad;  // the RCAD package, without ".temp" or ".zip"
  // Its packing record, once written; visivel: the main package took its
  // ".zip" name, so the document is packed and must not be packed again.
  std::string registro;
  RegistroEmpacotamento pendencia;
  bool visivel = false;

  DocumentoLote(const ContextoLote& c, const EntradaLote& entrada)
      : e(entrada),
        dimp(c.tipo == "TEF-DIMP"),
        pdf(c.tipo == "TEF-PDF"),
        texto(pdf ? entrada.caminho + ".txt" : entrada.caminho),
        tamanho(static_cast<unsigned long long>(entrada.tamanho)) {}
};

// How a step leaves the batch.
enum class Passo {
  Seguir,   // the document's next step
  Proximo,  // this document stays behind; the batch goes on with the next
  Parar,    // the batch ends
};

// The files a failed packing leaves behind: its signature and receipt texts.
void RemoverIntermediarios(const ContextoLote& c, const DocumentoLote& d) {
  if (!d.assinatura.empty()) RemoverArquivo(c.uf, c.tipo, d.assinatura);
  if (!d.comprovante.empty()) RemoverArquivo(c.uf, c.tipo, d.comprovante);
  if (!d.comprovante_rcad.empty()) RemoverArquivo(c.uf, c.tipo, d.comprovante_rcad);
}

// A passing fault of the machine is no verdict: the document stays where it
// is, with nothing of this try left beside it, for a later run; the run ends
// with kLoteEspera, so the service tells it once and shows its alarm.
Passo Esperar(ContextoLote& c, DocumentoLote& d, const char* passo, int erro) {
  RemoverIntermediarios(c, d);
  // What this try's validation wrote beside the document: made again then.
  const std::string base = CortarExtensao(d.texto);
  for (const std::string& feito : {base + ".validacao.xml", base + ".rcad.txt"}) ::unlink(feito.c_str());
  if (d.pdf) ::unlink(d.texto.c_str());
  GravarLog(0, "E#C7930: %s %s O arquivo %s fica para depois (%s): %s\n", c.uf.c_str(), c.tipo.c_str(),
            d.e.caminho.c_str(), passo, TextoErroSistema(erro).c_str());
  c.espera = true;
  return Passo::Proximo;
}

// The packer takes only 7-bit names; such a document is refused, not packed.
Passo VerificarNome(ContextoLote& c, DocumentoLote& d) {
  if (!NomeNaoASCII7(d.e.caminho)) return Passo::Seguir;
  GravarErroXML(c.uf, c.tipo, d.e.caminho, "O nome do arquivo tem caracteres não ASC-II de 7 bits", 0);
  return Passo::Proximo;
}

// A document the validator refuses is rejected by the validation itself, and
// one it could not check stays for a later run: the batch goes on. Only a
// validation that can run for no document (its components, its runner) ends
// the batch.
Passo Validar(ContextoLote& c, DocumentoLote& d) {
  d.marca = SegundosAgora();
  Historico(c, FormatarTexto("INICIEI VALIDAR %s de %llu bytes.", d.e.caminho.c_str(), d.tamanho));
  const int r = ValidarArquivo(c.uf, c.tipo, d.e.caminho, d.cnpj, kTamCNPJLote, d.resultado, Validacao(c.ambiente));
  if (r == kValidacaoNaoExecuta) return Passo::Parar;
  if (r != 0) return Passo::Proximo;
  Historico(c, FormatarTexto("VALIDEI %s de %llu bytes em %d segundos.", d.texto.c_str(), d.tamanho,
                             static_cast<int>(SegundosAgora() - d.marca)));
  d.marca = SegundosAgora();
  return Passo::Seguir;
}

// The package needs about the document's size again. A folder that cannot
// be asked ends the batch (its documents all lie there); too little space is
// no verdict on the document: it stays for a later run, and a smaller one
// may still go.
Passo VerificarEspacoLivre(ContextoLote& c, DocumentoLote& d) {
  std::uint64_t livres = 0;
  if (const int erro = EspacoLivre(c.ambiente, PastaDe(d.texto), livres); erro != 0) {
    GravarLog(0, "E#C7929: Não conseguiu obter espaço livre em disco (%s)! %s", d.texto.c_str(),
              TextoErroSistema(erro).c_str());
    return Passo::Parar;
  }
  if (livres >= static_cast<std::uint64_t>(d.e.tamanho)) return Passo::Seguir;
  GravarLog(0, "%s %s Espaço insuficiente no disco com %s Mbytes livres! Libere espaço no disco para geração do pacote "
            "de transmissão do arquivo %s com %s bytes.\n",
            c.uf.c_str(), c.tipo.c_str(), FormatarTamanho(livres / kBytesMega).c_str(), d.texto.c_str(),
            FormatarTamanho(static_cast<std::uint64_t>(d.e.tamanho)).c_str());
  return Esperar(c, d, "espaço livre", ENOSPC);
}

// The institution of the document is the holder of the signing certificate.
Passo VerificarCNPJ(ContextoLote& c, DocumentoLote& d) {
  const std::string certificado = CNPJCertificado();
  if (d.cnpj.compare(0, 8, certificado, 0, 8) == 0 && d.cnpj.size() >= 8) return Passo::Seguir;
  GravarErroXML(c.uf, c.tipo, d.e.caminho,
                FormatarTexto("Os primeiros 8 dígitos do CNPJ da Instituição %s que consta no arquivo %s é "
                              "diferente dos primeiros 8 dígitos do CNPJ %s do certificado digital para assinar "
                              "esse arquivo.",
                              d.cnpj.c_str(), d.e.caminho.c_str(), certificado.c_str()),
                0);
  return Passo::Proximo;
}

Passo Assinar(ContextoLote& c, DocumentoLote& d) {
  int erro_thread = 0;
  if (!IniciarAcompanhamento(kFaseAssinatura, d.texto, static_cast<std::uint64_t>(d.e.tamanho), erro_thread)) {
    GravarLog(0, "E#C7920: %s Erro %d em _beginthreadex: %s\n", d.texto.c_str(), erro_thread,
              TextoErroSistema(erro_thread).c_str());
    return Passo::Proximo;
  }
  GravarLog(6, "%s %s  Criando a thread de acompanhamento da assinatura com ID: %d\n", c.uf.c_str(), c.tipo.c_str(),
            IdThread());
  int erro = 0;
  const int assinou = AssinarArquivoComBaseCertificados(c.uf, c.tipo, d.texto, d.assinatura, &erro);
  PararAcompanhamento();
  // Other failures lie with the certificate, its key or the signer, the
  // same for every document: the batch ends.
  if (assinou != kAssinaturaFeita && FalhaPassageira(erro)) {
    d.assinatura.clear();  // removed by the signer
    return Esperar(c, d, kFaseAssinatura, erro);
  }
  if (assinou != kAssinaturaFeita) return Passo::Parar;
  d.tam_assinatura = TamanhoArquivo(d.assinatura);
  Historico(c, FormatarTexto("CRIEI ASSINATURA %s de %s de %llu bytes em %d segundos.", d.assinatura.c_str(),
                             d.texto.c_str(), d.tamanho, static_cast<int>(SegundosAgora() - d.marca)));
  d.marca = SegundosAgora();
  return Passo::Seguir;
}

// The receipt text of the package and, for a TEF-DIMP whose summary goes to
// an RCAD authority, the receipt text of the RCAD package.
Passo CriarComprovantes(ContextoLote& c, DocumentoLote& d) {
  AmbienteComprovante& ac = d.ambiente_comprovante;
  ac.pasta_programa = c.ambiente.pasta_programa;
  ac.versoes.zuvcheckfile = Numeros(kVersaoZuvCheckFile);
  ac.versoes.zuvcheck = Numeros(kVersaoZuvCheckExigida);
  ac.versoes.zuvpack = Numeros(c.versao_zuvpack.c_str());
  ac.versao_zuvpack = c.versao_zuvpack;
  ac.versao_programa = c.versao_programa;
  if (d.pdf) ac.assinatura_pdf = AssinaturaPDFAtual();  // read by this document's validation
  std::string comprovante;
  int erro = 0;
  if (CriarArquivoComprovante(c.uf, c.tipo, d.e.caminho, static_cast<std::uint64_t>(d.e.tamanho), d.e.modificacao,
                              d.assinatura, comprovante, d.info, d.resultado, ac, &erro) != 0) {
    if (FalhaPassageira(erro)) return Esperar(c, d, "comprovante", erro);
    RemoverIntermediarios(c, d);
    return Passo::Parar;
  }
  d.comprovante = comprovante;

  const std::string base = CortarExtensao(d.e.caminho);
  d.relatorio = base + ".validacao.xml";
  d.resumo = base + ".rcad.txt";
  d.com_rcad = d.dimp && !c.uf_rcad.empty() && DocDoIndice(c, c.indice_rcad) != nullptr;
  if (!d.dimp) return Passo::Seguir;
  d.tam_relatorio = TamanhoArquivo(d.relatorio);
  d.tam_resumo = TamanhoArquivo(d.resumo);
  if (!d.com_rcad) return Passo::Seguir;
  struct stat st {};
  // The summary is this document's own: without it the document stays for
  // a later run, which validates it again; the batch goes on.
  if (stat(d.resumo.c_str(), &st) != 0) {
    erro = errno;
    GravarLog(0, "E#C7925: %s Erro %d em stat: %s\n", d.resumo.c_str(), erro, TextoErroSistema(erro).c_str());
    RemoverIntermediarios(c, d);
    return Passo::Proximo;
  }
  std::string comprovante_rcad;
  if (CriarArquivoComprovanteRCAD(c.uf_rcad, d.resumo, static_cast<std::uint64_t>(st.st_size), comprovante_rcad,
                                  d.info_rcad, ac, &erro) != 0) {
    if (FalhaPassageira(erro)) return Esperar(c, d, "comprovante RCAD", erro);
    RemoverIntermediarios(c, d);
    return Passo::Parar;
  }
  d.comprovante_rcad = comprovante_rcad;
  return Passo::Seguir;
}

// The packer's file list and the history's content text, by kind.
void ListarArquivos(const ContextoLote& c, DocumentoLote& d) {
  const std::string& doc = d.e.caminho;
  const char* fim = "\r\n";
  if (c.tipo == "TEF") {
    d.lista = doc + ",txt,1;" + d.assinatura + ",p7b,1;";
    d.conteudo = "   " + doc + fim + "   " + d.assinatura + fim;
  } else if (d.dimp) {
    d.lista = doc + ",txt,0;" + d.assinatura + ",p7b,0;" + d.relatorio + ",xml,0;" + d.resumo + ",txt,0;";
    for (const auto& [arquivo, t] : {std::pair{doc, d.e.tamanho}, std::pair{d.assinatura, d.tam_assinatura},
                                     std::pair{d.relatorio, d.tam_relatorio}, std::pair{d.resumo, d.tam_resumo}}) {
      d.conteudo += FormatarTexto("   %s com %lld bytes\r\n", arquivo.c_str(), static_cast<long long>(t));
    }
  } else {
    d.lista = doc + ",pdf,0;" + d.texto + ",txt,0;" + d.assinatura + ",p7b,0;";
    d.conteudo = "   " + doc + fim + "   " + d.texto + fim + "   " + d.assinatura + fim;
  }
}

// A failed packing: what the packer left goes. A passing fault of the machine
// (the library gives its text, not its number) leaves the document for a
// later run; any other refusal rejects it. The batch goes on.
Passo RecusaDoEmpacotador(ContextoLote& c, DocumentoLote& d, const std::string& temp, const std::string& msg) {
  ::unlink(temp.c_str());
  if (const int erro = FalhaPassageiraNaMensagem(msg); erro != 0) {
    GravarLog(0, "%s %s %s\n", c.uf.c_str(), c.tipo.c_str(), SemQuebras(msg).c_str());
    return Esperar(c, d, kFaseCompactacao, erro);
  }
  RemoverIntermediarios(c, d);
  GravarErroXML(c.uf, c.tipo, d.e.caminho,
                FormatarTexto("Cancelada a geração do arquivo encriptado. Motivo: %s.", SemQuebras(msg).c_str()), 0);
  return Passo::Proximo;
}

// The package under its ".temp" name. A refusal of the packer rejects the
// document; the batch goes on.
Passo Empacotar(ContextoLote& c, DocumentoLote& d) {
  ListarArquivos(c, d);
  const EntradaDoc* doc = DocDoIndice(c, c.indice_doc);
  d.nome = NomePacoteLote(c.cfg->diretorio_encriptados, c.uf, c.tipo, c.indice_doc, SegundosAgora());
  d.temp = d.nome + ".temp";
  d.zip = d.nome + ".zip";
  int erro_thread = 0;
  if (!IniciarAcompanhamento(kFaseCompactacao, d.e.caminho, static_cast<std::uint64_t>(d.e.tamanho), erro_thread)) {
    GravarLog(0, "E#C7921: %s Erro %d em _beginthreadex: %s\n", d.e.caminho.c_str(), erro_thread,
              TextoErroSistema(erro_thread).c_str());
    RemoverIntermediarios(c, d);
    return Passo::Proximo;
  }
  GravarLog(6, "%s %s  Criando a thread de acompanhamento da compactação com ID: %d\n", c.uf.c_str(), c.tipo.c_str(),
            IdThread());
  GravarLog(3, "%s %s   chamando a ZuvPackEx(%x, %s)\n", c.uf.c_str(), c.tipo.c_str(), EnderecoTrace(d.lista.data()),
            d.temp.c_str());
  std::string msg;
  long r = -1;
  if (doc != nullptr) {
    r = EmpacotarLote(Pedido(*doc, c.uf, d.lista, d.temp, d.comprovante, d.info, c.tipo,
                             d.dimp ? Numeros(kVersaoZuvCheckExigida) : Numeros(kVersaoZuvCheckFile)),
                      msg);
  } else {
    msg = "Tipo de documento sem pacote: " + c.tipo;
  }
  PararAcompanhamento();
  if (r == 0) return Passo::Seguir;
  return RecusaDoEmpacotador(c, d, d.temp, msg);
}

// The RCAD package of a TEF-DIMP's summary. The main package is made by
// now: without its monitor the RCAD package is still made, so no ".temp" is
// left behind for a document packed again.
Passo EmpacotarRCAD(ContextoLote& c, DocumentoLote& d) {
  if (!d.com_rcad) return Passo::Seguir;
  int erro_thread = 0;
  if (!IniciarAcompanhamento(kFaseCompactacaoRCAD, d.resumo, static_cast<std::uint64_t>(d.tam_resumo), erro_thread)) {
    GravarLog(0, "E#C7926: %s Erro %d em _beginthreadex: %s\n", d.resumo.c_str(), erro_thread,
              TextoErroSistema(erro_thread).c_str());
  }
  const EntradaDoc* doc_rcad = DocDoIndice(c, c.indice_rcad);
  const std::string nome_rcad =
      NomePacoteLote(c.cfg->diretorio_encriptados, c.uf_rcad, doc_rcad->TipoDocumento, c.indice_doc, SegundosAgora());
  GravarLog(6, "%s %s  Criando a thread de acompanhamento da compactação do RCAD com ID: %d\n", c.uf.c_str(),
            c.tipo.c_str(), IdThread());
  std::string msg_rcad;
  const long rr = EmpacotarLote(Pedido(*doc_rcad, c.uf_rcad, d.resumo + ",txt,0;", nome_rcad + ".temp",
                                       d.comprovante_rcad, d.info_rcad, "RCAD", Numeros(kVersaoZuvCheckExigida)),
                                msg_rcad);
  PararAcompanhamento();
  if (rr != 0) {
    GravarLog(0, "E#C7927: %s\n", msg_rcad.c_str());
    // Nothing of this try is kept: the main package goes too. The document
    // is rejected, or waits for a passing fault; the batch goes on.
    RemoverArquivo(c.uf, c.tipo, d.temp);
    return RecusaDoEmpacotador(c, d, nome_rcad + ".temp", msg_rcad);
  }
  d.nome_rcad = nome_rcad;  // takes its ".zip" name with the main package
  return Passo::Seguir;
}

// The "CRIEI" history line of each package, main one first, made before
// they are renamed: whoever renames a package writes its line.
std::vector<std::string> LinhasHistoricoPacotes(const DocumentoLote& d) {
  const std::int64_t soma = d.e.tamanho + d.tam_assinatura + (d.dimp ? d.tam_relatorio + d.tam_resumo : 0);
  const int segundos = static_cast<int>(SegundosAgora() - d.marca);
  std::vector<std::string> linhas;
  linhas.push_back(FormatarTexto("CRIEI %s %s de %lld bytes contendo:\r\n%s totalizando %lld bytes em %d segundos.",
                                 "ENCRIPTADO", d.zip.c_str(), static_cast<long long>(TamanhoArquivo(d.temp)),
                                 d.conteudo.c_str(), static_cast<long long>(soma), segundos));
  if (d.nome_rcad.empty()) return linhas;
  const std::string zip_rcad = d.nome_rcad + ".zip";
  linhas.push_back(FormatarTexto(
      "CRIEI %s %s de %lld bytes contendo:\r\n%s totalizando %lld bytes em %d segundos.", "ENCRIPTADO",
      zip_rcad.c_str(), static_cast<long long>(TamanhoArquivo(d.nome_rcad + ".temp")),
      FormatarTexto("   %s com %lld bytes\r\n", d.resumo.c_str(), static_cast<long long>(d.tam_resumo)).c_str(),
      static_cast<long long>(d.tam_resumo), segundos));
  return linhas;
}

// The packing is done in the order a kill anywhere can be finished or
// undone from: the record of what is owed (written durably; nothing the send
// queue sees exists yet), the validation report to the receipts, the main
// package's ".zip" name (from here the document is packed), the RCAD
// package's (each rename followed by its package's history line), the
// document and its companions removed, the record removed. A report that
// meets a passing fault, or a main package that cannot take its name, undoes
// the try: the document stays for a later run. Whatever cannot be finished
// after the main package is visible stays owed to the record, which a later
// run finishes.
Passo Concluir(ContextoLote& c, DocumentoLote& d) {
  RegistroEmpacotamento& r = d.pendencia;
  r.uf = c.uf;
  r.tipo = c.tipo;
  r.pacotes = {d.nome};
  if (!d.nome_rcad.empty()) r.pacotes.push_back(d.nome_rcad);
  r.guardado = JuntarCaminho(c.cfg->pasta_comprovantes, std::string(NomeBase(d.nome))) + ".validacao.xml";
  r.remover = {d.e.caminho, d.assinatura, d.comprovante};
  if (d.dimp) {
    r.remover.push_back(d.resumo);
    if (!d.comprovante_rcad.empty()) r.remover.push_back(d.comprovante_rcad);
  }
  if (d.pdf) r.remover.push_back(d.texto);
  r.historico = LinhasHistoricoPacotes(d);
  auto apagar_temporarios = [&r] {
    for (const std::string& p : r.pacotes) ::unlink((p + ".temp").c_str());
  };
  // What is owed is only written for packages that are there.
  for (const std::string& p : r.pacotes) {
    if (ExisteCaminhoPasta(p + ".temp")) continue;
    apagar_temporarios();
    return RecusaDoEmpacotador(c, d, p + ".temp", "O pacote " + p + ".temp não foi criado");
  }
  const std::string registro = CaminhoRegistroEmpacotamento(c.cfg->diretorio_temporario, d.nome);
  if (const int e = c.cfg->diretorio_temporario.empty() ? ENOENT : GravarRegistroEmpacotamento(registro, r); e != 0) {
    GravarLog(0, "E#C7931: Não conseguiu gravar %s: %s\n", registro.c_str(), TextoErroSistema(e).c_str());
    // No record may outlive the temporaries it names (see DesfazerEmpacotamento).
    if (::unlink(registro.c_str()) != 0 && errno != ENOENT) return Esperar(c, d, "registro do empacotamento", errno);
    apagar_temporarios();
    if (FalhaPassageira(e)) return Esperar(c, d, "registro do empacotamento", e);
    RemoverIntermediarios(c, d);
    return Passo::Proximo;
  }
  d.registro = registro;

  const std::string relatorio_guardar = d.pdf ? CortarExtensao(d.texto) + ".validacao.xml" : d.relatorio;
  const int er = MoverSemSubstituir(relatorio_guardar, r.guardado);
  if (er != 0 && er != ENOENT) {
    GravarLog(0, "%s: Erro em MoveFile: %d - %s\n", d.pdf ? "E#C7924" : "E#C7923", er, TextoErroSistema(er).c_str());
    if (FalhaPassageira(er)) {
      DesfazerEmpacotamento(registro, r);
      d.registro.clear();
      return Esperar(c, d, "relatório de validação", er);
    }
  }
  if (!MoverPacote(d.temp, d.zip, "E#C7901")) {
    if (er == 0) MoverSemSubstituir(r.guardado, relatorio_guardar);  // back beside its document
    DesfazerEmpacotamento(registro, r);
    d.registro.clear();
    RemoverIntermediarios(c, d);
    return Passo::Proximo;
  }
  d.visivel = true;
  Historico(c, r.historico.front());

  bool removeu = true;
  ConcluirEmpacotamento(registro, r, &removeu);
  if (!removeu) c.falhou_remover = true;
  return Passo::Seguir;
}

// One document of the batch, step by step; false: stop the batch. Memory
// that runs out is a passing fault too: the document stays, and the batch
// ends, for its next documents would want memory as well.
bool EmpacotarUm(ContextoLote& c, const EntradaLote& e) {
  DocumentoLote d(c, e);
  try {
    for (Passo (*passo)(ContextoLote&, DocumentoLote&) :
         {VerificarNome, Validar, VerificarEspacoLivre, VerificarCNPJ, Assinar, CriarComprovantes, Empacotar,
          EmpacotarRCAD, Concluir}) {
      const Passo r = passo(c, d);
      if (r != Passo::Seguir) return r == Passo::Proximo;
    }
  } catch (const std::bad_alloc&) {
    PararAcompanhamento();
    if (d.visivel) {
      // Packed: what is left is owed to its record, which a later run finishes.
      c.espera = true;
      return false;
    }
    if (!d.registro.empty()) DesfazerEmpacotamento(d.registro, d.pendencia);
    if (!d.temp.empty()) ::unlink(d.temp.c_str());
    if (!d.nome_rcad.empty()) ::unlink((d.nome_rcad + ".temp").c_str());
    Esperar(c, d, "memória", ENOMEM);
    return false;
  }
  return true;
}

// EncontrarArquivosParaEmpacotar: the number of documents taken, or -1 to -4.
int EncontrarArquivosParaEmpacotar(ContextoLote& c) {
  const std::int64_t inicio = SegundosAgora();
  const std::string pasta_tipo = JuntarCaminho(c.cfg->diretorio_transmitir, c.tipo);
  const std::string pasta_uf = JuntarCaminho(pasta_tipo, c.uf);
  switch (GarantirPastaRelatando(pasta_tipo, "E#C7905", "E#C7906")) {
    case EstadoPasta::NaoCriou: return -1;
    case EstadoPasta::NaoEhPasta: return -2;
    case EstadoPasta::Pronta: break;
  }
  switch (GarantirPastaRelatando(pasta_uf, "E#C7907", "E#C7908")) {
    case EstadoPasta::NaoCriou: return -3;
    case EstadoPasta::NaoEhPasta: return -4;
    case EstadoPasta::Pronta: break;
  }
  // What a killed child of an earlier run of this pair owed, was packing or
  // signing, or left beside a document it had packed. A document whose
  // record is still owed is packed already: it is not taken again.
  const std::set<std::string> devidos = RemoverRestosDeFilhosMortos(*c.cfg, c.uf + "_" + c.tipo + "_");
  RemoverCompanheirosOrfaos(pasta_uf, c.tipo);
  const EntradaDoc* doc = DocDoIndice(c, c.indice_doc);
  std::int64_t bytes = 0;
  std::vector<std::string> entradas;
  const int n = ObterListaArquivosTransmitir(c.uf, c.tipo, c.indice_doc, doc != nullptr ? doc->TipoProcessamento : 0,
                                             kMaxArquivosLote, pasta_uf, bytes, entradas);
  GravarLog(5, "%s %s %d arquivos para serem empacotados\n", c.uf.c_str(), c.tipo.c_str(), n);
  for (const std::string& texto : entradas) {
    EntradaLote e;
    if (!LerEntradaLote(texto, e) || devidos.count(e.caminho) != 0) continue;
    if (!EmpacotarUm(c, e)) break;
  }
  GravarLog(3, "%s %s  retorno EncontrarArquivosParaEmpacotar: %d (%d segundos)\n", c.uf.c_str(), c.tipo.c_str(), n,
            static_cast<int>(SegundosAgora() - inicio));
  return n;
}

int GerarPacotesGuardado(ContextoLote& c) {
  std::string erro, versao, msg;
  if (c.ambiente.pasta_programa.empty()) {
    std::string caminho;
    if (CaminhoPrograma(caminho) == 0) c.ambiente.pasta_programa = PastaPrograma(caminho);
  }
  if (CarregarZuvPackLote(c.ambiente.pasta_programa, versao, erro) != 0) {
    GravarLog(0, "E#C7912: %s\n", erro.c_str());
    return kLoteFalhaZuvPack;
  }
  c.versao_zuvpack = versao;
  c.cfg = ObterConfiguracaoTEF();
  if (LerParametros(c.cfg->arquivo_parametros, c.tabelas, msg) != 1 || c.tabelas == nullptr) {
    GravarLog(0, "%s\n", msg.c_str());
    return kLoteFalhaParametros;
  }
  // The pair and the RCAD destination: the first server access, in table
  // order, through which an authority takes the kind.
  PercorrerEntradasPorAcesso(*c.tabelas, [&c](const EntradaResolvida& e) {
    if (c.indice_doc < 0 && *e.tipo == c.tipo && *e.uf == c.uf) c.indice_doc = e.indice;
    if (c.indice_rcad < 0 && *e.tipo == "RCAD") {
      c.indice_rcad = e.indice;
      c.uf_rcad = *e.uf;
    }
    return c.indice_doc < 0 || c.indice_rcad < 0;
  });
  if (c.indice_doc < 0) return kLoteSemDestino;

  const int n = EncontrarArquivosParaEmpacotar(c);
  GravarLog(0 <= n ? 3 : 0, "%s %s  encerrou GerarPacotes com %d arquivos empacotados\n", c.uf.c_str(),
            c.tipo.c_str(), n);
  if (c.falhou_remover) return kLoteFalhaRemover;
  if (n < 0) return -n;
  return c.espera ? kLoteEspera : kLoteNormal;
}

}  // namespace

// Read from the right: the two numbers hold no "!", the path may.
bool LerEntradaLote(const std::string& texto, EntradaLote& entrada) {
  const std::size_t ultima = texto.rfind('!');
  if (ultima == std::string::npos || ultima == 0) return false;
  const std::size_t penultima = texto.rfind('!', ultima - 1);
  if (penultima == std::string::npos) return false;
  entrada.caminho = texto.substr(0, penultima);
  entrada.tamanho = std::strtoll(texto.c_str() + penultima + 1, nullptr, 10);
  entrada.modificacao = std::strtoll(texto.c_str() + ultima + 1, nullptr, 10);
  return !entrada.caminho.empty();
}

std::string NomePacoteLote(const std::string& pasta, const std::string& uf, const std::string& tipo, int indice,
                           std::int64_t agora) {
  int numero = 0;
  {
    std::lock_guard<std::mutex> trava(trava_sequencias);
    auto& [segundo, proximo] = sequencias[indice];
    if (segundo != agora) {
      segundo = agora;
      proximo = 0;
    }
    numero = proximo++;
  }
  const std::tm tm = HoraLocal(agora);
  return JuntarCaminho(pasta, FormatarTexto("%s_%s_%04d%02d%02d-%02d%02d%02d-%05d-%05d-%05d", uf.c_str(), tipo.c_str(),
                                            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                            tm.tm_sec, numero, IdProcesso(), IdThread()));
}

void ReiniciarSequenciasLote() {
  std::lock_guard<std::mutex> trava(trava_sequencias);
  sequencias.clear();
}

std::string FormatarTamanho(std::uint64_t bytes) {
  std::string digitos = std::to_string(bytes);
  std::string r;
  const std::size_t n = digitos.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) r += '.';
    r += digitos[i];
  }
  return r;
}

bool NomeNaoASCII7(const std::string& caminho) {
  for (const char ch : NomeBase(caminho)) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b > 0x7F) return true;
  }
  return false;
}

int GerarPacotes(const std::string& uf, const std::string& tipo, const AmbienteLote& ambiente,
                 const std::array<int, 3>& versao_programa) {
  GravarLog(3, "%s %s GerarPacotes()\n", uf.c_str(), tipo.c_str());
  std::string msg;
  if (CarregarCertificados(1, &msg) != 1) {
    if (!msg.empty()) GravarLog(0, "%s\n", msg.c_str());
    return kLoteFalhaCertificados;
  }
  const std::string rotulo = FormatarTexto("zuvsend - GerarPacotes %s %s", uf.c_str(), tipo.c_str());
  GuardaFalhas guarda(rotulo.c_str());
  ContextoLote c;
  c.uf = uf;
  c.tipo = tipo;
  c.ambiente = ambiente;
  c.versao_programa = versao_programa;
  try {
    return GerarPacotesGuardado(c);
  } catch (const std::exception& e) {
    PararAcompanhamento();
    GravarLog(0, "%s: exceção %s\n", rotulo.c_str(), e.what());
  } catch (...) {
    PararAcompanhamento();
    GravarLog(0, "%s: exceção\n", rotulo.c_str());
  }
  return kLoteExcecao;
}

namespace {

// The process id in a signing key's name "temp_<uf>_<kind>_<pid>.dat"; 0
// when the name is not one.
int PidDaChave(const std::string& nome) {
  if (nome.rfind("temp_", 0) != 0 || nome.size() < 9 || nome.compare(nome.size() - 4, 4, ".dat") != 0) return 0;
  const std::size_t sublinha = nome.rfind('_');
  const std::string digitos = nome.substr(sublinha + 1, nome.size() - 4 - sublinha - 1);
  if (digitos.empty() || digitos.size() > 9 || digitos.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digitos.c_str());
}

// Removes the folder's entries that pid_de names with the id of a process
// that no longer runs, unless owed(pid) says its work is still owed to it;
// the number removed. A zombie counts as ended: a child killed a moment ago
// may not be collected yet when the next batch run looks.
template <typename PidDe, typename Devido>
int RemoverDeProcessosMortos(const std::string& pasta, const char* oque, PidDe pid_de, Devido devido) {
  DIR* d = opendir(pasta.c_str());
  if (d == nullptr) return 0;
  int removidos = 0;
  while (dirent* e = readdir(d)) {
    const std::string nome = e->d_name;
    if (nome.empty() || nome[0] == '.') continue;
    // Asked once the process is seen ended: all it wrote is there by then.
    if (const int pid = pid_de(nome); !ProcessoDoLoteTerminou(pid) || devido(pid)) continue;
    const std::string caminho = JuntarCaminho(pasta, nome);
    GravarLog(3, "  removendo %s %s\n", oque, caminho.c_str());
    if (unlink(caminho.c_str()) == 0) ++removidos;
  }
  closedir(d);
  return removidos;
}

}  // namespace

int RemoverPacotesIncompletos(const std::string& pasta_encriptados, const std::string& pasta_registros) {
  return RemoverDeProcessosMortos(
      pasta_encriptados, "pacote incompleto",
      [](const std::string& nome) {
        const bool zip = nome.size() >= 4 && nome.compare(nome.size() - 4, 4, ".zip") == 0;
        return zip || nome.find('_') == std::string::npos ? 0 : PidDoPacote(nome);
      },
      [&pasta_registros](int pid) { return !pasta_registros.empty() && HaRegistroDoProcesso(pasta_registros, pid); });
}

int RemoverChavesOrfas(const std::string& pasta_temporaria) {
  return RemoverDeProcessosMortos(pasta_temporaria, "chave de assinatura órfã", PidDaChave, [](int) { return false; });
}

int RemoverCompanheirosOrfaos(const std::string& pasta_uf, const std::string& tipo) {
  DIR* d = opendir(pasta_uf.c_str());
  if (d == nullptr) return 0;
  std::set<std::string> nomes;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') nomes.insert(e->d_name);
  }
  closedir(d);
  const bool pdf = tipo == "TEF-PDF";
  const FichaTipoDocumento* ficha = BuscarTipoDocumento(tipo);
  // A document of base b: "<b>.txt" (any case); for a PDF, b itself.
  auto tem_documento = [&](const std::string& b) {
    if (pdf) return TerminaSemCaixa(b, ".pdf") && nomes.count(b) != 0;
    for (const std::string& n : nomes) {
      if (n.size() == b.size() + 4 && IgualSemCaixa(n, b + ".txt")) return true;
    }
    return false;
  };
  int removidos = 0;
  for (const std::string& nome : nomes) {
    std::string base;
    for (const std::string_view sufixo :
         {kSufixoAssinatura, kSufixoRelatorioValidacao, kSufixoResumoRCAD, std::string_view(".txt")}) {
      if (sufixo == ".txt" && !pdf) continue;
      if (sufixo == kSufixoResumoRCAD && (ficha == nullptr || !ficha->tem_resumo)) continue;
      if (nome.size() > sufixo.size() && nome.ends_with(sufixo)) {
        base = nome.substr(0, nome.size() - sufixo.size());
        break;
      }
    }
    if (base.empty() || (pdf && !TerminaSemCaixa(base, ".pdf")) || tem_documento(base)) continue;
    const std::string caminho = JuntarCaminho(pasta_uf, nome);
    GravarLog(3, "  removendo %s, que ficou sem o seu documento\n", caminho.c_str());
    if (unlink(caminho.c_str()) == 0) ++removidos;
  }
  return removidos;
}

std::set<std::string> RemoverRestosDeFilhosMortos(const ConfiguracaoTEF& cfg, const std::string& par) {
  std::set<std::string> devidos = RetomarEmpacotamentos(cfg.diretorio_temporario, par);
  RemoverPacotesIncompletos(cfg.diretorio_encriptados, cfg.diretorio_temporario);
  RemoverChavesOrfas(cfg.diretorio_temporario);
  return devidos;
}
