// Reading: the general keys (with the lock), the authority list from the
// parameter file, and the per-authority keys.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "config/arquivo_zuvconfig.h"
#include "config/chaves_zuvconfig.h"
#include "config/interno_zuvconfig.h"
#include "platform/caixa_mensagem.h"
#include "platform/texto_erro.h"
#include "support/arquivo_ini.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/parametros.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"

namespace {

namespace ch = chaves_configuracao;

constexpr char kTipoRCAD[] = "RCAD";
// The parameter reader's message is kept as its 200-character buffer held it.
constexpr std::size_t kTamMensagemParametros = 200 - 1;

// A stored password: the plain text when it unprotects, else the value as
// written (a file from before passwords were protected; at most maximo
// characters of it), which asks for the file to be rewritten. The stored
// text is taken whole: a protected 26-character password is already 108.
TextoSecreto SenhaPlana(const std::string& armazenada, std::size_t maximo, bool& regravar) {
  if (armazenada.empty()) return {};
  std::string intermediario;
  std::string plana;
  TextoSecreto resultado;
  if (DecifrarTextoAES(armazenada, intermediario, plana) == 0) {
    resultado = TextoSecreto(plana);
  } else {
    resultado = TextoSecreto(std::string_view(armazenada).substr(0, maximo));
    regravar = true;
  }
  ApagarTexto(intermediario);
  ApagarTexto(plana);
  return resultado;
}

// The certificate base password in its protected form: the stored text
// (whole) when it unprotects; a plain one (at most its first 100 characters)
// is protected now and asks for the rewrite.
TextoSecreto SenhaProtegida(std::string armazenada, bool& regravar) {
  if (armazenada.empty()) return {};
  std::string intermediario;
  std::string plana;
  TextoSecreto resultado(armazenada);
  if (DecifrarTextoAES(armazenada, intermediario, plana) != 0) {
    regravar = true;
    const std::string_view plana_lida = std::string_view(armazenada).substr(0, kMaxSenhaBaseLida);
    resultado = TextoSecreto(plana_lida);
    std::string protegida;
    // Cannot fail for 100 characters but through the cipher itself; the text
    // is then kept as the file holds it.
    if (CifrarTextoAES(plana_lida, protegida) == 0) resultado = TextoSecreto(protegida);
    ApagarTexto(protegida);
  }
  ApagarTexto(intermediario);
  ApagarTexto(plana);
  ApagarTexto(armazenada);
  return resultado;
}

std::string Cortado(std::string texto, std::size_t maximo) {
  if (texto.size() > maximo) texto.resize(maximo);
  return texto;
}

bool RecebeRCAD(const TabelasParametros& t, const EntradaVORN& vorn) {
  const int n = std::clamp(vorn.NumTiposDocumentos, 0, kMaxDocumentosPorVorn);
  for (int k = 0; k < n; ++k) {
    const int idv = vorn.IndiceDocVorn[static_cast<std::size_t>(k)];
    if (idv < 0 || idv >= std::min(t.NumInfoDocVorns, kMaxInfoDocVorns)) continue;
    const int doc = t.InfoDocVorn[static_cast<std::size_t>(idv)].IndiceDocumento;
    if (doc < 0 || doc >= std::min(t.NumDocumentos, kMaxDocumentos)) continue;
    if (t.Doc[static_cast<std::size_t>(doc)].TipoDocumento == kTipoRCAD) return true;
  }
  return false;
}

}  // namespace

int ConfiguracaoZuvconfig::LerConfiguracao() {
  GravarLog(4, "  LerConfiguracao(%s)\n", arquivo_.c_str());
  valores_ = ValoresConfiguracao{};
  regravar_ = false;
  identidade_ = {};

  std::string alvo;
  (void)ResolverArquivoConfiguracao(arquivo_, alvo);  // a dangling link reads as missing

  // The lock first, so the values read are those this program will write.
  const int erro_trava = TomarTrava(alvo, trava_);
  if (erro_trava == EWOULDBLOCK) {
    GravarLog(3, "  LerConfiguracao: %s está travado por outro programa.\n", arquivo_.c_str());
  } else if (erro_trava != 0) {
    GravarLog(0, "Não conseguiu travar o arquivo de configuração %s. %s\n", arquivo_.c_str(),
              TextoErroSistema(erro_trava).c_str());
  }

  struct stat estado {};
  int erro = 0;
  const ConteudoIni ini = ConteudoIni::Ler(alvo, &estado, &erro);
  if (erro == ENOENT) {
    LembrarIdentidade(false, {});
    MostrarCaixaMensagem(kTituloZuvconfig, FormatarTexto(kMsgNaoEncontrouConfiguracao, arquivo_.c_str()),
                         TipoCaixa::Ok);
  } else if (erro != 0) {
    // Never let a file that exists be written over with the defaults.
    identidade_ = {};
    identidade_.conhecida = true;
    identidade_.legivel = false;
    FecharTravaConfiguracao();
    GravarLog(0, "Não conseguiu ler o arquivo de configuração %s. %s\n", arquivo_.c_str(),
              TextoErroSistema(erro).c_str());
  } else {
    LembrarIdentidade(true, ini.Texto());
    for (const ChaveZuvconfig& c : ChavesZuvconfig()) {
      switch (c.tipo) {
        case TipoChaveZuvconfig::Inteiro:
          valores_.*c.inteiro = ini.LerInteiroPerfil(ch::kSecao, c.chave, valores_.*c.inteiro);
          break;
        case TipoChaveZuvconfig::Texto: {
          std::string texto = ini.LerTextoPerfil(ch::kSecao, c.chave, "");
          if (!texto.empty()) valores_.*c.texto = std::move(texto);
          break;
        }
        case TipoChaveZuvconfig::SimNao:
          valores_.*c.sim_nao = ini.LerTextoPerfil(ch::kSecao, c.chave, ch::kValorNao) == ch::kValorSim;
          break;
        case TipoChaveZuvconfig::SenhaGuardada:
          valores_.*c.senha = SenhaProtegida(ini.LerTextoPerfil(ch::kSecao, c.chave, ""), regravar_);
          break;
        case TipoChaveZuvconfig::SenhaPlana: {
          std::string armazenada = ini.LerTextoPerfil(ch::kSecao, c.chave, "");
          valores_.*c.senha = SenhaPlana(armazenada, std::string::npos, regravar_);
          ApagarTexto(armazenada);
          break;
        }
      }
    }
  }
  const int resultado = trava_.Tomado() ? 1 : 0;
  GravarLog(4, "  retorno LerConfiguracao(%d)\n", resultado);
  return resultado;
}

int ConfiguracaoZuvconfig::LerArquivoParametros() {
  GravarLog(4, "  LerArquivoParametros(%s)\n", valores_.arquivo_parametros.c_str());
  orgaos_.clear();
  versao_parametros_.clear();
  mensagem_parametros_.clear();
  std::shared_ptr<const TabelasParametros> tabelas;
  std::string msg;
  const int lido = LerParametros(valores_.arquivo_parametros, tabelas, msg);
  mensagem_parametros_ = Cortado(msg, kTamMensagemParametros);
  if (lido != 1 || tabelas == nullptr || !msg.empty()) {
    GravarLog(4, "  retorno LerArquivoParametros(0)\n");
    return 0;
  }
  const TabelasParametros& t = *tabelas;
  versao_parametros_ = FormatarTexto("%d.%d.%d", t.Versao, t.Release, t.Complemento);
  const int num_vorns = std::clamp(t.NumVORNs, 0, kMaxVORNs);
  const int num_ufs = std::clamp(t.NumUFs, 0, kMaxUFs);
  for (int i = 0; i < num_vorns; ++i) {
    const EntradaVORN& vorn = t.VORN[static_cast<std::size_t>(i)];
    RegistroOrgao registro;
    if (vorn.IndiceUF >= 0 && vorn.IndiceUF < num_ufs) {
      registro.uf = t.DadoUF[static_cast<std::size_t>(vorn.IndiceUF)].Sigla;
    }
    registro.recebe_rcad = RecebeRCAD(t, vorn);
    orgaos_.push_back(std::move(registro));
  }
  // Byte order: std::string compares its chars as unsigned.
  std::stable_sort(orgaos_.begin(), orgaos_.end(),
                   [](const RegistroOrgao& a, const RegistroOrgao& b) { return a.uf < b.uf; });
  GravarLog(4, "  retorno LerArquivoParametros(1)\n");
  return 1;
}

int ConfiguracaoZuvconfig::LerConfiguracaoOrgaos() {
  GravarLog(4, "  LerConfiguracaoOrgaos()\n");
  std::string alvo;
  (void)ResolverArquivoConfiguracao(arquivo_, alvo);
  const ConteudoIni ini = ConteudoIni::Ler(alvo);
  for (RegistroOrgao& r : orgaos_) {
    r.segundos = Cortado(ini.LerTextoPerfil(ch::kSecao, ChaveTempoOrgao(r.uf), ""), kMaxValorOrgaoLido);
    r.segundos_anterior =
        Cortado(ini.LerTextoPerfil(ch::kSecao, ChaveTempoAnteriorOrgao(r.uf), ""), kMaxValorOrgaoLido);
    r.usuario = Cortado(ini.LerTextoPerfil(ch::kSecao, ChaveUsuarioOrgao(r.uf), ""), kMaxValorOrgaoLido);
    std::string armazenada = ini.LerTextoPerfil(ch::kSecao, ChaveSenhaOrgao(r.uf), "");
    r.senha = SenhaPlana(armazenada, kMaxValorOrgaoLido, regravar_);
    ApagarTexto(armazenada);
  }
  GravarLog(4, "  retorno LerConfiguracaoOrgaos(1)\n");
  return 1;
}
