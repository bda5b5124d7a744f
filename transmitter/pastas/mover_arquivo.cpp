/*
 * Moves and removes files without overwriting what already has the target name. RenomearArquivo
 * tries the move first and acts on the error code: a taken target is pushed aside by
 * AfastarDestino and the move is tried again, while other errors end it. RemoverArquivo retries
 * unlink and, when that keeps failing for a reason other than permission, calls RenomearArquivo to
 * free the name. RenomearArquivo calls back only with substituir 1, and that inner rename passes
 * 0, so the two cannot recurse endlessly. The only shared state is the atomic replacement for
 * unlink.
 */
#include "transmitter/pastas/mover_arquivo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "support/texto.h"
#include "configuracao/historico.h"
#include "transmitter/pastas/portadores.h"

namespace {

constexpr std::size_t kTamBlocoComparar = 65536;
constexpr int kTamNomeHistorico = 1000;
constexpr const char* kSufixoFalhouRemover = "-FALHOU_REMOVER";

std::atomic<ChamadaRemover> chamada_remover{nullptr};

// Reads the pointer once, so the null test and the call see the same value even when another
// thread swaps it. RemoverArquivo reads errno after a nonzero result, so a replacement has to set
// errno as unlink does.
int Remover(const char* caminho) {
  ChamadaRemover chamada = chamada_remover.load();
  return chamada != nullptr ? chamada(caminho) : ::unlink(caminho);
}

// Access denied, sharing or lock violation on the original platform.
bool ErroDeAcesso(int erro) { return erro == EACCES || erro == EPERM || erro == EBUSY || erro == ETXTBSY; }

// Byte for byte, in blocks.
bool CompararConteudo(const std::string& a, const std::string& b) {
  DescritorArquivo fa, fb;
  // A file that cannot be opened counts as different, which makes RenomearArquivo move the target
  // aside instead of removing it.
  if (AbrirArquivoRegular(a, fa) != 0 || AbrirArquivoRegular(b, fb) != 0) return false;
  struct stat sa {}, sb {};
  if (fstat(fa.Fd(), &sa) != 0 || fstat(fb.Fd(), &sb) != 0 || sa.st_size != sb.st_size) return false;
  // Without this test a path compared with itself, or with a hard link to it, would count as a
  // copy, and RenomearArquivo with substituir 1 could unlink the only name of the document.
  if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return false;  // one file, two names
  std::vector<char> ba(kTamBlocoComparar), bb(kTamBlocoComparar);
  for (;;) {
    ssize_t na = read(fa.Fd(), ba.data(), ba.size());
    if (na < 0 && errno == EINTR) continue;
    if (na < 0) return false;
    if (na == 0) return true;
    std::size_t lidos = 0;
    // read may return less than asked, so b is read until it has given as many bytes as a did: for
    // a block of 65536, reads of 40000 and then 25536 fill it.
    while (lidos < static_cast<std::size_t>(na)) {
      ssize_t nb = read(fb.Fd(), bb.data() + lidos, static_cast<std::size_t>(na) - lidos);
      if (nb < 0 && errno == EINTR) continue;
      if (nb <= 0) return false;
      lidos += static_cast<std::size_t>(nb);
    }
    if (!std::equal(ba.begin(), ba.begin() + na, bb.begin())) return false;
  }
}

bool Existe(const std::string& caminho) {
  struct stat st {};
  return lstat(caminho.c_str(), &st) == 0;
}

// Afastou and Sumiu both make the move worth another try; Lotado and Falhou end RenomearArquivo
// with -1.
enum class Afastamento { Afastou, Sumiu, Lotado, Falhou };

// Moves the file at destino aside to the first free destino + ".%03d".
Afastamento AfastarDestino(const std::string& uf, const std::string& destino,
                           const std::string& nome, const std::string& pasta) {
  for (int numero = 0; numero < kMaxNomesDuplicados; ++numero) {
    char sufixo[8];
    std::snprintf(sufixo, sizeof sufixo, ".%03d", numero);
    const std::string afastado = destino + sufixo;
    // The move itself tells whether the numbered name is free, so there is no earlier check that
    // could go stale: with .000 and .001 taken, both answer EEXIST and the file ends as .002.
    int erro = MoverSemSubstituir(destino, afastado);
    if (erro == 0) {
      char texto[kMaxMensagemHistorico + 1];
      std::snprintf(texto, sizeof texto, "ALTEREI NOME DE ARQUIVO DUPLICADO %s EM %s PARA %s.%03d", nome.c_str(),
                    pasta.c_str(), nome.c_str(), numero);
      GravarHistoricoCompacto(uf, "=>", texto);
      return Afastamento::Afastou;
    }
    if (erro == EEXIST) {
      GravarLog(3, "  Ja' existe %s\n", afastado.c_str());
      continue;
    }
    if (erro == ENOENT) return Afastamento::Sumiu;  // taken away meanwhile: try the move again
    GravarLog(0, "E#C7917: Erro na execução de MoveFile(%s, %s) Erro %d - %s\n", destino.c_str(),
              afastado.c_str(), erro, TextoErroSistema(erro).c_str());
    return Afastamento::Falhou;
  }
  char texto[kMaxMensagemHistorico + 1];
  std::snprintf(texto, sizeof texto, "MUITOS ARQUIVOS %s DUPLICADOS EM %s (TOTAL DE %d)", nome.c_str(),
                pasta.c_str(), kMaxNomesDuplicados);
  GravarHistoricoCompacto(uf, "=>", texto);
  return Afastamento::Lotado;
}

}  // namespace

void DefinirChamadaRemover(ChamadaRemover chamada) { chamada_remover.store(chamada); }

bool MesmoConteudoArquivos(const std::string& a, const std::string& b) { return CompararConteudo(a, b); }

int RenomearArquivo(std::string_view uf_v, std::string_view tipo_v, const std::string& origem,
                    const std::string& destino, std::string_view nome_v, std::string_view pasta_v,
                    int substituir) {
  const std::string uf(uf_v), tipo(tipo_v), nome(nome_v), pasta(pasta_v);
  GravarLog(7, "%s %s RenomearArquivo(%s, %s, %s, %s, %d)\n", uf.c_str(), tipo.c_str(), origem.c_str(),
            destino.c_str(), nome.c_str(), pasta.c_str(), substituir);

  // The result of the removal is not checked: if destino is still there, the loop below meets
  // EEXIST and moves it aside.
  if (substituir == 1 && Existe(destino) && MesmoConteudoArquivos(origem, destino)) {
    GravarLog(7, "%s %s Já existe o arquivo %s -> vai remover ele.\n", uf.c_str(), tipo.c_str(), destino.c_str());
    RemoverArquivo(uf, tipo, destino);
  }

  // Each round either moves, fails, or uses up one numbered name (a name
  // taken away meanwhile counts too), so the rounds are bounded.
  for (int rodada = 0; rodada <= kMaxNomesDuplicados; ++rodada) {
    int erro = MoverSemSubstituir(origem, destino);
    if (erro == 0) {
      GravarLog(7, "%s %s retorno RenomearArquivo: 0\n", uf.c_str(), tipo.c_str());
      return 0;
    }
    if (ErroDeAcesso(erro)) {
      ExecutarHandle(uf, tipo, origem, 1);
      GravarLog(0, "E#C7916: Erro na execução de MoveFile(%s, %s) Erro: %d - %s\n", origem.c_str(),
                destino.c_str(), erro, TextoErroSistema(erro).c_str());
      return -1;
    }
    // Logged for a taken name too, so this line alone does not mean that the whole move failed: a
    // later round may still succeed.
    GravarLog(1, "E#C7919: Erro na execucao de MoveFile(%s, %s) Erro %d - %s\n", origem.c_str(), destino.c_str(),
              erro, TextoErroSistema(erro).c_str());
    // Only a taken name is mended by moving the other file aside; a missing
    // source or a failing folder would not be.
    if (erro != EEXIST) return -1;
    Afastamento afastamento = AfastarDestino(uf, destino, nome, pasta);
    if (afastamento == Afastamento::Lotado || afastamento == Afastamento::Falhou) return -1;
    // Moved aside, or gone meanwhile: the move is tried again.
  }
  return -1;
}

int RemoverArquivo(std::string_view uf_v, std::string_view tipo_v, const std::string& caminho) {
  const std::string uf(uf_v), tipo(tipo_v);
  GravarLog(9, "%s %s RemoverArquivo(%s)\n", uf.c_str(), tipo.c_str(), caminho.c_str());
  int erro = 0;
  // Every error except ENOENT is retried, so a lasting one costs the caller about half a second
  // (100 times 5 ms) before the steps after the loop.
  for (int tentativa = 1; tentativa <= kTentativasRemover; ++tentativa) {
    if (Remover(caminho.c_str()) == 0) return 0;
    erro = errno;
    if (erro == ENOENT) return 0;  // no longer there
    GravarLog(7, "%s %s Tentativa %d: unlink(%s) retornou %d: %s\n", uf.c_str(), tipo.c_str(), tentativa,
              caminho.c_str(), -1, TextoErroSistema(erro).c_str());
    Dormir(kEsperaTentativaRemoverMs);
  }
  GravarLog(1, "E#C7913: Falhou unlink(%s) após %d tentativas, retornando %d: %s\n", caminho.c_str(),
            kTentativasRemover, -1, TextoErroSistema(erro).c_str());

  // Permission errors get one last try and then -1, with no rename. erro is read anew from that
  // try, so the branches below judge its cause and not the loop's.
  if (erro == EACCES || erro == EPERM) {
    if (Remover(caminho.c_str()) == 0) {
      GravarLog(3, "%s %s Conseguiu remover o arquivo %s\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      return 0;
    }
    erro = errno;
    if (erro == ENOENT) {
      GravarLog(3, "%s %s Não existe mais o arquivo %s\n", uf.c_str(), tipo.c_str(), caminho.c_str());
      return 0;
    }
    if (ErroDeAcesso(erro)) {
      ExecutarHandle(uf, tipo, caminho, 1);
      GravarLog(1, "E#C7914: Erro na execução de DeleteFile(%s) Erro: %d - %s\n", caminho.c_str(), erro,
                TextoErroSistema(erro).c_str());
    } else {
      GravarLog(1, "E#C7915: Erro na execução de DeleteFile(%s) Erro: %d - %s\n", caminho.c_str(), erro,
                TextoErroSistema(erro).c_str());
    }
    return -1;
  }

  const std::string nome = ObterNomeArquivo(caminho, kTamNomeHistorico);
  const std::string pasta = ObterDiretorioArquivo(caminho, kTamNomeHistorico);
  // A 0 from here means that caminho is free, but the bytes remain under the suffixed name in the
  // same folder.
  return RenomearArquivo(uf, tipo, caminho, caminho + kSufixoFalhouRemover, nome + kSufixoFalhouRemover,
                         pasta, 0);
}
