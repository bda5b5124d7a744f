/*
 * Decides whether a document may be packed, choosing the checks by its type. ValidarArquivo opens
 * the document, and a TEF file or the text extract of a TEF-PDF passes the record checks before
 * ValidarComExecutor, while TEF-DIMP goes there directly. ValidarComExecutor checks the
 * components, clears the old report, lets ExecutarValidador run the program to its end and only
 * then reads the new report. The verdict comes from that report; the runner's exit code is only
 * logged. Rejections are recorded along the way, except in runs that only validate.
 */
#include "transmitter/validacao/execucao_validacao.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "transmitter/validacao/causa_validacao.h"
#include "platform/codigos_erro.h"
#include "platform/copia_arquivo.h"
#include "platform/programa.h"
#include "support/cortar_extensao.h"
#include "support/log.h"
#include "platform/texto_erro.h"
#include "platform/textos_erro.h"
#include "configuracao/configuracao.h"
#include "transmitter/pastas/rejeicao.h"
#include "transmitter/validacao/execucao_comando.h"
#include "transmitter/validacao/processo_filho.h"
#include "transmitter/validacao/registros_tef.h"

namespace {


// On a 64-bit platform this keeps the low 32 bits of the pointer, which is what the %x in the
// trace takes. The value serves to compare trace lines, not to find the object.
unsigned Endereco(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// A non-empty result ends in a slash, because callers append the program's name directly:
// "/opt/app" becomes "/opt/app/", then "/opt/app/zuvcheckrun".
std::string PastaDoPrograma(const AmbienteValidacao& a) {
  std::string pasta = a.pasta_programa;
  if (pasta.empty()) {
    std::string programa;
    CaminhoPrograma(programa);
    pasta = PastaPrograma(programa);
  }
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  return pasta;
}

// The limit counts a terminator as a C buffer would: tam 15 keeps 14 characters, exactly a
// 14-digit CNPJ. Zero is handled apart because tam - 1 would wrap to the largest size and keep the
// whole text.
void DefinirTexto(std::string& texto, std::size_t tam, const std::string& valor) {
  texto = tam > 0 ? valor.substr(0, tam - 1) : std::string();
}

// A rejection, unless any UF is accepted (validate-only runs reject nothing).
void Rejeitar(const std::string& uf, const std::string& tipo, const std::string& arquivo, const std::string& causa,
              bool qualquer_uf) {
  GravarLog(0, "%s %s %s: %s\n", uf.c_str(), tipo.c_str(), arquivo.c_str(), causa.c_str());
  if (!qualquer_uf) GravarErroXML(uf, tipo, arquivo, causa, 1);
}

// The runner's argument vector.
std::vector<std::string> ArgumentosValidador(const std::string& pasta, const std::string& programa,
                                             const std::string& arquivo) {
  // zuvcheckfilerun gets the file alone. zuvcheckrun also takes a log level, a log path and a
  // maximum log size, by position, so their order must stay.
  std::vector<std::string> argumentos = {pasta + programa, arquivo};
  if (programa == kProgramaZuvCheckRun) {
    std::string log = NomeArquivoLog();
    if (log.empty()) log = NomePadraoLog();
    // The level is passed as one of two values: at level 8 here the runner gets 7, at level 7 it
    // gets 0.
    argumentos.push_back(std::to_string(NivelLog.load() >= kNivelLogDetalhado ? kNivelLogValidadorDetalhado : 0));
    argumentos.push_back(log);
    argumentos.push_back(std::to_string(TamanhoMaximoLog.load()));
  }
  return argumentos;
}

// Starts the runner with both outputs on one pipe and reads it until it ends;
// 0 once the runner has ended, 1 when it could not be run.
int ExecutarValidador(const std::string& pasta, const std::string& programa, const std::string& arquivo,
                      std::uint64_t tamanho, const AmbienteValidacao& ambiente) {
  int fds[2];
  // With O_CLOEXEC no program started meanwhile by another thread inherits the write end, which
  // would delay the end of the pipe. The runner keeps only the copies made as its standard output
  // and error.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    const int codigo = Errno2CodigoErro(errno);
    GravarLog(0, "E#C8110: Erro em CreatePipe(): %d - %s\n", codigo, ObterTextoErro(codigo));
    return 1;
  }
  DescritorArquivo leitura(fds[0]);
  DescritorArquivo escrita(fds[1]);
  const std::vector<std::string> argumentos = ArgumentosValidador(pasta, programa, arquivo);
  const std::string linha = TextoLinhaComando(argumentos);
  GravarLog(4, "  executando: %s\n", linha.c_str());
  pid_t pid = -1;
  // The error comes back as the result, an errno value, so errno itself is not consulted here.
  const int erro = IniciarProcessoFilho(argumentos, pasta, escrita.Fd(), escrita.Fd(), pid);
  if (erro != 0) {
    const int codigo = Errno2CodigoErro(erro);
    GravarLog(0, "E#C8113: Erro em CreateProcess(): %d - %s\n", codigo, ObterTextoErro(codigo));
    return 1;
  }
  GravarLog(4, "  Processo: %d[%d] %s iniciado\n", static_cast<int>(pid), static_cast<int>(pid), programa.c_str());
  // The parent's own write end must go before the loop: while it is open the pipe never ends, and
  // even a finished runner would be waited for until the silence limit.
  escrita.Fechar();

  // One byte more than a read can fill, so the terminator written at index n fits even after a
  // full read.
  std::vector<char> pedaco(kTamPedacoValidador + 1);
  bool primeiro_visto = false;
  for (;;) {
    pollfd p{leitura.Fd(), POLLIN, 0};
    // The limit covers a single wait, so every chunk of output starts it anew. A long run is fine
    // as long as it keeps printing; the default allows 120000 ms between chunks.
    const int pronto = poll(&p, 1, static_cast<int>(ambiente.limite_silencio.count()));
    if (pronto < 0 && errno == EINTR) continue;
    // Killing the group does not reap the runner, so the loop is left by break and not by return:
    // AguardarFimProcesso below still has to collect it.
    if (pronto == 0) {
      GravarLog(0, "  %s (processo %d) em silêncio além do limite; grupo encerrado\n", programa.c_str(),
                static_cast<int>(pid));
      EncerrarGrupoProcesso(pid);
      break;
    }
    if (pronto < 0) break;
    // poll also reports a closed pipe as ready; read then gives 0, which is the normal way out of
    // this loop.
    const ssize_t n = read(leitura.Fd(), pedaco.data(), kTamPedacoValidador);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    pedaco[static_cast<std::size_t>(n)] = '\0';
    GravarLog(4, "leu da validação: %d bytes - %s\n", static_cast<int>(n), pedaco.data());
    ProgressoValidacao progresso{kFaseValidacao, arquivo, tamanho, static_cast<int>(pid), false};
    // Only the start of a chunk is compared, and only until the first match, so primeiro is set at
    // most once in a run.
    if (!primeiro_visto && std::string_view(pedaco.data(), static_cast<std::size_t>(n)).starts_with("i = 0")) {
      GravarLog(4, "    EhPrimeiro = 1\n");
      primeiro_visto = true;
      progresso.primeiro = true;
    }
    if (ambiente.informar_progresso) ambiente.informar_progresso(progresso);
  }
  leitura.Fechar();
  // The end of the output does not prove that the process has ended, so it gets limite_fim to exit
  // before its group is killed. A bad exit code still returns 0 here, as the caller judges by the
  // report.
  const int codigo = AguardarFimProcesso(pid, ambiente.limite_fim, kFalhasFimToleradas, true);
  GravarLog(4, "  Processo: %d[%d] %s encerrado. ExitCode: %d\n", static_cast<int>(pid), static_cast<int>(pid),
            programa.c_str(), codigo);
  return 0;
}

// A runner's run and its verdict (steps of the run after the record checks).
// documento is the file rejected: arquivo itself, or the PDF whose text
// extract arquivo is (rejected with it).
int ValidarComExecutor(const std::string& uf, const std::string& tipo, const std::string& arquivo,
                       std::uint64_t tamanho, const std::string& programa, std::string& texto, std::size_t tam_texto,
                       ResultadoValidacao& resultado, const AmbienteValidacao& ambiente,
                       const std::string& documento) {
  const std::string pasta = PastaDoPrograma(ambiente);
  VersoesComponentes versoes;
  const ComponentesEsperados esperados = ambiente.componentes ? *ambiente.componentes : ComponentesInstalados();
  // A failed component check says nothing about the document, hence the separate result 2 and no
  // rejection.
  if (VerificarComponentes(pasta, esperados, MomentoVerificacao::Execucao, versoes) != 0) return kValidacaoNaoExecuta;
  // A report left by an earlier run must never stand for this one.
  const std::string relatorio = CortarExtensao(arquivo) + ".validacao.xml";
  if (unlink(relatorio.c_str()) != 0 && errno != ENOENT) {
    GravarLog(1, "  não removeu o relatório anterior %s: %d\n", relatorio.c_str(), errno);
  }
  if (ExecutarValidador(pasta, programa, arquivo, tamanho, ambiente) != 0) return kValidacaoNaoExecuta;

  // Any result but 1 leaves no verdict to judge: the document is not passed, and no rejection is
  // recorded at this point.
  if (ExaminarXML(uf, relatorio, resultado) != 1) return 1;
  // A CNPJ already taken from the first TEF record is kept; the report's one fills texto only when
  // it is still empty.
  if (texto.empty() && resultado.CNPJ_Instituicao) DefinirTexto(texto, tam_texto, *resultado.CNPJ_Instituicao);

  const bool aprovado = RelatorioAprovado(resultado);
  // This return comes before both the rejections and the UF comparison, so a validate-only run
  // accepts an approved report whatever UF it names.
  if (uf == "UF" || ObterConfiguracaoTEF()->somente_validar) return aprovado ? 0 : 1;
  if (!aprovado) {
    GravarLog(0, "%s %s %s: %s\n", uf.c_str(), tipo.c_str(), documento.c_str(), kCausaRejeitadoValidacao);
    // The report goes with the rejected document. For a TEF-PDF documento is the PDF and arquivo
    // its extract, so the extract is a third file to take along; for other types both names are
    // equal.
    RejeitouArquivo(uf, tipo, documento, kCausaRejeitadoValidacao, 1, 1);
    RejeitouArquivo(uf, tipo, relatorio, kCausaRejeitadoValidacao, 0, 1);
    if (documento != arquivo) RejeitouArquivo(uf, tipo, arquivo, kCausaRejeitadoValidacao, 0, 1);
    return 1;
  }
  // An approved report can still belong to another state: with uf "RJ" and "SP" in the report, the
  // document is rejected. A report without the field passes.
  if (resultado.UF_Fisco && *resultado.UF_Fisco != uf) {
    Rejeitar(uf, tipo, documento,
             FormatarCausa("No campo 04 (UF_FISCO) do registro 0000 do arquivo tem %s mas deveria ter %s!",
                      resultado.UF_Fisco->c_str(), uf.c_str()),
             false);
    return 1;
  }
  return 0;
}

}  // namespace

// Both conditions must hold: an error message vetoes even a validated status, and a missing or
// differently worded status is not an approval.
bool RelatorioAprovado(const ResultadoValidacao& resultado) {
  return !resultado.ErroMensagem && resultado.SituacaoArquivo == "Arquivo validado";
}

int ValidarArquivo(const std::string& uf, const std::string& tipo, const std::string& arquivo, std::string& texto,
                   std::size_t tam_texto, ResultadoValidacao& resultado, const AmbienteValidacao& ambiente) {
  GravarLog(3, "  ValidarArquivo(%s, %s, %s, %x, %d, %x)\n", uf.c_str(), tipo.c_str(), arquivo.c_str(),
            Endereco(&texto), static_cast<int>(tam_texto), Endereco(&resultado));
  // The document comes from outside: never through a link, only a regular file.
  DescritorArquivo fd(open(arquivo.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // A symbolic link as the last part of the path fails here because of O_NOFOLLOW. O_NONBLOCK
  // keeps a FIFO without a writer from blocking the open, so the type test below can refuse it.
  if (!fd.Valido()) {
    const int codigo = Errno2CodigoErro(errno);
    GravarLog(0, "E#C8115: Não conseguiu abrir %s. %s\n", arquivo.c_str(), ObterTextoErro(codigo));
    return 1;
  }
  struct stat st {};
  const bool lido = fstat(fd.Fd(), &st) == 0;
  if (!lido || !S_ISREG(st.st_mode)) {
    // After a successful fstat errno says nothing about a wrong file type, so EINVAL stands in for
    // it.
    const int codigo = Errno2CodigoErro(lido ? EINVAL : errno);
    GravarLog(0, "E#C8127: Não conseguiu abrir %s. %s\n", arquivo.c_str(), ObterTextoErro(codigo));
    return 1;
  }
  const auto tamanho = static_cast<std::uint64_t>(st.st_size);
  const bool qualquer_uf = uf == "UF";
  // Failure is the starting point: a branch that sets nothing, such as a failed record check or an
  // unknown type, returns 1.
  int resultado_final = 1;

  if (tipo == "TEF") {
    VerificacaoTEF v;
    // The checks read through the descriptor already examined, so they see the same file that gave
    // tamanho, even if the path is replaced meanwhile.
    if (VerificarRegistrosTEF(uf, tipo, arquivo, fd.Fd(), tamanho, v) != 0) {
      fd.Fechar();
      Rejeitar(uf, tipo, arquivo, v.causa, qualquer_uf);
    } else {
      fd.Fechar();
      DefinirTexto(texto, tam_texto, v.cnpj);
      resultado_final = ValidarComExecutor(uf, tipo, arquivo, tamanho, kProgramaZuvCheckFileRun, texto, tam_texto,
                                           resultado, ambiente, arquivo);
    }
  } else if (tipo == "TEF-DIMP") {
    fd.Fechar();
    resultado_final =
        ValidarComExecutor(uf, tipo, arquivo, tamanho, kProgramaZuvCheckRun, texto, tam_texto, resultado, ambiente,
                           arquivo);
  } else if (tipo == "TEF-PDF") {
    // ---- TEF-PDF: the PDF's signature (validacao_pdf.h), then its text
    // extract goes the TEF way; rejections take the PDF with its extract.
    fd.Fechar();
    std::string extrato;
    // A result other than 0, such as 255 for the certificate's CNPJ, goes back to the caller
    // unchanged.
    resultado_final = VerificarAssinaturaPDF(uf, tipo, arquivo, PastaDoPrograma(ambiente), ambiente.pdf, extrato);
    if (resultado_final == 0) {
      // The 0 of the signature step must not survive a failure to open or check the extract.
      resultado_final = 1;
      DescritorArquivo fd_texto(open(extrato.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
      struct stat st_texto {};
      VerificacaoTEF v;
      if (!fd_texto.Valido() || fstat(fd_texto.Fd(), &st_texto) != 0 || !S_ISREG(st_texto.st_mode)) {
        GravarLog(0, "E#C8135: Não conseguiu abrir %s. %s\n", extrato.c_str(),
                  TextoErroSistema(!fd_texto.Valido() ? errno : EINVAL).c_str());
      } else if (VerificarRegistrosTEF(uf, tipo, extrato, fd_texto.Fd(), static_cast<std::uint64_t>(st_texto.st_size),
                                       v) != 0) {
        fd_texto.Fechar();
        Rejeitar(uf, tipo, arquivo, v.causa, qualquer_uf);
      } else {
        fd_texto.Fechar();
        DefinirTexto(texto, tam_texto, v.cnpj);
        // The runner reads the extract and gets its size, while the PDF is passed as the document
        // to reject.
        resultado_final = ValidarComExecutor(uf, tipo, extrato, static_cast<std::uint64_t>(st_texto.st_size),
                                             kProgramaZuvCheckFileRun, texto, tam_texto, resultado, ambiente, arquivo);
      }
    }
    // ---- end TEF-PDF
  } else if (tipo == "RCAD") {
    resultado_final = 0;  // the validator's own summary: no runner checks it
  } else {
    GravarLog(0, "%s %s %s: tipo de documento sem validação\n", uf.c_str(), tipo.c_str(), arquivo.c_str());
  }
  GravarLog(3, "  retorno ValidarArquivo: %d\n", resultado_final);
  return resultado_final;
}
