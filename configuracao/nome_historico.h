// Names of the history files: the monthly file and its backup name.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// The program suffix, decided on the program's own file name (the text after
// the last "/" or "\"): "_lc" for zuv_server_lc and zuvlocal, "_rm" for
// zuv_server_rm and zuvsend_rm, empty otherwise.
std::string SufixoProgramaHistorico(std::string_view caminho_programa);

// The configured name split at its extension: the part from the last dot of
// the name after the last "/" or "\"; none when that name has no dot.
struct PartesNomeHistorico {
  std::string base;
  std::string extensao;  // with its dot, or empty
};
PartesNomeHistorico SepararNomeHistorico(std::string_view nome);

// base + suffix + "_YYYYMM" + extension.
std::string NomeHistoricoMensal(std::string_view configurado, std::string_view sufixo, int ano,
                                int mes);

// backup folder + "/" + the monthly file's name without folder and extension
// + "_YYYYMMDD-hhmmss" + extension.
std::string NomeBackupHistorico(std::string_view pasta_backup, std::string_view nome_mensal,
                                const std::tm& quando);
