// zuvsend's binding to the packer library zuvpack: the library is loaded from
// the program folder (never from the library search path), both entries are
// resolved at once, and the handle lives as long as its owner. A missing
// library or entry is a clear error at load time, so the program can refuse
// to start instead of failing at its first package.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/entradas_zuvpack.h"

// What one package is made of (arguments of ZuvPackEx but the fixed texts and
// the message buffer).
struct PedidoPacote {
  std::string lista_arquivos;       // "path,ext,0|1;" per file
  std::string pacote;               // where the package is written: name + ".temp"
  std::string comprovante;          // path of the receipt text file
  std::string tipo_documento;       // TipoDocumento of the kind's Doc entry
  std::string descricao_documento;  // DescricaoDocumento
  std::string chave_seguranca;      // ChaveSeguranca
  std::array<std::string, 3> versao_validador;  // up to 2 characters each
  std::string uf;                   // destination UF
  std::string info_adicional;       // the additional information, at most 512 bytes
  std::string senha;                // the password of the package kind (SenhaPacote)
};

// The fixed texts zuvsend passes as arguments 4 and 8.
inline constexpr char kClassePacote[] = "CL_PADRAO";
inline constexpr char kCodigoPacote[] = "11";

// Package kinds, each with its password from the constants file.
enum class TipoPacote { TEF, TEF_DIMP, TEF_PDF, RCAD_DE_TEF_DIMP };

// The kind of a document kind's package: "TEF", "TEF-DIMP", "TEF-PDF"; none
// for any other text (the RCAD package is asked for by its kind).
std::optional<TipoPacote> TipoPacoteDoDocumento(std::string_view tipo_documento);

// The package password of a kind. Never logged.
const char* SenhaPacote(TipoPacote tipo);

class BibliotecaZuvPack {
 public:
  // Loads <pasta_programa>/libzuvpack.so (pasta_programa as PastaPrograma
  // gives it, with or without its trailing "/") and resolves both entries.
  // Null with the reason in erro when the file is missing, cannot be loaded
  // or lacks an entry.
  static std::unique_ptr<BibliotecaZuvPack> Carregar(std::string_view pasta_programa,
                                                     std::string& erro);
  ~BibliotecaZuvPack();
  BibliotecaZuvPack(const BibliotecaZuvPack&) = delete;
  BibliotecaZuvPack& operator=(const BibliotecaZuvPack&) = delete;

  const std::string& Caminho() const { return caminho_; }

  // VersaoZuvPack: 0 with the version text; nonzero with the library's
  // message (at most kTamMsgVersaoZuvPack - 1 bytes).
  long ObterVersao(std::string& versao, std::string& mensagem) const;

  // ZuvPackEx: 0 when pedido.pacote is a complete package; nonzero with the
  // library's message, lines separated by line feeds. A request that does not
  // fit the entry's arguments (a version number of more than 2 characters,
  // more than 512 bytes of additional information, a text holding a zero
  // byte) is refused with -1 before the library is called.
  long Empacotar(const PedidoPacote& pedido, std::string& mensagem) const;

 private:
  BibliotecaZuvPack(void* handle, std::string caminho, FuncaoVersaoZuvPack versao,
                    FuncaoZuvPackEx empacotar);

  void* handle_;
  std::string caminho_;
  FuncaoVersaoZuvPack versao_;
  FuncaoZuvPackEx empacotar_;
};
