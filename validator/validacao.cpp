// One validation run: start-up, the reading loop and the end of the run.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/partes_caminho.h"
#include "platform/processo.h"
#include "platform/relogio.h"
#include "platform/relogio_monotonico.h"
#include "platform/texto_erro.h"
#include "support/cortar_extensao.h"
#include "support/log.h"
#include "validator/analisar_registro.h"
#include "validator/abrir_arquivo.h"
#include "validator/execucao.h"
#include "validator/formatos.h"
#include "validator/leitor_paralelo.h"
#include "validator/nucleos_preparacao.h"
#include "validator/passo_validacao.h"
#include "validator/preparacao_linhas.h"
#include "validator/rcad.h"
#include "validator/relatorio.h"

namespace {

inline constexpr std::size_t kTamLinha = 9999;  // a read gives at most this much
inline constexpr std::size_t kTamBlocoLeitura = 64 * 1024;
inline constexpr std::size_t kVagasLeitura = 4;
inline constexpr int kNivelTracoEnderecos = 7;
inline constexpr std::int64_t kSegundosParada = 5;
inline constexpr std::int64_t kMaxInvalidos = 100;
inline constexpr int kNivelTracoLinha = 8;
// The report's time sums come from sampled lines: every one of the first
// kLinhasIniciais lines (and of each type's), then one line in
// kLinhasPorAmostra; a timed line stands for the lines since the previous
// one, the last one for those after it. A sampled line reads the clock four
// times, which on some machines costs more than many lines' checks.
inline constexpr std::int64_t kLinhasIniciais = 64;
inline constexpr std::int64_t kLinhasPorAmostra = 1024;
inline constexpr const char* kSufixoRelatorio = ".validacao.xml";
// Each row's block: its code's first digit.
inline constexpr std::array<std::uint8_t, kQtdRegistros> kBlocosRegistros = [] {
  std::array<std::uint8_t, kQtdRegistros> blocos{};
  for (std::size_t i = 0; i < blocos.size(); ++i) blocos[i] = static_cast<std::uint8_t>(kNumerosRegistros[i] / 1000);
  return blocos;
}();
inline constexpr const char* kSufixoParcial = ".parcial";

// Decimal value of a text of the entry (leading blanks, sign, digits).
long LerDecimal(const char* texto) {
  if (texto == nullptr) return 0;
  char* fim = nullptr;
  errno = 0;
  const long v = std::strtol(texto, &fim, 10);
  if (errno == ERANGE) return v < 0 ? LONG_MIN : LONG_MAX;
  return v;
}

// The folder part of arquivoLog: up to its last "/"; a name without one is
// taken as the folder itself.
std::string PastaDoLog(std::string_view arquivoLog) {
  const std::string_view prefixo = PrefixoPasta(arquivoLog);
  if (prefixo.empty()) return arquivoLog.empty() ? std::string(".") : std::string(arquivoLog);
  return std::string(prefixo.substr(0, prefixo.size() - 1));
}

std::string PastaAtual() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

// The reading loop over one open file.
class Leitura {
 public:
  // preparacao (or null) holds the lines the reader's lotes were prepared into.
  Leitura(ExecucaoValidacao& e, LeitorParalelo& leitor, PreparacaoLinhas* preparacao, std::string parada)
      : e_(e), ctx_(e.Contexto), leitor_(leitor), preparacao_(preparacao), parada_(std::move(parada)) {}

  // false on a failure that ends the run without a report.
  bool Executar();

 private:
  enum class Seguir { Continuar, Parar };
  // What falls on a line besides its checks.
  struct Marcos {
    bool Cronometrada = false;  // timed, standing for Peso lines, itself included
    bool Verificar = false;     // a look for the stop file, and a snapshot
    bool Deslocar = false;      // its offset kept
    std::int64_t Peso = 0;
  };
  // Marcada: marcos may hold some (else none, nearly every line); with
  // Cronometrada the line is timed from inicio_micros on. preparada is the
  // piece prepared ahead, or null. The unmarked lines take a copy without
  // a look at the marks' branches.
  template <bool Cronometrada, bool Marcada>
  Seguir ProcessarLinha(std::string_view peca, const Marcos& marcos, std::int64_t inicio_micros,
                        const LotePreparado* lote, const LinhaPreparada* preparada);
  // The marks of the next line, one line in ate_marco_ (the nearest of the
  // three counts): timed (every line up to kLinhasIniciais, then one in
  // kLinhasPorAmostra), a look for the stop file, an offset kept. Counts
  // down, not remainders of the line number; the three counts move only
  // here, by the lines since the last mark.
  Marcos AlcancarMarco() {
    Marcos m;
    ate_amostra_ -= passo_marco_;
    ate_verificacao_ -= passo_marco_;
    ate_deslocamento_ -= passo_marco_;
    if (ate_amostra_ == 0) {
      m.Cronometrada = true;
      m.Peso = periodo_amostra_;
      periodo_amostra_ = ctx_.NumeroRegistrosLido + 1 < kLinhasIniciais ? 1 : kLinhasPorAmostra;
      ate_amostra_ = periodo_amostra_;
    }
    if (ate_verificacao_ == 0) {
      m.Verificar = true;
      ate_verificacao_ = e_.Configuracao.LinhasVerificacao;
    }
    if (ate_deslocamento_ == 0) {
      m.Deslocar = true;
      ate_deslocamento_ = ctx_.LinhasPorDeslocamento;
    }
    passo_marco_ = std::min({ate_amostra_, ate_verificacao_, ate_deslocamento_});
    ate_marco_ = passo_marco_;
    return m;
  }
  // The lines after the last timed one take its times; each row's lines
  // after its last timed one are counted for the end of the run.
  void FecharTempos() {
    const std::int64_t resto = ctx_.NumeroRegistrosLido - linha_amostra_;
    e_.TempoLeitura += leitura_amostra_ * resto;
    e_.TempoVarredura += varredura_amostra_ * resto;
    linha_amostra_ = ctx_.NumeroRegistrosLido;
    for (std::size_t i = 0; i < e_.TabelaRegistros.size(); ++i) {
      LeiauteRegistro& r = e_.TabelaRegistros[i];
      r.LinhasSemTempo = r.Total - cronometrados_[i];
    }
    if (ctx_.MenorTamanhoRegistro == INT32_MAX) ctx_.MenorTamanhoRegistro = 0;  // no line measured
  }
  // The next piece, and what was prepared of it (else both null); false at
  // the end.
  bool ProximaPeca(std::string_view& peca, const LotePreparado*& lote, const LinhaPreparada*& preparada) {
    if (!leitor_.Proxima(peca)) return false;
    lote = nullptr;
    preparada = nullptr;
    std::size_t vaga = 0, indice = 0;
    if (preparacao_ != nullptr && leitor_.Preparada(vaga, indice)) {
      lote = &preparacao_->Lote(vaga);
      preparada = &lote->Linhas[indice];
      AnteciparPreparadas(*lote, indice);
    }
    return true;
  }
  bool ProcurarParada();
  void Instantaneo();
  // The mean line size the report shows, of the lines read: kept only where
  // a report reads it (a division a line would cost more than it shows).
  void AtualizarMedio(std::int64_t bytes, std::int64_t linhas) {
    if (linhas > 0) ctx_.MedioTamanhoRegistro = static_cast<std::int32_t>(bytes / linhas);
  }

  void ErroLinha(std::int64_t posicao, std::int64_t linha, const std::string& msg) {
    SalvarErroArquivo(e_, posicao, linha, nullptr, 0, nullptr, ERRO_REJEICAO, msg);
  }

  ExecucaoValidacao& e_;
  DestinoExecucao destino_{e_};
  ContextoValidacao& ctx_;
  LeitorParalelo& leitor_;
  PreparacaoLinhas* preparacao_;
  std::string parada_;
  // Each row's Total at its last timed line.
  std::array<std::int64_t, kQtdRegistros> cronometrados_{};
  std::int64_t ate_amostra_ = 1;      // lines to the next timed one, it included
  std::int64_t periodo_amostra_ = 1;  // the lines from the last timed one to the next
  // The last timed line and its read and cut times.
  std::int64_t linha_amostra_ = 0;
  std::int64_t leitura_amostra_ = 0;
  std::int64_t varredura_amostra_ = 0;
  // Lines left to the next multiple of the stop file's (and snapshots')
  // period and of the offset cache's: the counts fire on the same lines as
  // a remainder of the line number would. All three as of the last mark.
  std::int64_t ate_verificacao_ = e_.Configuracao.LinhasVerificacao;
  std::int64_t ate_deslocamento_ = ctx_.LinhasPorDeslocamento;
  std::int64_t ate_marco_ = 1;    // lines to the next marked one, it included
  std::int64_t passo_marco_ = 1;  // the lines from the last mark to the next
  bool medio_feito_ = false;  // the stop file ended the run with the mean of the lines before
  // A prepared line's checks while its step runs (e_.Preparada), set only
  // for a prepared line.
  AnalisePreparada analise_;
};

bool Leitura::Executar() {
  // The file is read and hashed on a thread of its own, ahead of the checks.
  leitor_.Iniciar();
  ctx_.MenorTamanhoRegistro = INT32_MAX;  // 0 again if no line is measured
  std::string_view peca;
  const LotePreparado* lote = nullptr;
  const LinhaPreparada* preparada = nullptr;
  for (;;) {
    Seguir s;
    if (--ate_marco_ != 0) {
      if (!ProximaPeca(peca, lote, preparada)) break;
      s = ProcessarLinha<false, false>(peca, Marcos{}, 0, lote, preparada);
    } else {
      const Marcos marcos = AlcancarMarco();
      const std::int64_t inicio = marcos.Cronometrada ? MicrossegundosMonotonicos() : 0;
      if (!ProximaPeca(peca, lote, preparada)) break;
      s = marcos.Cronometrada ? ProcessarLinha<true, true>(peca, marcos, inicio, lote, preparada)
                              : ProcessarLinha<false, true>(peca, marcos, 0, lote, preparada);
    }
    if (s == Seguir::Parar) {
      if (!medio_feito_) AtualizarMedio(ctx_.BytesLidos, ctx_.NumeroRegistrosLido);
      FecharTempos();
      return true;
    }
  }
  AtualizarMedio(ctx_.BytesLidos, ctx_.NumeroRegistrosLido);
  FecharTempos();
  if (leitor_.ErroHash()) {
    GravarLog(0, "E#C9106: Erro ao tentar executar SHA256_Update!\n");
    return false;
  }
  if (leitor_.Erro() != 0) {
    GravarLog(0, "E#C9103: Erro ao tentar ler o arquivo %s: %s\n", ctx_.NomeArquivo.c_str(),
              TextoErroSistema(leitor_.Erro()).c_str());
    return false;
  }
  return true;
}

bool Leitura::ProcurarParada() {
  const std::int64_t agora = Agora().segundos;
  if (agora - e_.MarcaParada < kSegundosParada) return false;
  // The mark moves only on a look, so a fast file is still looked at.
  e_.MarcaParada = agora;
  struct stat st {};
  if (lstat(parada_.c_str(), &st) != 0) return false;
  GravarLog(0, "Encontrou o arquivo de parada %s\n", parada_.c_str());
  if (unlink(parada_.c_str()) != 0) {
    GravarLog(0, "Não conseguiu remover o arquivo de parada %s: %s\n", parada_.c_str(),
              TextoErroSistema(errno).c_str());
  }
  return true;
}

void Leitura::Instantaneo() {
  AtualizarMedio(ctx_.BytesLidos, ctx_.NumeroRegistrosLido);
  const std::int64_t t0 = MicrossegundosMonotonicos();
  GerarArquivoValidacao(e_, e_.NomeRelatorio, kModoInstantaneo);
  e_.TempoGravacaoValidacao += MicrossegundosMonotonicos() - t0;
}

template <bool Cronometrada, bool Marcada>
Leitura::Seguir Leitura::ProcessarLinha(std::string_view peca, const Marcos& marcos, std::int64_t inicio,
                                        const LotePreparado* lote, const LinhaPreparada* preparada) {
  const std::int64_t peso = Cronometrada ? marcos.Peso : 0;
  const std::int64_t posicao = ctx_.BytesLidos;
  e_.PosicaoUltimaLinha = posicao;
  const auto tamanho = static_cast<std::int64_t>(peca.size());
  ctx_.BytesLidos = posicao + tamanho;
  const std::int64_t linha = ++ctx_.NumeroRegistrosLido;

  const bool verificar = Marcada && marcos.Verificar;
  if (verificar) {
    if (ProcurarParada()) {
      e_.Cancelado = true;
      ctx_.NumeroRegistrosTotal = ctx_.NumeroRegistrosLido;
      // The report shows the mean as it stood before this line.
      AtualizarMedio(ctx_.BytesLidos - tamanho, ctx_.NumeroRegistrosLido - 1);
      medio_feito_ = true;
      return Seguir::Parar;
    }
  }
  if (Marcada && marcos.Deslocar && ctx_.Deslocamento.size() < kMaxDeslocamentos) {
    ctx_.Deslocamento.push_back(posicao);
  }
  const auto t32 = static_cast<std::int32_t>(tamanho);
  if (t32 > ctx_.MaiorTamanhoRegistro) ctx_.MaiorTamanhoRegistro = t32;
  if (t32 < ctx_.MenorTamanhoRegistro) ctx_.MenorTamanhoRegistro = t32;  // INT32_MAX before the first line

  if (e_.TotalErros >= kMaxErros) {
    ErroLinha(posicao, linha, "Parou a validação porque encontrou muitos erros!");
    ++e_.QtTotal;
    e_.LinhaNaoVerificada = true;
    if constexpr (Cronometrada) {
      leitura_amostra_ = MicrossegundosMonotonicos() - inicio;
      linha_amostra_ = linha;
      e_.TempoLeitura += leitura_amostra_ * peso;
    }
    return Seguir::Parar;
  }

  std::string_view texto;
  if (preparada != nullptr) {
    texto = std::string_view(peca.data(), peca.size() - preparada->Fim);  // Fim is at most the size
    ReporFimLinha(e_, *lote, *preparada, posicao, linha);
  } else {
    texto = VerificarFimLinha(peca, posicao, linha, destino_);
  }
  const std::int64_t t_separar = Cronometrada ? MicrossegundosMonotonicos() : 0;
  if constexpr (Cronometrada) {
    leitura_amostra_ = t_separar - inicio;
    linha_amostra_ = linha;
    e_.TempoLeitura += leitura_amostra_ * peso;
  }

  int indice = -1;
  if (preparada != nullptr) {
    indice = preparada->Indice;
    InstalarLinha(e_, *lote, *preparada, texto, posicao, linha);
  } else if (!texto.empty()) {
    indice = SepararLinha(e_.TabelaRegistros, texto, posicao, linha, destino_);
  }
  // The cut's end is the step's start: one clock read for both.
  const std::int64_t t_separado = Cronometrada ? MicrossegundosMonotonicos() : 0;
  if constexpr (Cronometrada) {
    varredura_amostra_ = t_separado - t_separar;
    e_.TempoVarredura += varredura_amostra_ * peso;
  }

  if (indice >= 0) {
    if (e_.TotalErros >= kMaxErros) {
      ++e_.QtTotal;
      e_.LinhaNaoVerificada = true;
      return Seguir::Parar;
    }
    LeiauteRegistro& registro = e_.TabelaRegistros[indice];
    const std::int64_t total = ++registro.Total;
    ++e_.QtTotal;
    const int tipo = kNumerosRegistros[static_cast<std::size_t>(indice)];
    ++e_.ContadorBloco[kBlocosRegistros[static_cast<std::size_t>(indice)]];
    if (NivelLog.load() >= kNivelTracoLinha) {
      GravarLog(kNivelTracoLinha, "LINHA: %s PASSO: %-25s ANTERIOR: %s TipoRegistro: %04d Anterior: %04d\n",
                FormatarMilhar(linha).c_str(), NomePassoValidacao(e_.Passo), NomePassoValidacao(e_.PassoAnterior),
                tipo, e_.TipoAnterior);
    }
    // The first lines of each type are all timed, later ones when sampled.
    const bool cronometrar_passo = Cronometrada || total <= kLinhasIniciais;
    const std::int64_t t0 = Cronometrada ? t_separado : (cronometrar_passo ? MicrossegundosMonotonicos() : 0);
    e_.PassoAnterior = e_.Passo;
    {
      // Only a prepared line's step reads it.
      if (preparada != nullptr) {
        // Every field anew, none left from the line before.
        analise_ = AnalisePreparada{lote, preparada, &registro, registro.Geracao, posicao, linha, preparacao_};
        e_.Preparada = &analise_;
      }
      // Gone with the step, however it ends.
      const struct Limpar {
        ExecucaoValidacao& e;
        ~Limpar() { e.Preparada = nullptr; }
      } limpar{e_};
      ExecutarPassoValidacao(e_, tipo, registro, posicao, linha);
      if (preparada != nullptr) ConcluirPreparada(analise_, registro);
    }
    // The header sets what later lines' checks read.
    if (indice == kLinha0000 && preparacao_ != nullptr) preparacao_->Publicar(EstadoAtual(e_));
    if (cronometrar_passo) {
      // It stands for the row's lines since its last timed one.
      std::int64_t& cronometrado = cronometrados_[static_cast<std::size_t>(indice)];
      registro.UltimoTempo = MicrossegundosMonotonicos() - t0;
      registro.TempoTotalProcessamento += registro.UltimoTempo * (total - cronometrado);
      cronometrado = total;
    }
    e_.TipoAnterior = tipo;
    e_.RegistroAnterior = &registro;
    if (verificar) Instantaneo();
    if (e_.Passo == AGUARDANDO_ENCERRAR) return Seguir::Parar;
    return Seguir::Continuar;
  }
  ++e_.TotalInvalidos;
  if (e_.TotalInvalidos >= kMaxInvalidos) {
    ErroLinha(posicao, linha,
              Formatar("Parou a validação porque encontrou %" PRId64 " tipos de registro inválidos!",
                       e_.TotalInvalidos));
    return Seguir::Parar;
  }
  if (verificar) Instantaneo();
  return Seguir::Continuar;
}

// The end of the run: hash, end checks, report. Returns the entry's result.
int EncerrarValidacao(ExecucaoValidacao& e, DescritorArquivo& arquivo, LeitorParalelo& leitor) {
  ContextoValidacao& ctx = e.Contexto;
  ctx.NumeroRegistrosTotal = ctx.NumeroRegistrosLido;
  leitor.Parar();
  if (!e.Cancelado) {
    // The hash of the lines read: the whole file, or up to the line the run
    // stopped at.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!leitor.Digesto(digest, n)) {
      GravarLog(0, "E#C9107: Erro ao tentar executar SHA256_Final!\n");
      return 0;
    }
    ctx.sha256Arquivo.clear();
    for (unsigned int i = 0; i < n; ++i) ctx.sha256Arquivo += Formatar("%02X", digest[i]);
  }
  GravarLog(3, "Fechou %s com descritor: %d\n", ctx.NomeArquivo.c_str(), arquivo.Fd());
  arquivo.Fechar();

  // A cancelled run too: the file ended, for these checks, where it stopped.
  if (e.TotalInvalidos < kMaxInvalidos) {
    const std::int64_t ultima_posicao = e.PosicaoUltimaLinha;
    const std::int64_t ultima_linha = ctx.NumeroRegistrosLido;
    if (e.TotalErros < kMaxErros && e.Passo != AGUARDANDO_FIM && e.Passo != AGUARDANDO_ENCERRAR) {
      VerificarFimArquivo(e, ultima_posicao, ultima_linha, __LINE__);
    }
    if (e.TotalInvalidos < kMaxInvalidos && e.TotalErros < kMaxErros) {
      for (LeiauteRegistro& r : e.TabelaRegistros) {
        if (r.Obrigatorio != 'S' || r.Total != 0) continue;
        SalvarErroArquivo(e, ultima_posicao, ultima_linha, &r, 0, nullptr, ERRO_REJEICAO,
                          Formatar("O registro %s é obrigatório mas não foi encontrado no arquivo.",
                                   r.Codigo.c_str()));
      }
    }
  }

  // The lines of each type after its last timed one take that one's time.
  for (LeiauteRegistro& r : e.TabelaRegistros) {
    r.TempoTotalProcessamento += r.UltimoTempo * r.LinhasSemTempo;
    r.LinhasSemTempo = 0;
  }
  std::int64_t t0 = MicrossegundosMonotonicos();
  const int corpo = GerarArquivoValidacao(e, e.NomeRelatorio, kModoCorpo);
  e.TempoGravacaoValidacao += MicrossegundosMonotonicos() - t0;
  if (corpo == 0 && e.TotalErros == 0 && !e.Cancelado) {
    t0 = MicrossegundosMonotonicos();
    const int rcad = GerarArquivoRCAD(e);
    e.TempoGravacaoRCAD += MicrossegundosMonotonicos() - t0;
    if (rcad == 0) {
      // No verdict without its summary: the report's work file goes, and the
      // transmitter keeps the document for another run.
      if (e.DescritorParcial >= 0) close(e.DescritorParcial);
      e.DescritorParcial = -1;
      unlink(e.NomeParcial.c_str());
      GravarLog(1, "Fim zuvcheck: 0\n");
      return 0;
    }
  }
  const int fim = GerarArquivoValidacao(e, e.NomeRelatorio, kModoFim);
  GravarLog(1, "Tempo para validação: %" PRId64 "\n", Agora().segundos - e.InicioSegundos);
  if (fim != 0 || corpo != 0) {
    GravarLog(1, "Fim zuvcheck: 0\n");
    return 0;
  }
  GravarLog(1, "Fim zuvcheck: 1\n");
  return 1;
}

}  // namespace

ExecucaoValidacao::~ExecucaoValidacao() {
  if (DescritorParcial >= 0) close(DescritorParcial);
}

void AtualizarHoje(ExecucaoValidacao& execucao) {
  const std::int64_t agora = Agora().segundos;
  if (agora == execucao.SegundoHoje) return;
  const std::tm tm = HoraLocal(agora);
  execucao.SegundoHoje = agora;
  execucao.AnoHoje = tm.tm_year + 1900;
  execucao.MesHoje = tm.tm_mon + 1;
  execucao.DiaHoje = tm.tm_mday;
}

int ExecutarValidacao(ExecucaoValidacao& e, const char* arquivo, const char* nivelLog,
                      const char* arquivoLog, const char* tamanhoLog) {
  const std::string nome = arquivo != nullptr ? arquivo : "";
  const std::string texto_nivel = nivelLog != nullptr ? nivelLog : "";
  const std::string texto_log = arquivoLog != nullptr ? arquivoLog : "";
  const std::string texto_tamanho = tamanhoLog != nullptr ? tamanhoLog : "";
  ContextoValidacao& ctx = e.Contexto;

  // 1. Instants, log.
  e.InicioMicrossegundos = MicrossegundosMonotonicos();
  e.InicioSegundos = Agora().segundos;
  const long nivel = LerDecimal(texto_nivel.c_str());
  NivelLog.store(static_cast<std::int16_t>(nivel < 0 ? 0 : (nivel > 9 ? 9 : nivel)));
  const long limite = LerDecimal(texto_tamanho.c_str());
  TamanhoMaximoLog.store(static_cast<std::int32_t>(limite < 0 ? 0 : (limite > INT32_MAX ? INT32_MAX : limite)));
  DefinirNomeArquivoLog(Formatar("%s/log_DIMP_%d", PastaDoLog(texto_log).c_str(), IdProcesso()));
  GravarLog(1, "zuvcheck(%s, %s, %s, %s)\n", nome.c_str(), texto_nivel.c_str(), texto_log.c_str(),
            texto_tamanho.c_str());
  if (e.Configuracao.PastaCorrente.empty()) e.Configuracao.PastaCorrente = PastaAtual();
  ctx.NomeArquivo = nome;

  // The report's name, and no older report of this input left to be read.
  e.NomeRelatorio = CortarExtensao(nome) + kSufixoRelatorio;
  e.NomeParcial = e.NomeRelatorio + kSufixoParcial;
  if (e.NomeParcial.size() >= PATH_MAX) {
    // Never a cut name: it would name another file.
    GravarLog(0, "E#C9104: Erro ao tentar criar o arquivo %s após %d tentativas: %s\n",
              e.NomeParcial.c_str(), 0, TextoErroSistema(ENAMETOOLONG).c_str());
    return 0;
  }
  struct stat anterior {};
  if (!nome.empty() && lstat(e.NomeRelatorio.c_str(), &anterior) == 0 && !S_ISDIR(anterior.st_mode)) {
    if (unlink(e.NomeRelatorio.c_str()) == 0) {
      GravarLog(1, "Removeu o relatório anterior %s\n", e.NomeRelatorio.c_str());
    } else {
      GravarLog(0, "Não conseguiu remover o relatório anterior %s: %s\n", e.NomeRelatorio.c_str(),
                TextoErroSistema(errno).c_str());
    }
  }
  RemoverArquivoRCADAnterior(nome);

  // 2. Municipality table.
  if (!LerCodigosMunicipioIBGE(e)) return 0;

  // 3-4. The input: a regular file, opened without following a link.
  struct stat st {};
  if (stat(nome.c_str(), &st) != 0) {
    GravarLog(0, "E#C9102: Erro ao tentar obter informações do arquivo %s: %s\n", nome.c_str(),
              TextoErroSistema(errno).c_str());
    return 0;
  }
  DescritorArquivo entrada;
  int erro = 0;
  switch (AbrirArquivoComum(nome.c_str(), entrada, st, erro)) {
    case AberturaArquivo::Ok: break;
    case AberturaArquivo::Falhou:
      GravarLog(0, "E#C9103: Erro ao tentar abrir o arquivo %s: %s\n", nome.c_str(), TextoErroSistema(erro).c_str());
      return 0;
    case AberturaArquivo::NaoComum:
      GravarLog(0, "E#C9103: Erro ao tentar abrir o arquivo %s: não é um arquivo comum\n", nome.c_str());
      return 0;
  }
  ctx.TamanhoArquivo = static_cast<std::int64_t>(st.st_size);
  if (e.Configuracao.LinhasPorDeslocamento < 1) e.Configuracao.LinhasPorDeslocamento = kLinhasPorDeslocamento;
  if (e.Configuracao.LinhasVerificacao < 1) e.Configuracao.LinhasVerificacao = kLinhasVerificacao;
  ctx.LinhasPorDeslocamento = e.Configuracao.LinhasPorDeslocamento;
  GravarLog(3, "Abriu %s com descritor: %d\n", nome.c_str(), entrada.Fd());

  // 6. SHA-256, and the preparation of the lines ahead: none where the
  // traces print the slots' addresses, which must be the run's own rows.
  std::size_t trabalhadores = 0;
  if (NivelLog.load() < kNivelTracoEnderecos) {
    const std::int32_t pedidos = e.Configuracao.TrabalhadoresPreparacao;
    trabalhadores = pedidos >= 0 ? static_cast<std::size_t>(pedidos) : TrabalhadoresPorNucleos(NucleosPermitidos());
  }
  const std::size_t vagas = trabalhadores > 0 ? kVagasLeitura + 2 * trabalhadores : kVagasLeitura;
  const std::size_t bloco = e.Configuracao.TamanhoBlocoLeitura > 0 ? e.Configuracao.TamanhoBlocoLeitura : kTamBlocoLeitura;
  // Declared before the reader, whose threads use it until the reader ends.
  std::unique_ptr<PreparacaoLinhas> preparacao;
  if (trabalhadores > 0) preparacao = std::make_unique<PreparacaoLinhas>(e, vagas, trabalhadores);
  LeitorParalelo leitor(entrada.Fd(), kTamLinha, bloco, vagas);
  if (preparacao != nullptr) {
    preparacao->Publicar(EstadoAtual(e));
    leitor.DefinirPreparacao(trabalhadores, preparacao->Funcao());
    leitor.DefinirDevolucao([&](std::size_t vaga) { preparacao->Devolver(e.TabelaRegistros, vaga); });
  }
  // The rows keep their last lines once the lotes go, however the run ends.
  const struct Guardar {
    PreparacaoLinhas* preparacao;
    TabelaLeiautes& tabela;
    ~Guardar() {
      if (preparacao != nullptr) preparacao->DevolverTodos(tabela);
    }
  } guardar{preparacao.get(), e.TabelaRegistros};
  if (!leitor.PrepararHash()) {
    GravarLog(0, "E#C9105: Não conseguiu inicializar sha256!\n");
    return 0;
  }
  // 7. The trailer's count; reading starts at offset 0 (the trailer is read by pread).
  LerRegistro9999(entrada.Fd(), ctx.TamanhoArquivo, ctx.NumeroRegistrosInformado);
  ctx.InicioLeitura = Agora().segundos;
  // 8-9.
  const std::string parada = Formatar("%s/.parar_zuvcheck-%d", e.Configuracao.PastaCorrente.c_str(), IdProcesso());
  e.Passo = AGUARDANDO_REGISTRO_0000;
  e.PassoAnterior = -1;
  e.TipoAnterior = -1;
  e.RegistroAnterior = nullptr;

  Leitura leitura(e, leitor, preparacao.get(), parada);
  if (!leitura.Executar()) return 0;
  return EncerrarValidacao(e, entrada, leitor);
}
