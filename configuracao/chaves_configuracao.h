// The configuration file "zuvsend.ini": its name, its section and the texts of
// its keys, kept here once for every reader and for the writer.
//
// Keys are matched byte for byte. The source is UTF-8 but the build turns
// narrow literals into Latin-1, so the accented keys below are Latin-1 in
// memory, as they are in the file.
#pragma once

namespace chaves_configuracao {

inline constexpr char kArquivoConfiguracao[] = "zuvsend.ini";
inline constexpr char kSecao[] = "QMBSRVR";

// ---- General keys, in reading order ----
inline constexpr char kDiretorioTemporario[] = "Nome do Diretorio Temporario";
inline constexpr char kNivelLog[] = "Nivel de LOG";
inline constexpr char kNomeArquivoLog[] = "Nome do arquivo de LOG";
inline constexpr char kDiretorioBackupLog[] = "Nome do Diretorio de Backup de LOG";
inline constexpr char kTamanhoMaximoLog[] = "Tamanho maximo de LOG (megabytes)";
inline constexpr char kDiretorioTransmitir[] = "Nome do Diretorio Para Transmitir";
inline constexpr char kDiretorioRejeitados[] = "Nome do Diretorio de Arquivos Rejeitados";
inline constexpr char kDiretorioEncriptados[] = "Nome do Diretorio de Encriptados";
inline constexpr char kTempoEsperaGeral[] = "Tempo de Espera Geral (segundos)";
inline constexpr char kArquivoParametros[] = "Nome do Arquivo de Parametros";
inline constexpr char kPastaComprovantes[] = "Pasta para recebimento dos comprovantes";
inline constexpr char kSomenteValidar[] = "Só deve validar arquivos TEF (sim/nao)";
inline constexpr char kFuncionarA3[] = "Funcionar com e-CNPJ tipo A3 (sim/nao)";
inline constexpr char kEmailRemetente[] = "E-mail do Remetente";
inline constexpr char kArquivoHistorico[] = "Nome do Arquivo de Historico";
inline constexpr char kDiretorioBackupHistorico[] = "Nome do Diretorio de Backup de Histórico";
inline constexpr char kTamanhoMaximoHistorico[] = "Tamanho maximo de Histórico (megabytes)";
inline constexpr char kSenhaBaseCertificados[] = "Senha da Base de Certificados";
inline constexpr char kNomeBaseCertificados[] = "Nome da Base de Certificados";
inline constexpr char kUsarSocks[] = "Usar SOCKS";
inline constexpr char kServidorSocks[] = "Servidor SOCKS";
inline constexpr char kPortaSocks[] = "Porta SOCKS";
inline constexpr char kVersaoSocks[] = "Versao SOCKS";
inline constexpr char kSocksComAutenticacao[] = "SOCKS com autenticacao";
inline constexpr char kUsuarioSocks[] = "Usuario SOCKS";
inline constexpr char kSenhaSocks[] = "Senha SOCKS";

// ---- Per-authority keys: the text followed directly by the UF code ----
// The waiting time key is kTempoEsperaGeral joined with the UF code.
inline constexpr char kPrefixoUsuario[] = "Usuário_";
inline constexpr char kPrefixoSenha[] = "Senha_";

// ---- Keys only the configuration program writes (nobody else reads them) ----
inline constexpr char kTempoEsperaSincronismo[] = "Tempo de Espera sincronismo (segundos)";
inline constexpr char kProtocoloSSL[] = "ZUVSEND funcionando com protocolo SSL";
// kTempoEsperaGeral, the UF code and this suffix: a per-authority value the
// configuration program writes back as it read it.
inline constexpr char kSufixoAnterior[] = "_anterior";

// Values of the "(sim/nao)" keys: exactly this text is yes.
inline constexpr char kValorSim[] = "sim";
inline constexpr char kValorNao[] = "nao";

// Keys whose name begins with this hold passwords: traces show "***".
inline constexpr char kPrefixoChaveSecreta[] = "Senha";

}  // namespace chaves_configuracao
