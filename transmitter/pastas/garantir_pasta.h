// A working folder that must exist: made when missing, refused when the name
// holds something else. The dispatcher, the batch packer, the connection
// test and the rejection of documents each keep their own folders this way.
#pragma once

#include <sys/types.h>

#include <string>

inline constexpr mode_t kModoPastaTrabalho = 0750;

enum class EstadoPasta { Pronta, NaoCriou, NaoEhPasta };

// Whether a link in the folder's place counts as the folder it points to.
// The connection test's folders lie in the temporary folder, where a link
// may come from someone else: there a link is not a folder.
enum class LigacaoPasta { Seguir, Recusar };

// Makes the folder when missing; one made meanwhile by another process is no
// error. erro: the errno value when NaoCriou.
EstadoPasta GarantirPasta(const std::string& pasta, int& erro, mode_t modo = kModoPastaTrabalho,
                          LigacaoPasta ligacao = LigacaoPasta::Seguir);

// GarantirPasta with its failure logged at level 0: "<codigo_criar>: Não
// conseguiu criar <pasta>. <error text>" or "<codigo_nao_pasta>: <pasta> não
// é diretório!".
EstadoPasta GarantirPastaRelatando(const std::string& pasta, const char* codigo_criar, const char* codigo_nao_pasta,
                                   LigacaoPasta ligacao = LigacaoPasta::Seguir);
