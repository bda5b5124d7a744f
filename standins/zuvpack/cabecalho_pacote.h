// The generic TEF header in front of a package: 895 bytes (bytes 91 to 894
// scrambled), block A, the scrambled receipt text and the zip body, as the
// transmitter's package examination reads them (transmitter/tef).
//
// The first 89 bytes: "02", the class at 2 (13), the document kind at 15
// (12), the format flag at 27 (the first listed file's flag), the
// description at 29 (14), the validator version "%02d%02d%02d" at 44, the UF
// at 51, the code at 54, and at 81 the 8-character CrcCabecalho of bytes 0 to
// 80 with the security key (the kind's PosicaoDoCRC is then 82).
#pragma once

#include <array>
#include <string>

inline constexpr int kMaxComprovantePacote = 1 << 20;   // receipt bytes carried

struct DadosCabecalhoPacote {
  std::string classe;
  std::string tipo_documento;
  char formato = '0';
  std::string descricao;
  std::array<std::string, 3> versao;
  std::string uf;
  std::string codigo;
  std::string chave;           // the security key of the CRC; never stored
  std::string info_adicional;  // up to 512 bytes, blank-filled
  std::string bloco_a;
};

// The 89 plain bytes of the header's first line.
std::string InicioCabecalhoPacote(const DadosCabecalhoPacote& dados);

// Writes caminho (which must not exist) whole: header, block A, the receipt
// text of comprovante (empty: none) scrambled, and the bytes of the zip file
// corpo. Through a temporary file in the same folder, flushed and linked into
// place without replacing. 0, or nonzero with erro; nothing left at caminho.
int GravarPacoteComCabecalho(const std::string& caminho, const std::string& corpo, const std::string& comprovante,
                             const DadosCabecalhoPacote& dados, std::string& erro);
