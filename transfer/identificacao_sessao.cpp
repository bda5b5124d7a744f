// Parameter synchronisation: the identification exchange "IDENTIF.TXT" and
// the installation of a newer parameter file from its answer.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "constantes_servidor.h"
#include "platform/copia_arquivo.h"
#include "platform/partes_caminho.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/receber_parametros.h"
#include "support/sistema_info.h"
#include "support/texto.h"
#include "transfer/eventos.h"
#include "transfer/sessao.h"
#include "transfer/sessao_interna.h"
#include "configuracao/configuracao.h"
#include "configuracao/historico.h"

namespace {

// Guards g_versoes. ConcluirInicioSecao writes its three fields under one hold of the lock and
// ObterVersoesServidor copies the struct under it, so a reader never gets fields from two
// different answers.
std::mutex g_trava_versoes;
VersoesServidor g_versoes;

constexpr int kTamMsg = 512;

}  // namespace

// Each byte is folded into a 16-bit value by multiplying and adding, and the casts keep only the
// low 16 bits. Bytes above 127 are added as positive numbers because c is unsigned. The result is
// signed: an end value of 40000 comes back as -25536, and that is what goes into the file.
std::int16_t ValorVerificacaoIdentificacao(std::string_view versao) {
  auto v = static_cast<std::uint16_t>(zuv::constantes::INICIO_VERIFICACAO_IDENTIF);
  for (unsigned char c : versao) {
    v = static_cast<std::uint16_t>(v * zuv::constantes::MULTIPLICADOR_VERIFICACAO_IDENTIF + c);
  }
  return static_cast<std::int16_t>(v);
}

VersoesServidor ObterVersoesServidor() {
  std::lock_guard<std::mutex> t(g_trava_versoes);
  return g_versoes;
}

// Writes the identification line, exchanges it for the answer and returns 1 with the answer's path
// in s.arquivo_recebido, which ConcluirInicioSecao needs next. On 0 the reason is in the session's
// message.
int IniciarSessao(SessaoTransmissao& s, int linha) {
  GravarLog(3, "%s %s IniciarSessao(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  char usuario[21] = {}, computador[21] = {}, sistema[72] = {}, serie[9] = {}, msg[kTamMsg] = {};
  if (InformacoesAdicionais(usuario, sizeof usuario, computador, sizeof computador, sistema, sizeof sistema,
                            serie, sizeof serie, msg, sizeof msg) != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  s.serie = serie;
  s.versao_programa = VersaoProgramaSessao();
  auto tabelas = TabelasSessao(s);
  // Without loaded tables the version sent is 0.0.0, matching the zeros ConcluirInicioSecao
  // compares with.
  const std::string versao = tabelas != nullptr ? FormatarTexto("%d.%d.%d", tabelas->Versao, tabelas->Release,
                                                                tabelas->Complemento)
                                                : std::string("0.0.0");

  const auto configuracao = ObterConfiguracaoTEF();
  const std::string& pasta = configuracao->diretorio_temporario;
  const std::string caminho = JuntarCaminho(pasta, kArquivoIdentificacao);
  // Opened without truncating, locked against other writers, then emptied.
  const int fd = open(caminho.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  // From here each step runs only while erro is 0, so the first failure is the one reported.
  int erro = fd < 0 ? errno : 0;
  struct stat st{};
  if (erro == 0 && fstat(fd, &st) != 0) erro = errno;
  // A directory, pipe or device under this name is refused before anything is emptied or written.
  if (erro == 0 && !S_ISREG(st.st_mode)) erro = EINVAL;
  // LOCK_NB makes a second holder fail at once instead of waiting. The file is emptied only after
  // the lock is held, otherwise a line another process is still writing could be wiped.
  if (erro == 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) erro = errno;
  if (erro == 0 && ftruncate(fd, 0) != 0) erro = errno;
  if (erro != 0) {
    if (fd >= 0) close(fd);
    GravarLog(0, "E#C6308[%s:%s]: Erro %d (%s) ao tentar abrir %s\n", s.uf.c_str(), s.documento.c_str(), erro,
              strerrordesc_np(erro), caminho.c_str());
    DefinirMensagemSessao(s, FormatarTexto("Erro %d (%s) ao tentar abrir %s", erro, strerrordesc_np(erro),
                                           caminho.c_str()));
    return 0;
  }
  GravarLog(3, "   Abriu arquivo[%d]: %s\n", fd, caminho.c_str());
  // For version 1.2.3 the line is "VERSAO;n;1.2.3" with CR LF, n being the check value of the text
  // "1.2.3" and possibly negative.
  const std::string texto =
      FormatarTexto("VERSAO;%d;%s\r\n", ValorVerificacaoIdentificacao(versao), versao.c_str());
  const bool gravou = GravarTudo(fd, texto.data(), texto.size()) == 0;
  // Saved at once, because close and GravarLog may change errno before the failure is reported.
  const int erro_gravacao = errno;
  // Closing also gives up the lock, so it is no longer held while the exchange runs by folder and
  // name.
  close(fd);
  GravarLog(3, "   Fechou arquivo[%d]: %s\n", fd, caminho.c_str());
  if (!gravou) {
    GravarLog(0, "E#C6309[%s:%s]: Erro %d (%s) ao tentar gravar %s\n", s.uf.c_str(), s.documento.c_str(),
              erro_gravacao, strerrordesc_np(erro_gravacao), caminho.c_str());
    DefinirMensagemSessao(s, FormatarTexto("Erro %d (%s) ao tentar gravar %s", erro_gravacao,
                                           strerrordesc_np(erro_gravacao), caminho.c_str()));
    return 0;
  }

  std::string recebido;
  // Emptied before the exchange so that a failed one cannot leave the path of an earlier answer
  // behind.
  s.arquivo_recebido.clear();
  const int r = TrocarArquivoSessao(s, linha, pasta, kArquivoIdentificacao, recebido);
  if (r == kRetornoSucesso) {
    s.arquivo_recebido = recebido;
    return 1;
  }
  // For kRetornoMensagem the session's message is kept as it stands; the other codes get their
  // text here.
  if (r != kRetornoMensagem) DefinirMensagemSessao(s, ObterMensagemRetorno(s, r));
  GravarLog(0, "E#C6310[%s:%s]: Erro %d: %s\n", s.uf.c_str(), s.documento.c_str(), r, s.mensagem.c_str());
  // A failed exchange can still have named a file, and it is deleted here because its path is not
  // passed on.
  if (!recebido.empty()) unlink(recebido.c_str());
  return 0;
}

// Takes the answer file left by IniciarSessao. Returns 1 when the local parameters are not older
// than the server's or the newer ones were installed and loaded, 0 with a message otherwise. Once
// the line has been read, every way out deletes the file.
int ConcluirInicioSecao(SessaoTransmissao& s) {
  GravarLog(3, "%s %s ConcluirInicioSecao(%x)\n", s.uf.c_str(), s.documento.c_str(), Hexa32(&s));
  const std::string caminho = s.arquivo_recebido;
  DescritorArquivo arquivo(open(caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!arquivo.Valido()) {
    const int erro = errno;
    GravarLog(0, "E#C6311[%s:%s]: Erro %d (%s) ao tentar abrir %s\n", s.uf.c_str(), s.documento.c_str(), erro,
              strerrordesc_np(erro), caminho.c_str());
    DefinirMensagemSessao(s, FormatarTexto("Erro %d (%s) ao tentar abrir %s", erro, strerrordesc_np(erro),
                                           caminho.c_str()));
    return 0;
  }
  struct stat st{};
  if (fstat(arquivo.Fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    GravarLog(0, "E#C6312[%s:%s]: Erro ao tentar abrir %s\n", s.uf.c_str(), s.documento.c_str(), caminho.c_str());
    DefinirMensagemSessao(s, FormatarTexto("Erro ao tentar abrir %s", caminho.c_str()));
    return 0;
  }
  // A read error ends the line where it came, as the end of the file would.
  std::string linha;
  LerAteFim(arquivo.Fd(), linha, kTamLinhaIdentificacao, ExcessoLeitura::Cortar);
  arquivo.Fechar();
  // The explicit length 3 puts the zero byte into the search set; without it the literal would end
  // before that byte. The line is thus cut at the first CR, LF or zero.
  const std::size_t fim = linha.find_first_of(std::string_view("\r\n\0", 3));
  if (fim != std::string::npos) linha.resize(fim);

  std::vector<std::string> campos;
  CursorCampo cursor;
  for (auto c = SepararCampo(linha, ";", cursor); c; c = SepararCampo(std::nullopt, ";", cursor)) {
    campos.emplace_back(*c);
  }
  // Index 4 is read below, so fewer than five fields cannot be used.
  if (campos.size() < 5) {
    GravarLog(0, "E#C6313[%s:%s]: Não recebeu a versão do arquivo de parâmetros do sistema SERVIDOR.\n",
              s.uf.c_str(), s.documento.c_str());
    DefinirMensagemSessao(s, "Não recebeu a versão do arquivo de parâmetros do sistema SERVIDOR.");
    unlink(caminho.c_str());
    return 0;
  }
  {
    // Stored before the versions are compared, so these fields are refreshed even when no
    // installation follows. The block ends the lock before the slow file work.
    std::lock_guard<std::mutex> t(g_trava_versoes);
    g_versoes.campo1 = campos[1].substr(0, kTamVersaoServidor);
    g_versoes.campo2 = campos[2].substr(0, kTamVersaoServidor);
    g_versoes.campo3 = campos[3].substr(0, kTamVersaoServidor);
  }
  const std::string& versao_servidor = campos[4];
  auto atuais = TabelasSessao(s);
  const int va = atuais != nullptr ? atuais->Versao : 0, ra = atuais != nullptr ? atuais->Release : 0,
            ca = atuais != nullptr ? atuais->Complemento : 0;
  // Zero or more means the local version is not behind, so there is nothing to install and the
  // session still succeeds.
  if (TestarVersaoParametros(va, ra, ca, versao_servidor) >= 0) {
    unlink(caminho.c_str());
    return 1;
  }

  const auto configuracao = ObterConfiguracaoTEF();
  char msg[kTamMsg] = {};
  const int instalou =
      ReceberNovosParametros(caminho.c_str(), configuracao->arquivo_parametros.c_str(), msg, sizeof msg);
  // Deleted whether or not the installation worked, as both outcomes are finished with it.
  unlink(caminho.c_str());
  if (instalou != 0) {
    DefinirMensagemSessao(s, msg);
    return 0;
  }
  std::string erro;
  // The tables are read back from the configured parameter file, and only a successful load is
  // published. A failure here returns 0 after the installation step has already reported success.
  auto novas = LerTabelasParametros(configuracao->arquivo_parametros, erro);
  if (novas == nullptr) {
    DefinirMensagemSessao(s, erro);
    return 0;
  }
  if (auto servicos = ObterServicosSessao(); servicos->publicar_parametros_novos) {
    servicos->publicar_parametros_novos(novas);
  }
  // va, ra and ca were taken before the installation, so the entry reads old by new, such as
  // "(1.2.3 por 1.3.0)".
  GravarHistoricoCompacto(s.uf, "", FormatarTexto("ATUALIZANDO MEUS PARAMETROS (%d.%d.%d por %s)", va, ra, ca,
                                                  versao_servidor.c_str()));
  return 1;
}
