/*
 * Writes the RCAD summary of a validated file as CR LF lines of '|'-separated fields, built from
 * totals and tables that the run has already gathered. GerarArquivoRCAD creates a temporary file
 * beside the final name, EscreverLinhas formats the lines through EscritorRCAD, and ColocarNomeado
 * then moves the result on to its final name. A write error is kept inside the writer and surfaces
 * only at Concluir, so that must be called after the last line and before the descriptor is
 * closed. RemoverArquivoRCADAnterior clears an earlier summary and derives its path from the same
 * function, so both agree on the name.
 */
#include "validator/rcad.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <string>

#include "platform/arquivos.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/cortar_extensao.h"
#include "support/log.h"
#include "validator/formatos.h"

namespace {

inline constexpr int kNivelTraco = 3;
inline constexpr mode_t kModoRCAD = 0640;  // the summary lists CPFs
// The flush threshold, not a cap: the buffer passes it by up to the line that triggers the flush.
inline constexpr std::size_t kTamBufferRCAD = 64 * 1024;
inline constexpr const char* kVersaoLeiauteRCAD = "06";
inline constexpr int kTipoPOS = 3;  // TIPO_TECN whose SMARTPOS counts

// Keeps only the low 32 bits, enough for the trace's %08x: 0x7f1289abcdef is logged as 0x89abcdef.
unsigned Endereco(const void* p) { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p)); }

// One buffered writer over the temporary file; the first failure is kept and
// every later call does nothing.
class EscritorRCAD {
 public:
  explicit EscritorRCAD(int fd) : fd_(fd) { buffer_.reserve(kTamBufferRCAD); }

  // A line: the text and CR LF (the summary is a text-mode file).
  void Linha(const std::string& texto) {
    if (erro_ != 0) return;
    buffer_ += texto;
    buffer_ += "\r\n";
    if (buffer_.size() >= kTamBufferRCAD) Esvaziar();
  }
  // Writes the rest; 0 or the errno.
  int Concluir() {
    // There is no destructor to do this: text still in the buffer is lost unless Concluir runs.
    Esvaziar();
    return erro_;
  }

 private:
  void Esvaziar() {
    std::size_t feito = 0;
    // write may take only part of the buffer, so the loop resumes at feito. An EINTR matches no
    // branch and simply retries.
    while (erro_ == 0 && feito < buffer_.size()) {
      const ssize_t n = write(fd_, buffer_.data() + feito, buffer_.size() - feito);
      if (n > 0) {
        feito += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EINTR) {
        erro_ = errno;
      } else if (n == 0) {
        // A zero return sets no errno; without an error of its own here the loop would spin
        // forever.
        erro_ = EIO;
      }
    }
    // Cleared after a failure too: the unwritten rest is dropped, since erro_ already condemns the
    // whole file.
    buffer_.clear();
  }

  // Borrowed: the writer never closes it.
  int fd_;
  std::string buffer_;
  int erro_ = 0;
};

// The SMARTPOS indicator of line D: its value for a POS with 0 or 1, else -1.
int IndicadorSmartPOS(const MeioCapturaRCAD& meio) {
  // The -1 goes into line D as it stands: TIPO_TECN 3 with "1" gives 1, TIPO_TECN 3 with an empty
  // SMARTPOS gives -1, and so does TIPO_TECN 2 with "1".
  if (meio.TIPO_TECN != kTipoPOS) return -1;
  if (meio.SMARTPOS == "0") return 0;
  if (meio.SMARTPOS == "1") return 1;
  return -1;
}

// Every line, in the file's order, with the count of each kind for line Z.
void EscreverLinhas(const ExecucaoValidacao& e, EscritorRCAD& w) {
  const ContextoValidacao& ctx = e.Contexto;
  const std::string& mes_val = e.TabelaRegistros[kLinha0000].Campos[kCampoMesVal0000].Valor;
  w.Linha(Formatar("|A|%s|%s|%d|%s|%s|%s|%s|%s|%d|%s|%s|%s|%s|%s|%d|%d|%d|%d|%s|", kVersaoLeiauteRCAD,
                   ctx.VersaoLayout.c_str(), ctx.Finalidade, ctx.UF_Fisco.c_str(), ctx.CNPJ_Instituicao.c_str(),
                   ctx.NomeInstituicao.c_str(), ctx.DataInicial.c_str(), ctx.DataFinal.c_str(), ctx.TipoAmbiente,
                   mes_val.c_str(), ctx.UF_Instituicao.c_str(), ctx.ContatoInstituicao.c_str(),
                   ctx.FoneContato.c_str(), ctx.EmailContato.c_str(), ctx.IndicadoresComex[0],
                   ctx.IndicadoresComex[1], ctx.IndicadoresComex[2], ctx.IndicadoresComex[3],
                   ctx.sha256Arquivo.c_str()));

  // One counter per line kind, raised right after its line is written so that Z matches the file.
  // Lines A and Z are not counted, and le counts the E lines because e is already the run.
  std::int64_t b = 0, c = 0, d = 0, le = 0, f = 0, g = 0, h = 0, j = 0;
  for (const auto& [chave, benef] : e.RCAD_B) {
    w.Linha(Formatar("|B|%s|%s|%s|%d|%" PRId64 "|%" PRId64 "|%d|", benef.TextoCNPJ(chave).c_str(),
                     benef.TextoCPF(chave, e.ComplementosRCAD_B).c_str(), benef.DT_CREDEN(e.ComplementosRCAD_B).c_str(), static_cast<int>(benef.IND_SUB), benef.SomaIntermediacao(chave, e.ComplementosRCAD_B).Valor,
                     std::int64_t{benef.QtdMeiosCaptura},
                     static_cast<int>(benef.TemR1120)));
    ++b;
  }
  for (const Van0105& van : e.RCAD_C.Entradas) {
    w.Linha(Formatar("|C|%s|%s|%" PRId64 "||", van.CNPJ.c_str(), van.NOME.c_str(), van.QTD));
    ++c;
  }
  for (const auto& [chave, meio] : e.RCAD_D) {
    w.Linha(Formatar("|D|%d|%d|%s|%d|%s|%" PRId64 "|", meio.TIPO_TECN, meio.TERM_PROP, meio.MARCA.c_str(),
                     IndicadorSmartPOS(meio), meio.CNPJ.c_str(), meio.Quantidade));
    ++d;
  }
  for (const auto& [codigo, parceira] : e.R0300_Parceiras) {
    w.Linha(Formatar("|E|%s|%s|%s|%s|%s|%s|", parceira.CNPJ.c_str(), parceira.NOME.c_str(),
                     parceira.NOME_RESP.c_str(), parceira.FONE_CONT.c_str(), parceira.EMAIL_CONT.c_str(),
                     codigo.c_str()));
    ++le;
  }
  for (const auto& [raiz, soma] : e.RCAD_F) {
    w.Linha(Formatar("|F|%s|%" PRId64 "|", raiz.c_str(), soma.Valor));
    ++f;
  }
  for (const auto& [uf, quantidade] : e.RCAD_G.EmOrdem()) {
    w.Linha(Formatar("|G|%s|%" PRId64 "||", uf.c_str(), quantidade));
    ++g;
  }
  // The table's address tells the kind: lines from RCAD_H1 carry 1 and those from RCAD_H2 carry 2,
  // all under the one counter h.
  for (const auto* tabela : {&e.RCAD_H1, &e.RCAD_H2}) {
    const int tipo = tabela == &e.RCAD_H1 ? 1 : 2;
    for (const auto& [cnpj, aut] : *tabela) {
      w.Linha(Formatar("|H|%d|%s|%d|%s|%s|", tipo, cnpj.c_str(), aut.TP_TRANSAC, aut.DT_INI_AUT.c_str(),
                       aut.DT_FIM_AUT.c_str()));
      ++h;
    }
  }
  // Line I and the J lines: NAT_OPER 1, 2, 3, 4, 6, 7, 8 and 11, then PIX.
  static constexpr int kNaturezas[] = {1, 2, 3, 4, 6, 7, 8, 11};
  const SomasRCAD_I& i = e.ContadoresRCAD_I;
  std::string linha_i = "|I|";
  // The NAT_OPER value is itself the index, so the sums need room up to 11; what sits at 5, 9 or
  // 10 is not reported.
  for (const int n : kNaturezas) linha_i += Formatar("%" PRId64 "|", i.PorNatureza[static_cast<std::size_t>(n)].Valor);
  // Three more values follow the eight natures, the last a constant 0, making eleven in line I.
  linha_i += Formatar("%" PRId64 "|%" PRId64 "|%" PRId64 "|", i.PIXDinamico.Valor, i.PIXPessoaJuridica.Valor,
                      std::int64_t{0});
  w.Linha(linha_i);
  // The same table as the E lines, so J lines come in the same order and number. Each has nine
  // values: the eight natures and one PIX sum.
  for (const auto& [codigo, parceira] : e.R0300_Parceiras) {
    std::string linha_j = "|J|" + parceira.CNPJ + "|";
    for (const int n : kNaturezas) linha_j += Formatar("%" PRId64 "|", parceira.Somas[static_cast<std::size_t>(n)]);
    linha_j += Formatar("%" PRId64 "|", parceira.SomaPIX);
    w.Linha(linha_j);
    ++j;
  }
  w.Linha(Formatar("|Z|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64 "|%" PRId64
                   "|%" PRId64 "|",
                   b, c, d, le, f, g, h, std::int64_t{1}, j));
}

// Returns GerarArquivoRCAD's failure value, so callers can log and leave in one statement. The
// error comes in as an argument because logging may change errno.
int Falhar(const std::string& nome, int erro) {
  GravarLog(0, "E#C9107: Erro ao tentar criar o arquivo %s: %d - %s\n", nome.c_str(), erro, TextoErroSistema(erro).c_str());
  return 0;
}

}  // namespace

std::string NomeArquivoRCAD(std::string_view nomeArquivo) { return CortarExtensao(nomeArquivo) + kSufixoRCAD; }

void RemoverArquivoRCADAnterior(std::string_view nomeArquivo) {
  if (nomeArquivo.empty()) return;
  const std::string nome = NomeArquivoRCAD(nomeArquivo);
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is removed and its target left alone. A
  // missing file or a folder is passed over without a log line.
  if (lstat(nome.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  if (unlink(nome.c_str()) == 0) {
    GravarLog(1, "Removeu o resumo RCAD anterior %s\n", nome.c_str());
  } else {
    GravarLog(0, "Não conseguiu remover o resumo RCAD anterior %s: %s\n", nome.c_str(), TextoErroSistema(errno).c_str());
  }
}

int GerarArquivoRCAD(ExecucaoValidacao& e) {
  const std::string nome = NomeArquivoRCAD(e.Contexto.NomeArquivo);
  const std::string temporario = nome + kSufixoTemporarioRCAD;
  GravarLog(kNivelTraco, "GerarArquivoRCAD(0x%08x, %s)\n", Endereco(&e.Contexto), nome.c_str());
  // PATH_MAX counts the closing NUL, hence >=. Testing the temporary name covers the final one,
  // which is its prefix.
  if (temporario.size() >= PATH_MAX) return Falhar(nome, ENAMETOOLONG);

  // The temporary file is always a new one of ours: whatever stands at its
  // name (a stale one, a planted link, FIFO or file of another owner) is
  // removed, never followed or written into; a folder there makes O_EXCL fail.
  struct stat antigo {};
  if (lstat(temporario.c_str(), &antigo) == 0 && !S_ISDIR(antigo.st_mode)) unlink(temporario.c_str());
  const int fd = open(temporario.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kModoRCAD);
  if (fd < 0) return Falhar(temporario, errno);
  struct stat st {};
  const bool sem_estado = fstat(fd, &st) != 0;
  if (sem_estado || !S_ISREG(st.st_mode)) {
    // Read before close, which may overwrite errno. When fstat worked but the file is not a
    // regular one there is no errno to report, so EINVAL stands in.
    const int erro = sem_estado ? errno : EINVAL;
    close(fd);
    return Falhar(temporario, erro);  // not ours: left as it is
  }
  GravarLog(kNivelTraco, "Abriu %s com descritor: %d\n", temporario.c_str(), fd);
  EscritorRCAD escritor(fd);
  EscreverLinhas(e, escritor);
  DescritorArquivo arquivo(fd);
  // Starts at the Gravar step, so a failed write skips the placement and is reported below as a
  // failure of the temporary file.
  ResultadoGravacao r{escritor.Concluir(), PassoGravacao::Gravar};
  if (r.erro == 0) r = ColocarNomeado(arquivo, temporario, nome, Colocacao::SemSubstituir);
  arquivo.Fechar();
  GravarLog(kNivelTraco, "Fechou %s com descritor: %d\n", temporario.c_str(), fd);
  // The step reached decides the outcome: Gravar blames the temporary name, Colocar the final one,
  // and both remove the temporary file.
  if (r.passo == PassoGravacao::Gravar) {
    unlink(temporario.c_str());
    return Falhar(temporario, r.erro);
  }
  if (r.passo == PassoGravacao::Colocar) {
    unlink(temporario.c_str());
    return Falhar(nome, r.erro);
  }
  return 1;
}
