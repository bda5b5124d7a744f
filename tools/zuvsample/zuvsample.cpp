/*
 * Builds small sample documents in memory and writes them to a new file. ExecutarZuvSample checks
 * the arguments first, then gets the whole text from one of the two document builders, and only
 * then lets Gravar touch the disk, so a refused request leaves no file. The TEF builder lays
 * fields at fixed positions in 128-byte records, while the DIMP builder joins fields with bars and
 * derives its closing counts from the lines it holds. Both take the time as a parameter, so the
 * same arguments give the same text within one time zone.
 */
#include "tools/zuvsample/zuvsample.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <ctime>
#include <map>
#include <vector>

#include "platform/arquivos.h"
#include "platform/copia_arquivo.h"
#include "platform/gravacao_duravel.h"
#include "platform/texto_erro.h"
#include "support/texto.h"
#include "validator/leiautes.h"

namespace {

constexpr std::size_t kTamRegistro = 128;  // with CR LF

// The IBGE code of each state's capital: in every edition of the
// municipality table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kCapitais = {{
    {"AC", "1200401"}, {"AL", "2704302"}, {"AM", "1302603"}, {"AP", "1600303"}, {"BA", "2927408"},
    {"CE", "2304400"}, {"DF", "5300108"}, {"ES", "3205309"}, {"GO", "5208707"}, {"MA", "2111300"},
    {"MG", "3106200"}, {"MS", "5002704"}, {"MT", "5103403"}, {"PA", "1501402"}, {"PB", "2507507"},
    {"PE", "2611606"}, {"PI", "2211001"}, {"PR", "4106902"}, {"RJ", "3304557"}, {"RN", "2408102"},
    {"RO", "1100205"}, {"RR", "1400100"}, {"RS", "4314902"}, {"SC", "4205407"}, {"SE", "2800308"},
    {"SP", "3550308"}, {"TO", "1721000"},
}};

// Positions count from 1, as in the layout: {3, cnpj} starts at index 2 and fills positions 3 to
// 16. A field must end by position 126, because CR LF is written last over 127 and 128.
std::string RegistroTEF(std::string_view tipo, std::vector<std::pair<std::size_t, std::string>> campos = {}) {
  std::string r(kTamRegistro, ' ');
  r.replace(0, tipo.size(), tipo);
  for (const auto& [posicao, texto] : campos) r.replace(posicao - 1, texto.size(), texto);
  r[kTamRegistro - 2] = '\r';
  r[kTamRegistro - 1] = '\n';
  return r;
}

// {"0990", "4"} becomes "|0990|4|" and CR LF: a bar before the first field and one after each
// field.
std::string Linha(const std::vector<std::string>& campos) {
  std::string s = "|";
  for (const std::string& c : campos) s += c + "|";
  return s + "\r\n";
}

std::string Data(int ano, int mes, int dia) {
  // Room for three ints of up to 11 characters each and the zero byte, more than the 8 digits of a
  // normal date.
  char texto[40];
  std::snprintf(texto, sizeof texto, "%04d%02d%02d", ano, mes, dia);
  return texto;
}

// mes runs from 1 to 12; other values index outside the table. February has 29 days in 2024 and
// 2000, but 28 in 1900.
int DiasNoMes(int ano, int mes) {
  static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool bissexto = (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
  return mes == 2 && bissexto ? 29 : kDias[mes - 1];
}

// The year and month before agora's, in local time.
std::pair<int, int> MesAnterior(std::int64_t agora) {
  std::tm tm{};
  const time_t t = static_cast<time_t>(agora);
  localtime_r(&t, &tm);
  const int ano = tm.tm_year + 1900, mes = tm.tm_mon + 1;
  // January steps back into the year before: January 2025 gives {2024, 12}.
  return mes == 1 ? std::pair{ano - 1, 12} : std::pair{ano, mes - 1};
}

void Uso(std::FILE* erros, const char* programa) {
  std::fprintf(erros, "Sintaxe: %s TEF|DIMP <UF> <CNPJ> <arquivo>\n", programa != nullptr ? programa : "zuvsample");
  std::fputs("    Onde:\n", erros);
  std::fputs("          TEF|DIMP  - Tipo do documento de exemplo\n", erros);
  std::fputs("          <UF>      - UF de destino (DIMP: uma das 27 UFs)\n", erros);
  std::fputs("          <CNPJ>    - CNPJ da empresa (14 dígitos), o do seu e-CNPJ\n", erros);
  std::fputs("          <arquivo> - Arquivo a gravar (.txt); não pode existir\n", erros);
}

// Writes texto as caminho, never replacing a file: "" or the reason.
std::string Gravar(const std::string& caminho, const std::string& texto) {
  const std::size_t barra = caminho.rfind('/');
  // Keeps the slash, so that folder and name can simply be joined: "out/x.txt" gives "out/" and
  // the temporary "out/.x.txt.parcial". A path without a slash leaves pasta empty, which means the
  // current folder.
  const std::string pasta = barra == std::string::npos ? std::string() : caminho.substr(0, barra + 1);
  const std::string nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
  const std::string temporario = pasta + "." + nome + ".parcial";
  // O_EXCL makes an existing temporary of the same name an error, so two runs for one target never
  // write into the same file.
  DescritorArquivo arquivo(open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!arquivo.Valido()) return "Não conseguiu criar " + temporario + ": " + TextoErroSistema(errno);
  int erro = GravarTudo(arquivo.Fd(), texto.data(), texto.size());
  if (erro == 0) {
    const ResultadoGravacao r = ColocarNomeado(arquivo, temporario, caminho, Colocacao::SemSubstituir);
    if (r.passo != PassoGravacao::Pasta) erro = r.erro;  // a folder not flushed still holds the file
  }
  if (erro != 0) {
    // Any failure after the temporary was created ends here and removes it. EEXIST means the
    // target name was already taken, which gets its own message.
    unlink(temporario.c_str());
    return erro == EEXIST ? "O arquivo " + caminho + " já existe."
                          : "Não conseguiu gravar " + caminho + ": " + TextoErroSistema(erro);
  }
  return {};
}

}  // namespace

std::string DocumentoTEFExemplo(std::string_view uf, std::string_view cnpj, std::int64_t agora) {
  // Must equal the number of records joined in the return below (10, 11, 65 and 90), since the
  // last one states it as "000000000004".
  constexpr int kRegistros = 4;
  char contagem[24];
  std::snprintf(contagem, sizeof contagem, "%012d", kRegistros);
  const auto [ano, mes] = MesAnterior(agora);
  // The header's fields at the TEF validator's positions.
  const std::string cabecalho = RegistroTEF("10", {{3, std::string(cnpj)},
                                                  {17, "0012345678"},
                                                  {31, "Empresa de Exemplo"},
                                                  {64, "03"},
                                                  {66, "Município de Exemplo"},
                                                  {96, std::string(uf)},
                                                  {98, Data(ano, mes, 1)},
                                                  {106, Data(ano, mes, DiasNoMes(ano, mes))},
                                                  {114, "4"},
                                                  {115, "1"}});
  // Four records of 128 bytes, 512 in all, with the count at positions 61 to 72 of the last.
  return cabecalho + RegistroTEF("11") +
         RegistroTEF("65", {{104, std::string(uf)}}) +
         RegistroTEF("90", {{33, "000000000000"}, {47, "000000000000"}, {61, contagem}});
}

std::string DocumentoDIMPExemplo(std::string_view uf, std::string_view cnpj, std::int64_t agora, std::string& msg) {
  // The UF has to be in both tables: ProcurarUF's entry gives the CEP and kCapitais the
  // municipality code. If either lacks it, the document is refused.
  const UnidadeFederacao* estado = ProcurarUF(uf);
  std::string_view municipio;
  for (const auto& [sigla, codigo] : kCapitais) {
    if (sigla == uf) municipio = codigo;
  }
  if (estado == nullptr || municipio.empty()) {
    msg = "A UF " + std::string(uf) + " não é uma das 27 UFs do leiaute DIMP.";
    return {};
  }
  std::tm tm{};
  const time_t t = static_cast<time_t>(agora);
  localtime_r(&t, &tm);
  const int ano = tm.tm_year + 1900, mes = tm.tm_mon + 1;
  const auto [ano_p, mes_p] = MesAnterior(agora);
  // The year and month alone: "20240601" is cut to "202406".
  const std::string mes_val = Data(ano, mes, 1).substr(0, 6);
  char cep[24];
  // Five digits padded with zeros and the suffix 000; a CEPInicial1 of 1000 would give "01000000".
  std::snprintf(cep, sizeof cep, "%05d000", static_cast<int>(estado->CEPInicial1));
  const std::string sigla(uf);

  // Blocks 0 and 1 of a file of no movement, then block 9 counting them.
  const std::vector<std::vector<std::string>> registros = {
      {"0000", "10", "4", sigla, std::string(cnpj), "Empresa de Exemplo", Data(ano_p, mes_p, 1),
       Data(ano_p, mes_p, DiasNoMes(ano_p, mes_p)), "2", mes_val},
      {"0001", "1"},
      {"0005", "Empresa de Exemplo", "Rua de Exemplo, 1", cep, std::string(municipio), sigla, "Responsável de Exemplo",
       "11999990000", "contato@exemplo.com.br"},
      {"0990", "4"},
      {"1001", "0"},
      {"1990", "2"},
      {"9001", "1"},
  };
  // The block totals above are literals that include their own line: 0990 says 4 for 0000, 0001,
  // 0005 and itself, and 1990 says 2. Adding a record to either block means changing them by hand,
  // while the block 9 totals below follow by themselves.
  std::string texto;
  std::map<std::string, int> por_tipo;
  for (const auto& r : registros) {
    texto += Linha(r);
    ++por_tipo[r[0]];
  }
  por_tipo["9990"] = 1;
  por_tipo["9999"] = 1;
  // The 9900 entry has to exist before size() is read. The right side of an assignment is
  // evaluated first, so without this line the count would miss 9900 itself. With the 7 types above
  // plus 9990, 9999 and 9900 it is 10.
  por_tipo["9900"] = 0;
  por_tipo["9900"] = static_cast<int>(por_tipo.size());
  // The map yields the types in ascending order, one 9900 line for each, the one for 9900
  // included.
  for (const auto& [tipo, qtd] : por_tipo) texto += Linha({"9900", tipo, std::to_string(qtd)});
  // With 10 types: 1 + 10 + 2 = 13.
  const int bloco9 = 1 + static_cast<int>(por_tipo.size()) + 2;  // 9001, the 9900 lines, 9990, 9999
  texto += Linha({"9990", std::to_string(bloco9)});
  // The whole file, this line included: 7 records, 10 lines of 9900, then 9990 and 9999, 19 in
  // all.
  texto += Linha({"9999", std::to_string(static_cast<int>(registros.size()) + static_cast<int>(por_tipo.size()) + 2)});
  return texto;
}

int ExecutarZuvSample(int argc, char* argv[], std::FILE* saida, std::FILE* erros) {
  const char* programa = argc > 0 ? argv[0] : nullptr;
  if (argc != 5) {
    Uso(erros, programa);
    return 1;
  }
  const std::string tipo = argv[1], uf = argv[2], cnpj = argv[3], arquivo = argv[4];
  auto falhar = [&](const std::string& motivo) {
    std::fprintf(erros, "%s\n", motivo.c_str());
    return 1;
  };
  if (tipo != "TEF" && tipo != "DIMP") {
    Uso(erros, programa);
    return 1;
  }
  // Checks only the form. A UF such as JW passes here and is good for TEF; the DIMP builder
  // refuses it later against its tables.
  if (uf.size() != 2 || uf.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    return falhar("A UF " + uf + " deve ter duas letras maiúsculas.");
  }
  std::string msg;
  if (cnpj.size() != 14 || cnpj.find_first_not_of("0123456789") != std::string::npos) {
    return falhar("O CNPJ " + cnpj + " deve ter 14 dígitos.");
  }
  if (VerificarDigitosCNPJ(cnpj, msg) != 0) return falhar("O CNPJ " + cnpj + " é inválido: " + msg);
  // At least 5 characters, so a bare ".txt" is refused and the subtraction below cannot wrap
  // around.
  if (arquivo.size() < 5 || !IgualSemCaixa(std::string_view(arquivo).substr(arquivo.size() - 4), ".txt")) {
    return falhar("O arquivo " + arquivo + " deve terminar em .txt, como o ZUVSEND os recebe.");
  }
  std::string texto;
  if (tipo == "TEF") {
    texto = DocumentoTEFExemplo(uf, cnpj, static_cast<std::int64_t>(std::time(nullptr)));
  } else {
    texto = DocumentoDIMPExemplo(uf, cnpj, static_cast<std::int64_t>(std::time(nullptr)), msg);
    // An empty text is the builder's only sign of failure; the reason is in msg.
    if (texto.empty()) return falhar(msg);
  }
  // The file name goes to saida only after this succeeds, so a printed name means a file in place.
  if (std::string falha = Gravar(arquivo, texto); !falha.empty()) return falhar(falha);
  std::fprintf(saida, "%s\n", arquivo.c_str());
  return 0;
}
