// The INI reader on a configuration file: every key of section "QMBSRVR"
// looked up with both families of rules and several buffer sizes, the file
// read by zuvsend's two configuration readers, and the writer's rewrite
// checked against the reader (a key just set reads back as set; no other key
// changes).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/ambiente_fuzz.h"
#include "support/arquivo_ini.h"
#include "support/arquivo_ini_linhas.h"
#include "support/log.h"
#include "support/texto.h"
#include "configuracao/chaves_configuracao.h"
#include "configuracao/configuracao.h"

namespace ch = chaves_configuracao;
using zuv::ini::Regras;

namespace {

const std::vector<std::string>& Chaves() {
  static const std::vector<std::string> chaves = [] {
    std::vector<std::string> c = {
        ch::kDiretorioTemporario,   ch::kNivelLog,           ch::kNomeArquivoLog,
        ch::kDiretorioBackupLog,    ch::kTamanhoMaximoLog,   ch::kDiretorioTransmitir,
        ch::kDiretorioRejeitados,   ch::kDiretorioEncriptados, ch::kTempoEsperaGeral,
        ch::kArquivoParametros,     ch::kPastaComprovantes,  ch::kSomenteValidar,
        ch::kFuncionarA3,           ch::kEmailRemetente,     ch::kArquivoHistorico,
        ch::kDiretorioBackupHistorico, ch::kTamanhoMaximoHistorico, ch::kSenhaBaseCertificados,
        ch::kNomeBaseCertificados,  ch::kUsarSocks,          ch::kServidorSocks,
        ch::kPortaSocks,            ch::kVersaoSocks,        ch::kSocksComAutenticacao,
        ch::kUsuarioSocks,          ch::kSenhaSocks,         ch::kTempoEsperaSincronismo,
        ch::kProtocoloSSL};
    for (const char* uf : {"JW", "XP"}) {
      c.push_back(std::string(ch::kPrefixoUsuario) + uf);
      c.push_back(std::string(ch::kPrefixoSenha) + uf);
      c.push_back(std::string(ch::kTempoEsperaGeral) + uf);
    }
    return c;
  }();
  return chaves;
}

void Falhar(const char* regra, const std::string& chave, const char* o_que) {
  std::fprintf(stderr, "ini (%s): %s: %s\n", regra, chave.c_str(), o_que);
  std::abort();
}

// Setting one key changes that key alone.
void ConferirGravacao(Regras regras, std::string_view texto, const std::string& chave) {
  constexpr std::string_view kValor = "valor-do-teste";
  const char* nome = regras == Regras::Estrita ? "estrita" : "perfil";
  std::string novo;
  if (zuv::ini::AplicarAlteracao(regras, texto, ch::kSecao, chave, kValor, novo) != 1) {
    Falhar(nome, chave, "gravação de uma chave não mudou o arquivo");
  }
  auto lido = zuv::ini::ProcurarValor(regras, novo, ch::kSecao, chave);
  if (!lido || *lido != kValor) Falhar(nome, chave, "a chave gravada não se lê de volta");
  for (const std::string& outra : Chaves()) {
    if (outra == chave || (regras == Regras::Perfil && IgualSemCaixa(outra, chave))) continue;
    if (zuv::ini::ProcurarValor(regras, texto, ch::kSecao, outra) !=
        zuv::ini::ProcurarValor(regras, novo, ch::kSecao, outra)) {
      Falhar(nome, outra, "mudou com a gravação de outra chave");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  static const std::string pasta = PastaDoAlvo("ini");
  const std::string texto(reinterpret_cast<const char*>(dados), tamanho);
  const std::string arquivo = pasta + "/" + ch::kArquivoConfiguracao;

  // The lookups over the content read once.
  const ConteudoIni ini(texto, arquivo);
  char buffer[10000];
  for (const std::string& chave : Chaves()) {
    for (int tam : {1, 7, 31, 256, static_cast<int>(sizeof buffer)}) {
      ini.GetPrivateProfileString(ch::kSecao, chave.c_str(), "padrão", buffer, tam);
    }
    ini.GetPrivateProfileInt(ch::kSecao, chave.c_str(), -7);
    ini.LerTextoPerfil(ch::kSecao, chave, "padrão");
    ini.LerInteiroPerfil(ch::kSecao, chave, -7);
  }
  ini.GetPrivateProfileString(ch::kSecao, nullptr, nullptr, buffer, static_cast<int>(sizeof buffer));

  // The writer's rewrite, on a key chosen by the input.
  const std::string& chave = Chaves()[tamanho % Chaves().size()];
  ConferirGravacao(Regras::Estrita, texto, chave);
  ConferirGravacao(Regras::Perfil, texto, chave);

  // zuvsend's readers of the file; the log settings they apply are put back.
  if (!GravarArquivoFuzz(arquivo, texto)) return 0;
  const std::string nome_log = NomeArquivoLog();
  const std::int64_t limite_log = TamanhoMaximoLog.load();
  ReiniciarConfiguracaoTEF();
  OpcoesConfiguracaoTEF opcoes;
  opcoes.recusar_troca_a3 = false;
  opcoes.pasta_configuracao = pasta;
  DefinirOpcoesConfiguracaoTEF(opcoes);
  LerArqConfigTEF("fuzz", 1);
  DefinirPastaBackupLog("");
  TamanhoMaximoLog.store(limite_log);
  if (NomeArquivoLog() != nome_log) DefinirNomeArquivoLog(nome_log);
  const AutoridadeConfiguracao autoridades[] = {{"JW", true}, {"XP", false}};
  LerOutrasConfiguracoesTEF(autoridades);
  return 0;
}
