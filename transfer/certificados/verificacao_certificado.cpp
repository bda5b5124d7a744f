// Checks of a certificate file, its ICP-Brasil fields and the CRL address list.
#include "transfer/certificados/verificacao_certificado.h"

#include <fcntl.h>
#include <openssl/asn1.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <vector>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/programa.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/certificados/campos_icp.h"
#include "transfer/certificados/carga_certificados.h"

namespace {

// Digits only, without the terminator; buffers need one byte more.
constexpr std::size_t kTamCNPJ = 14;
// The counter has two digits in the file name, so 0 to 99 gives at most 100 kept lists with the
// same time stamp.
constexpr int kMaximoContadorLista = 99;
constexpr mode_t kModoArquivoCRL = 0644;

// Makes a pointer printable with %x in the log. On 64-bit systems the upper half is lost, so the
// result identifies a pointer but cannot be turned back into one.
unsigned Endereco(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// Gives an empty string if the time cannot be printed, so the messages built from it lose the date
// but are still logged. The text is copied because its memory belongs to the BIO.
std::string TextoTempo(const ASN1_TIME* tempo) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || ASN1_TIME_print(bio.get(), tempo) != 1) return {};
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio.get(), &dados);
  return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string{};
}

// A missing or too small buffer is left untouched instead of receiving a shortened number. The
// copy takes exactly 14 bytes, so origem must hold at least that many; callers skip the call when
// they have an empty string.
void CopiarCNPJ(const std::string& origem, char* cnpj, int tamCnpj) {
  if (cnpj == nullptr || tamCnpj < static_cast<int>(kTamCNPJ + 1)) return;
  std::memcpy(cnpj, origem.data(), kTamCNPJ);
  cnpj[kTamCNPJ] = '\0';
}

// ---- The CRL URI list ----

struct EstadoCRL {
  std::mutex trava;
  // Mirrors the entries of the list file. Empty means not loaded yet, and the next save then reads
  // the file.
  std::vector<std::string> lista;  // guarded by trava
  std::mutex trava_pasta;
  std::string pasta_programa;  // guarded by trava_pasta
};

// A local static is created on first use, and C++ makes that safe when several threads arrive
// together.
EstadoCRL& Crl() {
  static EstadoCRL estado;
  return estado;
}

// The configured folder wins; otherwise the folder of the running program is used. "/x/bin" and
// "/x/bin/" both give "/x/bin/../ssl". If neither is known the result is "../ssl", relative to the
// working directory.
std::string PastaSSL() {
  std::string pasta;
  {
    std::lock_guard<std::mutex> trava(Crl().trava_pasta);
    pasta = Crl().pasta_programa;
  }
  if (pasta.empty()) {
    std::string caminho;
    if (CaminhoPrograma(caminho) == 0) pasta = PastaPrograma(caminho);
  }
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  return pasta + "../ssl";
}

// LF becomes CR LF, as a text-mode write gives; a CR LF stays as it is.
std::string ParaCRLF(std::string_view texto) {
  std::string saida;
  // Leaves room for one added CR per 32 characters; text with shorter lines still works and merely
  // makes the string grow.
  saida.reserve(texto.size() + texto.size() / 32);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // The previous character decides: "a\nb\r\n" becomes "a\r\nb\r\n". A lone LF at the very start
    // also gets its CR.
    if (texto[i] == '\n' && (i == 0 || texto[i - 1] != '\r')) saida += '\r';
    saida += texto[i];
  }
  return saida;
}

// Used both for lines read from the file and for new entries. Since both are cut at the same
// length, an overlong address still equals its stored form and is not added again on each save.
std::string CortarLinha(std::string linha) {
  if (linha.size() > kTamLinhaURICRL - 1) linha.resize(kTamLinhaURICRL - 1);
  return linha;
}

// Writes one piece; false after logging the error or the short write.
// erro and incompleta are the codes of the two messages ("E#C6411").
bool Gravar(int fd, std::string_view bytes, const std::string& nome, const char* erro, const char* incompleta,
            bool exclamacao = true) {
  std::size_t gravados = 0;
  int r = GravarTudo(fd, bytes.data(), bytes.size(), &gravados);
  if (r == 0) return true;
  // A failure before the first byte is reported with the system's reason, one after some bytes as
  // an incomplete write with its own code.
  if (gravados == 0) {
    GravarLog(0, "%s: Erro de gravação em %s%s %s\n", erro, nome.c_str(), exclamacao ? "!" : "",
              TextoErroSistema(r).c_str());
  } else {
    GravarLog(0, "%s: Gravação incompleta em %s\n", incompleta, nome.c_str());
  }
  return false;
}

// "<prefixo>_YYYYMMDD_hhmmss_NN.txt" of the old list, "<prefixo>-YYYYMMDD-hhmmss.txt"
// of an old extension file, from the file's own local time.
std::string NomeListaAntiga(const std::string& prefixo, std::int64_t segundos, int contador) {
  // With a time of 1706756645 in UTC and counter 0 this gives "_20240201_030405_00.txt". tm counts
  // years from 1900 and months from 0, hence the corrections.
  std::tm tm = HoraLocal(segundos);
  return prefixo + FormatarTexto("_%04d%02d%02d_%02d%02d%02d_%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1,
                            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, contador);
}
std::string NomeExtensoesAntigas(const std::string& prefixo, std::int64_t segundos) {
  std::tm tm = HoraLocal(segundos);
  return prefixo + FormatarTexto("-%04d%02d%02d-%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// lstat looks at the name itself and does not follow a symbolic link, so a link whose target is
// missing still counts as an existing file.
bool ExisteArquivo(const std::string& nome, struct stat* estado) { return lstat(nome.c_str(), estado) == 0; }

// Reads the list file into memory; false on a read error (logged).
bool CarregarLista(const std::string& nome, std::vector<std::string>& lista) {
  DescritorArquivo arquivo;
  int r = AbrirArquivoRegular(nome, arquivo);
  // No file yet is the normal first run: the list stays empty and the save goes on.
  if (r == ENOENT) return true;
  std::string conteudo;
  // The whole file is read before a line is parsed, so a read error cannot leave half a list in
  // memory.
  if (r == 0) r = LerAteFim(arquivo.Fd(), conteudo, std::numeric_limits<std::size_t>::max());
  if (r != 0) {
    GravarLog(3, "E#C6404: Erro de leitura em %s: %s\n", nome.c_str(), TextoErroSistema(r).c_str());
    return false;
  }
  std::size_t inicio = 0;
  while (inicio < conteudo.size()) {
    std::size_t fim = conteudo.find('\n', inicio);
    if (fim == std::string::npos) fim = conteudo.size();
    std::string linha = conteudo.substr(inicio, fim - inicio);
    inicio = fim + 1;
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n')) linha.pop_back();
    // Skips blank lines and the heading and "# FIM", which GravarLista writes anew each time.
    if (linha.empty() || linha[0] == '#') continue;
    // The entries up to the limit are kept and the rest is ignored; the load still counts as
    // successful.
    if (lista.size() >= kMaximoURIsCRL) {
      GravarLog(0, "E#C6405: A lista de URIs está lotada com %d URIs!\n", static_cast<int>(kMaximoURIsCRL));
      break;
    }
    lista.push_back(CortarLinha(std::move(linha)));
  }
  return true;
}

// The entries that the extensions bring; novas receives those not yet listed.
void LerPontosDistribuicao(std::string_view extensoes, const std::string& ac, std::vector<std::string>& lista,
                           std::vector<std::string>& novas) {
  bool dentro = false;
  int numero = 0;
  std::size_t inicio = 0;
  for (std::string_view linha; ProximaLinha(extensoes, inicio, linha);) {
    if (!dentro) {
      // Lines before the heading are skipped, and reading of addresses starts on the line after
      // it.
      dentro = linha.find("X509v3 CRL Distribution Points") != std::string_view::npos;
      continue;
    }
    if (linha.find("Full Name:") != std::string_view::npos) continue;
    std::size_t uri = linha.find("URI:");
    // The first line that is neither a "Full Name:" nor an address ends the section, so addresses
    // in later extensions are not picked up.
    if (uri == std::string_view::npos) break;
    // Counted before the check for known entries, so that the number stays the position in the
    // certificate: if the first address is already listed, the second is still "2|...".
    ++numero;
    std::string endereco(linha.substr(uri + 4));
    std::string entrada = CortarLinha(FormatarTexto("%d|%s|%s", numero, ac.c_str(), endereco.c_str()));
    // The whole entry is compared, so the same address under another authority or at another
    // position counts as new.
    bool conhecida = false;
    for (const std::string& e : lista) conhecida = conhecida || e == entrada;
    if (conhecida) continue;
    if (lista.size() >= kMaximoURIsCRL) {
      GravarLog(0, "E#C6406: A lista de URIs está lotada com %d URIs!\n", static_cast<int>(kMaximoURIsCRL));
      // Goes on instead of stopping, so each new address that finds no room is logged.
      continue;
    }
    // New entries go to the end and in equal number to both vectors. SalvarCRL_URIs depends on
    // this when it takes them back after a failed write.
    lista.push_back(entrada);
    novas.push_back(std::move(entrada));
  }
}

// Writes the whole list under the temporary name and puts it in place of the
// list file, which is kept under a name stamped with its own time.
bool GravarLista(const std::string& ssl, const std::vector<std::string>& lista) {
  std::string temporario = ssl + "/ListaURIsCRL.temp";
  std::string nome = ssl + "/ListaURIsCRL.txt";
  // A temporary file left by a failed attempt is truncated and used again. O_NOFOLLOW makes the
  // open fail if the name is a symbolic link.
  DescritorArquivo arquivo(
      open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kModoArquivoCRL));
  if (!arquivo.Valido()) {
    GravarLog(0, "E#C6407: Não conseguiu criar %s! %s\n", temporario.c_str(),
              TextoErroSistema(errno).c_str());
    return false;
  }
  std::tm tm = HoraLocal(Agora().segundos);
  std::string cabecalho = FormatarTexto(
      "# LISTA DAS URIs PARA ATUALIZAÇÃO DE LCRs DAS ACs - Gerado Automaticamente Pelo ZUV_SERVER em "
      "%02d/%02d/%04d %02d:%02d:%02d\r\n",
      tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (!Gravar(arquivo.Fd(), cabecalho, temporario, "E#C6411", "E#C6412")) {
    return false;
  }
  for (const std::string& entrada : lista) {
    if (!Gravar(arquivo.Fd(), entrada + "\r\n", temporario, "E#C6408", "E#C6409")) {
      return false;
    }
  }
  if (!Gravar(arquivo.Fd(), "# FIM\r\n", temporario, "E#C6417", "E#C6418")) {
    return false;
  }
  // The list in use is kept under a name stamped with its time: a second
  // name of the same file, so that the list's own name is never missing.
  int r = 0;
  struct stat estado {};
  if (ExisteArquivo(nome, &estado)) {
    std::string antigo;
    // Starts as "name taken" so that the loop runs at least once.
    r = EEXIST;
    // Only a taken name leads to the next counter; success or another error ends the loop. If all
    // 100 names are taken, r is still EEXIST and the update is given up with the current list
    // unchanged.
    for (int contador = 0; contador <= kMaximoContadorLista && r == EEXIST; ++contador) {
      antigo = NomeListaAntiga(ssl + "/ListaURIsCRL", estado.st_mtime, contador);
      // link refuses a name that exists, whereas rename would replace it and an older copy would
      // be lost.
      r = link(nome.c_str(), antigo.c_str()) == 0 ? 0 : errno;
    }
    if (r != 0) {
      GravarLog(0, "E#C6416: Erro de na execução de rename(%s, %s)! %s\n", nome.c_str(), antigo.c_str(),
                TextoErroSistema(r).c_str());
      return false;
    }
  }
  // The new list takes the name only now, after it is completely written and the old one has its
  // second name.
  const ResultadoGravacao g = ColocarNomeado(arquivo, temporario, nome, Colocacao::Substituindo);
  if (g.passo == PassoGravacao::Gravar) {
    GravarLog(0, "E#C6417: Erro de gravação em %s! %s\n", temporario.c_str(), TextoErroSistema(g.erro).c_str());
    return false;
  }
  if (g.passo == PassoGravacao::Colocar) {
    GravarLog(0, "E#C6410: Erro de na execução de rename(%s, %s)! %s\n", temporario.c_str(), nome.c_str(),
              TextoErroSistema(g.erro).c_str());
    return false;
  }
  GravarLog(3, "Atualizou o arquivo %s com:\n%s\n", nome.c_str(), lista.empty() ? "" : lista.back().c_str());
  return true;
}

// Creates the authority's extension file; a failed write removes it again.
void GravarExtensoes(const std::string& nome, const char* subject, const char* issuer, const char* pem,
                     const char* extensoes) {
  DescritorArquivo arquivo(
      open(nome.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kModoArquivoCRL));
  if (!arquivo.Valido()) {
    GravarLog(0, "E#C6419: Não conseguiu criar %s! %s\n", nome.c_str(), TextoErroSistema(errno).c_str());
    return;
  }
  // The pieces are joined by &&, so the first failure ends the writing and is the only one logged.
  // The extensions and the PEM text may have bare LF ends and are converted to match the two lines
  // before them.
  bool ok = Gravar(arquivo.Fd(), FormatarTexto("subject=%s\r\n", subject), nome, "E#C6420", "E#C6421", false) &&
            Gravar(arquivo.Fd(), FormatarTexto("issuer=%s\r\n", issuer), nome, "E#C6422", "E#C6423") &&
            Gravar(arquivo.Fd(), ParaCRLF(extensoes), nome, "E#C6424", "E#C6425") &&
            Gravar(arquivo.Fd(), ParaCRLF(pem), nome, "E#C6426", "E#C6427");
  // A file system may report a delayed write error only on close, so a failed close counts as a
  // failed write.
  if (ok && arquivo.Fechar() != 0) ok = false;
  // SalvarCRL_URIs creates this file only when the name is free. A partial file left behind would
  // pass for a finished one and later calls would not complete it.
  if (!ok) unlink(nome.c_str());
}

}  // namespace

std::size_t ProcurarTextoSemCaixa(std::string_view texto, std::string_view procurado) {
  if (procurado.empty()) return 0;
  if (procurado.size() > texto.size()) return std::string_view::npos;
  // The upper bound keeps texto[i + j] within the text, and the size check above lets the function
  // leave early when nothing can fit.
  for (std::size_t i = 0; i + procurado.size() <= texto.size(); ++i) {
    std::size_t j = 0;
    while (j < procurado.size() && DobrarCaixa(static_cast<unsigned char>(texto[i + j])) ==
                                       DobrarCaixa(static_cast<unsigned char>(procurado[j]))) {
      ++j;
    }
    if (j == procurado.size()) return i;
  }
  return std::string_view::npos;
}

// Accepts the name with and without spaces around the equals sign, in any case. From "C=BR,
// serialNumber=11222333000181, CN=EMPRESA" it returns the 14 digits; a value of another length,
// such as an 11-digit CPF, gives an empty string.
std::string CNPJdoSerialNumber(std::string_view sujeito) {
  std::size_t p = ProcurarTextoSemCaixa(sujeito, "serialNumber=");
  std::size_t tam = std::strlen("serialNumber=");
  if (p == std::string_view::npos) {
    p = ProcurarTextoSemCaixa(sujeito, "serialNumber = ");
    tam = std::strlen("serialNumber = ");
  }
  if (p == std::string_view::npos) return {};
  std::string_view valor = sujeito.substr(p + tam);
  // The line break also ends it: the serialNumber may close the subject line.
  valor = valor.substr(0, valor.find_first_of(" ,/\r\n"));
  return valor.size() == kTamCNPJ ? std::string(valor) : std::string{};
}

// Returns 0 if no certificate can be read, 1 if it passes, -1 if it is not valid yet and -2 if it
// has expired or its key usage fails. Except for 0 the checks do not cut the work short, so cnpj
// can be filled even when the result is negative.
int ObterCNPJdoCertificado(const char* rotulo, const char* arquivo, char* cnpj, int tamCnpj) {
  if (rotulo == nullptr) rotulo = "";
  GravarLog(3, "  ObterCNPJdoCertificado(%s, %s, %x, %d)\n", rotulo, arquivo != nullptr ? arquivo : "",
            Endereco(cnpj), tamCnpj);
  X509Ptr certificado = arquivo != nullptr ? LerPrimeiroCertificadoPEM(arquivo) : nullptr;
  if (!certificado) return 0;

  int resultado;
  time_t agora = static_cast<time_t>(Agora().segundos);
  const ASN1_TIME* inicio = X509_get0_notBefore(certificado.get());
  const ASN1_TIME* fim = X509_get0_notAfter(certificado.get());
  // X509_cmp_time is positive when the certificate's time lies after agora, and negative when both
  // are equal. A certificate is therefore accepted from the second of its start, and counts as
  // expired from the second of its end.
  if (X509_cmp_time(inicio, &agora) > 0) {
    GravarLog(0, "E#C6414: O certificado %s ainda não está válido!\n", rotulo);
    resultado = -1;
  } else if (X509_cmp_time(fim, &agora) > 0) {
    std::string datas = "Data inicial: " + TextoTempo(inicio) + " Data final: " + TextoTempo(fim);
    GravarLog(3, "%s\n", datas.c_str());
    GravarLog(3, "  O certificado %s está dentro da validade\n", rotulo);
    resultado = 1;
  } else {
    std::string expiracao = "Data de expiração: " + TextoTempo(fim);
    GravarLog(0, "E#C6413: O certificado %s está com o prazo de validade expirado! %s\n", rotulo,
              expiracao.c_str());
    resultado = -2;
  }

  std::string texto = ImprimirCertificado(certificado.get());
  // The issuer is printed before the subject and may have a serialNumber of its own, so the search
  // begins at the subject.
  const std::size_t sujeito = texto.find("Subject:");
  std::string serial;
  if (sujeito != std::string::npos) serial = CNPJdoSerialNumber(std::string_view(texto).substr(sujeito));
  if (!serial.empty()) {
    CopiarCNPJ(serial, cnpj, tamCnpj);
    GravarLog(7, "  CNPJ: %s extraído do serialNumber\n", FormatarCNPJ(serial).c_str());
  }

  if (std::strcmp(rotulo, "e-CNPJ") == 0) {
    // The parsed key usage, not the printed text: a subject holding the words
    // must not pass for the extension.
    bool tem_uso = (X509_get_extension_flags(certificado.get()) & EXFLAG_KUSAGE) != 0;
    // X509_get_key_usage returns all bits set when the extension is absent, which would pass both
    // checks. An absent extension is therefore taken as no usage at all.
    std::uint32_t uso = tem_uso ? X509_get_key_usage(certificado.get()) : 0;
    if ((uso & KU_DIGITAL_SIGNATURE) == 0) {
      GravarLog(0, "E#C6429: A chave do certificado %s não permite assinar documento!\n", rotulo);
      // Replaces the result of the date check, so a certificate that is not valid yet and may not
      // sign gives -2 and not -1.
      resultado = -2;
    } else if ((uso & KU_NON_REPUDIATION) == 0) {
      GravarLog(0, "E#C6430: Na chave do certificado %s não existe o 'Não repúdio'!\n", rotulo);
      resultado = -2;
    }
  }

  CamposICP campos = LerCamposICP(texto);
  // Runs after the serialNumber was copied and overwrites it: if the certificate has both, the
  // ICP-Brasil field decides.
  if (!campos.cnpj.empty()) CopiarCNPJ(campos.cnpj, cnpj, tamCnpj);
  return resultado;
}

void SalvarCRL_URIs(const char* subject, const char* issuer, const char* pem, const char* extensoes) {
  GravarLog(3, "  SalvarCRL_URIs(%x, %s, %x, %x)\n", Endereco(subject), issuer != nullptr ? issuer : "",
            Endereco(pem), Endereco(extensoes));
  if (subject == nullptr) subject = "";
  if (issuer == nullptr) issuer = "";
  if (pem == nullptr) pem = "";
  if (extensoes == nullptr) extensoes = "";
  std::string_view emissor(issuer);
  std::size_t p = emissor.find("CN=");
  std::size_t tam = 3;
  if (p == std::string_view::npos) {
    p = emissor.find("CN = ");
    tam = 5;
  }
  // The common name ends at the next "/" of the one-line form, so that it
  // is a bare file name.
  std::string ac;
  if (p != std::string_view::npos) {
    std::string_view resto = emissor.substr(p + tam);
    ac = std::string(resto.substr(0, resto.find('/')));
  }
  if (ac.empty()) {
    GravarLog(3, "  retorno SalvarCRL_URIs: Não tem CN!\n");
    return;
  }

  EstadoCRL& estado = Crl();
  // Held to the end of the call, file work included. Otherwise two threads could both find an
  // address new, or write to the same temporary file at once.
  std::lock_guard<std::mutex> trava(estado.trava);
  std::string ssl = PastaSSL();
  // On a read error the call ends here; going on with an empty list would replace the file and
  // drop its entries.
  if (estado.lista.empty() && !CarregarLista(ssl + "/ListaURIsCRL.txt", estado.lista)) return;

  std::vector<std::string> novas;
  LerPontosDistribuicao(extensoes, ac, estado.lista, novas);
  std::string pasta_extensoes = ssl + "/crl-X509v3_extensions/";
  std::string nome_extensoes = pasta_extensoes + ac + ".txt";
  // Without a new address the list file and an existing extension file stay as they are.
  if (!novas.empty()) {
    if (!GravarLista(ssl, estado.lista)) {
      // Forgotten again, so that a later call retries the write.
      estado.lista.resize(estado.lista.size() - novas.size());
      return;
    }
    struct stat info {};
    if (ExisteArquivo(nome_extensoes, &info)) {
      std::string antigo = NomeExtensoesAntigas(pasta_extensoes + ac, info.st_mtime);
      // The old extension file is kept under a dated name. If it cannot be moved, the new one is
      // not written, although the list has already been updated.
      int r = MoverSemSubstituir(nome_extensoes, antigo);
      if (r != 0) {
        GravarLog(0, "E#C6428: Erro de na execução de rename(%s, %s)! %s\n", nome_extensoes.c_str(),
                  antigo.c_str(), TextoErroSistema(r).c_str());
        return;
      }
    }
  }
  struct stat info {};
  // Reached also when no address is new, so an extension file that is missing or failed earlier is
  // created by the next save of that authority.
  if (!ExisteArquivo(nome_extensoes, &info)) GravarExtensoes(nome_extensoes, subject, issuer, pem, extensoes);
}

// Takes effect when the next save builds its path. Entries already in memory stay, so call
// ReiniciarListaURIsCRL as well if the list of the new folder is to be read.
void DefinirPastaListaCRL(std::string pasta) {
  std::lock_guard<std::mutex> trava(Crl().trava_pasta);
  Crl().pasta_programa = std::move(pasta);
}

// Clears only the copy in memory; the next save loads the list file again. It waits for a save in
// progress, since both take the same lock.
void ReiniciarListaURIsCRL() {
  std::lock_guard<std::mutex> trava(Crl().trava);
  Crl().lista.clear();
}
