// Writing: under the lock, the file read again, checked to be the one read,
// copied to its dated backup, every key applied to its text, and the new text
// put in place through a temporary file in the same folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "config/arquivo_zuvconfig.h"
#include "config/chaves_zuvconfig.h"
#include "config/interno_zuvconfig.h"
#include "platform/caixa_mensagem.h"
#include "platform/copia_arquivo.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/arquivo_ini_linhas.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"

namespace {

namespace ch = chaves_configuracao;

constexpr mode_t kModoArquivoNovo = 0600;  // it holds passwords
// Characters a key or value cannot hold: they would end its line.
constexpr std::string_view kQuebras("\r\n\0", 3);

constexpr std::uint64_t Bit(int bit) { return std::uint64_t{1} << bit; }

// Sets chave to valor in the section of texto; false when it cannot be
// written.
bool AplicarChave(std::string& texto, std::string_view chave, std::string_view valor) {
  if (chave.find_first_of(kQuebras) != std::string_view::npos ||
      valor.find_first_of(kQuebras) != std::string_view::npos) {
    return false;
  }
  std::string novo;
  zuv::ini::AplicarAlteracao(zuv::ini::Regras::Perfil, texto, ch::kSecao, chave, valor, novo);
  ApagarTexto(texto);
  texto.swap(novo);
  return true;
}

// The protected form of a plain password; false when it cannot be protected.
bool Proteger(const TextoSecreto& plana, std::string& protegida) {
  return CifrarTextoAES(plana.Revelar(), protegida) == 0;
}

// The new text written under a temporary name beside alvo, with the mode (and
// owner and group where allowed) of the file it replaces, flushed and renamed
// into place. 0 or an errno value; nothing is left behind on failure.
int EscreverArquivo(const std::string& alvo, const std::string& texto, const struct stat* original) {
  const mode_t modo = original != nullptr ? (original->st_mode & 07777) : kModoArquivoNovo;
  ArquivoTemporario temporario;
  if (const int erro = temporario.Criar(alvo, modo); erro != 0) return erro;
  if (const int erro = GravarTudo(temporario.Fd(), texto.data(), texto.size()); erro != 0) return erro;
  if (original != nullptr && (original->st_uid != geteuid() || original->st_gid != getegid())) {
    // chown may clear set-id bits: the mode follows it.
    if (fchown(temporario.Fd(), original->st_uid, original->st_gid) == 0 &&
        fchmod(temporario.Fd(), modo) != 0) {
      return errno;
    }
  }
  return temporario.Colocar(true);  // replacing the file is the point
}

}  // namespace

std::uint64_t ConfiguracaoZuvconfig::AplicarChaves(const std::string& texto, std::string& novo,
                                                   std::uint64_t& todas) const {
  std::uint64_t mascara = 0;
  todas = 0;
  std::string atual = texto;
  const auto aplicar = [&](int bit, std::string_view chave, std::string_view valor) {
    todas |= Bit(bit);
    if (!AplicarChave(atual, chave, valor)) mascara |= Bit(bit);
  };
  const auto aplicar_senha = [&](int bit, std::string_view chave, const TextoSecreto& plana) {
    std::string protegida;
    if (Proteger(plana, protegida)) {
      aplicar(bit, chave, protegida);
    } else {
      todas |= Bit(bit);
      mascara |= Bit(bit);
    }
    ApagarTexto(protegida);
  };

  for (const ChaveZuvconfig& c : ChavesZuvconfig()) {
    switch (c.tipo) {
      case TipoChaveZuvconfig::Inteiro:
        aplicar(c.bit, c.chave, std::to_string(valores_.*c.inteiro));
        break;
      case TipoChaveZuvconfig::Texto:
        aplicar(c.bit, c.chave, valores_.*c.texto);
        break;
      case TipoChaveZuvconfig::SimNao:
        aplicar(c.bit, c.chave, valores_.*c.sim_nao ? ch::kValorSim : ch::kValorNao);
        break;
      case TipoChaveZuvconfig::SenhaGuardada:
        aplicar(c.bit, c.chave, (valores_.*c.senha).Revelar());
        break;
      case TipoChaveZuvconfig::SenhaPlana:
        aplicar_senha(c.bit, c.chave, valores_.*c.senha);
        break;
    }
  }
  for (const RegistroOrgao& r : orgaos_) {
    if (r.uf.empty()) continue;  // an authority without a UF code has no keys
    // An authority that receives RCAD documents waits the general time.
    aplicar(kBitTempoOrgao, ChaveTempoOrgao(r.uf), r.recebe_rcad ? std::string() : r.segundos);
    aplicar(kBitTempoAnteriorOrgao, ChaveTempoAnteriorOrgao(r.uf), r.segundos_anterior);
    aplicar(kBitUsuarioOrgao, ChaveUsuarioOrgao(r.uf), r.usuario);
    aplicar_senha(kBitSenhaOrgao, ChaveSenhaOrgao(r.uf), r.senha);
  }
  novo.swap(atual);
  ApagarTexto(atual);
  return mascara;
}

bool ConfiguracaoZuvconfig::Recusar(const char* motivo, int erro, std::uint64_t todas) {
  GravarLog(0, "Não gravou o arquivo de configuração %s: %s%s%s\n", arquivo_.c_str(), motivo,
            erro != 0 ? ". " : "", erro != 0 ? TextoErroSistema(erro).c_str() : "");
  mascara_ = todas;
  MostrarCaixaMensagem(kTituloZuvconfig,
                       FormatarTexto(kMsgFalhaGravacao, static_cast<unsigned long long>(mascara_)),
                       TipoCaixa::Exclamacao);
  GravarLog(4, "  retorno GravarConfiguracao(0)\n");
  return false;
}

bool ConfiguracaoZuvconfig::GravarConfiguracao() {
  GravarLog(4, "  GravarConfiguracao(%s)\n", arquivo_.c_str());
  mascara_ = 0;
  ultimo_backup_.clear();
  std::uint64_t todas = 0;
  {
    std::string vazio;
    (void)AplicarChaves("", vazio, todas);  // the bits of every key this save writes
    ApagarTexto(vazio);
  }

  std::string alvo;
  if (const int erro = ResolverArquivoConfiguracao(arquivo_, alvo); erro != 0) {
    return Recusar("o link simbólico não leva a um arquivo", erro, todas);
  }
  // The lock of the dialog, or one for the write alone.
  MutexNomeado trava_gravacao;
  if (!trava_.Tomado()) {
    const int erro = TomarTrava(alvo, trava_gravacao);
    if (erro == EWOULDBLOCK) return Recusar("o arquivo está travado por outro programa", 0, todas);
    if (erro != 0) return Recusar("não conseguiu travar o arquivo", erro, todas);
  }

  std::string texto;
  struct stat estado {};
  const int erro_leitura = zuv::ini::LerArquivoInteiro(alvo, texto, &estado);
  const bool existe = erro_leitura == 0;
  if (!existe && erro_leitura != ENOENT) {
    return Recusar("não conseguiu ler o arquivo", erro_leitura, todas);
  }
  if (!MesmaIdentidade(existe, texto)) {
    ApagarTexto(texto);
    return Recusar("o arquivo mudou desde a leitura", 0, todas);
  }

  if (existe) {
    const std::tm acesso = HoraLocal(estado.st_atim.tv_sec);
    const std::string backup =
        FormatarTexto("%s-%04d%02d%02d-%02d%02d%02d", alvo.c_str(), acesso.tm_year + 1900,
                      acesso.tm_mon + 1, acesso.tm_mday, acesso.tm_hour, acesso.tm_min, acesso.tm_sec);
    if (const int erro = CopiarViaTemporario(alvo, backup, true); erro != 0) {
      ApagarTexto(texto);
      MostrarCaixaMensagem(kTituloZuvconfig,
                           FormatarTexto(kMsgNaoSalvouBackup, arquivo_.c_str(), backup.c_str(),
                                         TextoErroSistema(erro).c_str()),
                           TipoCaixa::Exclamacao);
      GravarLog(4, "  retorno GravarConfiguracao(0)\n");
      return false;
    }
    ultimo_backup_ = backup;
  }

  std::string novo;
  mascara_ = AplicarChaves(texto, novo, todas);
  ApagarTexto(texto);
  const int erro = EscreverArquivo(alvo, novo, existe ? &estado : nullptr);
  if (erro != 0) {
    GravarLog(0, "Não gravou o arquivo de configuração %s. %s\n", arquivo_.c_str(),
              TextoErroSistema(erro).c_str());
    mascara_ = todas;
  } else {
    LembrarIdentidade(true, novo);  // a second save builds on this one
  }
  ApagarTexto(novo);
  if (mascara_ != 0) {
    MostrarCaixaMensagem(kTituloZuvconfig,
                         FormatarTexto(kMsgFalhaGravacao, static_cast<unsigned long long>(mascara_)),
                         TipoCaixa::Exclamacao);
  }
  GravarLog(4, "  retorno GravarConfiguracao(1)\n");
  return true;
}
