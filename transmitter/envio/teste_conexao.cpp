/*
 * Tests the connection to an authority's server by sending it a one-line file and expecting the
 * same line back, and runs the session that synchronises the parameters. The test builds the line
 * from the clock, the server's address and the program and table versions, lets the transfer
 * client exchange it as a file, then compares the answer byte for byte. Either outcome of the
 * exchange goes to the shared statistics of the slot. The two thread procedures report in opposite
 * ways: the synchronisation returns 0 for success, the test returns 1.
 */
#include "transmitter/envio/teste_conexao.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "constantes_servidor.h"
#include "platform/guarda_falhas.h"
#include "platform/relogio.h"
#include "platform/texto_erro.h"
#include "support/contadores_processo.h"
#include "support/data_hora.h"
#include "support/falha_utilitario.h"
#include "support/log.h"
#include "support/texto.h"
#include "transfer/cliente.h"
#include "transfer/eventos.h"
#include "transfer/sessao.h"
#include "transmitter/pastas/caminhos.h"
#include "transmitter/pastas/garantir_pasta.h"

namespace {

// The versions and the time of the last good test are read back from the record and passed in
// again, so a failure brings a new value only for the access time.
void RegistrarFalha(ContextoEnvio& c, int slot) {
  if (slot < 0 || slot >= kMaxInfoDocVorns) return;
  const EstatisticaEnvio& e = c.estatisticas[static_cast<std::size_t>(slot)];
  AtualizarEstatisticaTransmissao(c, slot, kTempoAcessoFalhou, kEstatisticaFalhou, e.versao_servidor.load(),
                                  e.versao_parametros_servidor.load(), e.data_ultimo_teste_ok.load());
}

}  // namespace

// Unsigned arithmetic makes the product wrap modulo 2^32 instead of overflowing a signed type.
// Reading the text as unsigned char gives bytes above 127 the same value on every platform. The
// result may be negative, and the line then carries its minus sign.
std::int32_t ValorVerificacaoTeste(std::string_view texto) {
  auto v = static_cast<std::uint32_t>(zuv::constantes::INICIO_VERIFICACAO_IDENTIF);
  for (unsigned char ch : texto) {
    v = v * static_cast<std::uint32_t>(zuv::constantes::MULTIPLICADOR_VERIFICACAO_IDENTIF) + ch;
  }
  return static_cast<std::int32_t>(v);
}

// Seven fields separated by ';'. The check value covers the time text alone: 5 s and 7 ms give
// "5:007", and that text is what gets summed. VersaoParametrosDaResposta counts on the parameter
// version being the seventh field.
std::string LinhaTesteConexao(const Instante& quando, const std::string& endereco, const std::string& uf,
                              std::int32_t versao_programa, std::int32_t versao_parametros) {
  const std::string hora =
      FormatarTexto("%d:%03d", static_cast<int>(static_cast<std::uint32_t>(quando.segundos)), quando.milissegundos);
  return FormatarTexto("TESTE;%d;%s;%s;%s;%d;%d", ValorVerificacaoTeste(hora), hora.c_str(), endereco.c_str(),
                       uf.c_str(), versao_programa, versao_parametros);
}

// Takes the seventh field: in "TESTE;9;5:007;h;JW;30215;20100" six separators bring campo to 7 and
// the result is 20100. An empty seventh field, or fewer than seven, gives kVersaoServidorTeste;
// text that is no number gives 0.
std::int32_t VersaoParametrosDaResposta(const std::string& resposta) {
  int campo = 1;
  std::size_t inicio = 0;
  // Runs one step past the last character, so the end of the text closes the last field as a
  // separator would.
  for (std::size_t i = 0; i <= resposta.size(); ++i) {
    if (i < resposta.size() && resposta[i] != ';' && resposta[i] != '\n') continue;
    if (campo == 7) {
      const std::string texto = resposta.substr(inicio, i - inicio);
      return texto.empty() ? kVersaoServidorTeste : static_cast<std::int32_t>(std::atoi(texto.c_str()));
    }
    ++campo;
    inicio = i + 1;
  }
  return kVersaoServidorTeste;
}

int SincronizarParametros(ContextoEnvio& c, SessaoTransmissao& s, int linha) {
  GuardaFalhas guarda(kRotuloSincronizar);
  (void)c;
  GravarLog(3, "%s SincronizarParametros(%x)\n", s.uf.c_str(), Hexa32(&s));
  LerContadores("Entrando na SincronizarParametros", kModoContadoresIntervalo, nullptr);
  // The second step runs only when the first returned 1; a failure of either leaves without the
  // closing log line and counter reading.
  if (IniciarSessao(s, linha) != 1 || ConcluirInicioSecao(s) != 1) return 1;
  GravarLog(3, "%s   fim SincronizarParametros\n", s.uf.c_str());
  LerContadores("Saindo da SincronizarParametros", kModoContadoresIntervalo, nullptr);
  return 0;
}

// Returns 0 without touching the statistics when the slot, a folder or the file to send is at
// fault; only failures from the exchange onwards are recorded against the server.
int TransmiteTeste(ContextoEnvio& c, SessaoTransmissao& s, int linha) {
  GuardaFalhas guarda(kRotuloTransmiteTeste);
  GravarLog(3, "%s TransmiteTeste(%x)\n", s.uf.c_str(), Hexa32(&s));
  const int slot = s.indice_doc_vorn;
  auto t = s.tabelas ? s.tabelas : TabelasEnvio(c);
  // Kind and UF become folder names below, so each must be a plain name.
  if (!t || slot < 0 || slot >= t->NumInfoDocVorns || slot >= kMaxInfoDocVorns || !NomeSimples(s.documento) ||
      !NomeSimples(s.uf)) {
    return 0;
  }
  const auto& idv = t->InfoDocVorn[static_cast<std::size_t>(slot)];
  if (idv.IndiceAcesso < 0 || idv.IndiceAcesso >= kMaxAcessos) return 0;
  const std::string endereco = t->Acesso[static_cast<std::size_t>(idv.IndiceAcesso)].EndTransmissao;

  // The test travels as a file, like a package: it has a folder per kind and UF.
  const std::string pasta_tipo = JuntarCaminho(ObterConfiguracaoTEF()->diretorio_temporario, s.documento);
  if (GarantirPastaRelatando(pasta_tipo, "E#C7459", "E#C7460", LigacaoPasta::Recusar) != EstadoPasta::Pronta) {
    return 0;
  }
  const std::string pasta = JuntarCaminho(pasta_tipo, s.uf);
  GravarLog(7, "  dir: %s\n", pasta.c_str());
  if (GarantirPastaRelatando(pasta, "E#C7451", "E#C7452", LigacaoPasta::Recusar) != EstadoPasta::Pronta) return 0;

  const std::string arquivo = JuntarCaminho(pasta, kArquivoTesteConexao);
  const int fd = open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    const int erro = errno;
    GravarLog(0, "E#C7453: %s Erro %d (%s) ao tentar abrir %s\n", s.uf.c_str(), erro, TextoErroSistema(erro).c_str(),
              arquivo.c_str());
    return 0;
  }
  GravarLog(3, "%s   Abriu arquivo[%d]: %s\n", s.uf.c_str(), fd, arquivo.c_str());

  // The line the server must send back unchanged; its time stamp measures the
  // round trip.
  const Instante inicio = Agora();
  std::int32_t versao_programa = 0;
  {
    // Parts missing from the text stay 0: "3.2.15" gives 30215, "3.2" gives 30200.
    int a = 0, b = 0, d = 0;
    std::sscanf(VersaoProgramaEnvio(c).c_str(), "%d.%d.%d", &a, &b, &d);
    versao_programa = VersaoNumerica(a, b, d);
  }
  const std::string enviada =
      LinhaTesteConexao(inicio, endereco, s.uf, versao_programa, VersaoNumerica(t->Versao, t->Release, t->Complemento));
  const ssize_t escrito = write(fd, enviada.data(), enviada.size());
  // Kept before close, which may overwrite errno.
  const int erro_escrita = errno;
  close(fd);
  if (escrito < 0) {
    GravarLog(0, "E#C7454: %s Erro %d (%s) ao gravar em %s\n", s.uf.c_str(), erro_escrita,
              TextoErroSistema(erro_escrita).c_str(), arquivo.c_str());
    return 0;
  }
  if (static_cast<std::size_t>(escrito) != enviada.size()) {
    GravarLog(0, "E#C7455: %s Gravação incompleta em %s\n", s.uf.c_str(), arquivo.c_str());
    return 0;
  }

  // Common end of a failed exchange: records it, logs the time spent and removes the answer file,
  // if one is named. Its 0 is the thread's result.
  auto falhou = [&](const std::string& recebido) {
    RegistrarFalha(c, slot);
    const std::int64_t ms = EmMilissegundos(Agora()) - EmMilissegundos(inicio);
    GravarLog(3, "%s Teste de conexão[%d]: 0 em %d,%03d segundos\n", s.uf.c_str(), slot, static_cast<int>(ms / 1000),
              static_cast<int>(ms % 1000));
    if (!recebido.empty()) unlink(recebido.c_str());
    GravarLog(3, "%s retorno TransmiteTeste - 1\n", s.uf.c_str());
    return 0;
  };

  const std::string senha = idv.SenhaZuvServer.substr(0, kTamSenhaZuvServer);
  // Zeroed, so it reads as an empty name if nothing is written to it.
  char nome[kTamBufferRecebido] = {};
  const int r = m_qmb_clnt(endereco.c_str(), s.uf.c_str(), senha.c_str(), s.serie.c_str(), s.versao_programa.c_str(),
                           pasta.c_str(), kArquivoTesteConexao, nome, linha, &s);
  const std::string simples = NomeArquivoSimples(nome);
  // Without a usable name the path stays empty, and both the opening and the removal are skipped.
  const std::string recebido = simples.empty() ? std::string() : JuntarCaminho(pasta, simples);
  s.arquivo_recebido = recebido;
  if (r != kRetornoSucesso) {
    if (r != kRetornoMensagem) s.mensagem = ObterMensagemRetorno(s, r);
    return falhou(recebido);
  }

  // The server's answer is a file named by the server: only a bare name in
  // the test's own folder is opened.
  const int fr = recebido.empty() ? -1 : open(recebido.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read.
  if (fr < 0 || fstat(fr, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fr >= 0) close(fr);
    GravarLog(0, "E#C7457: %s Erro ao tentar abrir %s.\n", s.uf.c_str(), recebido.c_str());
    return falhou(recebido);
  }
  std::string resposta(kTamMaxRespostaTeste, '\0');
  std::size_t n = 0;
  // A read may return less than asked, so it repeats until the end of the file, an error or a full
  // buffer. An interrupted read is tried again; after other errors the comparison below judges
  // what arrived.
  while (n < resposta.size()) {
    const ssize_t lido = read(fr, resposta.data() + n, resposta.size() - n);
    if (lido < 0 && errno == EINTR) continue;
    if (lido <= 0) break;
    n += static_cast<std::size_t>(lido);
  }
  close(fr);
  unlink(recebido.c_str());
  resposta.resize(n);
  GravarLogHexa(7, resposta.data(), static_cast<int>(resposta.size()));
  // The line was sent without a line end, so the answer is cut at the first one: "abc\r\n" becomes
  // "abc".
  for (char fim : {'\r', '\n'}) {
    const auto p = resposta.find(fim);
    if (p != std::string::npos) resposta.resize(p);
  }

  if (resposta == enviada) {
    const std::int32_t versao_parametros = VersaoParametrosDaResposta(resposta);
    GravarLog(3, "%s  versão do parametros: %d\n", s.uf.c_str(), versao_parametros);
    const std::int64_t ms = EmMilissegundos(Agora()) - EmMilissegundos(inicio);
    // The time runs from before the file was written until the answer was compared. The answer
    // names no server version, so the fixed one is stored.
    AtualizarEstatisticaTransmissao(c, slot, ms, kEstatisticaConectado, kVersaoServidorTeste, versao_parametros,
                                    DataHora2Numero(Agora().segundos));
    GravarLog(3, "%s Teste de conexão[%d]: 1 em %d,%03d segundos\n", s.uf.c_str(), slot, static_cast<int>(ms / 1000),
              static_cast<int>(ms % 1000));
    GravarLog(3, "%s retorno TransmiteTeste - 2\n", s.uf.c_str());
    return 1;
  }
  GravarLog(1, "E#C7458: Deu erro no teste de transmissão de %s\n", s.uf.c_str());
  // The answer file is already removed, hence the empty path.
  return falhou(std::string());
}
