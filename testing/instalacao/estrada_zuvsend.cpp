/*
 * Drives the built client from end to end against server doubles. Montar turns the test's options
 * into a parameter file and an installation, prepares one double per state and registers the
 * client; it has to succeed before the other calls, because they use the run, the paths and the
 * doubles it sets up. IniciarServidor then brings up a state's double, Iniciar starts the client
 * and fixes the deadline, and Esperar polls until a condition holds or the run ends. The remaining
 * methods read the folders and the history that the run leaves behind.
 */
#include "testing/instalacao/estrada_zuvsend.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/executar_processo.h"
#include "transfer/conexao.h"
#include "configuracao/chaves_configuracao.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

constexpr char kSenhaServidor[] = "senha-de-teste";
constexpr char kVersaoParametros[] = "1.0.0";
// The doubles live as long as any road; the test stops them.
constexpr int kConexoesServidor = 1200;
constexpr int kTempoMaxServidor = 600;
// The authority's CNPJ, which the server certificate carries in TLS mode.
constexpr char kCNPJOrgao[] = "11222333000181";

// The answers of an authority's server by the announced name: the
// synchronisation's parameter version, the connection test's echo, and a
// receipt with a protocol of its own for every other file.
const std::string kRoteiroEstrada =
    "recibo protocolo=2025000100000 sequencial=sim\n"
    "nome IDENTIF.\n"
    "resposta nome=IDENTIF.RET texto=\"VERSAO;1.0.0;0;1.0.0;1.0.0\"\n"
    "nome TESTECNX.\n"
    "resposta nome=TESTECNX.TXT eco\n";

// Builds the parameter record of one document kind. A kind without a branch below, such as "TEF",
// keeps the builder's own class, recognition text and description.
DocumentoParametros DocumentoDoTipo(const std::string& tipo, const std::string& processamento, bool so_jw) {
  DocumentoParametros d;
  d.tipo = tipo;
  d.processamento = processamento;
  d.posicao_crc = "82";
  // Only a kind that goes to the home state alone is the home state's
  // document; the others name their state where the packer writes it in the
  // package's header (offset 51).
  d.jw = so_jw ? "JW" : "";
  // Counted from 1, so "52" is the byte at offset 51.
  d.posicao_uf = "52";
  if (tipo == "TEF-DIMP") {
    d.classe = "W";
    d.reconhecimento = "|0000|";
    d.descricao = "DIMP";
  } else if (tipo == "TEF-PDF") {
    d.classe = "U";
    d.reconhecimento = "%PDF-";
    d.descricao = "TEF em PDF";
  } else if (tipo == "RCAD") {
    d.classe = "X";
    d.reconhecimento = "RCAD";
    d.descricao = "Cadastro";
  }
  return d;
}

// A file that cannot be opened reads as an empty string, so Relato still works for a double that
// never wrote its transcript.
std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

EstradaZuvsend::EstradaZuvsend(const std::string& nome) : pasta_("zuv_estrada_" + nome) {}

EstradaZuvsend::~EstradaZuvsend() {
  // Members are destroyed in reverse order of declaration, which would take the doubles away
  // before the run. The explicit reset ends the client while its servers still answer.
  execucao_.reset();
  for (auto& [uf, s] : servidores_) s->servidor.Parar();
}

std::string EstradaZuvsend::Montar(const OpcoesEstrada& opcoes) {
  opcoes_ = opcoes;
  ConstrutorArquivoParametros p;
  p.Versao(kVersaoParametros);
  std::vector<std::string> tipos;
  for (const auto& a : opcoes.autoridades) {
    p.UF(a.uf, "Estado " + a.uf);
    for (const auto& t : a.tipos) {
      // Kinds shared by several authorities are kept once, in order of first appearance: JW with
      // TEF and SP with TEF and RCAD give TEF, RCAD, hence two document records.
      if (std::find(tipos.begin(), tipos.end(), t) == tipos.end()) tipos.push_back(t);
    }
  }
  for (const auto& t : tipos) {
    // Stays true only when no state other than JW takes the kind. With JW taking TEF and TEF-DIMP
    // and SP taking TEF, TEF gets an empty jw field and TEF-DIMP gets "JW".
    bool so_jw = true;
    for (const auto& a : opcoes.autoridades) {
      if (a.uf != "JW" && std::find(a.tipos.begin(), a.tipos.end(), t) != a.tipos.end()) so_jw = false;
    }
    p.Documento(DocumentoDoTipo(t, opcoes.processamento, so_jw));
  }
  for (const auto& a : opcoes.autoridades) {
    VornParametros v;
    v.uf = a.uf;
    v.orgao = "Fazenda " + a.uf;
    v.cnpj = kCNPJOrgao;
    v.todas_ufs = a.uf == "JW" ? "sim" : "nao";
    p.Vorn(v);
  }
  for (const auto& a : opcoes.autoridades) {
    for (const auto& t : a.tipos) {
      DocVornParametros dv;
      dv.uf = a.uf;
      dv.tipo = t;
      dv.endereco = a.endereco;  // a bare host: the client's default port
      dv.autenticacao = a.autenticacao;
      dv.senha = kSenhaServidor;
      p.DocVorn(dv);
    }
  }
  OpcoesInstalacao o;
  o.pasta_build = ZUV_PASTA_PROGRAMA;
  o.tabela_municipios = std::string(ZUV_PASTA_FONTES) + "/testing/municipios-de-teste.csv";
  o.cnpj = opcoes.cnpj;
  o.parametros = p;
  // The same CNPJ stands in the authority records above, so the server certificate and the
  // parameter file agree.
  if (opcoes.tls) o.cnpj_servidor_tls = kCNPJOrgao;
  std::string erro = MontarInstalacaoZuvsend(pasta_.Caminho() + "/inst", o, inst_);
  if (!erro.empty()) return erro;
  // Has to follow MontarInstalacaoZuvsend, which fills inst_.
  DefinirChaveInstalacao(inst_, ch::kTempoEsperaGeral, "1");
  // The run keeps a reference to inst_, not a copy, so both have to stay in this same object.
  execucao_ = std::make_unique<ExecucaoZuvsend>(inst_);
  for (const auto& a : opcoes.autoridades) {
    // Only the double's folder is made here; nothing listens until IniciarServidor is called for
    // the state. A state listed twice keeps the last entry alone, as the map is keyed by uf.
    auto s = std::make_unique<DuploAutoridade>();
    s->autoridade = a;
    s->pasta = pasta_.Caminho() + "/servidor-" + a.uf;
    fs::create_directories(s->pasta);
    servidores_[a.uf] = std::move(s);
  }
  return execucao_->Registrar();
}

std::string EstradaZuvsend::IniciarServidor(const std::string& uf, const std::string& mais_roteiro) {
  auto it = servidores_.find(uf);
  if (it == servidores_.end()) return "no authority " + uf;
  DuploAutoridade& s = *it->second;
  OpcoesServidorZuv o;
  o.pasta = s.pasta;
  o.texto_roteiro = kRoteiroEstrada + mais_roteiro;
  o.uf = uf;
  o.senha = kSenhaServidor;
  o.conexoes = kConexoesServidor;
  o.tempo_max = kTempoMaxServidor;
  // The later "--porta" holds: the client's default port.
  o.extras = {"--porta", std::to_string(kPortaZuvServerPadrao), "--endereco", s.autoridade.endereco};
  if (opcoes_.tls) {
    // These paths come from inst_, where Montar asked for a server certificate under the same tls
    // option.
    o.extras.insert(o.extras.end(), {"--tls-cert", inst_.tls_certificado, "--tls-chave", inst_.tls_chave,
                                     "--tls-ac", inst_.tls_ac});
  }
  std::string erro;
  if (!s.servidor.Iniciar(o, erro)) return "server double of " + uf + ": " + erro;
  return "";
}

// An unknown state is ignored here, whereas Servidor throws std::out_of_range for it.
void EstradaZuvsend::PararServidor(const std::string& uf) {
  auto it = servidores_.find(uf);
  if (it != servidores_.end()) it->second->servidor.Parar();
}

ServidorZuvTeste& EstradaZuvsend::Servidor(const std::string& uf) { return servidores_.at(uf)->servidor; }

void EstradaZuvsend::Iniciar() {
  // The deadline is taken before the start, so starting the client counts against prazo; a change
  // to prazo after this has no effect on the current run.
  limite_ = std::chrono::steady_clock::now() + prazo;
  execucao_->Iniciar();
}

bool EstradaZuvsend::Esperar(const std::function<bool()>& pronto) {
  // The wait also wakes when the run ends, so pronto() is asked once more to tell success from an
  // early end. It is therefore called repeatedly and should have no side effects.
  return EsperarAte(limite_, [&] { return pronto() || execucao_->Terminou(); }) && pronto();
}

std::vector<std::string> EstradaZuvsend::Recibos(const std::string& inicio) const {
  std::vector<std::string> r;
  for (const auto& n : NomesNaPasta(inst_.comprovantes)) {
    if (n.starts_with(inicio) && n.ends_with(".RCB")) r.push_back(n);
  }
  // Folder order is unspecified; sorting by name makes the list comparable between runs.
  std::sort(r.begin(), r.end());
  return r;
}

bool EstradaZuvsend::TemPacote(const std::string& uf, const std::string& tipo) const {
  // The underscore after the kind keeps similar kinds apart: "JW_TEF_" does not match a package
  // named "JW_TEF-DIMP_...".
  return AlgumNaPasta(inst_.encriptados, uf + "_" + tipo + "_", ".zip");
}

std::string EstradaZuvsend::ImprimirRecibo(const std::string& nome, int& status) const {
  PedidoProcesso p;
  // Taken from the build folder, not from the installation.
  p.programa = std::string(ZUV_PASTA_PROGRAMA) + "/zuvreceipt";
  p.argumentos = {"-e", inst_.comprovantes + "/" + nome};
  p.dirlog = inst_.log;
  p.tmpdir = inst_.temporaria;
  p.limite = std::chrono::seconds(30);
  const ResultadoProcesso r = ExecutarProcesso(p);
  status = r.status;
  return r.saida;
}

std::vector<std::string> EstradaZuvsend::Transmissoes() const {
  std::vector<std::string> linhas;
  std::istringstream h(execucao_->Historico());
  std::string l;
  while (std::getline(h, l)) {
    if (l.find("]: TRANSMITI ") != std::string::npos) linhas.push_back(l);
  }
  return linhas;
}

std::string EstradaZuvsend::Relato() const {
  std::string r = "==== history\n" + execucao_->Historico();
  for (const auto& [uf, s] : servidores_) {
    r += "==== server double " + uf + "\n" + Ler(fs::path(s->pasta) / "transcricao.txt") +
         Ler(fs::path(s->pasta) / "contagem.txt");
  }
  r += "==== rejected: ";
  // With the error code, a missing rejected folder gives an empty list instead of an exception
  // that would hide the failure being reported.
  std::error_code e;
  for (const auto& d : fs::recursive_directory_iterator(inst_.rejeitados, e)) r += d.path().string() + " ";
  return r + "\n" + execucao_->TodosOsLogs();
}
