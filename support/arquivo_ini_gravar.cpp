// The INI writers: the change is applied to the text read, and the new text
// replaces the file through a temporary file in its folder.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/arquivo_ini.h"
#include "support/arquivo_ini_linhas.h"
#include "support/log.h"

// The name is copied first, so a plain file, a missing one or a failed lstat gives 0 with alvo
// equal to arquivo. lstat looks at the link itself, where stat would follow it and hide it.
int ResolverAlvo(const std::string& arquivo, std::string& alvo) {
  alvo = arquivo;
  struct stat info {};
  if (lstat(arquivo.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
  char* real = realpath(arquivo.c_str(), nullptr);
  if (real == nullptr) return errno;  // a dangling link is not replaced by a file
  alvo = real;
  std::free(real);
  return 0;
}

namespace zuv::ini {

namespace {

// The scanner strips LF or CR LF and the two helpers below put this back, so a rewrite turns a
// file of LF lines into CR LF lines throughout.
constexpr std::string_view kFimLinha = "\r\n";
constexpr mode_t kModoArquivoNovo = 0600;
// Characters a section, key or value cannot hold: they would end its line.
constexpr std::string_view kQuebras("\r\n\0", 3);

void AcrescentarLinha(std::string& novo, std::string_view linha) {
  novo.append(linha);
  novo.append(kFimLinha);
}

void AcrescentarChave(std::string& novo, std::string_view chave, std::string_view valor) {
  novo.append(chave).append("=").append(valor).append(kFimLinha);
}

// The temporary file until it is renamed into place.
class TemporarioIni {
 public:
  // A name still held here belongs to a file that was not placed, so each early return in
  // GravarPerfil removes it.
  ~TemporarioIni() {
    arquivo_.Fechar();
    if (!nome_.empty()) unlink(nome_.c_str());
  }
  // The temporary file lies in the target's own folder because a rename cannot cross file systems;
  // base a.ini in /etc gives /etc/.a.ini. and six characters, which mkostemp writes into nome_
  // itself. On failure the name is cleared, so the destructor unlinks nothing.
  int Criar(const std::string& pasta, const std::string& base) {
    nome_ = pasta + "/." + base + ".XXXXXX";
    arquivo_ = DescritorArquivo(mkostemp(nome_.data(), O_CLOEXEC));  // O_EXCL, mode 0600
    if (!arquivo_.Valido()) {
      const int erro = errno;
      nome_.clear();
      return erro;
    }
    return 0;
  }
  int Escrever(std::string_view texto) { return GravarTudo(arquivo_.Fd(), texto.data(), texto.size()); }
  // Mode, owner and group of the original.
  int DarModo(const struct stat* original) {
    if (original != nullptr) {
      // Owner and group where allowed; the mode follows, as chown may clear set-id bits.
      if (original->st_uid != geteuid() || original->st_gid != getegid()) {
        (void)fchown(arquivo_.Fd(), original->st_uid, original->st_gid);
      }
      if (fchmod(arquivo_.Fd(), original->st_mode & 07777) != 0) return errno;
    } else if (fchmod(arquivo_.Fd(), kModoArquivoNovo) != 0) {
      return errno;
    }
    return 0;
  }
  // Replacing is the point here: readers see the old file or the new one.
  ResultadoGravacao Colocar(const std::string& alvo) {
    const ResultadoGravacao r = ColocarNomeado(arquivo_, nome_, alvo, Colocacao::Substituindo);
    // After these two results the name is no longer ours to unlink; after the others the
    // destructor still removes the temporary file.
    if (r.passo == PassoGravacao::Nenhum || r.passo == PassoGravacao::Pasta) nome_.clear();
    return r;
  }

 private:
  std::string nome_;
  DescritorArquivo arquivo_;
};

}  // namespace

// Copies the text line by line while onde moves from Antes to NaSecao to Depois and never back, so
// only the first matching section changes. Setting y to 2 in section A of the lines [A], x=1, [B]
// gives [A], x=1, y=2, [B]: the key is not found, so it is placed when [B] ends the section.
int AplicarAlteracao(Regras regras, std::string_view texto, std::string_view secao,
                     std::optional<std::string_view> chave, std::optional<std::string_view> valor,
                     std::string& novo) {
  novo.clear();
  novo.reserve(texto.size() + secao.size() + (chave ? chave->size() : 0) + (valor ? valor->size() : 0) + 16);
  enum class Onde { Antes, NaSecao, Depois } onde = Onde::Antes;
  bool feito = false;  // the key line was replaced, dropped or placed
  LeitorLinhas leitor(texto);
  Linha linha;
  while (leitor.Proxima(linha)) {
    if (onde == Onde::Antes) {
      if (EhCabecalhoDe(regras, linha.casada, secao)) {
        onde = Onde::NaSecao;
        if (!chave) continue;  // the section's deletion drops its header
      }
      AcrescentarLinha(novo, linha.inteira);
      continue;
    }
    if (onde == Onde::NaSecao) {
      // Any header ends the section, even a second one of the same name. A key not met by now is
      // written just before it.
      if (EhCabecalho(regras, linha.casada)) {
        if (chave && !feito && valor) AcrescentarChave(novo, *chave, *valor);
        feito = true;
        onde = Onde::Depois;
        AcrescentarLinha(novo, linha.inteira);
        continue;
      }
      if (!chave) {
        // The header is already dropped, so a comment kept here ends up under the section before,
        // if there is one.
        if (EhComentario(regras, linha.casada)) AcrescentarLinha(novo, linha.inteira);
        continue;
      }
      // feito limits the change to the first key line; later lines of the same key are copied as
      // they are.
      if (!feito && ValorDaChave(regras, linha.casada, *chave)) {
        if (valor) AcrescentarChave(novo, *chave, *valor);
        feito = true;
        continue;
      }
    }
    AcrescentarLinha(novo, linha.inteira);
  }
  if (onde == Onde::NaSecao && chave && !feito && valor) AcrescentarChave(novo, *chave, *valor);
  if (onde == Onde::Antes) {
    if (!chave) return 0;  // no such section to delete
    novo.append("[").append(secao).append("]").append(kFimLinha);
    if (valor) AcrescentarChave(novo, *chave, *valor);
  }
  return 1;
}

// The checks, the read and the edit all come before the temporary file is created. Messages name
// arquivo, as the caller gave it, while reading and replacing use alvo.
int GravarPerfil(Regras regras, std::string_view secao, std::optional<std::string_view> chave,
                 std::optional<std::string_view> valor, const std::string& arquivo) {
  const auto quebra = [](std::string_view t) { return t.find_first_of(kQuebras) != std::string_view::npos; };
  if (quebra(secao) || (chave && quebra(*chave)) || (valor && quebra(*valor))) {
    GravarLog(0, "E#C0804: Seção, chave ou valor com quebra de linha não pode ser gravado em %s.\n",
              arquivo.c_str());
    return 0;
  }
  std::string alvo;
  if (const int erro = ResolverAlvo(arquivo, alvo); erro != 0) {
    GravarLog(0, "E#C0800: Não conseguiu abrir o arquivo %s.\n%s", arquivo.c_str(), TextoErroSistema(erro).c_str());
    return 0;
  }
  std::string texto;
  struct stat original {};
  const int erro_leitura = LerArquivoInteiro(alvo, texto, &original);
  // Only ENOENT counts as a new file with an empty text; going on after another error would
  // replace unread content with just the new key.
  const bool novo_arquivo = erro_leitura == ENOENT;
  if (erro_leitura != 0 && !novo_arquivo) {
    GravarLog(0, "E#C0800: Não conseguiu abrir o arquivo %s.\n%s", arquivo.c_str(), TextoErroSistema(erro_leitura).c_str());
    return 0;
  }
  if (novo_arquivo && !chave) return 0;
  std::string novo;
  if (AplicarAlteracao(regras, texto, secao, chave, valor, novo) == 0) return 0;

  const std::size_t barra = alvo.find_last_of('/');
  // a.ini gives folder . and base a.ini, /a.ini gives / and a.ini, /etc/a.ini gives /etc and
  // a.ini.
  const std::string pasta = barra == std::string::npos ? "." : barra == 0 ? "/" : alvo.substr(0, barra);
  const std::string base = barra == std::string::npos ? alvo : alvo.substr(barra + 1);
  TemporarioIni temporario;
  if (const int erro = temporario.Criar(pasta, base); erro != 0) {
    GravarLog(0, "E#C0801: Não conseguiu criar arquivo temporário em %s.\n%s", pasta.c_str(), TextoErroSistema(erro).c_str());
    return 0;
  }
  int erro = temporario.Escrever(novo);
  if (erro == 0) erro = temporario.DarModo(novo_arquivo ? nullptr : &original);
  // The result starts at Gravar, so a failed write or mode change is reported as E#C0802 and
  // Colocar is not run.
  ResultadoGravacao r{erro, PassoGravacao::Gravar};
  if (erro == 0) r = temporario.Colocar(alvo);
  if (r.passo == PassoGravacao::Gravar) {
    GravarLog(0, "E#C0802: Erro de gravação no arquivo %s.\n%s", arquivo.c_str(), TextoErroSistema(r.erro).c_str());
    return 0;
  }
  if (r.passo == PassoGravacao::Colocar) {
    GravarLog(0, "E#C0803: Não conseguiu substituir o arquivo %s.\n%s", arquivo.c_str(), TextoErroSistema(r.erro).c_str());
    return 0;
  }
  // A result at step Pasta passes both tests above and counts as a change.
  return 1;
}

}  // namespace zuv::ini

namespace {
const char* Nulo(const char* texto) { return texto != nullptr ? texto : "(null)"; }
}  // namespace

int WritePrivateProfileString(const char* secao, const char* chave, const char* valor, const char* arquivo) {
  // Only a value being set is masked; a nullptr valor still shows as (null), so a deletion can be
  // told in the trace.
  const bool secreta = chave != nullptr && valor != nullptr && zuv::ini::ChaveSecreta(chave);
  GravarLog(7, "  WritePrivateProfileString(%s, %s, %s, %s)\n", Nulo(secao), Nulo(chave),
            secreta ? "***" : Nulo(valor), Nulo(arquivo));
  int resultado = 0;
  // Neither a string_view nor a std::string can be built from a null pointer, so a null section or
  // file ends here with 0 and no error message.
  if (secao != nullptr && arquivo != nullptr) {
    resultado = zuv::ini::GravarPerfil(
        zuv::ini::Regras::Estrita, secao, chave != nullptr ? std::optional<std::string_view>(chave) : std::nullopt,
        valor != nullptr ? std::optional<std::string_view>(valor) : std::nullopt, arquivo);
  }
  GravarLog(7, "  Retornou(%d)\n", resultado);
  return resultado;
}

int GravarTextoPerfil(std::string_view secao, std::string_view chave, std::optional<std::string_view> valor,
                      const std::string& arquivo) {
  // chave is a plain view and so always present: this way in can delete a key but not a section.
  return zuv::ini::GravarPerfil(zuv::ini::Regras::Perfil, secao, chave, valor, arquivo);
}
