// The checks the settings dialog runs when the user confirms, over the
// values it has put into the file layer: the first failing check shows its
// text as a warning and names the page the dialog reopens on.
#pragma once

#include <string>

#include "config/arquivo_zuvconfig.h"

// The dialog numbers of the pages.
enum class PaginaConfiguracao {
  Nenhuma = 0,  // every check passed
  Tempos = 130,
  Conexao = 131,
  Funcionamento = 132,
  Log = 133,
  Pastas = 134,
  Usuarios = 136,
};

inline constexpr std::size_t kMaxUsuarioOrgao = 30;
inline constexpr std::size_t kMaxSenhaOrgao = 30;

// Runs the checks in order on config's values and authority list.
// email_repetido is the operation page's repeat field; the certificate base
// password is the held one (ArmazenarSenhaBaseCertificados first). Unless
// only-validate is set, an accepted authority that receives RCAD documents
// gets empty seconds. A base name that names no file only shows
// "Não encontrou a base de certificados informada!" and the checks go on.
PaginaConfiguracao ConferirConfiguracao(ConfiguracaoZuvconfig& config, const std::string& email_repetido);
