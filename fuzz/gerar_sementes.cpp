// Writes the seed corpus of every fuzz target: gerar_sementes <folder>
// makes <folder>/<target>/<name> for each seed, from the tests' builders
// (DIMP files, parameter files and packages, record files, the validator's
// own reports) and from the protocol's and the browsers' usual exchanges.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/ambiente_fuzz.h"
#include "support/arquivo_cripto.h"
#include "testing/arquivo_parametros_builder.h"
#include "testing/dimp_construtor.h"
#include "testing/dimp_municipios.h"
#include "testing/pacote_parametros_builder.h"
#include "testing/pasta_temporaria.h"
#include "support/protecao/protecao_senhas.h"
#include "configuracao/chaves_configuracao.h"
#include "validator/execucao.h"

namespace fs = std::filesystem;
namespace ch = chaves_configuracao;

namespace {

std::string g_saida;

void Semente(const std::string& alvo, const std::string& nome, const std::string& bytes) {
  fs::create_directories(g_saida + "/" + alvo);
  const std::string caminho = g_saida + "/" + alvo + "/" + nome;
  std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) throw std::runtime_error("cannot write " + caminho);
}

std::string Ler(const std::string& caminho) {
  std::ifstream f(caminho, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Reads given as the targets take them.
std::string Leituras(const std::vector<std::string>& leituras) {
  std::string texto;
  for (std::size_t i = 0; i < leituras.size(); ++i) {
    if (i > 0) texto += kSeparadorLeituras;
    texto += leituras[i];
  }
  return texto;
}

std::string Texto(const ConstrutorArquivoParametros& c) {
  std::string texto;
  for (const std::string& l : c.Linhas()) texto += l + "\n";
  return texto;
}

std::string ArquivoParametros(const std::string& pasta, const ConstrutorArquivoParametros& c) {
  const std::string caminho = pasta + "/parametros.dat";
  std::string msg;
  if (c.Gravar(caminho, msg) != 0) throw std::runtime_error(msg);
  return Ler(caminho);
}

// ---- Per target ----

void SementesDIMP(const std::string& pasta) {
  Semente("dimp", "zerado", ConstrutorDIMP::Zerado(kAgoraFuzz).Texto());
  Semente("dimp", "movimento", ConstrutorDIMP::ComMovimento(kAgoraFuzz, {}).Texto());
  Semente("dimp", "base-rica", BaseRica(kAgoraFuzz).Texto());
  for (int f : {2, 3, 6, 9}) {
    Semente("dimp", "finalidade-" + std::to_string(f), ConstrutorDIMP::BaseFinalidade(kAgoraFuzz, f).Texto());
  }
  ConstrutorDIMP erros = ConstrutorDIMP::ComMovimento(kAgoraFuzz, {});
  erros.DefinirCampo("0000", 1, 4, "XX");
  erros.DefinirFimLinha(1, "\n");
  erros.InserirLinha(3, "|XYZ|1|");
  Semente("dimp", "com-erros", erros.Texto());

  // The validator's own reports, for the report reader.
  GravarTabelaMunicipios(pasta);
  int n = 0;
  for (const std::string& texto : {ConstrutorDIMP::Zerado(kAgoraFuzz).Texto(), erros.Texto(),
                                   BaseRica(kAgoraFuzz).Texto()}) {
    const std::string arquivo = pasta + "/dimp" + std::to_string(n) + ".txt";
    GravarArquivoFuzz(arquivo, texto);
    auto e = std::make_unique<ExecucaoValidacao>();
    e->Configuracao.PastaCorrente = pasta;
    e->Configuracao.PastaZuvSend = pasta;
    e->Configuracao.CaminhoModulo = ZUV_MODULO_ZUVCHECK;
    const std::string log = pasta + "/zuvcheck.log";
    ExecutarValidacao(*e, arquivo.c_str(), "0", log.c_str(), "0");
    const std::string relatorio = Ler(e->NomeRelatorio);
    if (relatorio.empty()) throw std::runtime_error("the validator wrote no report for " + arquivo);
    Semente("relatorio", "dimp-" + std::to_string(n++), relatorio);
  }
}

void SementesRelatorioTEF() {
  const std::string declaracao = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";
  std::string tef = declaracao +
                    "<TEF>\r\n <VersaoDLL>1.16.0.3</VersaoDLL>\r\n <NomeArquivo>A_T.txt</NomeArquivo>\r\n"
                    " <Tamanho>512</Tamanho>\r\n <IE>123456789</IE>\r\n <CNPJ>12345678000195</CNPJ>\r\n"
                    " <Administradora>ADMINISTRADORA S\xC3\x83O JO\xC3\x83O</Administradora>\r\n"
                    " <Municipio>Capital</Municipio>\r\n <UF>JW</UF>\r\n <DataInicial>20240501</DataInicial>\r\n"
                    " <DataFinal>20240531</DataFinal>\r\n <Convenio>57/95</Convenio>\r\n"
                    " <NaturezaOperacao>1</NaturezaOperacao>\r\n <FinalidadeArquivo>1</FinalidadeArquivo>\r\n"
                    " <TR10><QtdValidos>1</QtdValidos><QtdAdvertencias>0</QtdAdvertencias>"
                    "<QtdRejeitados>0</QtdRejeitados><Total>1</Total></TR10>\r\n"
                    " <TR90><QtdValidos>1</QtdValidos><Total>1</Total></TR90>\r\n"
                    " <TotalTRs><QtdValidos>2</QtdValidos><Total>2</Total></TotalTRs>\r\n"
                    " <ArquivoValido>0</ArquivoValido>\r\n <DataHoraValidacao>15/06/2024 12:00:00</DataHoraValidacao>\r\n"
                    " <SituacaoArquivo>Arquivo validado</SituacaoArquivo>\r\n"
                    " <SituacaoArquivo>repetido</SituacaoArquivo>\r\n</TEF>\r\n";
  Semente("relatorio", "tef", tef);
  Semente("relatorio", "erro", declaracao + "<TEF><ERRO_MENSAGEM>Falhou &amp; parou</ERRO_MENSAGEM>"
                                            "<![CDATA[<x>]]></TEF>\r\n");
  Semente("relatorio", "cortado", tef.substr(0, tef.size() / 2));
}

void SementesIni(const std::string& pasta) {
  std::string protegida;
  if (CifrarTextoAES("senha-da-base", protegida) != 0) throw std::runtime_error("CifrarTextoAES");
  std::string texto = std::string("; zuvsend\r\n[OUTRA]\r\nNivel de LOG=9\r\n[") + ch::kSecao + "] comentario\r\n";
  const std::pair<const char*, std::string> chaves[] = {
      {ch::kDiretorioTemporario, pasta + "/tmp"},
      {ch::kNivelLog, "3"},
      {ch::kNomeArquivoLog, pasta + "/log/zuvsend"},
      {ch::kTamanhoMaximoLog, "10"},
      {ch::kDiretorioTransmitir, pasta + "/transmitir"},
      {ch::kDiretorioRejeitados, pasta + "/rejeitados"},
      {ch::kDiretorioEncriptados, pasta + "/encriptados"},
      {ch::kTempoEsperaGeral, "30"},
      {ch::kArquivoParametros, pasta + "/parametros.dat"},
      {ch::kPastaComprovantes, pasta + "/comprovantes"},
      {ch::kSomenteValidar, "nao"},
      {ch::kFuncionarA3, "nao"},
      {ch::kEmailRemetente, "fiscal@empresa.test"},
      {ch::kSenhaBaseCertificados, protegida},
      {ch::kNomeBaseCertificados, pasta + "/base.db"},
      {ch::kUsarSocks, "1"},
      {ch::kServidorSocks, "127.0.0.1"},
      {ch::kPortaSocks, "1080"},
      {ch::kVersaoSocks, "5"},
      {ch::kSocksComAutenticacao, "1"},
      {ch::kUsuarioSocks, "usuario"},
      {ch::kSenhaSocks, protegida},
  };
  for (const auto& [chave, valor] : chaves) texto += std::string(chave) + "=" + valor + "\r\n";
  texto += std::string(ch::kPrefixoUsuario) + "JW=usuario-jw\r\n" + ch::kPrefixoSenha + "JW=" + protegida +
           "\r\n" + ch::kTempoEsperaGeral + "JW=60\r\n[DEPOIS]\r\n" + ch::kUsarSocks + "=0\r\n";
  Semente("ini", "zuvsend.ini", texto);
  Semente("ini", "estilo-windows.ini", std::string(" [ qmbsrvr ]\n  Nivel de LOG = 3\n; Usar SOCKS=1\n") +
                                           ch::kSenhaSocks + " = \"senha simples\"\n");
}

void SementesParametros(const std::string& pasta) {
  Semente("parametros", "exemplo", Texto(ConstrutorArquivoParametros::Exemplo()));
  Semente("parametros", "cheias", Texto(ConstrutorArquivoParametros::TabelasCheias()));
  ConstrutorArquivoParametros invertido;
  invertido.DocVorn({}).Vorn({}).Documento({}).UF("JW", "Estado de Teste").Versao("2.3.4");
  Semente("parametros", "docvorn-antes", Texto(invertido));
  DocVornParametros sem_documento;
  sem_documento.tipo = "CONV5795-32b";
  sem_documento.contribuintes = "2";
  sem_documento.autenticacao = "33";
  Semente("parametros", "sem-documento", Texto(ConstrutorArquivoParametros::Exemplo().DocVorn(sem_documento)));

  const std::string corpo = ArquivoParametros(pasta, ConstrutorArquivoParametros::Exemplo());
  Semente("pacote_parametros", "exemplo", MontarPacoteParametros(corpo));
  OpcoesPacoteParametros o;
  o.campos = 5;
  Semente("pacote_parametros", "campos-a-menos", MontarPacoteParametros(corpo, o));
  o = {};
  o.tamanho = 0;
  Semente("pacote_parametros", "tamanho-zero", MontarPacoteParametros(corpo, o));
  o = {};
  o.danificar = true;
  Semente("pacote_parametros", "danificado", MontarPacoteParametros(corpo, o));
  o = {};
  o.bytes_a_mais = 16;
  Semente("pacote_parametros", "bytes-a-mais", MontarPacoteParametros(corpo, o));
  Semente("pacote_parametros", "cheias", MontarPacoteParametros(ArquivoParametros(pasta, ConstrutorArquivoParametros::TabelasCheias())));
}

void SementesRegistros(const std::string& pasta) {
  // The first byte: the reader (low bits), the buffer size (bits 3-5), the
  // CRC check of Ex records (bit 6); see the target.
  const std::string parametros = ArquivoParametros(pasta, ConstrutorArquivoParametros::Exemplo());
  for (int leitor : {0, 3, 4, 5}) Semente("registros", "parametros-" + std::to_string(leitor), std::string(1, static_cast<char>((5 << 3) | leitor)) + parametros);
  Semente("registros", "buffer-curto", std::string(1, static_cast<char>((2 << 3) | 0)) + parametros.substr(0, 512));
  Semente("registros", "ultimo-cortado", std::string(1, static_cast<char>((5 << 3) | 3)) + parametros.substr(0, 300));

  DefinirProvedorNumeroSerie([](std::uint32_t& serie, std::string&) {
    serie = 0x12345678u;
    return 0;
  });
  const std::string caminho = pasta + "/registros";
  std::string msg;
  {
    GravadorCripto g;
    g.Criar(caminho, msg);
    g.GravarAgenda("AGENDA;JW;TEF;20240615", msg);
    g.GravarAgenda("", msg);
    g.Fechar(msg);
  }
  Semente("registros", "agenda", std::string(1, static_cast<char>((5 << 3) | 2)) + Ler(caminho));
  {
    GravadorCripto g;
    g.Criar(caminho, msg);
    const char campo[33] = "0123456789abcdef0123456789abcdef";
    g.GravarEx("RECIBO;JW;0001", campo, "texto-doze-b", msg);
    g.GravarEx("", campo, "", msg);
    g.Fechar(msg);
  }
  Semente("registros", "ex", std::string(1, static_cast<char>(64 | (5 << 3) | 1)) + Ler(caminho));
}

// The receipt as the server sends it: text, then the count of the bytes
// before it in five digits, scrambled.
std::string ReciboEmbaralhado() {
  std::string claro = "RECIBO DE ENTREGA;JW;A.zip;20240615120000;12345678000195;";
  char cauda[8];
  std::snprintf(cauda, sizeof cauda, "%05d", static_cast<int>(claro.size()));
  claro += cauda;
  std::string embaralhado(claro.size(), '\0');
  Encripto(claro.data(), embaralhado.data(), static_cast<int>(claro.size()));
  if (embaralhado.find(kSeparadorLeituras) != std::string::npos) throw std::runtime_error("receipt holds the separator");
  return embaralhado;
}

void SementesProtocolo() {
  const std::string recibo = ReciboEmbaralhado();
  const std::string n = std::to_string(recibo.size());
  // First byte: the state (0 login, 1 announcement, 2 pieces, 3 receipt, 4
  // reception) and, in bit 7, a login answered OK_SENHA3.
  Semente("protocolo", "envio-completo",
          "\x80" + Leituras({"OK_SENHA3\n", "PODE_TX\n", "OK_TX\n", "OK_TX\n", "OK_TX\n",
                             "TEM_RECIBO R.RCB " + n + "\n", "PEDACO_RX 1 " + n + "\n" + recibo, "FIM_RX\n"}));
  Semente("protocolo", "retomada",
          std::string(1, '\0') + Leituras({"OK_SENHA\r\n", "PODE_TX3 5000 100\r\n", "OK_TX\r\n", "TEM_ARQ 5\r\n",
                                           "PEDACO_RX 1 5\r\nab", "cde", "FIM_RX\r\n"}));
  Semente("protocolo", "pedacos-juntos",
          "\x83" + Leituras({"TEM_RECIBO R.TXT 7\n", "PEDACO_RX 1 0\nPEDACO_RX 2 4\nabcdPEDACO_RX 3 3\r\nefgFIM_RX\n"}));
  Semente("protocolo", "recusas", std::string(1, '\0') + "NOK_SENHA 3\n");
  Semente("protocolo", "limite", std::string(1, '\0') + "LIMITE_CNX 10\n");
  Semente("protocolo", "erro-login", std::string(1, '\0') + "ERRO_99 servidor em manutenção\n");
  Semente("protocolo", "erro-pedaco", std::string(1, '\x02') + "ERRO_99 falhou a gravação\n");
  Semente("protocolo", "nao-autorizado", std::string(1, '\x02') + "NOK_AUTOR3\n");
  Semente("protocolo", "desencriptar", std::string(1, '\x03') + "BLA\nERRO_DESENC 51\n");
  Semente("protocolo", "recibo-invalido",
          "\x80" + Leituras({"OK_SENHA3\n", "PODE_TX\n", "OK_TX\n", "OK_TX\n", "OK_TX\n", "TEM_RECIBO R.RCB 10\n",
                             "PEDACO_RX 1 10\n0123456789", "FIM_RX\n"}));
  Semente("protocolo", "incompleto", std::string(1, '\x04') + Leituras({"PEDACO_RX 1 10\nabc", "FIM_RX\n"}));
}

void SementesSocks() {
  // First byte: the reply awaited (0 SOCKS 4, 1 SOCKS 5 method, 2 SOCKS 5
  // user/password, 3 SOCKS 5 connect) and, in bit 7, the server by name.
  const std::string ip4(std::string("\x7f\x00\x00\x01\x1f\x51", 6));
  Semente("socks", "v4-aceito", std::string(1, '\0') + Leituras({std::string("\x00\x5a\x1f\x51\x7f\x00\x00\x01", 8), "OK_SENHA3\n", "PODE_TX\n"}));
  Semente("socks", "v4-recusado", std::string(1, '\0') + std::string("\x00\x5b\x00\x00\x00\x00\x00\x00", 8));
  Semente("socks", "v5-sem-autenticacao",
          "\x81" + Leituras({std::string("\x05\x00", 2), std::string("\x05\x00\x00\x01", 4) + ip4, "OK_SENHA\n"}));
  Semente("socks", "v5-usuario-senha",
          std::string(1, '\x01') + Leituras({std::string("\x05\x02", 2), std::string("\x01\x00", 2),
                                             std::string("\x05\x00\x00\x03\x0b" "exemplo.com\x1f\x51", 18)}));
  Semente("socks", "v5-metodo-recusado", std::string(1, '\x01') + std::string("\x05\xff", 2));
  Semente("socks", "v5-senha-recusada", std::string(1, '\x02') + std::string("\x01\x01", 2));
  Semente("socks", "v5-host-inacessivel", std::string(1, '\x03') + std::string("\x05\x04\x00\x01", 4) + ip4);
  Semente("socks", "v5-ipv6", "\x83" + Leituras({std::string("\x05\x00\x00\x04", 4) + std::string(16, '\x01') + "\x1f\x51"}));
  Semente("socks", "v5-em-pedacos", std::string(1, '\x03') + Leituras({std::string("\x05", 1), std::string("\x00\x00", 2), std::string("\x01", 1) + ip4}));
}

void SementesPedidoLocal() {
  const char* pedidos[] = {
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:8039\r\nAccept-Encoding: gzip, deflate\r\n\r\n",
      "GET /estilos.css HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n",
      "get /logo.gif HTTP/1.0\r\n\r\n",
      "GET /sub/notas.txt?x=1&y=2 HTTP/1.1\r\n\r\n",
      "GET /ZUVSEND-contadores.xml HTTP/1.1\r\n\r\n",
      "GET /../segredo.txt HTTP/1.1\r\n\r\n",
      "GET /nada.bin HTTP/1.1\r\n\r\n",
      "POST /pesquisas.cgi HTTP/1.1\r\nContent-Length: 9\r\n\r\nacao=lista",
      "GET /pesquisas.cgi?kill=123 HTTP/1.1\r\n\r\n",
      "PUT /x HTTP/1.1\r\n\r\n",
  };
  int i = 0;
  for (const char* p : pedidos) Semente("pedido_local", "pedido-" + std::to_string(i++), p);
  Semente("pedido_local", "em-pedacos", Leituras({"GE", "T /index.ht", "ml HTTP/1.1\r\n", "Host: x\r\n\r\n"}));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "uso: %s <pasta>\n", argv[0]);
    return 2;
  }
  g_saida = argv[1];
  try {
    PrepararAmbienteFuzz();
    fs::remove_all(g_saida);
    PastaTemporaria pasta("zuvsementes");
    SementesDIMP(pasta.Caminho());
    SementesRelatorioTEF();
    SementesIni(pasta.Caminho());
    SementesParametros(pasta.Caminho());
    SementesRegistros(pasta.Caminho());
    SementesProtocolo();
    SementesSocks();
    SementesPedidoLocal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gerar_sementes: %s\n", e.what());
    return 1;
  }
  return 0;
}
