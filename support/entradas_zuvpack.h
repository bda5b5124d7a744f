// The entries of the packer library zuvpack, as zuvsend calls them and as the
// library exports them, with the buffer sizes the caller gives.
#pragma once

// File name in the program folder: support/versoes.h, kModuloZuvPack.
inline constexpr char kEntradaVersaoZuvPack[] = "VersaoZuvPack";
inline constexpr char kEntradaZuvPackEx[] = "ZuvPackEx";

inline constexpr int kTamVersaoZuvPack = 30;      // version out, terminating zero included
inline constexpr int kTamMsgVersaoZuvPack = 300;  // message out of VersaoZuvPack
inline constexpr int kTamMsgZuvPackEx = 1000;     // message out of ZuvPackEx (argument 15)
inline constexpr int kTamInfoAdicionalPacote = 512;  // argument 13, then a terminating zero
inline constexpr int kTamNumeroVersaoPacote = 2;     // each of arguments 9 to 11

extern "C" {
// 0 with the version text in versao (kTamVersaoZuvPack bytes); nonzero with a
// message in msg.
using FuncaoVersaoZuvPack = long (*)(char* versao, char* msg, int tam_msg);

// 0 when the package was written whole at pacote; nonzero, with a message
// (lines separated by line feeds) in msg, when there is no usable package.
using FuncaoZuvPackEx = long (*)(const char* lista_arquivos, const char* pacote,
                                 const char* comprovante, const char* classe,
                                 const char* tipo_documento, const char* descricao_documento,
                                 const char* chave_seguranca, const char* codigo,
                                 const char* versao1, const char* versao2, const char* versao3,
                                 const char* uf, const char* info_adicional, const char* senha,
                                 char* msg, int tam_msg);
}
