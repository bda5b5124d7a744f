/*
 * Writes the XML report of a validation through a work file named after the report plus
 * ".parcial". A normal call writes everything up to the record times and leaves the descriptor
 * open in the run; a later kModoFim call adds the writing times and closing tags and gives the
 * file its final name. A snapshot call writes a whole document at once, which stays under the work
 * name. The text is gathered in memory by Relatorio, whose parts open and close elements across
 * methods and so depend on call order. Version texts are cached for the whole process behind a
 * mutex.
 */
#include "validator/relatorio.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/arquivos.h"
#include "platform/gravacao_duravel.h"
#include "platform/codigos_erro.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "support/versoes.h"
#include "validator/formatos.h"

namespace {

inline constexpr int kTentativasCriar = 10;
// 10 ms in nanoseconds. Ten attempts have nine pauses between them, so creation gives up after
// about 90 ms of waiting.
inline constexpr long kEsperaTentativaNs = 10 * 1000 * 1000;
// Least number of seconds between two snapshots of one run.
inline constexpr std::int64_t kSegundosInstantaneo = 5;
inline constexpr int kTamVersao = 256;
inline constexpr int kTamMsgVersao = 600;

// Version texts, process-wide: reading a note once per run is enough.
struct CacheVersoes {
  // Guards the four texts below. Each version belongs to the path stored beside it and counts only
  // while that path is the one asked for.
  std::mutex trava;
  std::string caminho_modulo, versao_modulo;
  std::string caminho_zuvsend, versao_zuvsend;
};
CacheVersoes& Versoes() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive together.
  static CacheVersoes cache;
  return cache;
}

// Up to the last '.': "10.0.6.6" is shown "10.0.6".
std::string CortarUltimoPonto(const std::string& versao) {
  const std::size_t ponto = versao.rfind('.');
  // A text without a point is kept whole.
  return ponto == std::string::npos ? versao : versao.substr(0, ponto);
}

// Asks the dynamic loader which loaded object contains GerarArquivoValidacao, which gives the
// module's path without knowing where it was installed. On failure it logs, sets falhou and
// returns an empty text; it never resets falhou, so the caller must start it as false.
std::string CaminhoDesteModulo(bool& falhou) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&GerarArquivoValidacao), &info) == 0) {
    const char* erro = dlerror();
    // dlerror may return null, which must not reach a "%s".
    GravarLog(0, "E#C9100: %s\n",
              Formatar("Não achou a DLL %s !\n%s", kModuloZuvCheck, erro ? erro : "").c_str());
    falhou = true;
    return {};
  }
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
    GravarLog(0, "E#C9101: %s\n",
              Formatar("Não achou o nome completo da DLL %s !\n%s", kModuloZuvCheck, TextoErroSistema(ENOENT).c_str()).c_str());
    falhou = true;
    return {};
  }
  char real[PATH_MAX];
  // The loader may report a relative path or a link; realpath makes it absolute, and so a stable
  // key for the version cache.
  if (realpath(info.dli_fname, real) == nullptr) {
    GravarLog(0, "E#C9101: %s\n",
              Formatar("Não achou o nome completo da DLL %s !\n%s", kModuloZuvCheck, TextoErroSistema(errno).c_str()).c_str());
    falhou = true;
    return {};
  }
  return real;
}

std::string CaminhoModulo(ExecucaoValidacao& e, bool& falhou) {
  // A configured path wins and is not checked here; a wrong one shows up when the version is read.
  if (!e.Configuracao.CaminhoModulo.empty()) return e.Configuracao.CaminhoModulo;
  return CaminhoDesteModulo(falhou);
}

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".", so the result can always take "/name" after
// it.
std::string PastaDe(const std::string& caminho) {
  const std::size_t barra = caminho.rfind('/');
  if (barra == std::string::npos) return ".";
  return barra == 0 ? "/" : caminho.substr(0, barra);
}

// write may accept only part of the data, so the loop drops what was taken and goes on; a signal
// before any byte was written is simply retried. On false, errno still holds the cause for the
// caller.
bool EscreverTudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    const ssize_t n = write(fd, dados.data(), dados.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The work file: created without following a link, a regular file, 0640.
int CriarParcial(const std::string& nome) {
  int erro = 0;
  for (int tentativa = 1; tentativa <= kTentativasCriar; ++tentativa) {
    // O_NONBLOCK keeps the open from hanging when the name belongs to a FIFO without a reader. The
    // mode applies only to a file created here and is narrowed by the umask.
    const int fd = open(nome.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0640);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Once the file is known to be regular the flag is no longer needed, and writes go back to
        // blocking.
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        GravarLog(3, "Abriu %s com descritor: %d\n", nome.c_str(), fd);
        return fd;
      }
      close(fd);
      // The open itself succeeded, so errno has no cause to offer; EINVAL stands for "not a
      // regular file" in the messages below.
      erro = EINVAL;
    } else {
      erro = errno;
    }
    GravarLog(1, "E#C9105: Erro ao tentar criar o arquivo %s na tentativa %d: %s\n", nome.c_str(),
              tentativa, TextoErroSistema(erro).c_str());
    if (tentativa < kTentativasCriar) {
      const timespec espera{0, kEsperaTentativaNs};
      nanosleep(&espera, nullptr);
    }
  }
  GravarLog(0, "E#C9104: Erro ao tentar criar o arquivo %s após %d tentativas: %s\n", nome.c_str(),
            kTentativasCriar, TextoErroSistema(erro).c_str());
  return -1;
}

// Declared apart to carry the format attribute, which lets the compiler check the arguments
// against the format.
void Linha(std::string& s, const char* formato, ...) __attribute__((format(printf, 2, 3)));
void Linha(std::string& s, const char* formato, ...) {
  // Fixed size, so only markup, numbers and short texts belong here. Texts of unknown length go
  // through Elemento, which has no limit and escapes them.
  char buffer[1024];
  va_list args;
  va_start(args, formato);
  const int n = std::vsnprintf(buffer, sizeof buffer, formato, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not the one it wrote. A line of 1500 characters is
  // therefore appended as 1023, and still gets its line end.
  s.append(buffer, static_cast<std::size_t>(n) < sizeof buffer ? static_cast<std::size_t>(n) : sizeof buffer - 1);
  s += "\r\n";
}
// An element holding a text from the input or the file system.
void Elemento(std::string& s, const char* recuo, const char* nome, std::string_view texto) {
  s += recuo;
  s += '<';
  s += nome;
  s += '>';
  s += EscaparXML(texto);
  s += "</";
  s += nome;
  s += ">\r\n";
}

// Gathers the report text for one call and writes no file itself. Corpo leaves Resumo and
// ParecerFinal open, one of the Situacao methods adds to the latter, and DataHora closes it.
// TemposAteRegistros then opens TotalTempos, and TemposFim closes everything left, down to the
// root. In a kModoFim call a fresh object holds only the tail, as the start is already in the work
// file. It keeps references to the run, which must outlive it.
class Relatorio {
 public:
  Relatorio(ExecucaoValidacao& e, int modo) : e_(e), ctx_(e.Contexto), modo_(modo) {}

  // Parts 1 to 7 of the document.
  void Corpo(const std::string& versao, const std::string& versao_zuvsend);
  void SituacaoFinal();
  void SituacaoInstantaneo();
  void DataHora();
  void TemposAteRegistros();
  void TemposGravacao();
  void TemposFim();
  std::string& Texto() { return s_; }

 private:
  ExecucaoValidacao& e_;
  ContextoValidacao& ctx_;
  int modo_;
  std::string s_;
};

void Relatorio::Corpo(const std::string& versao, const std::string& versao_zuvsend) {
  // A guess to avoid repeated growth, not a limit: 1000 errors reserve 8192 + 512000 = 520192
  // bytes.
  s_.reserve(8192 + e_.ListaErros.size() * 512);
  Linha(s_, "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>");
  Linha(s_, "<DIMP>");
  Linha(s_, "  <DadosDLL>");
  Elemento(s_, "    ", "VersaoDLL", versao);
  if (!versao_zuvsend.empty()) Elemento(s_, "    ", "VersaoZuvSend", versao_zuvsend);
  Linha(s_, "  </DadosDLL>");
  Linha(s_, "  <DadosArquivo>");
  Elemento(s_, "    ", "NomeArquivo", ctx_.NomeArquivo);
  Linha(s_, "    <TamanhoArquivo>%" PRId64 "</TamanhoArquivo>", ctx_.TamanhoArquivo);
  Linha(s_, "    <NumeroRegistrosInformado>%" PRId64 "</NumeroRegistrosInformado>", ctx_.NumeroRegistrosInformado);
  Linha(s_, "    <NumeroRegistrosLido>%" PRId64 "</NumeroRegistrosLido>", ctx_.NumeroRegistrosLido);
  Linha(s_, "    <NumeroRegistrosTotal>%" PRId64 "</NumeroRegistrosTotal>", ctx_.NumeroRegistrosTotal);
  Linha(s_, "    <MaiorTamanhoRegistro>%d</MaiorTamanhoRegistro>", ctx_.MaiorTamanhoRegistro);
  Linha(s_, "    <MedioTamanhoRegistro>%d</MedioTamanhoRegistro>", ctx_.MedioTamanhoRegistro);
  Linha(s_, "    <MenorTamanhoRegistro>%d</MenorTamanhoRegistro>", ctx_.MenorTamanhoRegistro);
  Elemento(s_, "    ", "sha256Arquivo", ctx_.sha256Arquivo);
  // Leaves the element out when the text is empty, so a reader of the report must accept its
  // absence.
  const auto opcional = [&](const char* nome, const std::string& texto) {
    if (!texto.empty()) Elemento(s_, "    ", nome, texto);
  };
  opcional("VersaoLayout", ctx_.VersaoLayout);
  opcional("FinalidadeArquivo", TextoFinalidade(ctx_.Finalidade));
  opcional("UF_Fisco", ctx_.UF_Fisco);
  opcional("CNPJ_Instituicao", ctx_.CNPJ_Instituicao);
  opcional("NomeInstituicao", ctx_.NomeInstituicao);
  opcional("EnderecoInstituicao", ctx_.EnderecoInstituicao);
  opcional("CEP_Instituicao", ctx_.CEP_Instituicao);
  opcional("ContatoInstituicao", ctx_.ContatoInstituicao);
  opcional("EmailContato", ctx_.EmailContato);
  opcional("DataInicial", ctx_.DataInicial);
  opcional("DataFinal", ctx_.DataFinal);
  opcional("TipoAmbiente", TextoTipoAmbiente(ctx_.TipoAmbiente));
  opcional("UF_Instituicao", ctx_.UF_Instituicao);
  // This value is read from the slot of the 0000 layout row, not from the context like those
  // above.
  const LeiauteCampo& mes_val = e_.TabelaRegistros[kLinha0000].Campos[kCampoMesVal0000];
  if (mes_val.Preenchido != 0) Elemento(s_, "    ", "AnoMesValidacao", mes_val.Valor);
  if (!ctx_.Deslocamento.empty()) {
    Linha(s_, "    <CacheLinhas>");
    Linha(s_, "      <LinhasPorDeslocamento>%" PRId64 "</LinhasPorDeslocamento>", ctx_.LinhasPorDeslocamento);
    for (const std::int64_t d : ctx_.Deslocamento) Linha(s_, "      <Deslocamento>%" PRId64 "</Deslocamento>", d);
    Linha(s_, "    </CacheLinhas>");
  }
  Linha(s_, "  </DadosArquivo>");

  if (!e_.ListaErros.empty()) {
    // Must come before the loop, which writes the findings in list order.
    OrdenarListaErros(e_);
    Linha(s_, "  <Criticas>");
    for (const ErroArquivo& erro : e_.ListaErros) {
      Linha(s_, "  <Erro>");
      Elemento(s_, "      ", "TR", erro.TR);
      Linha(s_, "      <Linha>%" PRId64 "</Linha>", erro.Linha);
      Linha(s_, "      <PosicaoNoArquivo>%" PRId64 "</PosicaoNoArquivo>", erro.PosicaoNoArquivo);
      Elemento(s_, "      ", "Erro", erro.Erro);
      Linha(s_, "      <TipoErro>%s</TipoErro>", erro.Tipo == ERRO_ADVERTENCIA ? "Advertência" : "Rejeição");
      // Numero 0 marks a finding without a field, and the whole Campo group is left out.
      if (erro.Numero != 0) {
        Linha(s_, "      <Campo>");
        Elemento(s_, "        ", "Denominacao", erro.Denominacao);
        Linha(s_, "        <Numero>%d</Numero>", erro.Numero);
        Linha(s_, "        <PosicaoNoRegistro>%d</PosicaoNoRegistro>", erro.PosicaoNoRegistro);
        // The content is withheld for findings about text that cannot be represented. The case is
        // recognised by the wording of the message, so changing that wording where it is produced
        // also changes the report.
        if (erro.Erro.find("não representável na codificação ASC-II") == std::string::npos) {
          Elemento(s_, "        ", "Conteudo", erro.Conteudo);
        }
        Linha(s_, "        <Tamanho>%" PRId64 "</Tamanho>", erro.Tamanho);
        Linha(s_, "      </Campo>");
      }
      Linha(s_, "  </Erro>");
    }
    Linha(s_, "  </Criticas>");
  }

  Linha(s_, "  <Resumo>");
  Linha(s_, "    <Registros>");
  for (const LeiauteRegistro& r : e_.TabelaRegistros) {
    Linha(s_, "      <TR%s>", r.Codigo.c_str());
    Linha(s_, "        <QtdValidos>%" PRId64 "</QtdValidos>", r.Total - r.QtdRejeitados);
    Linha(s_, "        <QtdRejeitados>%" PRId64 "</QtdRejeitados>", r.QtdRejeitados);
    Linha(s_, "        <Total>%" PRId64 "</Total>", r.Total);
    Linha(s_, "        <QtdAdvertencias>%" PRId64 "</QtdAdvertencias>", r.QtdAdvertencias);
    Linha(s_, "        <QtdErros>%" PRId64 "</QtdErros>", r.QtdErros);
    Linha(s_, "        <TempoTotalProcessamento>%" PRId64 "</TempoTotalProcessamento>", r.TempoTotalProcessamento);
    Linha(s_, "      </TR%s>", r.Codigo.c_str());
  }
  Linha(s_, "      <TotalTRs>");
  // Invalid lines are added before the rejected ones are taken off: QtTotal 100, TotalInvalidos 2
  // and TotalRejeitados 5 give 97. The Total element below prints QtTotal alone.
  Linha(s_, "        <QtdValidos>%" PRId64 "</QtdValidos>", e_.QtTotal + e_.TotalInvalidos - e_.TotalRejeitados);
  Linha(s_, "        <QtdAdvertencias>%" PRId64 "</QtdAdvertencias>", e_.TotalAdvertencias);
  Linha(s_, "       <QtdRejeitados>%" PRId64 "</QtdRejeitados>", e_.TotalRejeitados);
  Linha(s_, "       <QtdErros>%" PRId64 "</QtdErros>", e_.TotalErros);
  Linha(s_, "       <QtdInvalidos>%" PRId64 "</QtdInvalidos>", e_.TotalInvalidos);
  Linha(s_, "       <Total>%" PRId64 "</Total>", e_.QtTotal);
  Linha(s_, "      </TotalTRs>");
  Linha(s_, "    </Registros>");

  Linha(s_, "    <ParecerFinal>");
  const bool final = modo_ != kModoInstantaneo && !e_.Cancelado;
  // A rejection already found decides the verdict even in a snapshot or a cancelled run; the mode
  // matters only when there is none.
  if (e_.TotalRejeitados != 0) {
    Linha(s_, "      <ArquivoValido>2</ArquivoValido>");
    Linha(s_, "      <SituacaoArquivo>Arquivo possui registros rejeitados</SituacaoArquivo>");
  } else if (final) {
    Linha(s_, "      <ArquivoValido>0</ArquivoValido>");
    Linha(s_, "      <SituacaoArquivo>Arquivo validado</SituacaoArquivo>");
  } else {
    // A snapshot, or a cancelled run: nothing is judged yet.
    Linha(s_, "      <ArquivoValido>2</ArquivoValido>");
  }
}

// Adds an element only when the run was cancelled or did not cover the file; a complete run gets
// none. Cancellation is tested first because a cancelled run will often have unread bytes too, and
// would otherwise be called incomplete.
void Relatorio::SituacaoFinal() {
  if (e_.Cancelado) {
    Linha(s_, "      <SituacaoValidacao>Validação Cancelada</SituacaoValidacao>");
  } else if (ctx_.BytesLidos != ctx_.TamanhoArquivo || e_.LinhaNaoVerificada) {
    Linha(s_, "      <SituacaoValidacao>Validação Incompleta</SituacaoValidacao>");
  }
}

void Relatorio::SituacaoInstantaneo() {
  std::int64_t p = 1000;
  // Progress in tenths of a percent, so that integers suffice: 1234 of 5000 bytes gives 246, shown
  // as "24,6%". An empty file keeps the starting value, 100,0%.
  if (ctx_.TamanhoArquivo > 0) p = ctx_.BytesLidos * 1000 / ctx_.TamanhoArquivo;
  if (p > 1000) p = 1000;
  if (p < 0) p = 0;
  const std::int64_t micros = MicrossegundosMonotonicos() - e_.InicioMicrossegundos;
  std::string taxa = "0 reg/s";
  // Below about one second the rate stays at "0 reg/s"; from there on the whole-second divisor is
  // at least 1.
  if (e_.QtTotal >= 1 && micros >= 1000001) {
    const std::int64_t r = e_.QtTotal / (micros / 1000000);
    // 12345 records in 2.9 s are divided by 2, giving 6172, shown as "6.172 reg/s". The
    // three-digit padding keeps 6005 from appearing as "6.5".
    taxa = r <= 1000 ? Formatar("%" PRId64 " reg/s", r)
                     : Formatar("%" PRId64 ".%03" PRId64 " reg/s", r / 1000, r % 1000);
  }
  // The added 1 avoids a zero divisor within the first second. The test below covers a system
  // clock that was set back.
  const std::int64_t decorridos = Agora().segundos - ctx_.InicioLeitura + 1;
  std::int64_t s = 0;
  if (decorridos > 0 && ctx_.TamanhoArquivo > ctx_.BytesLidos) {
    const std::int64_t por_segundo = ctx_.BytesLidos / decorridos;
    // An average under one byte per second truncates to 0 and must not be divided by; the estimate
    // then stays at 0 s.
    if (por_segundo > 0) s = (ctx_.TamanhoArquivo - ctx_.BytesLidos) / por_segundo;
  }
  std::string resta;
  // Only the two largest units are shown: 3725 s becomes "1h2min." and 80 s becomes "1min20s.".
  if (s >= 3600) {
    resta = Formatar("terminando em %" PRId64 "h%" PRId64 "min.", s / 3600, (s % 3600) / 60);
  } else if (s >= 60) {
    resta = Formatar("terminando em %" PRId64 "min%" PRId64 "s.", s / 60, s % 60);
  } else {
    resta = Formatar("terminando em %" PRId64 "s.", s);
  }
  Linha(s_, "      <SituacaoValidacao>%d,%d%% do arquivo a %s %s</SituacaoValidacao>",
        static_cast<int>(p / 10), static_cast<int>(p % 10), taxa.c_str(), resta.c_str());
  Linha(s_, "      <PID>%d</PID>", IdProcesso());
}

void Relatorio::DataHora() {
  // Read once, so the local and the GMT texts describe the same instant.
  const std::int64_t agora = Agora().segundos;
  const std::tm local = HoraLocal(agora);
  std::tm gmt{};
  const time_t t = static_cast<time_t>(agora);
  gmtime_r(&t, &gmt);
  Linha(s_, "      <DataHoraValidacao>%02d/%02d/%04d %02d:%02d:%02d</DataHoraValidacao>", local.tm_mday,
        local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  Linha(s_, "      <DataHoraValidacaoGMT>%02d/%02d/%04d %02d:%02d:%02d</DataHoraValidacaoGMT>", gmt.tm_mday,
        gmt.tm_mon + 1, gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
  // Closes the element Corpo opened, so nothing can be added to the verdict after this call.
  Linha(s_, "    </ParecerFinal>");
}

void Relatorio::TemposAteRegistros() {
  std::int64_t registros = 0;
  // Totals the per-type times that Corpo prints one by one.
  for (const LeiauteRegistro& r : e_.TabelaRegistros) registros += r.TempoTotalProcessamento;
  Linha(s_, "    <TotalTempos>");
  Linha(s_, "      <Leitura>%" PRId64 "</Leitura>", e_.TempoLeitura);
  Linha(s_, "      <Varredura>%" PRId64 "</Varredura>", e_.TempoVarredura);
  Linha(s_, "      <Registros>%" PRId64 "</Registros>", registros);
}

// Used only by the finishing call, between the record times already in the file and TemposFim; a
// snapshot has neither element.
void Relatorio::TemposGravacao() {
  Linha(s_, "      <GravacaoValidacao>%" PRId64 "</GravacaoValidacao>", e_.TempoGravacaoValidacao);
  Linha(s_, "      <GravacaoRCAD>%" PRId64 "</GravacaoRCAD>", e_.TempoGravacaoRCAD);
}

void Relatorio::TemposFim() {
  // The microseconds come from the monotonic clock and the seconds below from the system clock, so
  // the two can disagree if the system time is changed during a run.
  Linha(s_, "      <ValidadorMicrosegundos>%" PRId64 "</ValidadorMicrosegundos>",
        MicrossegundosMonotonicos() - e_.InicioMicrossegundos);
  Linha(s_, "      <ValidadorSegundos>%" PRId64 "</ValidadorSegundos>", Agora().segundos - e_.InicioSegundos);
  Linha(s_, "    </TotalTempos>");
  Linha(s_, "  </Resumo>");
  Linha(s_, "</DIMP>");
}

// Writes the text; on failure the work file is closed and removed.
bool GravarParcial(ExecucaoValidacao& e, int fd, const std::string& texto) {
  if (EscreverTudo(fd, texto)) return true;
  // Saved first, because logging and close may overwrite errno.
  const int erro = errno;
  GravarLog(0, "E#C9113: Erro ao tentar gravar o arquivo %s: %s\n", e.NomeParcial.c_str(), TextoErroSistema(erro).c_str());
  close(fd);
  // Forgets the descriptor if the run was holding it. Otherwise a later call would close the same
  // number again, which by then could belong to another file.
  if (fd == e.DescritorParcial) e.DescritorParcial = -1;
  unlink(e.NomeParcial.c_str());
  return false;
}

}  // namespace

// Returns the module's version without its last part. falhou separates a failure from a result,
// and GerarArquivoValidacao then writes no report.
std::string VersaoValidador(ExecucaoValidacao& e, bool& falhou) {
  falhou = false;
  const std::string caminho = CaminhoModulo(e, falhou);
  if (falhou) return {};
  CacheVersoes& cache = Versoes();
  std::lock_guard<std::mutex> trava(cache.trava);
  // Failures are not stored, so the next call tries again; a different path also forces a new
  // read.
  if (cache.caminho_modulo == caminho && !cache.versao_modulo.empty()) return cache.versao_modulo;
  char versao[kTamVersao];
  char msg[kTamMsgVersao];
  // Read with the lock held, so runs starting together wait for one read instead of each doing
  // their own.
  if (ObterVersaoArquivo(caminho.c_str(), versao, sizeof versao, msg, sizeof msg) != 0 || versao[0] == '\0') {
    falhou = true;
    return {};
  }
  cache.caminho_modulo = caminho;
  cache.versao_modulo = CortarUltimoPonto(versao);
  return cache.versao_modulo;
}

// Looks in the configured folder, or else beside the validator module. Here every failure just
// gives an empty text, and Corpo leaves the element out: this version is optional, the validator's
// is not.
std::string VersaoZuvSend(ExecucaoValidacao& e) {
  std::string pasta = e.Configuracao.PastaZuvSend;
  if (pasta.empty()) {
    bool falhou = false;
    const std::string modulo = CaminhoModulo(e, falhou);
    if (falhou) return {};
    pasta = PastaDe(modulo);
  }
  const std::string caminho = pasta + "/" + kModuloZuvSend;
  CacheVersoes& cache = Versoes();
  std::lock_guard<std::mutex> trava(cache.trava);
  if (cache.caminho_zuvsend == caminho && !cache.versao_zuvsend.empty()) return cache.versao_zuvsend;
  struct stat st {};
  // A missing file is an ordinary case and is not logged here.
  if (stat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  char versao[kTamVersao];
  char msg[kTamMsgVersao];
  if (ObterVersaoArquivo(caminho.c_str(), versao, sizeof versao, msg, sizeof msg) != 0 || versao[0] == '\0') {
    return {};
  }
  cache.caminho_zuvsend = caminho;
  cache.versao_zuvsend = CortarUltimoPonto(versao);
  return cache.versao_zuvsend;
}

// Needed when a module is replaced under the same path while the process lives, since the cache
// compares paths only.
void EsquecerVersoes() {
  CacheVersoes& cache = Versoes();
  std::lock_guard<std::mutex> trava(cache.trava);
  cache.caminho_modulo.clear();
  cache.versao_modulo.clear();
  cache.caminho_zuvsend.clear();
  cache.versao_zuvsend.clear();
}

// Returns 0 on success, 1 when the finishing call fails and -1 when a body or snapshot cannot be
// produced. A snapshot asked for too early also returns 0, with nothing written.
int GerarArquivoValidacao(ExecucaoValidacao& e, const std::string& nomeRelatorio, int modo) {
  GravarLog(3, "GerarArquivoValidacao(0x%08x, %s, %d)\n",
            static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&e.Contexto)), nomeRelatorio.c_str(), modo);
  const std::string parcial = nomeRelatorio + ".parcial";
  if (modo == kModoInstantaneo) {
    const std::int64_t agora = Agora().segundos;
    if (agora - e.UltimoInstantaneo < kSegundosInstantaneo) return 0;
    // Set before the writing, so a failed snapshot also waits out the interval. After one at
    // second 100, a call at 104 is skipped and one at 105 goes ahead.
    e.UltimoInstantaneo = agora;
  }
  if (modo == kModoFim) {
    // There is nothing to finish unless an earlier call left its body open.
    if (e.DescritorParcial < 0) return 1;
    Relatorio r(e, modo);
    r.TemposGravacao();
    r.TemposFim();
    const int fd = e.DescritorParcial;
    if (!GravarParcial(e, fd, r.Texto())) return 1;
    // The run gives up the descriptor as arquivo takes it, so the number never has two owners.
    e.DescritorParcial = -1;
    DescritorArquivo arquivo(fd);
    const ResultadoGravacao g = ColocarNomeado(arquivo, parcial, nomeRelatorio, Colocacao::SemSubstituir);
    // The text did not reach the file properly, so the work file is removed. A failure in the
    // placing step is treated differently below.
    if (g.passo == PassoGravacao::Gravar) {
      GravarLog(0, "E#C9113: Erro ao tentar gravar o arquivo %s: %s\n", parcial.c_str(), TextoErroSistema(g.erro).c_str());
      unlink(parcial.c_str());
      return 1;
    }
    GravarLog(3, "Fechou %s com descritor: %d\n", parcial.c_str(), fd);
    if (g.passo == PassoGravacao::Colocar) {
      // The work file stays: the complete report is still there to be read by hand.
      GravarLog(0, "E#C9106: Não conseguiu copiar o arquivo %s para %s. Erro 0x%08x - %s\n", parcial.c_str(),
                nomeRelatorio.c_str(), static_cast<unsigned>(Errno2CodigoErro(g.erro)), TextoErroSistema(g.erro).c_str());
      return 1;
    }
    return 0;
  }

  bool falhou = false;
  // Done before the work file is touched, so a failure here leaves an earlier open body as it was.
  const std::string versao = VersaoValidador(e, falhou);
  if (falhou) return -1;
  const std::string versao_zuvsend = VersaoZuvSend(e);

  if (e.DescritorParcial >= 0) {  // a body left open by an earlier mode 1
    close(e.DescritorParcial);
    e.DescritorParcial = -1;
  }
  const int fd = CriarParcial(parcial);
  if (fd < 0) return -1;
  Relatorio r(e, modo);
  r.Corpo(versao, versao_zuvsend);
  if (modo == kModoInstantaneo) {
    r.SituacaoInstantaneo();
    r.DataHora();
    r.TemposAteRegistros();
    r.TemposFim();
    if (!GravarParcial(e, fd, r.Texto())) return -1;
    // The snapshot is already complete, so it is closed here and not renamed.
    close(fd);
    GravarLog(3, "Fechou %s com descritor: %d\n", parcial.c_str(), fd);
    return 0;
  }
  r.SituacaoFinal();
  r.DataHora();
  r.TemposAteRegistros();
  if (!GravarParcial(e, fd, r.Texto())) return -1;
  // The file still lacks its closing tags and waits for the kModoFim call. Another body, or a
  // snapshot that is due, would close this descriptor and start the file again.
  e.DescritorParcial = fd;
  return 0;
}
