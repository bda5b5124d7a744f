// LerArqConfigTEF: the general keys of "zuvsend.ini" into a new snapshot.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/processo.h"
#include "support/log.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/arquivo_configuracao.h"
#include "configuracao/configuracao.h"
#include "configuracao/consulta_configuracao.h"
#include "configuracao/estado_configuracao.h"

namespace ch = chaves_configuracao;

namespace {

// A text key: absent or empty keeps the current value.
void LerTextoMantido(const ConteudoIni& ini, const char* chave, std::string& campo) {
  // The current value goes in as the default, so an absent key hands the field its own text back.
  std::string valor = LerTextoConfiguracao(ini, chave, campo, kTamTextoConfiguracao);
  AlocarCopiarTEF(campo, valor.c_str());
}

// Only the exact text of kValorSim is a yes. An absent key takes kValorNao, and another case,
// "Sim" for "sim", is a no.
bool LerSimNao(const ConteudoIni& ini, const char* chave) {
  return LerTextoConfiguracao(ini, chave, ch::kValorNao, kTamTextoConfiguracao) == ch::kValorSim;
}

// Megabytes 0..2048 into bytes; anything else is reported and read as 0.
enum class Limite { Log, Historico };
std::int64_t LerLimiteMegabytes(const ConteudoIni& ini, Limite qual) {
  const bool log = qual == Limite::Log;
  int megabytes =
      LerInteiroConfiguracao(ini, log ? ch::kTamanhoMaximoLog : ch::kTamanhoMaximoHistorico, 0);
  // An absent key reads as 0, which is in range, so it passes without a report.
  if (megabytes < 0 || megabytes > kMaximoMegabytes) {
    if (log) {
      GravarLog(0, "E#C0401: Tamanho máximo do arquivo de LOG é inválido! %d Megabytes\n",
                megabytes);
    } else {
      GravarLog(0, "E#C0402: Tamanho máximo do arquivo de histórico é inválido! %d Megabytes\n",
                megabytes);
    }
    return 0;
  }
  // Widened before the product: 2048 * 1048576 is 2147483648, one more than a 32-bit int holds.
  return static_cast<std::int64_t>(megabytes) * kBytesPorMegabyte;
}

// The range check comes before the narrowing to 16 bits, where 70000 would otherwise wrap to 4464.
std::uint16_t LerPortaSocks(const ConteudoIni& ini) {
  int porta = LerInteiroConfiguracao(ini, ch::kPortaSocks, kPortaSocksPadrao);
  if (porta < 1 || porta > kPortaSocksMaxima) {
    // Logged before the replacement, so the line shows the number that was configured.
    GravarLog(0, "E#C0405: Porta SOCKS inválida! %d\n", porta);
    porta = kPortaSocksPadrao;
  }
  return static_cast<std::uint16_t>(porta);
}

// nova arrives as a copy of the snapshot in force, so a field left alone here survives the reload.
// Texts read with LerTextoMantido do that; numbers and yes/no keys go back to their defaults when
// the key is gone.
void LerChavesGerais(const ConteudoIni& ini, ConfiguracaoTEF& nova) {
  LerTextoMantido(ini, ch::kDiretorioTemporario, nova.diretorio_temporario);
  int nivel = LerInteiroConfiguracao(ini, ch::kNivelLog, 0);
  // Clamped without a report: 12 becomes 9 and -1 becomes 0.
  nova.nivel_log = nivel < 0 ? 0 : (nivel > kNivelLogMaximo ? kNivelLogMaximo : nivel);
  // Unlike the texts around it, an absent log name empties the field.
  nova.nome_arquivo_log = LerTextoConfiguracao(ini, ch::kNomeArquivoLog, "", kTamTextoConfiguracao);
  LerTextoMantido(ini, ch::kDiretorioBackupLog, nova.diretorio_backup_log);
  nova.tamanho_maximo_log = LerLimiteMegabytes(ini, Limite::Log);
  LerTextoMantido(ini, ch::kDiretorioTransmitir, nova.diretorio_transmitir);
  LerTextoMantido(ini, ch::kDiretorioRejeitados, nova.diretorio_rejeitados);
  LerTextoMantido(ini, ch::kDiretorioEncriptados, nova.diretorio_encriptados);
  nova.tempo_espera_geral = LerInteiroConfiguracao(ini, ch::kTempoEsperaGeral, 0);
  LerTextoMantido(ini, ch::kArquivoParametros, nova.arquivo_parametros);
  LerTextoMantido(ini, ch::kPastaComprovantes, nova.pasta_comprovantes);
  nova.somente_validar = LerSimNao(ini, ch::kSomenteValidar);
  // Both outcomes are real modes, so a snapshot read from a file never holds NaoLido;
  // LerArqConfigTEF relies on that to recognise a first read.
  nova.modo_certificado =
      LerSimNao(ini, ch::kFuncionarA3) ? ModoCertificado::A3 : ModoCertificado::A1;
  LerTextoMantido(ini, ch::kEmailRemetente, nova.email_remetente);
  LerTextoMantido(ini, ch::kArquivoHistorico, nova.arquivo_historico);
  LerTextoMantido(ini, ch::kDiretorioBackupHistorico, nova.diretorio_backup_historico);
  nova.tamanho_maximo_historico = LerLimiteMegabytes(ini, Limite::Historico);
  // Held as stored; the certificate base unprotects it. Absent: empty.
  {
    TextoSecreto senha = LerSegredoConfiguracao(ini, ch::kSenhaBaseCertificados);
    AlocarCopiarTEF(nova.senha_base_certificados, senha.Revelar().c_str());
  }
  LerTextoMantido(ini, ch::kNomeBaseCertificados, nova.nome_base_certificados);
  nova.usar_socks = LerInteiroConfiguracao(ini, ch::kUsarSocks, 0) != 0;
  LerTextoMantido(ini, ch::kServidorSocks, nova.servidor_socks);
  nova.porta_socks = LerPortaSocks(ini);
  // Any number other than 5 counts as version 4.
  nova.versao_socks = LerInteiroConfiguracao(ini, ch::kVersaoSocks, kVersaoSocksPadrao) == 5 ? 5 : 4;
  nova.socks_com_autenticacao = LerInteiroConfiguracao(ini, ch::kSocksComAutenticacao, 0) != 0;
  LerTextoMantido(ini, ch::kUsuarioSocks, nova.usuario_socks);
  // Absent or empty: unchanged. Protected or plain: held plain.
  {
    TextoSecreto senha = LerSegredoConfiguracao(ini, ch::kSenhaSocks);
    if (!senha.Vazio()) {
      TextoSecreto plana = DesprotegerSenhaConfiguracao(senha);
      AlocarCopiarTEF(nova.senha_socks, plana.Revelar().c_str());
    }
  }
  // Follows no key: each snapshot read from a file has it on.
  nova.usar_ssl = true;
}

// Step 7: the log settings. The log's size limit is 32-bit; a limit beyond it
// is held at its largest value.
void AplicarAoLog(const ConfiguracaoTEF& nova, int flag) {
  if (flag == 0) NivelLog.store(static_cast<std::int16_t>(nova.nivel_log));
  // The name is given once; a log that already has one keeps it through later reloads. The process
  // id keeps processes with the same configuration in separate files, as in zuv_4321.
  if (NomeArquivoLog().empty() && !nova.nome_arquivo_log.empty()) {
    DefinirNomeArquivoLog(nova.nome_arquivo_log + "_" + std::to_string(IdProcesso()));
  }
  if (!nova.diretorio_backup_log.empty() && PastaBackupLog() != nova.diretorio_backup_log) {
    DefinirPastaBackupLog(nova.diretorio_backup_log);
  }
  TamanhoMaximoLog.store(nova.tamanho_maximo_log);
}

}  // namespace

// Fills a private copy and publishes it whole. Returns 0 when the copy was published or the file
// is unchanged, and -1 when the file can't be opened or read or a change of certificate mode is
// refused; after -1 the earlier snapshot stays in force.
int LerArqConfigTEF(const char* nome_computador, int flag) {
  const std::string computador = nome_computador != nullptr ? nome_computador : "";
  OpcoesConfiguracaoTEF opcoes = CopiarOpcoesConfiguracaoTEF();
  MemoriaLeitura& memoria = MemoriaLerArqConfig();
  // Held to the end, so that the identity test, the read and the publication are one step. Without
  // it a slow caller could publish an older file over a newer one.
  std::lock_guard<std::mutex> trava(memoria.trava);

  std::string nome;
  ArquivoConfiguracao arquivo;
  int erro = arquivo.Abrir(opcoes, nome);
  if (erro != 0) {
    RelatarConfiguracaoNaoEncontrada("E#C0400", nome, erro);
    return -1;
  }
  // A skip applies nothing, the computer name and the flag of this call included.
  if (memoria.pode_pular && arquivo.Identidade() == memoria.identidade) return 0;
  GravarLog(4, "  LerArqConfigTEF(%s, %d)\n", computador.c_str(), flag);

  std::string texto;
  if ((erro = arquivo.Ler(texto)) != 0) {
    RelatarConfiguracaoNaoEncontrada("E#C0400", nome, erro);
    return -1;
  }
  const ConteudoIni ini(std::move(texto), nome);

  std::shared_ptr<const ConfiguracaoTEF> atual = ObterConfiguracaoTEF();
  // Published snapshots are shared and const, so the changes go into a copy.
  auto nova = std::make_shared<ConfiguracaoTEF>(*atual);
  LerChavesGerais(ini, *nova);
  nova->nome_computador = computador;

  // Decided before anything is published or remembered, so the next call reads the file and
  // reports again. With NaoLido in force, a first read accepts either mode.
  if (opcoes.recusar_troca_a3 && atual->modo_certificado != ModoCertificado::NaoLido &&
      nova->modo_certificado != atual->modo_certificado) {
    GravarLog(0, atual->modo_certificado == ModoCertificado::A1
                     ? "E#C0403: Estava funcionando com e-CNPJ A1 e agora foi configurado para "
                       "e-CNPJ A3!\n"
                     : "E#C0404: Estava funcionando com e-CNPJ A3 e agora foi configurado para "
                       "e-CNPJ A1!\n");
    return -1;
  }

  PublicarConfiguracaoTEF(nova);
  memoria.identidade = arquivo.Identidade();
  // Asked again after each publication. Without the callback, or while it answers false, the next
  // call reads the file even when it is unchanged.
  memoria.pode_pular = opcoes.tabelas_com_documento && opcoes.tabelas_com_documento();
  AplicarAoLog(*nova, flag);
  return 0;
}
