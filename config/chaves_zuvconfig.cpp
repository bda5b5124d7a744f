/*
 * Describes the configuration keys as data, so that code handling them can walk one list instead
 * of naming each setting. A table row joins a bit number, a key name and a kind to a pointer to
 * the ValoresConfiguracao member holding the value. The kind and the pointer must agree: integers
 * use the first pointer slot, texts the second, yes/no values the third and both password kinds
 * the fourth, with the other slots null. Per-authority keys are outside the table, because their
 * names depend on the UF code and are built on request.
 */
#include "config/chaves_zuvconfig.h"


#include "configuracao/chaves_configuracao.h"

namespace {

namespace ch = chaves_configuracao;
using T = TipoChaveZuvconfig;
using V = ValoresConfiguracao;

// Bits 10 to 12, 19, 20 and 35 are never set.
const ChaveZuvconfig kChaves[] = {
    {0, ch::kNivelLog, T::Inteiro, &V::nivel_log},
    {1, ch::kTamanhoMaximoLog, T::Inteiro, &V::tamanho_maximo_log},
    {2, ch::kNomeArquivoLog, T::Texto, nullptr, &V::nome_arquivo_log},
    {3, ch::kDiretorioBackupLog, T::Texto, nullptr, &V::diretorio_backup_log},
    {4, ch::kArquivoHistorico, T::Texto, nullptr, &V::arquivo_historico},
    {5, ch::kDiretorioBackupHistorico, T::Texto, nullptr, &V::diretorio_backup_historico},
    {6, ch::kTamanhoMaximoHistorico, T::Inteiro, &V::tamanho_maximo_historico},
    {7, ch::kArquivoParametros, T::Texto, nullptr, &V::arquivo_parametros},
    {8, ch::kDiretorioTemporario, T::Texto, nullptr, &V::diretorio_temporario},
    {9, ch::kDiretorioEncriptados, T::Texto, nullptr, &V::diretorio_encriptados},
    {13, ch::kTempoEsperaSincronismo, T::Inteiro, &V::tempo_espera_sincronismo},
    {14, ch::kSomenteValidar, T::SimNao, nullptr, nullptr, &V::so_deve_validar},
    {15, ch::kFuncionarA3, T::SimNao, nullptr, nullptr, &V::funcionar_a3},
    {16, ch::kEmailRemetente, T::Texto, nullptr, &V::email_remetente},
    {17, ch::kPastaComprovantes, T::Texto, nullptr, &V::pasta_comprovantes},
    {18, ch::kDiretorioTransmitir, T::Texto, nullptr, &V::diretorio_transmitir},
    {21, ch::kDiretorioRejeitados, T::Texto, nullptr, &V::diretorio_rejeitados},
    {22, ch::kProtocoloSSL, T::Inteiro, &V::protocolo_ssl},
    {23, ch::kSenhaBaseCertificados, T::SenhaGuardada, nullptr, nullptr, nullptr,
     &V::senha_base_certificados},
    {24, ch::kNomeBaseCertificados, T::Texto, nullptr, &V::nome_base_certificados},
    {25, ch::kUsarSocks, T::Inteiro, &V::usar_socks},
    {26, ch::kVersaoSocks, T::Inteiro, &V::versao_socks},
    {27, ch::kSocksComAutenticacao, T::Inteiro, &V::socks_com_autenticacao},
    {28, ch::kPortaSocks, T::Inteiro, &V::porta_socks},
    {29, ch::kUsuarioSocks, T::Texto, nullptr, &V::usuario_socks},
    {30, ch::kSenhaSocks, T::SenhaPlana, nullptr, nullptr, nullptr, &V::senha_socks},
    {31, ch::kServidorSocks, T::Texto, nullptr, &V::servidor_socks},
    {32, ch::kTempoEsperaGeral, T::Inteiro, &V::tempo_espera_geral},
};

}  // namespace

// The span views a constant array that lasts as long as the program, so callers may keep it. Use
// each row's own bit number, not its position: the row after bit 9 is bit 13.
std::span<const ChaveZuvconfig> ChavesZuvconfig() { return kChaves; }

// The code is appended with no separator, so "JW" gives the general key's name followed by JW. An
// empty uf would give the general key itself.
std::string ChaveTempoOrgao(const std::string& uf) { return ch::kTempoEsperaGeral + uf; }
// The suffix follows the UF code, which keeps this name distinct from ChaveTempoOrgao's for the
// same authority.
std::string ChaveTempoAnteriorOrgao(const std::string& uf) {
  return ch::kTempoEsperaGeral + uf + ch::kSufixoAnterior;
}
std::string ChaveUsuarioOrgao(const std::string& uf) { return ch::kPrefixoUsuario + uf; }
// Here the fixed part is a prefix of its own, not a general key's name, so this cannot collide
// with the SOCKS password's row.
std::string ChaveSenhaOrgao(const std::string& uf) { return ch::kPrefixoSenha + uf; }
