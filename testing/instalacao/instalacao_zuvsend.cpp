/*
 * Builds a complete installation on disk in a fixed order: folders, programs, parameter file,
 * certificate base, and last the ini that points at them. MontarInstalacaoZuvsend fills the
 * InstalacaoZuvsend on the way and stops at the first step that reports an error, leaving on disk
 * what was already made. The chaves list is the source of the ini: GravarConfiguracaoInstalacao
 * writes the whole file from it, and DefinirChaveInstalacao changes the list and writes again.
 * Both need a struct whose programa is already set.
 */
#include "testing/instalacao/instalacao_zuvsend.h"

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "testing/construtor_base_certificados.h"
#include "testing/fabrica_certificados.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

// What the program folder of an installation holds, as the build makes it.
constexpr const char* kModulos[] = {"zuvsend",         "zuvcheckrun",     "libzuvcheck.so",
                                    "libzuvcheckfile.so", "zuvcheckfilerun", "libzuvpack.so",
                                    "libzuvmsgs.so",   "XCrashReport",    "zuvftype",
                                    "zuvmarkview"};
// The installed table gets this name whatever the source file is called.
constexpr const char* kArquivoMunicipios = "RELATORIO_DTB_BRASIL_MUNICIPIO.csv";
constexpr const char* kSenhaChave = "chave-de-teste";

struct LiberarBio {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Runs the print callback on a memory BIO and returns what it wrote, or an empty string when it
// wrote nothing. The pointer from BIO_get_mem_data belongs to the BIO, so the bytes are copied
// before the BIO is freed.
std::string TextoBio(const std::function<void(BIO*)>& imprimir) {
  std::unique_ptr<BIO, LiberarBio> bio(BIO_new(BIO_s_mem()));
  imprimir(bio.get());
  char* dados = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &dados);
  return n > 0 ? std::string(dados, static_cast<std::size_t>(n)) : std::string();
}

// XN_FLAG_ONELINE puts spaces around the equals sign and a comma between the parts, as in "C = BR,
// O = X".
std::string Nome(X509_NAME* nome) {
  return TextoBio([&](BIO* b) { X509_NAME_print_ex(b, nome, 0, XN_FLAG_ONELINE); });
}

std::string Data(const ASN1_TIME* t) {
  return TextoBio([&](BIO* b) { ASN1_TIME_print(b, t); });
}

// Reads the names, dates and details out of the certificate itself, so the row cannot disagree
// with its PEM text. The type, key, password and usar_tx are left for the caller to set. The X509
// pointers are borrowed from c and must not be freed here.
LinhaBaseCertificados Linha(const CertificadoFabricado& c) {
  X509* x = c.certificado.get();
  LinhaBaseCertificados l;
  l.dono = Nome(X509_get_subject_name(x));
  l.emitente = Nome(X509_get_issuer_name(x));
  l.data_inicial = Data(X509_get0_notBefore(x));
  l.data_final = Data(X509_get0_notAfter(x));
  l.certificado = c.PemCertificado();
  l.detalhes = TextoBio([&](BIO* b) { X509_print_ex(b, x, XN_FLAG_ONELINE, 0); });
  return l;
}

// An empty folder stays empty, since adding a slash would turn it into the root.
std::string Barra(std::string pasta) {
  if (!pasta.empty() && pasta.back() != '/') pasta += '/';
  return pasta;
}

}  // namespace

std::string MontarInstalacaoZuvsend(const std::string& base, const OpcoesInstalacao& opcoes,
                                    InstalacaoZuvsend& inst) {
  // Clears what an earlier use left; the TLS paths, for example, are set further down only on
  // request.
  inst = {};
  inst.base = base;
  inst.programa = Barra(base + "/bin");
  inst.transmitir = base + "/transmitir";
  inst.rejeitados = base + "/rejeitados";
  inst.encriptados = base + "/encriptados";
  inst.comprovantes = base + "/comprovantes";
  inst.historico = base + "/hist/historico.log";
  inst.temporaria = base + "/tmp";
  inst.log = base + "/log";
  inst.arquivo_base = base + "/certificados.db";
  inst.arquivo_parametros = base + "/parametros.dat";
  std::error_code erro;
  for (const std::string& p : {inst.programa, inst.transmitir, inst.rejeitados, inst.encriptados,
                               inst.comprovantes, base + "/hist", inst.temporaria, inst.log,
                               base + "/ssl", base + "/Temp"}) {
    // An existing folder is no error, so the installation can be built again over an old one.
    // Missing parents, base included, are made too.
    fs::create_directories(p, erro);
    if (erro) return p + ": " + erro.message();
  }
  if (opcoes.copiar_programas) {
    for (const char* modulo : kModulos) {
      const fs::path origem = fs::path(opcoes.pasta_build) / modulo;
      // Checked before the copy so that a missing program is reported as not built and not as a
      // copy error.
      if (!fs::exists(origem)) return origem.string() + ": not built";
      fs::copy_file(origem, fs::path(inst.programa) / modulo, fs::copy_options::overwrite_existing, erro);
      if (erro) return origem.string() + ": " + erro.message();
    }
    fs::copy_file(opcoes.tabela_municipios, fs::path(inst.programa) / kArquivoMunicipios,
                  fs::copy_options::overwrite_existing, erro);
    if (erro) return opcoes.tabela_municipios + ": " + erro.message();
  }

  std::string msg;
  if (opcoes.parametros.Gravar(inst.arquivo_parametros, msg) != 0) return "parameter file: " + msg;

  // The certificate base: the CA and the company's e-CNPJ A1 with its key.
  try {
    // One factory serves the whole block, so the server certificate comes from the same CA that
    // the base holds as its "AC" row.
    FabricaCertificados fabrica;
    DadosECNPJ dados;
    dados.cnpj = opcoes.cnpj;
    dados.razao_social = opcoes.razao_social;
    const CertificadoFabricado ecnpj =
        fabrica.Emitir(PedidoECNPJ(dados, JanelaValidade::Valido, static_cast<std::int64_t>(time(nullptr))));
    LinhaBaseCertificados ac = Linha(fabrica.AC());
    ac.tipo = "AC";
    LinhaBaseCertificados empresa = Linha(ecnpj);
    // The key's PEM text and the senha field must use the same password, or the row could not open
    // its own key.
    empresa.chave = ecnpj.PemChave(kSenhaChave);
    empresa.senha = kSenhaChave;
    empresa.tipo = "PJ";
    empresa.usar_tx = 1;
    PedidoBaseCertificados pedido;
    pedido.arquivo = inst.arquivo_base;
    // The base takes the password in plain form; the ini gets the same password enciphered below,
    // so both must come from senha_base.
    pedido.senha = opcoes.senha_base;
    pedido.linhas = {ac, empresa};
    const std::string falha = ConstruirBaseCertificados(pedido);
    if (!falha.empty()) return "certificate base: " + falha;
    if (!opcoes.cnpj_servidor_tls.empty()) {
      PedidoCertificado servidor;
      // The CN is the address that ParametrosTEFDaCasa gives for the server.
      servidor.sujeito = {{"C", "BR"}, {"O", "FAZENDA TESTE"}, {"CN", "127.0.0.1"}};
      servidor.outros_nomes.push_back({"2.16.76.1.3.3", opcoes.cnpj_servidor_tls});
      servidor.usos_chave = KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT;
      const auto periodo = PeriodoDe(JanelaValidade::Valido, static_cast<std::int64_t>(time(nullptr)));
      servidor.inicio = periodo.first;
      servidor.fim = periodo.second;
      servidor.numero_serie = 101;
      const CertificadoFabricado c = fabrica.Emitir(servidor);
      // The three TLS paths are filled only in this branch and stay empty when no server CNPJ was
      // given.
      inst.tls_certificado = base + "/tls/servidor.crt";
      inst.tls_chave = base + "/tls/servidor.key";
      inst.tls_ac = base + "/tls/ac.crt";
      fs::create_directories(base + "/tls", erro);
      // The folder error is tested first, so no file is written when the folder could not be made.
      if (erro || !c.GravarCertificado(inst.tls_certificado) || !c.GravarChave(inst.tls_chave) ||
          !fabrica.AC().GravarCertificado(inst.tls_ac)) {
        return "server certificate: cannot write " + base + "/tls";
      }
    }
  } catch (const std::exception& e) {
    return std::string("certificates: ") + e.what();
  }
  std::string senha_protegida;
  if (CifrarTextoAES(opcoes.senha_base, senha_protegida) != 0) return "password protection failed";

  // The order here is the order of the lines in the ini.
  inst.chaves = {
      {ch::kDiretorioTemporario, inst.temporaria},
      {ch::kNivelLog, opcoes.nivel_log},
      {ch::kDiretorioTransmitir, inst.transmitir},
      {ch::kDiretorioRejeitados, inst.rejeitados},
      {ch::kDiretorioEncriptados, inst.encriptados},
      {ch::kPastaComprovantes, inst.comprovantes},
      {ch::kTempoEsperaGeral, "60"},
      {ch::kArquivoParametros, inst.arquivo_parametros},
      {ch::kEmailRemetente, "envio@exemplo.test"},
      {ch::kArquivoHistorico, inst.historico},
      {ch::kNomeBaseCertificados, inst.arquivo_base},
      {ch::kSenhaBaseCertificados, senha_protegida},
  };
  GravarConfiguracaoInstalacao(inst);
  return {};
}

// Writes the section line and one "key=value" line for each entry, all ended by CR LF, to a
// ".novo" file that then takes the ini's place. Throws std::runtime_error when the text cannot be
// written.
void GravarConfiguracaoInstalacao(const InstalacaoZuvsend& inst) {
  std::string texto = std::string("[") + ch::kSecao + "]\r\n";
  for (const auto& [chave, valor] : inst.chaves) texto += chave + "=" + valor + "\r\n";
  const fs::path arquivo = fs::path(inst.programa) / ch::kArquivoConfiguracao;
  // Kept in the same folder as the ini so that the rename stays within one file system and
  // replaces the old file in one step; a reader finds the old text or the new one, not a half.
  const fs::path temporario = arquivo.string() + ".novo";
  {
    std::ofstream f(temporario, std::ios::binary | std::ios::trunc);
    f << texto;
    // One test covers the open, the write and the flush, because a stream that failed earlier
    // stays failed. The block then closes the file before it is renamed.
    if (!f.flush()) throw std::runtime_error("cannot write " + temporario.string());
  }
  fs::rename(temporario, arquivo);
}

// Replaces the value of the first entry with this key in place, which keeps its position; an
// unknown key goes to the end. Either way the whole file is rewritten.
void DefinirChaveInstalacao(InstalacaoZuvsend& inst, const std::string& chave, const std::string& valor) {
  for (auto& [c, v] : inst.chaves) {
    if (c == chave) {
      v = valor;
      GravarConfiguracaoInstalacao(inst);
      return;
    }
  }
  inst.chaves.emplace_back(chave, valor);
  GravarConfiguracaoInstalacao(inst);
}

ConstrutorArquivoParametros ParametrosTEFDaCasa() {
  DocumentoParametros tef;
  tef.processamento = "3";
  tef.posicao_crc = "82";
  DocVornParametros jw;
  jw.endereco = "127.0.0.1";
  jw.senha = "senha-de-teste";
  ConstrutorArquivoParametros parametros;
  parametros.Versao("1.0.0").UF("JW", "Estado de Teste").Documento(tef).Vorn(VornParametros{}).DocVorn(jw);
  return parametros;
}
