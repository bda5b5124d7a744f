/*
 * Checks a filled-in configuration and reports the first problem as a warning box plus the page
 * number where it can be mended. ConferirConfiguracao goes from the authority list through
 * folders, connection, operation and log settings to SOCKS, and returns at the first failure, so
 * the order of the tests decides which message the user sees. The tests read the values already
 * stored in config, so the caller must copy the dialog pages there first. The authority pass also
 * changes data: it empties the waiting time of records that receive RCAD.
 */
#include "config/conferencia_zuvconfig.h"

#include <sys/stat.h>

#include <string>

#include "platform/caixa_mensagem.h"
#include "support/falha_utilitario.h"

namespace {

PaginaConfiguracao Falhou(PaginaConfiguracao pagina, const std::string& texto) {
  MostrarCaixaMensagem(kTituloZuvconfig, texto, TipoCaixa::Exclamacao);
  return pagina;
}

// User name and password must come as a pair: both empty or both filled pass, one alone fails.
// Seconds are cleared record by record, so when a later record fails the earlier ones are already
// changed; the caller has to restore the list, as Executar does with its copy.
PaginaConfiguracao ConferirOrgaos(std::vector<RegistroOrgao>& orgaos) {
  constexpr auto P = PaginaConfiguracao::Usuarios;
  for (RegistroOrgao& r : orgaos) {
    const char* uf = r.uf.c_str();
    if (!r.usuario.empty() && r.senha.Vazio()) {
      return Falhou(P, FormatarTexto("Faltou cadastrar a senha do usuário para VORNA-%s!", uf));
    }
    if (r.usuario.empty() && !r.senha.Vazio()) {
      return Falhou(P, FormatarTexto("Faltou cadastrar o nome do usuário para VORNA-%s!", uf));
    }
    // The limit itself is allowed: with kMaxUsuarioOrgao at 30, a size of 30 passes and 31 is
    // refused. The password test below works the same way.
    if (r.usuario.size() > kMaxUsuarioOrgao) {
      return Falhou(P, FormatarTexto("O nome do usuário para VORNA-%s tem %d caracteres e deve ter no "
                                     "máximo %d caracteres!",
                                     uf, static_cast<int>(r.usuario.size()), static_cast<int>(kMaxUsuarioOrgao)));
    }
    if (r.senha.Tamanho() > kMaxSenhaOrgao) {
      return Falhou(P, FormatarTexto("A senha do usuário para VORNA-%s tem %d caracteres e deve ter no "
                                     "máximo %d caracteres!",
                                     uf, static_cast<int>(r.senha.Tamanho()), static_cast<int>(kMaxSenhaOrgao)));
    }
    if (r.recebe_rcad) r.segundos.clear();  // it waits the general time
  }
  return PaginaConfiguracao::Nenhuma;
}

// Follows symbolic links and accepts regular files alone, so a folder with the given name counts
// as not found.
bool ArquivoExiste(const std::string& nome) {
  struct stat st {};
  return stat(nome.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// With so_deve_validar set, the whole first block is skipped, but the log, history and SOCKS tests
// still run. A new test therefore has to be placed according to whether it matters in that mode.
PaginaConfiguracao ConferirConfiguracao(ConfiguracaoZuvconfig& config, const std::string& email_repetido) {
  const ValoresConfiguracao& v = config.Valores();
  if (!v.so_deve_validar) {
    if (const auto p = ConferirOrgaos(config.Orgaos()); p != PaginaConfiguracao::Nenhuma) return p;

    constexpr auto Pastas = PaginaConfiguracao::Pastas;
    if (v.diretorio_transmitir.empty()) return Falhou(Pastas, "Faltou configurar a Pasta de Arquivos a Enviar!");
    if (v.diretorio_temporario.empty()) {
      return Falhou(Pastas, "Faltou configurar a Pasta de Arquivos Temporários!");
    }
    if (v.diretorio_encriptados.empty()) {
      return Falhou(Pastas, "Faltou configurar a Pasta de Arquivos Encriptados!");
    }
    if (v.diretorio_rejeitados.empty()) return Falhou(Pastas, "Faltou configurar a Pasta de Arquivos Rejeitados!");

    constexpr auto Conexao = PaginaConfiguracao::Conexao;
    if (v.senha_base_certificados.Vazio()) {
      return Falhou(Conexao, "Faltou definir a Senha da Base de Certificados Digitais!");
    }
    if (v.nome_base_certificados.empty()) return Falhou(Conexao, "Faltou definir o Nome da Base de certificados!");
    // This is the one test that warns without returning: a name that points to no file can still
    // be confirmed and written.
    if (!ArquivoExiste(v.nome_base_certificados)) {
      MostrarCaixaMensagem(kTituloZuvconfig, "Não encontrou a base de certificados informada!",
                           TipoCaixa::Exclamacao);
    }

    constexpr auto Func = PaginaConfiguracao::Funcionamento;
    if (v.email_remetente.empty()) return Falhou(Func, "Faltou definir o E-mail do Remetente!");
    // The empty repetition is tested before the comparison, so that it gets its own message
    // instead of being reported as different.
    if (email_repetido.empty()) return Falhou(Func, "Faltou repetir o E-mail do Remetente!");
    if (email_repetido != v.email_remetente) {
      return Falhou(Func, "O segundo E-mail informado é diferente do primeiro!");
    }
    if (v.pasta_comprovantes.empty()) {
      return Falhou(Func, "Faltou configurar a Pasta para recebimento dos comprovantes!");
    }
    if (v.arquivo_parametros.empty()) return Falhou(Func, "Faltou configurar o Arquivo de Parâmetros no ZUVSEND!");
  }

  constexpr auto Log = PaginaConfiguracao::Log;
  if (v.arquivo_historico.empty()) return Falhou(Log, "Faltou configurar o Arquivo de Histórico!");
  if (v.nome_arquivo_log.empty()) return Falhou(Log, "Faltou configurar o Arquivo de Log!");

  // SOCKS fields are looked at only while SOCKS is on, and user and password only with
  // authentication on, so incomplete values may stay stored while switched off. Port 0 counts as
  // not filled in.
  if (v.usar_socks != 0) {
    constexpr auto Conexao = PaginaConfiguracao::Conexao;
    if (v.servidor_socks.empty()) return Falhou(Conexao, "Faltou definir o endereço do servidor SOCKS!");
    if (v.porta_socks == 0) return Falhou(Conexao, "Faltou definir o número da porta do servidor SOCKS!");
    if (v.socks_com_autenticacao != 0) {
      if (v.usuario_socks.empty()) {
        return Falhou(Conexao, "Faltou definir o nome do usuário de autenticação no servidor SOCKS!");
      }
      if (v.senha_socks.Vazio()) {
        return Falhou(Conexao, "Faltou definir a senha do usuário de autenticação no servidor SOCKS!");
      }
    }
  }
  return PaginaConfiguracao::Nenhuma;
}
