/*
 * Reads the parameter file into a new set of tables, in three passes over one open reader. The
 * first collects documents, states and the version, the second the VORN records, which refer to
 * states, and the third the DOCVORN records, which refer to both; records may thus come in any
 * order in the file. Links between tables are indexes, with -1 for none. A set is handed out, as
 * const, only after all passes succeed, and LerParametros reads again only when the file's
 * identity differs from that of the caller's set.
 */
#include "support/parametros.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/texto_erro.h"
#include "support/falha_utilitario.h"
#include "support/leitor_cripto_rebobinavel.h"
#include "support/log.h"
#include "support/parametros_resumo.h"
#include "support/texto.h"

namespace {

using Campos = std::vector<std::string_view>;

// Numbers of the records' fields (1 is the first field after the kind).
namespace doc {
// Numbers missing from the list, here 3, 5 and 13, are fields the file carries and this reader
// skips.
constexpr int kClasse = 1, kTipo = 2, kTamRegistro = 4, kPosicaoReconhecimento = 6,
              kReconhecimento = 7, kJW = 8, kPosicaoUF = 9, kSigla = 10, kDescricao = 11,
              kProcessamento = 12, kPosicaoCRC = 14, kChave = 15, kVersaoDocumento = 16,
              kVersaoZUV = 17, kVersaoZuvPack = 18;
}
namespace vorn {
constexpr int kUF = 1, kOrgao = 6, kCNPJ = 7, kTodasUFs = 8;
}
namespace docvorn {
constexpr int kUF = 1, kTipo = 2, kAutenticar = 3, kConsulta = 4, kEndereco = 5,
              kContribuintes = 6, kAutenticacao = 7, kComprovante = 8, kSenha = 9;
}

constexpr std::int32_t kTiposAutenticacaoValidos[] = {0, 1, 2, 32, 33, 34, 64, 65, 66};
constexpr std::int32_t kMaiorTipoContribuintes = 2;

// The first call passes the text, the later ones nullopt, so that SepararCampo goes on from the
// cursor. The fields are views and hold only while the text they were split from stays unchanged.
Campos Separar(std::string_view texto, std::string_view separadores) {
  Campos campos;
  CursorCampo cursor;
  for (auto campo = SepararCampo(texto, separadores, cursor); campo;
       campo = SepararCampo(std::nullopt, separadores, cursor)) {
    campos.push_back(*campo);
  }
  return campos;
}

std::string Cortado(std::string_view texto, std::size_t largura) {
  return std::string(texto.substr(0, largura));
}

// Leading-digits conversion (blanks, a sign, digits; none gives 0), clamped
// to 32 bits.
std::int32_t Numero(std::string_view texto) {
  std::size_t i = 0;
  while (i < texto.size() && (texto[i] == ' ' || texto[i] == '\t')) ++i;
  bool negativo = false;
  if (i < texto.size() && (texto[i] == '-' || texto[i] == '+')) negativo = texto[i++] == '-';
  std::int64_t valor = 0;
  for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9'; ++i) {
    valor = valor * 10 + (texto[i] - '0');
    // Held at 2147483648 after each digit, so a long run of digits cannot overflow 64 bits. That
    // is one above INT_MAX, which keeps INT_MIN reachable: "-2147483648" comes out exact, while
    // "99999999999" ends as INT_MAX.
    if (valor > static_cast<std::int64_t>(INT_MAX) + 1) valor = static_cast<std::int64_t>(INT_MAX) + 1;
  }
  if (negativo) valor = -valor;
  if (valor > INT_MAX) return INT_MAX;
  if (valor < INT_MIN) return INT_MIN;
  return static_cast<std::int32_t>(valor);
}

// A field past the end of the record reads as empty, which Numero turns into 0. Where an absent
// field must differ from an empty one, the handlers ask Tem first.
std::string_view Campo(const Campos& campos, int n) {
  return n < static_cast<int>(campos.size()) ? campos[static_cast<std::size_t>(n)]
                                             : std::string_view();
}
bool Tem(const Campos& campos, int n) { return n < static_cast<int>(campos.size()); }

// Like the other searches below, scans only the entries in use and returns the first match, or -1.
int IndiceUF(const TabelasParametros& t, std::string_view sigla) {
  for (int i = 0; i < t.NumUFs; ++i) {
    if (t.DadoUF[static_cast<std::size_t>(i)].Sigla == sigla) return i;
  }
  return -1;
}
int IndiceVornDaUF(const TabelasParametros& t, int uf) {
  for (int i = 0; i < t.NumVORNs; ++i) {
    if (t.VORN[static_cast<std::size_t>(i)].IndiceUF == uf) return i;
  }
  return -1;
}
// A VORN entry holds no state code of its own, so the code is compared through its IndiceUF.
int IndiceVornDaSigla(const TabelasParametros& t, std::string_view sigla) {
  for (int i = 0; i < t.NumVORNs; ++i) {
    int uf = t.VORN[static_cast<std::size_t>(i)].IndiceUF;
    if (uf >= 0 && t.DadoUF[static_cast<std::size_t>(uf)].Sigla == sigla) return i;
  }
  return -1;
}
int IndiceDocumento(const TabelasParametros& t, std::string_view tipo) {
  for (int i = 0; i < t.NumDocumentos; ++i) {
    if (t.Doc[static_cast<std::size_t>(i)].TipoDocumento == tipo) return i;
  }
  return -1;
}
int IndiceAcesso(const TabelasParametros& t, std::string_view endereco) {
  for (int i = 0; i < t.NumAcessosTotal; ++i) {
    if (t.Acesso[static_cast<std::size_t>(i)].EndTransmissao == endereco) return i;
  }
  return -1;
}

// One reading: the set being built, aside, and the open file.
class Leitura {
 public:
  Leitura(TabelasParametros& t, LeitorCriptoRebobinavel& leitor, std::string& msg)
      : t_(t), leitor_(leitor), msg_(msg) {}

  // Needs no rewind, as the reader has just been opened. The passes must run in the order 1, 2, 3,
  // since each looks up what the earlier ones stored.
  bool Passo1() { return Percorrer(&Leitura::Registro1); }
  bool Passo2() { return Rebobinar() && Percorrer(&Leitura::Registro2); }
  bool Passo3() { return Rebobinar() && Percorrer(&Leitura::Registro3); }

 private:
  using Tratador = bool (Leitura::*)(const Campos&);

  bool Rebobinar() { return leitor_.Rebobinar(msg_) == 0; }

  // Every record of the file, split at ";"; false on a read error or when a
  // record fails.
  bool Percorrer(Tratador tratar) {
    // One buffer serves all records and is overwritten by the next Ler, so a handler must copy
    // whatever it keeps from the fields.
    std::vector<char> buffer(kTamBufferRegistroParametros);
    for (;;) {
      int comprimento = 0;
      if (leitor_.Ler(buffer.data(), static_cast<int>(buffer.size()), msg_, comprimento) != 0) {
        // Only msg_ tells the end of the file from an error, so a handler that lets the reading go
        // on should leave it alone.
        return msg_.empty();  // an empty message is the end of the file
      }
      Campos campos =
          Separar(std::string_view(buffer.data(), static_cast<std::size_t>(comprimento)), ";");
      if (!(this->*tratar)(campos)) return false;
    }
  }

  // Sets the caller's message and logs the coded one; returning false lets a handler stop the
  // whole reading in one statement. The "%s" keeps a percent sign in text taken from the file from
  // being read as a format.
  bool Falhar(std::string mensagem, std::string linha_log) {
    msg_ = std::move(mensagem);
    GravarLog(0, "%s", linha_log.c_str());
    return false;
  }

  // ---- Pass 1: DOCUMENTO, UF, VERSAO ----
  bool Registro1(const Campos& c) {
    // Kinds not handled in this pass, VORN and DOCVORN among them, return true and are passed
    // over.
    std::string_view tipo = Campo(c, 0);
    if (tipo == "DOCUMENTO") return Documento(c);
    if (tipo == "UF") return UF(c);
    if (tipo == "VERSAO") Versao(c);
    return true;
  }

  bool Documento(const Campos& c) {
    // Only a record with the packer's version (field 18) counts.
    if (!Tem(c, doc::kVersaoZuvPack)) return true;
    // A full table fails the reading instead of dropping records. A repeated document type is not
    // refused: it takes an entry of its own, and IndiceDocumento finds the first.
    if (t_.NumDocumentos >= kMaxDocumentos) {
      return Falhar("Estourou a tabela de Documentos!\n",
                    FormatarTexto("E#C2601: Estourou o limite de %d entradas na tabela de "
                                  "Documentos!\n",
                                  kMaxDocumentos));
    }
    EntradaDoc d;
    std::string_view classe = Campo(c, doc::kClasse);
    d.ClasseDocumento = classe.empty() ? '\0' : classe[0];
    d.TipoDocumento = Cortado(Campo(c, doc::kTipo), kTamTipoDocumento);
    d.TamRegistro = Numero(Campo(c, doc::kTamRegistro));
    d.PosicaoStringReconhecimento = Numero(Campo(c, doc::kPosicaoReconhecimento));
    d.StringReconhecimento = std::string(Campo(c, doc::kReconhecimento));
    d.Eh_JW = Campo(c, doc::kJW) == "JW" ? 1 : 0;
    d.PosicaoDaUF = Numero(Campo(c, doc::kPosicaoUF));
    d.SiglaAutorizacao = Cortado(Campo(c, doc::kSigla), kTamSiglaAutorizacao);
    d.DescricaoDocumento = Cortado(Campo(c, doc::kDescricao), kTamDescricaoDocumento);
    d.TipoProcessamento = Numero(Campo(c, doc::kProcessamento));
    d.PosicaoDoCRC = Numero(Campo(c, doc::kPosicaoCRC));
    d.ChaveSeguranca = Cortado(Campo(c, doc::kChave), kTamChaveSeguranca);
    d.VersaoDocumento = Cortado(Campo(c, doc::kVersaoDocumento), kTamVersaoDocumento);
    d.VersaoZUV = Cortado(Campo(c, doc::kVersaoZUV), kTamVersaoZUV);
    d.VersaoZuvPack = Cortado(Campo(c, doc::kVersaoZuvPack), kTamVersaoZuvPack);
    t_.Doc[static_cast<std::size_t>(t_.NumDocumentos++)] = std::move(d);
    return true;
  }

  bool UF(const Campos& c) {
    // The entry counts at its name (field 2).
    if (!Tem(c, 2)) return true;
    // Cut before the search, so repeats are recognised by the form that is stored.
    std::string sigla = Cortado(Campo(c, 1), kTamSiglaUF);
    // Tested before the limit, so a repeated state does no harm when the table is already full.
    if (IndiceUF(t_, sigla) >= 0) {
      // The first record of a state wins.
      GravarLog(3, "  UF %s repetida na tabela de UFs: registro ignorado\n", sigla.c_str());
      return true;
    }
    if (t_.NumUFs >= kMaxUFs) {
      return Falhar("Estourou o limite da tabela de UFs!\n",
                    FormatarTexto("E#C2602: Estourou o limite de %d entradas na tabela de UFs!\n",
                                  kMaxUFs));
    }
    EntradaUF& uf = t_.DadoUF[static_cast<std::size_t>(t_.NumUFs++)];
    uf.Sigla = std::move(sigla);
    uf.Nome = Cortado(Campo(c, 2), kTamNomeUF);
    return true;
  }

  void Versao(const Campos& c) {
    if (!Tem(c, 1)) return;
    // "4.2.7" gives Versao 4, Release 2 and Complemento 7. A fourth part is ignored, and a missing
    // one leaves its number as it was.
    Campos partes = Separar(Campo(c, 1), ".");
    std::int32_t* destinos[] = {&t_.Versao, &t_.Release, &t_.Complemento};
    for (std::size_t i = 0; i < partes.size() && i < std::size(destinos); ++i) {
      std::string parte(partes[i]);
      GravarLog(9, "cnt: %d => %s\n", static_cast<int>(i), parte.c_str());
      *destinos[i] = Numero(parte);
    }
  }

  // ---- Pass 2: VORN ----
  bool Registro2(const Campos& c) {
    if (Campo(c, 0) != "VORN" || !Tem(c, vorn::kUF)) return true;
    std::string sigla(Campo(c, vorn::kUF));
    // A VORN of an undefined state ends the reading, unlike a repeated or short record, which is
    // skipped.
    int uf = IndiceUF(t_, sigla);
    if (uf < 0) {
      return Falhar(
          FormatarTexto("Não achou a definição da UF %s na tabela de UFs!\n", sigla.c_str()),
          FormatarTexto("E#C2603: Não achou a definição da UF %s na tabela de UFs!\n",
                        sigla.c_str()));
    }
    if (IndiceVornDaUF(t_, uf) >= 0) {
      // One authority per state: the first record wins.
      GravarLog(3, "  VORN %s repetida na tabela de VORNs: registro ignorado\n", sigla.c_str());
      return true;
    }
    if (t_.NumVORNs >= kMaxVORNs) {
      return Falhar("Estourou o limite da tabela VORNs!\n",
                    FormatarTexto("E#C2604: Estourou o limite de %d entradas na tabela VORNs!\n",
                                  kMaxVORNs));
    }
    // The entry counts at the authority's name (field 6).
    if (!Tem(c, vorn::kOrgao)) return true;
    GravarLog(6, "  VORN: %s\n", sigla.c_str());
    EntradaVORN v;
    v.IndiceUF = uf;
    // 0 is a valid index into InfoDocVorn, so unused slots need -1.
    v.IndiceDocVorn.fill(-1);
    v.Orgao = Cortado(Campo(c, vorn::kOrgao), kTamOrgao);
    // Keeps the digits alone, up to kTamCNPJ of them: "12.345" is stored as "12345".
    for (char ch : Campo(c, vorn::kCNPJ)) {
      if (ch >= '0' && ch <= '9' && v.CNPJ.size() < kTamCNPJ) v.CNPJ.push_back(ch);
    }
    v.ReceberInfosTodasUFs = Campo(c, vorn::kTodasUFs) == "sim" ? 1 : 0;
    t_.VORN[static_cast<std::size_t>(t_.NumVORNs++)] = std::move(v);
    return true;
  }

  // ---- Pass 3: DOCVORN ----
  bool Registro3(const Campos& c) {
    if (Campo(c, 0) != "DOCVORN" || !Tem(c, docvorn::kUF)) return true;
    std::string sigla(Campo(c, docvorn::kUF));
    // Found through the VORN table and not the states, so a state that exists but has no VORN
    // record also fails here.
    int iv = IndiceVornDaSigla(t_, sigla);
    if (iv < 0) {
      return Falhar(FormatarTexto("Não achou a VORN %s na tabela de VORNs!\n", sigla.c_str()),
                    FormatarTexto("E#C2605: Não achou a VORN %s na tabela de VORNs!\n",
                                  sigla.c_str()));
    }
    if (!Tem(c, docvorn::kTipo)) return true;
    std::string tipo(Campo(c, docvorn::kTipo));
    int id = IndiceDocumento(t_, tipo);
    if (id < 0) {
      return Falhar(
          FormatarTexto("Não achou o documento %s na tabela de documentos!\n", tipo.c_str()),
          FormatarTexto("E#C2606: Não achou o documento %s na tabela de documentos!\n",
                        tipo.c_str()));
    }
    // This limit covers all VORNs together, the next one the documents of a single VORN. Both are
    // checked before anything is stored, so the counters and the lists they describe stay in step.
    if (t_.NumInfoDocVorns >= kMaxInfoDocVorns) {
      return Falhar("Estourou o limite da tabela DOCVORNs!\n",
                    FormatarTexto("E#C2607: Estourou o limite de %d entradas na tabela "
                                  "DOCVORNs!\n",
                                  kMaxInfoDocVorns));
    }
    // The reference stays good for the rest of the method, as this pass adds no VORN entries.
    EntradaVORN& v = t_.VORN[static_cast<std::size_t>(iv)];
    if (v.NumTiposDocumentos >= kMaxDocumentosPorVorn) {
      return Falhar("Estourou o limite da tabela IndiceDocVorn da VORN!\n",
                    FormatarTexto("E#C2608: Estourou o limite de %d entradas na tabela "
                                  "IndiceDocVorn da VORN!\n",
                                  kMaxDocumentosPorVorn));
    }
    // The entry counts at its address (field 5); a shorter record is ignored.
    if (!Tem(c, docvorn::kEndereco)) return true;
    std::string endereco = Cortado(Campo(c, docvorn::kEndereco), kTamEndTransmissao);
    // Addresses are shared. When VORNs 0 and 1 name the same one, a single Acesso entry exists,
    // with IndiceVorn 0 from the first record; only VORN 0 has NumAcessosDaVORN raised, and both
    // records' entries carry the same IndiceAcesso.
    int ia = IndiceAcesso(t_, endereco);
    if (ia < 0) {
      if (t_.NumAcessosTotal >= kMaxAcessos) {
        return Falhar("Estourou o limite da tabela de Acessos!\n",
                      FormatarTexto("E#C2609: Estourou o limite de %d entradas na tabela de "
                                    "Acessos!\n",
                                    kMaxAcessos));
      }
      ia = t_.NumAcessosTotal++;
      EntradaAcesso& a = t_.Acesso[static_cast<std::size_t>(ia)];
      a.EndTransmissao = endereco;
      a.IndiceVorn = iv;
      ++v.NumAcessosDaVORN;
    }

    EntradaInfoDocVorn e;
    e.IndiceDocumento = id;
    e.IndiceVorn = iv;
    // Exact match: "true" or "1" count as no.
    e.DeveAutenticar = Campo(c, docvorn::kAutenticar) == "True" ? 1 : 0;
    e.EndConsulta = Cortado(Campo(c, docvorn::kConsulta), kTamEndConsulta);
    e.IndiceAcesso = ia;
    // The value is taken only for the types in kTiposComContribuintes and only from 0 to 2;
    // otherwise the entry keeps its default and the reading goes on.
    if (Tem(c, docvorn::kContribuintes)) {
      bool com_contribuintes = false;
      for (const char* k : kTiposComContribuintes) com_contribuintes |= tipo == k;
      std::int32_t n = Numero(Campo(c, docvorn::kContribuintes));
      if (com_contribuintes && n >= 0 && n <= kMaiorTipoContribuintes) e.TipoContribuintes = n;
    }
    if (Tem(c, docvorn::kAutenticacao)) {
      std::int32_t n = Numero(Campo(c, docvorn::kAutenticacao));
      // 33 is on the list and is stored; 35 is not, and leaves the default in place without an
      // error.
      for (std::int32_t valido : kTiposAutenticacaoValidos) {
        if (n == valido) e.TipoAutenticacao = n;
      }
    }
    if (Tem(c, docvorn::kComprovante)) {
      // Any number but 0 counts as yes. Text without leading digits converts to 0 and so counts as
      // no.
      e.TemComprovante = Numero(Campo(c, docvorn::kComprovante)) != 0 ? 1 : 0;
    }
    e.SenhaZuvServer = Cortado(Campo(c, docvorn::kSenha), kTamSenhaZuvServer);

    // Stores the entry and its link together: the new position in InfoDocVorn goes into the next
    // free slot of the VORN's own list, which is how the documents of one VORN are reached.
    int indice = t_.NumInfoDocVorns++;
    v.IndiceDocVorn[static_cast<std::size_t>(v.NumTiposDocumentos++)] = indice;
    t_.InfoDocVorn[static_cast<std::size_t>(indice)] = std::move(e);
    return true;
  }

  TabelasParametros& t_;
  LeitorCriptoRebobinavel& leitor_;
  std::string& msg_;
};

}  // namespace

// Compares the contents and leaves origem out, so equal tables read from different files, or from
// a rewritten one, count as the same.
bool TabelasParametros::MesmasTabelas(const TabelasParametros& o) const {
  return Versao == o.Versao && Release == o.Release && Complemento == o.Complemento &&
         NumDocumentos == o.NumDocumentos && Doc == o.Doc && NumVORNs == o.NumVORNs &&
         VORN == o.VORN && NumInfoDocVorns == o.NumInfoDocVorns && InfoDocVorn == o.InfoDocVorn &&
         NumAcessosTotal == o.NumAcessosTotal && Acesso == o.Acesso && NumUFs == o.NumUFs &&
         DadoUF == o.DadoUF;
}

// Asks the open descriptor and not the path, so the identity belongs to the file being read even
// if another takes over its name meanwhile. Returns 0 or the errno value.
int IdentidadeDoArquivo(int fd, const std::string& caminho, IdentidadeArquivoParametros& id) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  id.caminho = caminho;
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. MesmoArquivo must
  // build it the same way.
  id.modificacao_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.tamanho = static_cast<std::int64_t>(st.st_size);
  id.dispositivo = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

// Does not look at the path; LerParametros compares that separately.
bool MesmoArquivo(const struct stat& st, const IdentidadeArquivoParametros& id) {
  std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return ns == id.modificacao_ns && static_cast<std::int64_t>(st.st_size) == id.tamanho &&
         static_cast<std::uint64_t>(st.st_dev) == id.dispositivo &&
         static_cast<std::uint64_t>(st.st_ino) == id.inode;
}

std::shared_ptr<const TabelasParametros> LerTabelasParametros(const std::string& arquivo,
                                                             std::string& msg) {
  msg.clear();
  auto tabelas = std::make_shared<TabelasParametros>();
  // Gives slots that no VORN record will fill the same -1 that Registro2 gives to the ones it
  // stores.
  for (EntradaVORN& v : tabelas->VORN) v.IndiceDocVorn.fill(-1);

  LeitorCriptoRebobinavel leitor;
  if (leitor.Abrir(arquivo, msg) != 0) return nullptr;
  // Taken before the first record is read, so a change made during the reading can still show up
  // as a different identity at the next LerParametros.
  if (int erro = IdentidadeDoArquivo(leitor.Fd(), arquivo, tabelas->origem)) {
    msg = FormatarTexto("Não conseguiu abrir %s.\n", arquivo.c_str());
    GravarLog(0, "E#C2600: Erro na execução de __stat64(%s)!\n%s\n", arquivo.c_str(),
              TextoErroSistema(erro).c_str());
    return nullptr;
  }

  Leitura leitura(*tabelas, leitor, msg);
  if (!leitura.Passo1()) return nullptr;
  GravarLog(6, "Versao Parametros: %d.%d.%d\n", tabelas->Versao, tabelas->Release,
            tabelas->Complemento);
  if (!leitura.Passo2() || !leitura.Passo3()) return nullptr;
  leitor.Fechar();

  // Reached only with a complete set; each failure above returns null, and the half-built tables
  // go with it.
  RegistrarResumoParametros(*tabelas);
  return tabelas;
}

// Returns 1 when tabelas is usable, whether kept or read anew, and 0 on failure. A failure leaves
// tabelas as it was, so the caller still holds its earlier set.
int LerParametros(const std::string& arquivo, std::shared_ptr<const TabelasParametros>& tabelas,
                  std::string& msg) {
  GravarLog(3, "LerParametros(%s, %x, %x, %d)\n", arquivo.c_str(), EnderecoTrace(tabelas.get()),
            EnderecoTrace(&msg), 0);
  msg.clear();
  struct stat st {};
  if (stat(arquivo.c_str(), &st) != 0) {
    // Saved at once, because the calls that follow may change errno.
    int erro = errno;
    msg = FormatarTexto("Não conseguiu abrir %s.\n", arquivo.c_str());
    GravarLog(0, "E#C2600: Erro na execução de __stat64(%s)!\n%s\n", arquivo.c_str(),
              TextoErroSistema(erro).c_str());
    return 0;
  }
  // Unchanged while the file keeps the identity of the set the caller holds.
  if (tabelas != nullptr && tabelas->origem.caminho == arquivo && MesmoArquivo(st, tabelas->origem)) {
    return 1;
  }
  GravarLog(3, "  Deve verificar mesmo!\n");
  auto novas = LerTabelasParametros(arquivo, msg);
  if (novas == nullptr) return 0;
  // Replaces only this pointer; whoever shares the old set goes on using it until letting go.
  tabelas = std::move(novas);
  return 1;
}
