// zuvsample: writes a sample document a user can drop into the to-transmit
// folder to try the road by hand: a TEF document or a DIMP file (finalidade 4,
// no movement) for a UF and the company's CNPJ, valid as the transmitter and
// the validator check them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The TEF records ("10", "11", "65" with the destination UF, "90" counting
// the four), 128 bytes each with CR LF. The header carries what the TEF
// validator reports and the receipt shows (docs/execucoes-validacao.md): the
// CNPJ, an example name, IE and municipality in the UF, the period of the
// month before agora's (local time), natureza 4 and finalidade 1.
std::string DocumentoTEFExemplo(std::string_view uf, std::string_view cnpj, std::int64_t agora);

// A DIMP file of no movement for the informant's CNPJ and its UF: period the
// month before agora's (local time), validation month agora's, the contact in
// the state's capital. Empty, with msg, for a UF the DIMP layout does not hold.
std::string DocumentoDIMPExemplo(std::string_view uf, std::string_view cnpj, std::int64_t agora, std::string& msg);

// "zuvsample TEF|DIMP <UF> <CNPJ> <file>": writes the file (never over an
// existing one, through a hidden temporary beside it, so that an intake never
// sees it half-written) and names it on saida. 0, or 1 with the usage or the
// reason on erros.
int ExecutarZuvSample(int argc, char* argv[], std::FILE* saida, std::FILE* erros);
