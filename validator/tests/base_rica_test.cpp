// The rich finalidade-1 base: it validates without a finding, the tables of
// the run equal the figures its data imply, and its RCAD summary prints them.
#include <gtest/gtest.h>

#include <cinttypes>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "validator/formatos.h"
#include "validator/tests/ajuda_validador.h"

namespace {

// The run's tables in the figures' shape. TransacoesComCPF is read at the
// 1990 (the step frees it after that record).
FigurasDIMP FigurasDaExecucao(const ExecucaoValidacao& e, const FigurasDIMP& cpfsNo1990) {
  // Rows are appended in the order each table of the run iterates, and Textos later joins them in
  // that order. The expected figures must therefore list their rows in the same sequence, or the
  // comparison fails even with equal content.
  FigurasDIMP f;
  for (const auto& [chave, b] : e.RCAD_B) {
    f.b.push_back({b.TextoCNPJ(chave), b.TextoCPF(chave, e.ComplementosRCAD_B), b.DT_CREDEN(e.ComplementosRCAD_B), b.IND_SUB, b.SomaIntermediacao(chave, e.ComplementosRCAD_B).Valor, b.QtdMeiosCaptura, b.TemR1120});
    // The sum carries an overflow flag next to its value, so a wrapped figure can't pass as a
    // match. EXPECT is used because ASSERT needs a function that returns void.
    EXPECT_FALSE(b.SomaIntermediacao(chave, e.ComplementosRCAD_B).Estourou) << chave;
  }
  for (const Van0105& v : e.RCAD_C.Entradas) f.c.push_back({v.CNPJ, v.NOME, v.QTD});
  for (const auto& [chave, m] : e.RCAD_D) f.d.push_back({m.TIPO_TECN, m.TERM_PROP, m.MARCA, m.SMARTPOS, m.CNPJ, m.Quantidade});
  for (const auto& [codigo, p] : e.R0300_Parceiras) {
    FigurasDIMP::Parceira x{codigo, p.CNPJ, p.NOME, p.NOME_RESP, p.FONE_CONT, p.EMAIL_CONT, {}, p.SomaPIX};
    for (std::size_t n = 0; n < p.Somas.size(); ++n) {
      // The position in Somas becomes the nature number, and zero sums are dropped: a value of 500
      // at index 3 gives the pair {3, 500}, while an index holding 0 gives nothing. Expected
      // figures must leave out zero entries too.
      if (p.Somas[n] != 0) x.somas.emplace_back(static_cast<int>(n), p.Somas[n]);
    }
    f.e.push_back(x);
  }
  for (const auto& [raiz, soma] : e.RCAD_F) f.f.emplace_back(raiz, soma.Valor);
  for (const auto& [uf, qtd] : e.RCAD_G.EmOrdem()) f.g.emplace_back(uf, qtd);
  const SomasRCAD_I& i = e.ContadoresRCAD_I;
  for (std::size_t n = 0; n < i.PorNatureza.size(); ++n) {
    if (i.PorNatureza[n].Valor != 0) f.i_naturezas.emplace_back(static_cast<int>(n), i.PorNatureza[n].Valor);
  }
  f.i_pix_dinamico = i.PIXDinamico.Valor;
  f.i_pix_pessoa_juridica = i.PIXPessoaJuridica.Valor;
  for (std::size_t k = 0; k < 4; ++k) f.indicadores_comex[k] = e.Contexto.IndicadoresComex[k];
  // The CPF rows come from the snapshot taken at the 1990, because by the end of the run this
  // table can no longer be read from e.
  f.cpfs = cpfsNo1990.cpfs;
  // H1 and H2 have no entry in the compared texts, so they are checked here.
  EXPECT_TRUE(e.RCAD_H1.empty());
  EXPECT_TRUE(e.RCAD_H2.empty());
  return f;
}

// One printable text per table, so a difference names its table and entry.
std::map<std::string, std::string> Textos(const FigurasDIMP& f) {
  // A key appears once its table has a row, so a table that is empty on one side only shows up as
  // a missing key.
  std::map<std::string, std::string> t;
  for (const auto& b : f.b) {
    t["B"] += Formatar("%s;%s;%s;%d;%" PRId64 ";%" PRId64 ";%d\n", b.cnpj.c_str(), b.cpf.c_str(), b.dt_creden.c_str(),
                       b.ind_sub, b.soma_intermediacao, b.qtd_meios_captura, b.tem_1120);
  }
  for (const auto& c : f.c) t["C"] += Formatar("%s;%s;%" PRId64 "\n", c.cnpj.c_str(), c.nome.c_str(), c.qtd);
  for (const auto& d : f.d) {
    t["D"] += Formatar("%d;%d;%s;%s;%s;%" PRId64 "\n", d.tipo_tecn, d.term_prop, d.marca.c_str(), d.smartpos.c_str(),
                       d.cnpj.c_str(), d.quantidade);
  }
  for (const auto& e : f.e) {
    t["E"] += e.cod_ip_par + ";" + e.cnpj + ";" + e.nome + ";" + e.nome_resp + ";" + e.fone + ";" + e.email + "\n";
    // E and J are both built from the same partner. The J text starts with the PIX sum and then
    // lists the nonzero natures, as in " PIX 500 1:200".
    t["J"] += e.cod_ip_par + Formatar(" PIX %" PRId64, e.soma_pix);
    for (const auto& [n, v] : e.somas) t["J"] += Formatar(" %d:%" PRId64, n, v);
    t["J"] += "\n";
  }
  for (const auto& [raiz, v] : f.f) t["F"] += Formatar("%s;%" PRId64 "\n", raiz.c_str(), v);
  for (const auto& [uf, q] : f.g) t["G"] += Formatar("%s;%" PRId64 "\n", uf.c_str(), q);
  for (const auto& [n, v] : f.i_naturezas) t["I"] += Formatar("%d:%" PRId64 " ", n, v);
  t["I"] += Formatar("PIX %" PRId64 " PJ %" PRId64, f.i_pix_dinamico, f.i_pix_pessoa_juridica);
  t["A"] = Formatar("%d|%d|%d|%d", f.indicadores_comex[0], f.indicadores_comex[1], f.indicadores_comex[2],
                    f.indicadores_comex[3]);
  // The CPF rows are compared only through this text, since LinhasRCAD prints no line for them.
  for (const auto& c : f.cpfs) {
    t["CPF"] += Formatar("%s;%d;%d;%" PRId64 ";%" PRId64 "\n", c.cpf.c_str(), c.isento, c.isento_conjunto, c.valor_1100,
                         c.qtd_1100);
  }
  return t;
}

// Lines B to J of the summary, as rcad.cpp prints the figures.
std::string LinhasRCAD(const FigurasDIMP& f) {
  std::string s;
  for (const auto& b : f.b) {
    s += Formatar("|B|%s|%s|%s|%d|%" PRId64 "|%" PRId64 "|%d|\r\n", b.cnpj.c_str(), b.cpf.c_str(), b.dt_creden.c_str(),
                  b.ind_sub, b.soma_intermediacao, b.qtd_meios_captura, b.tem_1120);
  }
  for (const auto& c : f.c) s += Formatar("|C|%s|%s|%" PRId64 "||\r\n", c.cnpj.c_str(), c.nome.c_str(), c.qtd);
  for (const auto& d : f.d) {
    // An empty smartpos is printed as -1 in the summary, whereas Textos keeps it empty.
    s += Formatar("|D|%d|%d|%s|%s|%s|%" PRId64 "|\r\n", d.tipo_tecn, d.term_prop, d.marca.c_str(),
                  d.smartpos.empty() ? "-1" : d.smartpos.c_str(), d.cnpj.c_str(), d.quantidade);
  }
  for (const auto& e : f.e) {
    s += "|E|" + e.cnpj + "|" + e.nome + "|" + e.nome_resp + "|" + e.fone + "|" + e.email + "|" + e.cod_ip_par +
         "|\r\n";
  }
  for (const auto& [raiz, v] : f.f) s += Formatar("|F|%s|%" PRId64 "|\r\n", raiz.c_str(), v);
  for (const auto& [uf, q] : f.g) s += Formatar("|G|%s|%" PRId64 "||\r\n", uf.c_str(), q);
  // I and J: NAT_OPER 1, 2, 3, 4, 6, 7, 8 and 11, then the PIX sums.
  static constexpr int kNaturezas[] = {1, 2, 3, 4, 6, 7, 8, 11};
  // The sums are a sparse list, so a nature that isn't found counts as 0. The zero is written as
  // std::int64_t because both returns of the lambda must deduce the same type.
  const auto valor = [](const std::vector<std::pair<int, std::int64_t>>& somas, int n) {
    for (const auto& [k, v] : somas) {
      if (k == n) return v;
    }
    return std::int64_t{0};
  };
  s += "|I|";
  for (const int n : kNaturezas) s += Formatar("%" PRId64 "|", valor(f.i_naturezas, n));
  s += Formatar("%" PRId64 "|%" PRId64 "|0|\r\n", f.i_pix_dinamico, f.i_pix_pessoa_juridica);
  // The partners are walked a second time because the J lines follow I, after every E, F and G
  // line.
  for (const auto& e : f.e) {
    s += "|J|" + e.cnpj + "|";
    for (const int n : kNaturezas) s += Formatar("%" PRId64 "|", valor(e.somas, n));
    s += Formatar("%" PRId64 "|\r\n", e.soma_pix);
  }
  return s;
}

class BaseRicaTeste : public TesteValidador {};

TEST_F(BaseRicaTeste, ValidaSemAchadosComAsFigurasEsperadas) {
  const ConstrutorDIMP c = BaseRica(kAgoraFixo);
  const std::string entrada = pasta_ / "dimp.txt";
  c.Gravar(entrada);
  FigurasDIMP no1990;
  const Resultado r = Validar(entrada, "0", [&no1990](ExecucaoValidacao& e) {
    // The rule is copied before its slot is overwritten. The replacement holds that copy by value,
    // since this local is gone once the hook returns; no1990 lives in the test body and can be
    // captured by reference.
    RegraRegistro original = e.Regras.Registro("1990");
    e.Regras.Registro("1990") = [&no1990, original](ExecucaoValidacao& x, const ChamadaRegra& chamada) {
      // The table has to be read before the original rule runs, as it is freed after this record.
      // Rows are appended, so a second call would duplicate them and break the CPF comparison.
      for (const auto& [cpf, t] : x.TransacoesComCPF) {
        no1990.cpfs.push_back({std::string(cpf), t.Isento, t.IsentoConjunto, t.R1100.ValorVALOR, t.R1100.ValorQTD});
      }
      // The slot may hold no rule, so the copy is tested before it is called.
      if (original) original(x, chamada);
    };
  });
  // Findings are joined into one string so that a failure prints them all with their line and
  // field.
  std::string achados;
  for (const ErroArquivo& e : r.execucao->ListaErros) {
    achados += std::to_string(e.Linha) + ":" + std::to_string(e.Numero) + ": " + e.Erro + "\n";
  }
  EXPECT_EQ(achados, "");
  EXPECT_EQ(r.retorno, 1);
  EXPECT_EQ(r.lido.SituacaoArquivo(), "Arquivo validado");

  EXPECT_EQ(Textos(FigurasDaExecucao(*r.execucao, no1990)), Textos(FigurasEsperadas()));

  // The summary prints the same figures.
  const std::string rcad = LerArquivo(pasta_ / "dimp.rcad.txt");
  const std::size_t b = rcad.find("\r\n|B|");
  const std::size_t z = rcad.find("\r\n|Z|");
  // The positions go into the substr arithmetic below, so the test must stop here if either marker
  // is absent.
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(z, std::string::npos);
  // b and z point at the line break before their marker. With b = 100 and z = 400, substr(102,
  // 300) covers 102 to 401: it starts at |B| and keeps the line break that ends the last J line,
  // as LinhasRCAD does.
  EXPECT_EQ(rcad.substr(b + 2, z - b), LinhasRCAD(FigurasEsperadas()));
  // Line A's IND_COMEX flags: fields 16 to 19.
  std::vector<std::string> a;
  std::stringstream linhaA(rcad.substr(0, b));
  // The text starts with a separator, so a[0] is empty and the index equals the field number:
  // "|A|x|" gives "", "A", "x".
  for (std::string campo; std::getline(linhaA, campo, '|');) a.push_back(campo);
  ASSERT_GE(a.size(), 20u);
  const FigurasDIMP esperadas = FigurasEsperadas();
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(a[16 + k], std::to_string(esperadas.indicadores_comex[k])) << k;
}

// What holds the base together: take one piece away and its finding comes.
struct Retirada {
  // A case applies mudar to a fresh base and lists the complete findings expected, in order; nome
  // identifies it in the failure trace.
  const char* nome;
  std::function<void(ConstrutorDIMP&)> mudar;
  std::vector<std::string> achados;  // "line:field:text"
};

TEST_F(BaseRicaTeste, CadaPecaTemSeuAchadoQuandoRetirada) {
  const std::vector<Retirada> casos = {
      {"sem os 1120 do cliente CPF",
       [](ConstrutorDIMP& c) {
         // The later record is removed first. In the opposite order, the old number 5 would
         // already have moved to position 4 when it was looked up.
         c.RemoverLinha(c.IndiceLinha("1120", 5));
         c.RemoverLinha(c.IndiceLinha("1120", 4));
       },
       {"8:9:A UF informada no campo 09 do registro 0100 é 'RJ' e deveria ser igual a UF_FISCO 'SP' informada no "
        "campo 04 do registro 0000 ou ter um registro 0201, 1120 ou 1220."}},
      {"sem o 0201", [](ConstrutorDIMP& c) { c.RemoverLinha(c.IndiceLinha("0201", 1)); },
       {"13:2:Registro 0200 com COD_MCAPT 'MC9' tem no campo 04 - 'TIPO_TECN - Tipo de tecnologia' o valor "
        "'9 - Conta Conjunta' mas não foi encontrado nenhum registro 0201 com o COD_CLIENTE do cotitular."}},
      {"MC3 sem referência", [](ConstrutorDIMP& c) { c.DefinirCampo("1110", 2, 2, "MC1"); },
       {"11:2:Registro 0200 com COD_MCAPT 'MC3' sem referência em nenhum outro registro."}},
      {"raiz do 0002 sem uso", [](ConstrutorDIMP& c) { c.DefinirCampo("1110", 1, 6, CompletarCNPJ("112223330001")); },
       {"3:2:Registro 0002 com CNPJ raiz de Liquidante '99888777' sem referência em nenhum outro registro."}},
  };
  for (const Retirada& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ConstrutorDIMP c = BaseRica(kAgoraFixo);
    caso.mudar(c);
    // Removing lines changes the record counts, so the recount comes after the change and before
    // the file is written.
    c.Recontar();
    const std::string entrada = pasta_ / "dimp.txt";
    c.Gravar(entrada);
    const Resultado r = Validar(entrada);
    std::vector<std::string> achados;
    for (const ErroArquivo& e : r.execucao->ListaErros) {
      achados.push_back(std::to_string(e.Linha) + ":" + std::to_string(e.Numero) + ":" + e.Erro);
    }
    // The whole list is compared, so an extra, missing or reordered finding fails too, and the
    // remaining cases still run.
    EXPECT_EQ(achados, caso.achados);
  }
}

}  // namespace
