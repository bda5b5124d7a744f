/*
 * Checks how a parameter file becomes a TabelasParametros. Each test composes records with
 * ConstrutorArquivoParametros, writes them to the fixture's file and reads them back through LerOk
 * or LerFalha, which check the outcome and hand over the tables or the error message. The tests
 * then follow the indexes that link the tables to one another, and look in the log for the traces
 * and the summary left by the reading. Together they fix the field conversions, the widths, the
 * table limits and the treatment of repeated, short and dangling records.
 */
#include "support/parametros.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <set>

#include "support/parametros_resumo.h"
#include "support/tests/parametros_ajuda.h"

namespace {

// Both helpers overwrite arquivo_, so a test that reads several files in turn needs no cleaning
// between them.
class LerTabelasTest : public ParametrosTeste {
 protected:
  // A failure is recorded but does not stop the test, and the result may be null. Callers must
  // check it before using the tables.
  std::shared_ptr<const TabelasParametros> LerOk(const ConstrutorArquivoParametros& c) {
    Gravar(c);
    std::string msg;
    auto t = LerTabelasParametros(arquivo_, msg);
    EXPECT_NE(t, nullptr) << msg;
    EXPECT_EQ(msg, "");
    return t;
  }
  // Returns the message for the caller to compare; the null result is already checked here.
  std::string LerFalha(const ConstrutorArquivoParametros& c) {
    Gravar(c);
    std::string msg;
    EXPECT_EQ(LerTabelasParametros(arquivo_, msg), nullptr);
    return msg;
  }
};

TEST_F(LerTabelasTest, ExemploPreencheTodasAsTabelas) {
  auto t = LerOk(ConstrutorArquivoParametros::Exemplo());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Versao, 1);
  EXPECT_EQ(t->Release, 0);
  EXPECT_EQ(t->Complemento, 0);

  // A fatal check, as the entries looked at next only make sense with these counts.
  ASSERT_EQ(t->NumDocumentos, 3);
  const EntradaDoc& tef = t->Doc[0];
  EXPECT_EQ(tef.ClasseDocumento, 'T');
  EXPECT_EQ(tef.TipoDocumento, "TEF");
  EXPECT_EQ(tef.TamRegistro, 128);
  EXPECT_EQ(tef.PosicaoStringReconhecimento, 1);
  EXPECT_EQ(tef.StringReconhecimento, "TEF");
  EXPECT_EQ(tef.Eh_JW, 1);
  EXPECT_EQ(tef.PosicaoDaUF, 10);
  EXPECT_EQ(tef.SiglaAutorizacao, "TEF");
  EXPECT_EQ(tef.DescricaoDocumento, "Transf. Fiscal");
  EXPECT_EQ(tef.TipoProcessamento, 1);
  EXPECT_EQ(tef.PosicaoDoCRC, 0);
  EXPECT_EQ(tef.ChaveSeguranca, "CHAVE-TESTE");
  EXPECT_EQ(tef.VersaoDocumento, "1.0.0");
  EXPECT_EQ(tef.VersaoZUV, "1.0.0");
  EXPECT_EQ(tef.VersaoZuvPack, "1.0.0");
  EXPECT_EQ(t->Doc[1].TipoDocumento, "TEF-DIMP");
  EXPECT_EQ(t->Doc[3].TipoDocumento, "") << "unused entries stay empty";

  ASSERT_EQ(t->NumUFs, 2);
  EXPECT_EQ(t->DadoUF[0].Sigla, "JW");
  EXPECT_EQ(t->DadoUF[0].Nome, "Estado de Teste");
  EXPECT_EQ(t->DadoUF[1].Sigla, "XP");

  ASSERT_EQ(t->NumVORNs, 2);
  const EntradaVORN& jw = t->VORN[0];
  EXPECT_EQ(jw.IndiceUF, 0);
  EXPECT_EQ(jw.Orgao, "Secretaria da Fazenda");
  EXPECT_EQ(jw.CNPJ, "12345678000195") << "a punctuated CNPJ keeps its digits";
  EXPECT_EQ(jw.ReceberInfosTodasUFs, 1);
  EXPECT_EQ(jw.NumTiposDocumentos, 2);
  // IndiceDocVorn lists the positions in InfoDocVorn of the authority's own entries, filled from
  // the front. JW owns entries 0 and 1, so slot 2 is still -1.
  EXPECT_EQ(jw.IndiceDocVorn[0], 0);
  EXPECT_EQ(jw.IndiceDocVorn[1], 1);
  EXPECT_EQ(jw.IndiceDocVorn[2], -1);
  EXPECT_EQ(jw.NumAcessosDaVORN, 1);
  EXPECT_EQ(jw.EndAtualizacao, "");
  EXPECT_EQ(t->VORN[1].IndiceUF, 1);
  EXPECT_EQ(t->VORN[1].ReceberInfosTodasUFs, 0);
  EXPECT_EQ(t->VORN[2].IndiceUF, -1) << "unset indexes are -1";

  ASSERT_EQ(t->NumInfoDocVorns, 3);
  const EntradaInfoDocVorn& dimp = t->InfoDocVorn[1];
  EXPECT_EQ(dimp.IndiceDocumento, 1);
  EXPECT_EQ(dimp.IndiceVorn, 0);
  EXPECT_EQ(dimp.DeveAutenticar, 1);
  EXPECT_EQ(dimp.EndConsulta, "consulta.exemplo.test");
  EXPECT_EQ(dimp.TipoAutenticacao, 33);
  EXPECT_EQ(dimp.TemComprovante, 1);
  EXPECT_EQ(dimp.SenhaZuvServer, "SENHA-TESTE");
  EXPECT_EQ(t->InfoDocVorn[2].DeveAutenticar, 0);
  EXPECT_EQ(t->InfoDocVorn[3].IndiceDocumento, -1);
  EXPECT_EQ(t->InfoDocVorn[3].IndiceVorn, -1);
  EXPECT_EQ(t->InfoDocVorn[3].IndiceAcesso, -1);

  // Two entries of JW share one address: one Acesso entry.
  ASSERT_EQ(t->NumAcessosTotal, 2);
  EXPECT_EQ(t->InfoDocVorn[0].IndiceAcesso, 0);
  EXPECT_EQ(t->InfoDocVorn[1].IndiceAcesso, 0);
  EXPECT_EQ(t->InfoDocVorn[2].IndiceAcesso, 1);
  EXPECT_EQ(t->Acesso[0].EndTransmissao, "127.0.0.1:6161");
  EXPECT_EQ(t->Acesso[0].IndiceVorn, 0);
  EXPECT_EQ(t->Acesso[1].IndiceVorn, 1);
  EXPECT_EQ(t->Acesso[0].IpTransmissao, "");
  EXPECT_EQ(t->Acesso[0].VersaoParametros_Anterior, 0);

  // The tables remember which file they came from. A fresh stat of the same path must match what
  // was recorded during the reading.
  EXPECT_EQ(t->origem.caminho, arquivo_);
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  EXPECT_TRUE(MesmoArquivo(st, t->origem));
}

// Three passes: the order of the records does not matter.
TEST_F(LerTabelasTest, DocVornAntesDaVornEDoDocumento) {
  auto em_ordem = LerOk(ConstrutorArquivoParametros::Exemplo());
  ConstrutorArquivoParametros invertido;
  const ConstrutorArquivoParametros exemplo = ConstrutorArquivoParametros::Exemplo();
  // Reversed, a record that followed the ones it names now precedes them, so its indexes can't be
  // resolved in a single pass from top to bottom.
  for (auto l = exemplo.Linhas().rbegin(); l != exemplo.Linhas().rend(); ++l) invertido.Linha(*l);
  auto t = LerOk(invertido);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(em_ordem, nullptr);
  // The entries come in the file's order; compare what each one names.
  auto triplas = [](const TabelasParametros& tp) {
    std::set<std::string> r;
    for (int i = 0; i < tp.NumInfoDocVorns; ++i) {
      const EntradaInfoDocVorn& e = tp.InfoDocVorn[static_cast<std::size_t>(i)];
      const EntradaVORN& v = tp.VORN[static_cast<std::size_t>(e.IndiceVorn)];
      r.insert(tp.DadoUF[static_cast<std::size_t>(v.IndiceUF)].Sigla + " " +
               tp.Doc[static_cast<std::size_t>(e.IndiceDocumento)].TipoDocumento + " " +
               tp.Acesso[static_cast<std::size_t>(e.IndiceAcesso)].EndTransmissao + " " +
               std::to_string(e.DeveAutenticar));
    }
    return r;
  };
  EXPECT_EQ(t->NumAcessosTotal, 2);
  EXPECT_EQ(t->Versao, 1);
  EXPECT_EQ(triplas(*t), triplas(*em_ordem));
  // The set drops duplicates, so a size of 3 shows that three distinct entries were compared.
  EXPECT_EQ(triplas(*t).size(), 3u);
}

// One DOCVORN record with chosen field values, on the example's tables.
ConstrutorArquivoParametros ComDocVorn(const DocVornParametros& dv, const std::string& tipo = "TEF",
                                       const std::string& jw = "JW", const std::string& todas = "sim") {
  // The document and the DOCVORN record get the same tipo, whatever dv holds, because an entry
  // naming an unknown document makes the whole reading fail.
  ConstrutorArquivoParametros c;
  c.Versao("1.0.0").UF("JW", "Estado");
  DocumentoParametros d;
  d.tipo = tipo;
  d.jw = jw;
  c.Documento(d);
  VornParametros v;
  v.todas_ufs = todas;
  c.Vorn(v);
  // dv is const, so the type is replaced in a copy.
  DocVornParametros e = dv;
  e.tipo = tipo;
  c.DocVorn(e);
  return c;
}

TEST_F(LerTabelasTest, MapeamentoDeValores) {
  // The first line holds the texts written to the file and the second the numbers expected in the
  // tables. The flags compare the exact text: "True" gives 1, while "true", "True " and "1" give
  // 0, and the same goes for "JW" and "sim".
  struct Caso {
    std::string tipo, autenticar, contribuintes, autenticacao, comprovante, jw, todas;
    int deve_autenticar, tipo_contribuintes, tipo_autenticacao, tem_comprovante, eh_jw, receber;
  } casos[] = {
      {"TEF", "True", "0", "0", "1", "JW", "sim", 1, 0, 0, 1, 1, 1},
      {"TEF", "true", "0", "3", "0", "jw", "Sim", 0, 0, 0, 0, 0, 0},
      {"TEF", "True ", "2", "33", "7", "JWX", "sim ", 0, 0, 33, 1, 0, 0},
      {"TEF", "False", "1", "66", "", "", "", 0, 0, 66, 0, 0, 0},
      {"TEF", "1", "0", "67", "-1", "JW", "nao", 0, 0, 0, 1, 1, 0},
      {"TEF", "True", "0", "-1", "abc", "JW", "sim", 1, 0, 0, 0, 1, 1},
      {"TEF", "True", "0", "32x", "0", "JW", "sim", 1, 0, 32, 0, 1, 1},
      {"TEF", "True", "0", "64", "0", "JW", "sim", 1, 0, 64, 0, 1, 1},
      {"CONV5795-32b", "True", "2", "1", "1", "JW", "sim", 1, 2, 1, 1, 1, 1},
      {"CONV5795-32b", "True", "3", "2", "1", "JW", "sim", 1, 0, 2, 1, 1, 1},
      {"CONV579532v2", "True", "1", "34", "1", "JW", "sim", 1, 1, 34, 1, 1, 1},
      {"CONV579532v2", "True", "-1", "65", "1", "JW", "sim", 1, 0, 65, 1, 1, 1},
  };
  // The number fields follow other rules. TipoContribuintes keeps 1 or 2 only in the rows of the
  // two CONV types, so "2" gives 0 for TEF, and "3" gives 0 even for a CONV type. TipoAutenticacao
  // keeps 0 to 2, 32 to 34 and 64 to 66; "3" and "67" fall to 0, and "32x" counts as 32 because
  // the digits before the letter are used. TemComprovante is 1 for a nonzero number, hence for "7"
  // and "-1", and 0 for "abc" or an empty text.
  for (const Caso& c : casos) {
    DocVornParametros dv;
    dv.autenticar = c.autenticar;
    dv.contribuintes = c.contribuintes;
    dv.autenticacao = c.autenticacao;
    dv.comprovante = c.comprovante;
    auto t = LerOk(ComDocVorn(dv, c.tipo, c.jw, c.todas));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->NumInfoDocVorns, 1);
    const EntradaInfoDocVorn& e = t->InfoDocVorn[0];
    // Names the row in a failure message, since the rows share the same checks.
    SCOPED_TRACE(c.tipo + " " + c.autenticar + " " + c.contribuintes + " " + c.autenticacao);
    EXPECT_EQ(e.DeveAutenticar, c.deve_autenticar);
    EXPECT_EQ(e.TipoContribuintes, c.tipo_contribuintes);
    EXPECT_EQ(e.TipoAutenticacao, c.tipo_autenticacao);
    EXPECT_EQ(e.TemComprovante, c.tem_comprovante);
    EXPECT_EQ(t->Doc[0].Eh_JW, c.eh_jw);
    EXPECT_EQ(t->VORN[0].ReceberInfosTodasUFs, c.receber);
  }
}

TEST_F(LerTabelasTest, TextosLongosSaoCortadosENumerosLimitadosA32Bits) {
  const std::string longo(200, 'x');
  ConstrutorArquivoParametros c;
  // 99999999999 is beyond the 32-bit maximum of 2147483647 and must become INT_MAX rather than
  // wrap around. The state keeps two letters, so "JWZ" is stored as "JW", the form the VORN record
  // uses below.
  c.Versao("1.2.99999999999").UF("JWZ", std::string(40, 'n'));
  DocumentoParametros d;
  d.tipo = "ABCDEFGHIJKLMNOP";
  d.sigla = "ABCDE";
  d.descricao = std::string(20, 'd');
  d.chave = std::string(25, 'k');
  d.versao_documento = "1.2.3.4.5.6";
  d.reconhecimento = std::string(80, 'r');
  d.tam_registro = "99999999999";
  // The negative counterpart: the value stops at INT_MIN.
  d.posicao_uf = "-99999999999";
  // An empty class is stored as the character '\0'.
  d.classe = "";
  c.Documento(d);
  VornParametros v;
  v.uf = "JW";
  v.orgao = std::string(70, 'o');
  v.cnpj = "1234567890123456789";
  c.Vorn(v);
  DocVornParametros dv;
  // This is the 12-character form under which the 16-character type above is stored. The record
  // finds its document only because the stored, cut text is what gets compared.
  dv.tipo = "ABCDEFGHIJKL";
  dv.consulta = std::string(90, 'c');
  dv.endereco = std::string(60, 'e');
  dv.senha = std::string(25, 's');
  c.DocVorn(dv);
  auto t = LerOk(c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Complemento, INT_MAX);
  EXPECT_EQ(t->DadoUF[0].Sigla, "JW");
  EXPECT_EQ(t->DadoUF[0].Nome, std::string(25, 'n'));
  const EntradaDoc& e = t->Doc[0];
  EXPECT_EQ(e.ClasseDocumento, '\0');
  EXPECT_EQ(e.TipoDocumento, "ABCDEFGHIJKL");
  EXPECT_EQ(e.SiglaAutorizacao, "ABC");
  EXPECT_EQ(e.DescricaoDocumento, std::string(14, 'd'));
  EXPECT_EQ(e.ChaveSeguranca, std::string(20, 'k'));
  // The cut is by characters, not by version parts: 9 characters of "1.2.3.4.5.6" leave
  // "1.2.3.4.5".
  EXPECT_EQ(e.VersaoDocumento, "1.2.3.4.5");
  EXPECT_EQ(e.StringReconhecimento, std::string(80, 'r')) << "any length";
  EXPECT_EQ(e.TamRegistro, INT_MAX);
  EXPECT_EQ(e.PosicaoDaUF, INT_MIN);
  EXPECT_EQ(t->VORN[0].Orgao, std::string(55, 'o'));
  // The 19 digits given are cut to 15.
  EXPECT_EQ(t->VORN[0].CNPJ, "123456789012345");
  ASSERT_EQ(t->NumInfoDocVorns, 1);
  EXPECT_EQ(t->InfoDocVorn[0].EndConsulta, std::string(80, 'c'));
  EXPECT_EQ(t->InfoDocVorn[0].SenhaZuvServer, std::string(20, 's'));
  EXPECT_EQ(t->Acesso[0].EndTransmissao, std::string(50, 'e'));
}

// The first record of a state wins; repeats are traced and ignored.
TEST_F(LerTabelasTest, UFEVornRepetidasValeAPrimeira) {
  // The repeats differ from the first records in name, body and CNPJ, so the checks can tell which
  // one was kept.
  ConstrutorArquivoParametros c;
  c.Versao("1.0.0").UF("JW", "Primeiro").UF("JW", "Segundo").UF("XP", "Outro");
  c.Documento({});
  VornParametros v1;
  v1.orgao = "Primeira";
  VornParametros v2;
  v2.orgao = "Segunda";
  v2.cnpj = "11111111000111";
  c.Vorn(v1).Vorn(v2);
  c.DocVorn({});
  auto t = LerOk(c);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->NumUFs, 2);
  EXPECT_EQ(t->DadoUF[0].Nome, "Primeiro");
  // XP gets index 1 although it is the fourth record: the ignored repeat leaves no gap in the
  // table.
  EXPECT_EQ(t->DadoUF[1].Sigla, "XP");
  ASSERT_EQ(t->NumVORNs, 1);
  EXPECT_EQ(t->VORN[0].Orgao, "Primeira");
  // v1 sets no CNPJ, so this is the builder's default and not the value given in v2.
  EXPECT_EQ(t->VORN[0].CNPJ, "12345678000195");
  EXPECT_EQ(t->InfoDocVorn[0].IndiceVorn, 0);
  std::string log = Log();
  EXPECT_NE(log.find("UF JW repetida"), std::string::npos) << log;
  EXPECT_NE(log.find("VORN JW repetida"), std::string::npos) << log;
}

// Each short record stands before a complete one of its kind or between two of them, so the checks
// show both that it is dropped and that the reading goes on after it.
TEST_F(LerTabelasTest, RegistrosCurtos) {
  ConstrutorArquivoParametros c;
  c.Versao("3").UF("JW", "Estado").Linha("UF;XP");  // no name: not counted
  DocumentoParametros d;
  c.Documento(d);
  // 17 fields: the packer's version missing, not counted.
  c.Linha("DOCUMENTO;C;CURTO;-;1;-;1;X;JW;1;S;Curto;1;-;0;K;1.0.0;1.0.0");
  DocumentoParametros d2;
  d2.tipo = "RCAD";
  c.Documento(d2);
  c.Linha("VORN;JW;-;-;-;-");  // ends before the name: ignored
  c.Vorn({});
  c.Linha("DOCVORN;JW;TEF;True;consulta");  // ends before the address: ignored
  c.DocVorn({});
  auto t = LerOk(c);
  ASSERT_NE(t, nullptr);
  // A version with a single part is accepted, and the release is then 0.
  EXPECT_EQ(t->Versao, 3);
  EXPECT_EQ(t->Release, 0);
  EXPECT_EQ(t->NumUFs, 1);
  ASSERT_EQ(t->NumDocumentos, 2);
  // RCAD takes position 1, directly after the first document; the short record between them used
  // no slot.
  EXPECT_EQ(t->Doc[1].TipoDocumento, "RCAD");
  ASSERT_EQ(t->NumVORNs, 1);
  // The short VORN for JW does not count as the first record of that state. If it did, the
  // complete one would be ignored as a repeat.
  EXPECT_EQ(t->VORN[0].Orgao, "Secretaria da Fazenda");
  EXPECT_EQ(t->NumInfoDocVorns, 1);
  EXPECT_EQ(t->VORN[0].NumTiposDocumentos, 1) << "no index left for the ignored record";
  // The dropped record names a known authority and a known document, so an index stored before the
  // length check would show up here.
  EXPECT_EQ(t->VORN[0].IndiceDocVorn[1], -1);
}

TEST_F(LerTabelasTest, ReferenciasDesconhecidas) {
  // Each reference is tried with a complete record and with one that ends right after the unknown
  // name. Both give the same error, so the reference is checked before the length: a short record
  // is ignored only when what it names exists.
  struct Caso {
    const char* linha;
    std::string msg;
    std::string log;
  } casos[] = {
      {"VORN;ZZ;-;-;-;-;Orgao;1;sim", "Não achou a definição da UF ZZ na tabela de UFs!\n",
       "E#C2603: Não achou a definição da UF ZZ na tabela de UFs!"},
      {"VORN;ZZ", "Não achou a definição da UF ZZ na tabela de UFs!\n", "E#C2603"},
      {"DOCVORN;XP;TEF;True;c;e;0;0;0;s", "Não achou a VORN XP na tabela de VORNs!\n",
       "E#C2605: Não achou a VORN XP na tabela de VORNs!"},
      {"DOCVORN;XP", "Não achou a VORN XP na tabela de VORNs!\n", "E#C2605"},
      {"DOCVORN;JW;NADA;True;c;e;0;0;0;s", "Não achou o documento NADA na tabela de documentos!\n",
       "E#C2606: Não achou o documento NADA na tabela de documentos!"},
      {"DOCVORN;JW;NADA", "Não achou o documento NADA na tabela de documentos!\n", "E#C2606"},
  };
  for (const Caso& caso : casos) {
    ConstrutorArquivoParametros c = ConstrutorArquivoParametros::Exemplo();
    c.Linha(caso.linha);
    // XP has an authority in the example; use a state without one.
    std::string linha = caso.linha;
    // Rebuilds the example without XP's VORN and DOCVORN records, then adds the case's line again.
    // The UF record of XP stays, so the error comes from the missing authority and not from the
    // state.
    if (linha.rfind("DOCVORN;XP", 0) == 0) {
      ConstrutorArquivoParametros sem_xp;
      const ConstrutorArquivoParametros exemplo = ConstrutorArquivoParametros::Exemplo();
      for (const std::string& l : exemplo.Linhas()) {
        // rfind with position 0 tests only the start of the line, so "VORN;XP" does not match
        // inside "DOCVORN;XP" and both prefixes have to be tested.
        if (l.rfind("VORN;XP", 0) != 0 && l.rfind("DOCVORN;XP", 0) != 0) sem_xp.Linha(l);
      }
      sem_xp.Linha(caso.linha);
      c = sem_xp;
    }
    // A single dangling reference refuses the whole file, even though the other records come from
    // the valid example.
    EXPECT_EQ(LerFalha(c), caso.msg) << caso.linha;
    EXPECT_NE(Log().find(caso.log), std::string::npos) << caso.linha;
  }
}

// The counterpart of the overflow test below: a table filled exactly to its limit must still be
// accepted.
TEST_F(LerTabelasTest, TabelasNoLimiteSaoLidas) {
  auto t = LerOk(ConstrutorArquivoParametros::TabelasCheias());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->NumDocumentos, kMaxDocumentos);
  EXPECT_EQ(t->NumUFs, kMaxUFs);
  EXPECT_EQ(t->NumVORNs, kMaxVORNs);
  EXPECT_EQ(t->NumInfoDocVorns, kMaxInfoDocVorns);
  EXPECT_EQ(t->NumAcessosTotal, kMaxAcessos);
  EXPECT_EQ(t->VORN[0].NumTiposDocumentos, kMaxDocumentosPorVorn);
  // The last slot is the limit minus one. Its value is the same number because the entries of this
  // authority come first in InfoDocVorn.
  EXPECT_EQ(t->VORN[0].IndiceDocVorn[kMaxDocumentosPorVorn - 1], kMaxDocumentosPorVorn - 1);
  EXPECT_EQ(t->Versao, 2);
  EXPECT_EQ(t->Release, 3);
  EXPECT_EQ(t->Complemento, 4);
}

// Each table one entry past its limit: refused before anything is stored.
TEST_F(LerTabelasTest, TabelasEstouradas) {
  // The message returned to the caller names only the table and ends in a line break, while the
  // log line adds an error code and the limit that was passed.
  struct Caso {
    TabelaEstourada tabela;
    std::string msg;
    std::string log;
  } casos[] = {
      {TabelaEstourada::Documentos, "Estourou a tabela de Documentos!\n",
       "E#C2601: Estourou o limite de 100 entradas na tabela de Documentos!"},
      {TabelaEstourada::UFs, "Estourou o limite da tabela de UFs!\n",
       "E#C2602: Estourou o limite de 100 entradas na tabela de UFs!"},
      {TabelaEstourada::DocVorns, "Estourou o limite da tabela DOCVORNs!\n",
       "E#C2607: Estourou o limite de 1000 entradas na tabela DOCVORNs!"},
      {TabelaEstourada::IndiceDocVorn, "Estourou o limite da tabela IndiceDocVorn da VORN!\n",
       "E#C2608: Estourou o limite de 50 entradas na tabela IndiceDocVorn da VORN!"},
      {TabelaEstourada::Acessos, "Estourou o limite da tabela de Acessos!\n",
       "E#C2609: Estourou o limite de 200 entradas na tabela de Acessos!"},
  };
  for (const Caso& caso : casos) {
    EXPECT_EQ(LerFalha(ConstrutorArquivoParametros::Estouro(caso.tabela)), caso.msg);
    EXPECT_NE(Log().find(caso.log), std::string::npos) << caso.msg;
  }
}

TEST_F(LerTabelasTest, ErrosDeLeitura) {
  std::string msg;
  EXPECT_EQ(LerTabelasParametros(pasta_ + "/nao-existe.dat", msg), nullptr);
  // Only the start of the message is compared; what follows the first line is left open.
  EXPECT_EQ(msg.rfind("Erro ao tentar abrir o arquivo " + pasta_ + "/nao-existe.dat.\n", 0), 0u)
      << msg;

  // A last record cut inside its text.
  Gravar(ConstrutorArquivoParametros::Exemplo());
  struct stat st {};
  ASSERT_EQ(stat(arquivo_.c_str(), &st), 0);
  // Cutting the end of the valid file leaves its last record incomplete.
  ASSERT_EQ(truncate(arquivo_.c_str(), st.st_size - 250), 0);
  EXPECT_EQ(LerTabelasParametros(arquivo_, msg), nullptr);
  // msg still held the text of the previous failure, so the exact comparison also shows that it is
  // replaced and not appended to.
  EXPECT_EQ(msg, "Leitura incompleta no arquivo " + arquivo_ + ".");

  // A folder in place of the file.
  EXPECT_EQ(LerTabelasParametros(pasta_, msg), nullptr);
  // A folder is reported with the same opening error as a missing file.
  EXPECT_NE(msg.find("Erro ao tentar abrir o arquivo"), std::string::npos);
}

TEST_F(LerTabelasTest, ResumoNoLogSemSegredos) {
  ConstrutorArquivoParametros c = ConstrutorArquivoParametros::Exemplo();
  auto t = LerOk(c);
  ASSERT_NE(t, nullptr);
  // The summary is written by the reading itself; the test makes no call for it. The fixture's log
  // level of 9 lets it through.
  std::string log = Log();
  const char* linhas[] = {
      "Versao Parametros: 1.0.0\r\n",
      "Total de documentos: 3\r\n",
      "DOC[ 1]: TEF-DIMP       - DIMP\r\n",
      "Total de UFs: 2\r\n",
      "UF[ 0]: JW \r\n",
      "Total de órgãos: 2  Total de acessos: 2\r\n",
      "VORN[ 0]: JW  Acessos:  1 CNPJ: 12.345.678/0001-95\r\n",
      "Total de DocumentoVORNs: 3 - Tabela DOC x VORNA\r\n",
      "     UF DOCUMENTO    URL ZUV_SERVER\r\n",
      "  1  JW TEF-DIMP     127.0.0.1:6161\r\n",
      "Total de Acessos: 2\r\n",
      "ACESSO[ 1]: XP 127.0.0.1:6262\r\n",
      "  VORN: JW\r\n",
  };
  // The lines are looked for one by one, so their order in the log is not checked.
  for (const char* linha : linhas) EXPECT_NE(log.find(linha), std::string::npos) << linha << log;
  // The example does carry both secrets, as the first test reads them back from the tables, so
  // their absence here means that the summary leaves them out.
  EXPECT_EQ(log.find("SENHA-TESTE"), std::string::npos);
  EXPECT_EQ(log.find("CHAVE-TESTE"), std::string::npos);
}

// The groups are 2, 3, 3, 4 and 2 characters wide and the punctuation is fixed. With 7 digits the
// third group holds only "67", which is padded on the left to " 67", and the remaining groups are
// blank. An empty text gives the punctuation alone, with spaces in place of the digits.
TEST(ResumoParametros, CNPJCurtoNaoLeAlemDoFim) {
  EXPECT_EQ(FormatarCNPJResumo("12345678000195"), "12.345.678/0001-95");
  EXPECT_EQ(FormatarCNPJResumo("1234567"), "12.345. 67/    -  ");
  EXPECT_EQ(FormatarCNPJResumo(""), "  .   .   /    -  ");
}

}  // namespace
