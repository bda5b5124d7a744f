/*
 * Checks a finished run by setting the test server's transcript and saved files beside an
 * installation's folders, and lists every breach of the rule that a document ends in exactly one
 * place. Conferir does the tally: it takes the connections from Conexoes, opens each wholly
 * received file with DadosTransferencia to see which documents it carried, then walks the folders
 * for leftovers. The other functions build the configuration and server script for such a run, or
 * look at its live processes. Breaches come back as text, so the caller decides what fails. Call
 * Conferir once nothing is writing any more, because it reads transcript and folders one after
 * another.
 */
#include "transmitter/tests/comum/conferencia_estrada.h"

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "constantes_servidor.h"
#include "support/cifra_des_cfb.h"
#include "support/documentos/empacotar_transferencia.h"
#include "testing/instalacao/execucao_zuvsend.h"

namespace fs = std::filesystem;

namespace conferencia_estrada {

namespace {

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A link that cannot be read, as when the process has just ended, gives an empty string, which
// ProcessosDa then skips as no match.
std::string Link(const std::string& caminho) {
  std::error_code e;
  return fs::read_symlink(caminho, e).string();
}

}  // namespace

OpcoesInstalacao OpcoesDuasAutoridades(const std::string& endereco_jw, const std::string& endereco_sp) {
  OpcoesInstalacao opcoes;
  opcoes.pasta_build = ZUV_PASTA_PROGRAMA;
  opcoes.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
  // A reference into the returned options: the fresh builder assigned next drops whatever was set
  // there, and all later calls on p land in opcoes.
  ConstrutorArquivoParametros& p = opcoes.parametros;
  p = ConstrutorArquivoParametros();
  p.Versao("1.0.0").UF("JW", "Estado de Teste").UF("SP", "Sao Paulo");
  DocumentoParametros tef;
  tef.processamento = "3";
  tef.posicao_crc = "82";
  // Each kind serves both states: the UF comes from the package header
  // (the packer writes it at 0-based 51), not from a fixed home state.
  tef.jw = "NAO";
  // Counted from 1, so 52 is the same place as 0-based 51.
  tef.posicao_uf = "52";
  p.Documento(tef);
  // Copied after tef is complete, so the positions and processing carry over; a tef field set
  // below this line would not reach the copy.
  DocumentoParametros dimp = tef;
  dimp.classe = "W";
  dimp.tipo = "TEF-DIMP";
  dimp.reconhecimento = "|0000|";
  dimp.descricao = "DIMP";
  p.Documento(dimp);
  DocumentoParametros rcad = tef;
  rcad.classe = "X";
  rcad.tipo = "RCAD";
  rcad.reconhecimento = "RCAD";
  rcad.descricao = "Cadastro";
  p.Documento(rcad);
  p.Vorn(VornParametros{});
  VornParametros sp;
  sp.uf = "SP";
  sp.orgao = "Fazenda SP";
  sp.cnpj = "98765432000110";
  sp.todas_ufs = "nao";
  p.Vorn(sp);
  for (const char* tipo : {"TEF", "TEF-DIMP", "RCAD"}) {
    DocVornParametros dv;
    dv.tipo = tipo;
    dv.endereco = endereco_jw;
    dv.senha = "senha-de-teste";
    p.DocVorn(dv);
  }
  // No RCAD entry here: that kind is configured only in the loop above, with the first address.
  for (const char* tipo : {"TEF", "TEF-DIMP"}) {
    DocVornParametros dv;
    dv.uf = "SP";
    dv.tipo = tipo;
    dv.endereco = endereco_sp;
    dv.senha = "senha-de-teste";
    p.DocVorn(dv);
  }
  return opcoes;
}

// Conferir matches receipts by protocol, so connections need differing ones: with a shared number,
// one stored receipt would count for every copy received.
std::string RoteiroDuplo(const std::string& protocolo_base) {
  return "recibo protocolo=" + protocolo_base + " sequencial=sim\n"
         "nome IDENTIF.\nresposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0;0;1.0.0;1.0.0\"\n"
         "nome TESTECNX.\nresposta nome=TESTECNX.TXT eco\n";
}

// After the fixed header comes a length-prefixed key block, then length-prefixed pieces, each
// deflated and then enciphered. One cipher object runs through all pieces, so they must be
// deciphered in file order.
std::string DadosTransferencia(const std::string& arquivo) {
  const auto* p = reinterpret_cast<const unsigned char*>(arquivo.data());
  if (EhArquivoDocumento(p, arquivo.size()) != static_cast<int>(kTamCabecalhoDocumento)) return {};
  std::vector<unsigned char> bloco;
  if (LerBlocoCabecalhoDocumento(p, arquivo.size(), kTamCabecalhoDocumento, 70000, bloco) != Z_OK) return {};
  std::size_t pos = kTamCabecalhoDocumento;
  // Lengths are two bytes, high byte first: 0x01 0x2C is 300, so pos moves on by 302.
  pos += 2 + (static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1]);
  const std::string_view chave(reinterpret_cast<const char*>(bloco.data()), bloco.size());
  CifraDesCfb64 cifra(ChaveDesDeTexto(chave), zuv::constantes::VETOR_INICIAL_DOCUMENTO);
  std::string dados;
  while (pos + 2 <= arquivo.size()) {
    const std::size_t n = static_cast<std::size_t>(p[pos]) << 8 | p[pos + 1];
    // A piece cut short discards everything decoded so far, so a partial file never looks like a
    // smaller whole one.
    if (pos + 2 + n > arquivo.size()) return {};
    std::vector<unsigned char> b(p + pos + 2, p + pos + 2 + n);
    cifra.Decifrar(b.data(), b.data(), n);
    std::vector<unsigned char> plano(kTamPedacoEntrada);
    // Capacity going in, real size coming out; a piece that inflates beyond kTamPedacoEntrada
    // makes uncompress fail and the file is refused.
    uLongf tam = plano.size();
    if (uncompress(plano.data(), &tam, b.data(), n) != Z_OK) return {};
    dados.append(reinterpret_cast<const char*>(plano.data()), tam);
    pos += 2 + n;
  }
  // A stray last byte ends the loop early: with size 101 and pos 100 the positions differ, and the
  // result is empty.
  return pos == arquivo.size() ? dados : std::string();
}

// Lines of different connections may be interleaved, so each is filed under its leading number;
// lines without a positive number are ignored.
std::map<int, Conexao> Conexoes(const std::string& transcricao) {
  std::map<int, Conexao> c;
  std::istringstream linhas(transcricao);
  std::string linha;
  while (std::getline(linhas, linha)) {
    const auto b = linha.find(' ');
    if (b == std::string::npos || linha.compare(0, 9, "VIOLACAO ") == 0) continue;
    const int n = std::atoi(linha.substr(0, b).c_str());
    if (n <= 0) continue;
    Conexao& x = c[n];
    x.numero = n;
    const std::string t = linha.substr(b + 1);
    // A second TX_ARQ on the same connection would replace the name but keep the flags already
    // set, so one file per connection is assumed.
    if (t.rfind("C: TX_ARQ", 0) == 0) {
      std::istringstream w(t.substr(3));
      std::string cmd;
      w >> cmd >> x.nome;
    }
    if (t.rfind("C: FIM_TX", 0) == 0) x.fim_tx = true;
    if (t.rfind("   bytes ", 0) == 0) x.pedacos = true;
    if (t.rfind("fim: ", 0) == 0) x.terminou = true;
    if (t.rfind("recibo do protocolo ", 0) == 0) {
      // 20 is the length of the prefix just matched.
      std::istringstream w(t.substr(20));
      w >> x.protocolo;
    }
  }
  return c;
}

bool Especial(const std::string& nome) { return nome.rfind("IDENTIF.", 0) == 0 || nome.rfind("TESTECNX.", 0) == 0; }

std::vector<Processo> ProcessosDa(const InstalacaoZuvsend& inst) {
  std::vector<Processo> r;
  std::error_code e;
  for (const auto& d : fs::directory_iterator("/proc", e)) {
    const std::string nome = d.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string exe = Link(d.path().string() + "/exe");
    if (exe.rfind(inst.programa, 0) != 0) continue;
    const std::string stat = Ler(d.path() / "stat");
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one: "812 (a b) S 1" leaves "S 1".
    const auto fecha = stat.rfind(')');
    if (fecha == std::string::npos) continue;
    std::istringstream w(stat.substr(fecha + 2));
    std::string estado;
    int pai = 0;
    w >> estado >> pai;
    // A zombie has already ended and only waits for its parent to collect it.
    if (estado == "Z") continue;
    const std::string linha = Ler(d.path() / "cmdline");
    r.push_back({std::atoi(nome.c_str()), pai, linha.find("-Lote") != std::string::npos});
  }
  return r;
}

// Taken before a stretch of a test and passed as desde_conexao, this limits Conferir to later
// connections; 0 excludes none.
int UltimaConexao(const std::string& pasta_duplo) {
  const std::map<int, Conexao> c = Conexoes(Ler(fs::path(pasta_duplo) / "transcricao.txt"));
  return c.empty() ? 0 : c.rbegin()->first;
}

// Documents in docs must have been sent after desde_conexao: one received earlier would be found
// in no place and reported.
Balanco Conferir(const InstalacaoZuvsend& inst, const std::vector<Documento>& docs, const std::string& pasta_duplo,
                 int desde_conexao) {
  Balanco b;
  auto violacao = [&](const std::string& nome, const std::string& o_que) {
    b.violacoes.push_back(nome.empty() ? o_que : nome + ": " + o_que);
  };
  std::set<std::string> recibos;
  for (const auto& n : NomesNaPasta(inst.comprovantes)) {
    if (n.ends_with(".RCB")) recibos.insert(n);
  }
  auto recibo_guardado = [&](const std::string& protocolo) {
    for (const auto& r : recibos) {
      // An empty protocol is found in any name, so without this test a connection that ended
      // before its receipt would count as receipted.
      if (!protocolo.empty() && r.find(protocolo) != std::string::npos) return true;
    }
    return false;
  };
  // Per document and package kind (its own, or the RCAD summary's): how
  // often the server got it whole, and how often its receipt was kept.
  struct Recebimentos {
    int inteiros = 0, com_recibo = 0;
  };
  std::map<std::string, Recebimentos> principal, rcad;
  for (const auto& [n, c] : Conexoes(Ler(fs::path(pasta_duplo) / "transcricao.txt"))) {
    if (n <= desde_conexao || !c.fim_tx || Especial(c.nome)) continue;
    const std::string dados = DadosTransferencia(Ler(fs::path(pasta_duplo) / ("recebido-" + std::to_string(n) + ".bin")));
    if (dados.empty()) {
      violacao("", "o arquivo recebido na conexão " + std::to_string(n) + " não se lê");
      continue;
    }
    const bool eh_rcad = c.nome.find("_RCAD_") != std::string::npos;
    // A package may carry several documents, so the search goes on after a match. Names are sought
    // as plain text, so none may be contained in another.
    for (const Documento& d : docs) {
      // Takes a four-character extension for granted: "cdJW001.txt" gives "cdJW001", sought in
      // RCAD packages as "cdJW001.rcad.txt".
      const std::string base = d.nome.substr(0, d.nome.size() - 4);
      const bool contem = eh_rcad ? dados.find(base + ".rcad.txt") != std::string::npos
                                  : dados.find(d.nome) != std::string::npos;
      if (!contem) continue;
      Recebimentos& x = (eh_rcad ? rcad : principal)[d.nome];
      ++x.inteiros;
      if (recibo_guardado(c.protocolo)) ++x.com_recibo;
    }
  }

  for (const Documento& d : docs) {
    const std::string base = d.nome.substr(0, d.nome.size() - 4);
    int lugares = 0;
    std::error_code e;
    // Waiting: in the root, or in its kind and UF folder.
    for (const auto& x : fs::recursive_directory_iterator(inst.transmitir, e)) {
      if (x.path().filename() == d.nome) {
        ++lugares;
        ++b.esperando;
      }
    }
    const fs::path pasta = fs::path(inst.rejeitados) / d.tipo / d.uf;
    if (fs::exists(pasta / d.nome)) {
      ++lugares;
      ++b.rejeitados;
      // With the report that says why: the rejection report, or the
      // validator's own for a file that failed validation.
      if (!fs::exists(pasta / (base + ".erro.xml")) && !fs::exists(pasta / (base + ".validacao.xml"))) {
        violacao(d.nome, "rejeitado sem o relatório que diz por quê");
      }
    }
    const Recebimentos p = principal[d.nome];
    if (p.com_recibo > 0) {
      ++lugares;
      ++b.enviados;
    }
    // Zero places means lost; two could be rejected and also sent. Being sent rests on a kept
    // receipt, not on FIM_TX alone.
    if (lugares != 1) violacao(d.nome, "em " + std::to_string(lugares) + " lugares, não em exatamente um");
    // Sent again only where the earlier copy's receipt never arrived.
    if (p.com_recibo > 1) violacao(d.nome, "recebido com recibo " + std::to_string(p.com_recibo) + " vezes");
    // Received whole twice with one receipt kept, a document has 2 - 1 = 1 here and still counts
    // as in one place.
    b.reenvios += p.inteiros - p.com_recibo;
    // The RCAD package is demanded only once the document's own receipt is kept; before that its
    // absence is no breach.
    if (d.tipo == "TEF-DIMP" && p.com_recibo > 0) {
      const Recebimentos q = rcad[d.nome];
      if (q.com_recibo != 1) {
        violacao(d.nome, "o pacote RCAD recebido com recibo " + std::to_string(q.com_recibo) + " vez(es)");
      }
      b.reenvios += q.inteiros - q.com_recibo;
    }
  }

  // Nothing half-written anywhere in the installation.
  std::error_code e;
  for (const auto& x : fs::recursive_directory_iterator(inst.base, e)) {
    const std::string n = x.path().filename().string();
    const std::string c = x.path().string();
    if (!x.is_regular_file()) continue;
    bool resto = false;
    for (const char* fim : {".temp", ".NOVO", ".parcial", "SAIDA.ENV", ".ass", "_comprovante.dat", ".p7b"}) {
      if (n.ends_with(fim)) resto = true;
    }
    // The temporary folder holds only work files (receipt texts, transfer
    // files, receipt work files): none may outlive the runs.
    // The session files of the synchronisation and the connection test are
    // rewritten on each exchange: not work of a document.
    const bool sessao = n == "IDENTIF.TXT" || n == "TESTECNX.TXT";
    // A receipt received whole but not yet stored when the kill fell: the
    // only trace of that first acceptance, kept where it arrived. Counted
    // with the resends it caused, not a half-written file.
    if (n.ends_with(".RCB") && x.path().parent_path() == fs::path(inst.temporaria)) {
      ++b.recibos_nao_guardados;
      continue;
    }
    if (!sessao && (c.rfind(inst.temporaria + "/", 0) == 0 || c.rfind(inst.base + "/Temp/", 0) == 0)) resto = true;
    // In the encrypted folder only whole packages.
    if (c.rfind(inst.encriptados + "/", 0) == 0 && !n.ends_with(".zip")) resto = true;
    // Work files beside documents still waiting.
    if (c.rfind(inst.transmitir, 0) == 0 && (n.ends_with(".validacao.xml") || n.ends_with(".rcad.txt"))) resto = true;
    // One flag for all the rules, so a file that breaks several is reported once.
    if (resto) violacao("", "resto a meio: " + c);
  }
  return b;
}

}  // namespace conferencia_estrada
