// The envelope that heads the transfer file, the identification scrambler,
// the random code and the transfer file with its block digests.
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "constantes_servidor.h"
#include "platform/aleatorio.h"
#include "platform/partes_caminho.h"
#include "support/assinatura_arquivo.h"
#include "support/documentos/empacotar_transferencia.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/md5.h"
#include "support/sistema_info.h"
#include "support/texto.h"
#include "transfer/eventos.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"
#include "configuracao/configuracao.h"

namespace {

// This value is added to the text length to form the first working byte: at least 1 keeps that
// byte above zero, and even at 200 lengths up to 55 fit in one byte.
static_assert(zuv::constantes::DESLOCAMENTO_EMBARALHAR_TEXTO >= 1 &&
              zuv::constantes::DESLOCAMENTO_EMBARALHAR_TEXTO <= 200);
// A key of 0 or 255 would map each byte to itself.
static_assert(zuv::constantes::CHAVE_EMBARALHAR_TEXTO >= 1 && zuv::constantes::CHAVE_EMBARALHAR_TEXTO <= 254);

constexpr int kTamMsg = 512;

// Copies at most n bytes of texto to offset pos (the blanks behind stay).
void Colocar(std::array<char, kTamEnvelopeSessao>& envelope, std::size_t pos, std::string_view texto,
             std::size_t n) {
  // Text longer than its field is cut without notice, so it cannot run into the next field.
  const std::size_t k = std::min(n, texto.size());
  std::memcpy(envelope.data() + pos, texto.data(), k);
}

// A byte 1..255 (never zero: the scrambled text ends at its first zero).
unsigned char ByteAleatorio() {
  std::uint8_t b = 0;
  do ObterBytesAleatorios(&b, 1);
  while (b == 0);
  return b;
}

// A permutation of 1..255 keyed by the constant.
unsigned char Substituir(unsigned char c) {
  // Valid only for 1..255: zero would land on the same result as 255, which is why the caller
  // tests for zero first. With a key of 5, 255 gives (254 + 5) % 255 + 1 = 5.
  return static_cast<unsigned char>((c - 1 + zuv::constantes::CHAVE_EMBARALHAR_TEXTO) % 255 + 1);
}

std::string Versao3(int a, int b, int c) { return FormatarTexto("%d.%d.%d", a, b, c); }

}  // namespace

// Replaces any earlier code with fresh digits. The envelope copies the code when it is built, so
// one drawn afterwards does not reach it.
void GerarCodigoAleatorio(SessaoTransmissao& s) {
  s.codigo_aleatorio.clear();
  while (s.codigo_aleatorio.size() < kTamCodigoAleatorio) {
    std::uint8_t b = 0;
    ObterBytesAleatorios(&b, 1);
    // 250 is 25 full runs of ten; accepting 250 to 255 as well would give the digits 0 to 5 a 26th
    // chance each.
    if (b >= 250) continue;  // keeps the ten digits equally likely
    s.codigo_aleatorio += static_cast<char>('0' + b % 10);
  }
}

// Writes the length byte, then one random byte and one substituted byte per character position,
// all in reverse order. Returns the number of bytes written, 0 for empty text or a null output. No
// terminator is added, and saida needs room for the full padded form even when the text is short;
// characters past the maximum are dropped.
int EmbaralharTexto(std::string_view texto, unsigned char* saida) {
  if (texto.empty() || saida == nullptr) return 0;
  const std::size_t n = std::min<std::size_t>(texto.size(), kMaxCaracteresEmbaralhados);
  unsigned char trabalho[kTamEmbaralhado + 1] = {};
  std::size_t k = 0;
  trabalho[k++] = static_cast<unsigned char>(n + zuv::constantes::DESLOCAMENTO_EMBARALHAR_TEXTO);
  for (std::size_t i = 0; i < kMaxCaracteresEmbaralhados; ++i) {
    trabalho[k++] = ByteAleatorio();
    const unsigned char c = i < n ? static_cast<unsigned char>(texto[i]) : 0;
    // Positions past the end of the text get a random byte as well, so the output has the same
    // length for a short text as for a long one.
    trabalho[k++] = c != 0 ? Substituir(c) : ByteAleatorio();
  }
  std::size_t fim = 0;
  while (fim < k && trabalho[fim] != 0) ++fim;
  // After the reversal the length byte comes last and the pair of the first character just before
  // it.
  for (std::size_t i = 0; i < fim; ++i) saida[i] = trabalho[fim - 1 - i];
  return static_cast<int>(fim);
}

// Fills s.envelope with fixed-column fields and returns 1, or 0 with the reason left as the
// session's message. It also sets the sender, e-mail and package name in the session, and records
// the envelope size only at the very end.
int ConstruirEnvelopeGENERICO(SessaoTransmissao& s, const char* remetente, const char* identificacao) {
  // The identification is the password for most authorities: never traced.
  GravarLog(3, "%s:%s ConstruirEnvelopeGENERICO(%x, %s, %x)\n", s.uf.c_str(), s.documento.c_str(),
            Hexa32(&s), remetente != nullptr ? remetente : "", Hexa32(identificacao));
  const std::string_view rem = remetente != nullptr ? remetente : "";
  const std::string_view ident = identificacao != nullptr ? identificacao : "";
  s.arquivo_empacotar = s.pacote;
  s.remetente = std::string(rem);

  char usuario[21] = {}, computador[21] = {}, sistema[72] = {}, serie[9] = {}, msg[kTamMsg] = {};
  if (InformacoesAdicionais(usuario, sizeof usuario, computador, sizeof computador, sistema, sizeof sistema,
                            serie, sizeof serie, msg, sizeof msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  const std::string pasta = ObterDiretorioArquivo(s.pacote, 1000);
  const std::string nome = ObterNomeArquivo(s.pacote, 1000);
  if (pasta.empty() || nome.empty()) {
    DefinirMensagemSessao(s, FormatarTexto("Arquivo %s sem pasta ou nome", s.pacote.c_str()));
    return 0;
  }
  const auto configuracao = ObterConfiguracaoTEF();
  s.email = configuracao->email_remetente.substr(0, 70);
  if (s.serie.empty()) s.serie = serie;
  // A version already present in the session is kept, and the default serves only when there is
  // none.
  if (s.versao_programa.empty()) s.versao_programa = VersaoProgramaSessao();
  std::string versao_parametros = "0.0.0";
  if (auto t = TabelasSessao(s)) versao_parametros = Versao3(t->Versao, t->Release, t->Complemento);

  auto& e = s.envelope;
  // Fields are blank-padded, not zero-terminated, so the blanks must go in before any field is
  // placed.
  e.fill(' ');
  Colocar(e, 0, "01", 2);
  Colocar(e, 2, rem, 20);
  Colocar(e, 46, "ZUV", 3);
  Colocar(e, 58, "P", 1);
  Colocar(e, 59, s.codigo_aleatorio, kTamCodigoAleatorio);
  if (s.tabelas != nullptr && s.indice_doc >= 0 && s.indice_doc < kMaxDocumentos) {
    const char classe = s.tabelas->Doc[static_cast<std::size_t>(s.indice_doc)].ClasseDocumento;
    if (classe != 0) e[81] = classe;
  }
  Colocar(e, 82, pasta, 60);
  Colocar(e, 142, nome, 60);
  char md5[kTamHexaMD5] = {};
  ObterAssinaturaMD5(ident.data(), static_cast<int>(ident.size()), md5, sizeof md5);
  // The view is given its length explicitly, so the copy does not depend on a terminator in md5.
  Colocar(e, 202, std::string_view(md5, sizeof md5), kTamHexaMD5);
  Colocar(e, 234, s.email, 70);
  Colocar(e, 304, usuario, 20);
  Colocar(e, 324, computador, 20);
  Colocar(e, 344, sistema, 71);
  Colocar(e, 415, s.versao_programa, 9);
  Colocar(e, 424, serie, 8);
  unsigned char embaralhado[kTamEmbaralhado] = {};
  const int n = EmbaralharTexto(ident, embaralhado);
  const std::string_view emb(reinterpret_cast<const char*>(embaralhado), static_cast<std::size_t>(n));
  // The scrambled bytes are split over two adjoining fields, 452..471 and 472..512, and so read as
  // one run. An empty identification leaves both blank.
  Colocar(e, 452, emb, 20);
  if (emb.size() > 20) Colocar(e, 472, emb.substr(20), 41);
  Colocar(e, 513, versao_parametros, 9);
  // A sender of 30 characters has its first 20 at 2..21 and the other 10 at 548..557.
  if (rem.size() > 20) Colocar(e, 548, rem.substr(20), 127);
  explicit_bzero(embaralhado, sizeof embaralhado);
  s.tamanho_envelope = static_cast<std::uint16_t>(kTamEnvelopeGenerico);
  return 1;
}

// Writes the transfer file from the envelope and the package, then adds its signature.
// ConstruirEnvelopeGENERICO has to succeed first, as an envelope size of zero is refused. Returns
// 1, or 0 with the session's message set.
int EncriptarArquivo(SessaoTransmissao& s) {
  GravarLog(3, "%s:%s EncriptarArquivo(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  const std::string& pacote = s.arquivo_empacotar.empty() ? s.pacote : s.arquivo_empacotar;
  struct stat st{};
  // Size and modification time are taken before the package is read for encryption; when stat
  // fails both are recorded as zero and the work goes on.
  if (stat(pacote.c_str(), &st) == 0) {
    s.tamanho_pacote = st.st_size;
    s.modificacao_pacote = st.st_mtim.tv_sec;
  } else {
    s.tamanho_pacote = 0;
    s.modificacao_pacote = 0;
  }
  auto tabelas = TabelasSessao(s);
  if (tabelas == nullptr || s.indice_doc < 0 || s.indice_doc >= kMaxDocumentos || s.tamanho_envelope == 0) {
    DefinirMensagemSessao(s, ObterMensagemRetorno(s, kRetornoErroInterno));
    return 0;
  }
  const EntradaDoc& doc = tabelas->Doc[static_cast<std::size_t>(s.indice_doc)];
  char classe = doc.ClasseDocumento != 0 ? doc.ClasseDocumento : '_';
  int modo = kModoPlano;
  // Type 3 uses the generic mode and drops the class from the file name, type 4 uses the same mode
  // but keeps the class, and other types stay in plain mode.
  if (doc.TipoProcessamento == 3) {
    classe = '_';
    modo = kModoTEFGenerico;
  } else if (doc.TipoProcessamento == 4) {
    modo = kModoTEFGenerico;
  }
  const std::string nome = ObterNomeArquivo(pacote, 1000);
  const auto configuracao = ObterConfiguracaoTEF();
  // Package lote1.zip with class N becomes lote1.zip_NSAIDA.ENV; without a class, or with type 3,
  // it becomes lote1.zip__SAIDA.ENV.
  s.arquivo_transferencia = JuntarCaminho(configuracao->diretorio_temporario,
                                          FormatarTexto("%s_%cSAIDA.ENV", nome.c_str(), classe));
  char msg[kTamMsg] = {};
  if (Encriptar(modo, s.envelope.data(), s.tamanho_envelope, pacote.c_str(), s.arquivo_transferencia.c_str(),
                msg, sizeof msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  // The signature is made from the finished file on disk, so it has to follow a successful
  // Encriptar.
  if (CriarAssinaturaArquivo(s.arquivo_transferencia.c_str(), msg, sizeof msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  return 1;
}
