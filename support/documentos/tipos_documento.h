// The document kinds zuvsend takes in, packs and sends, in one table: the
// kind's name in the parameter tables, the extension of its documents, how a
// dropped file's content shows the kind, its receipt class and the files
// that go with a document of it. Everything that asks "which kinds" or "what
// does this kind look like" asks here.
#pragma once

#include <string_view>

// How the first lines of a dropped file show its kind.
enum class ConteudoDocumento {
  RegistrosTEF,  // 128-byte records
  LinhasDIMP,    // a first line holding "|"
  PDF,           // starts "%PDF-"
  Nenhum,        // never dropped: made by the packer from another kind
};

// Whose CNPJ the examined package must carry against the certificate's.
enum class ConferenciaCNPJ { Completo, Raiz };

struct FichaTipoDocumento {
  std::string_view tipo;        // "TEF", "TEF-DIMP", ...
  std::string_view extensao;    // of its documents, without the dot; empty: none dropped
  ConteudoDocumento conteudo;
  std::string_view classe_comprovante;  // in ".RCB" receipt names, after the UF
  ConferenciaCNPJ cnpj;
  // The validation report beside the document: "<name>.validacao.xml" with
  // the extension kept (true) or cut.
  bool relatorio_com_extensao;
  bool tem_resumo;  // the validator writes "<base>.rcad.txt" beside it
};

// The files that go with a document "<base>.<ext>" in its folder.
inline constexpr std::string_view kSufixoRelatorioValidacao = ".validacao.xml";
inline constexpr std::string_view kSufixoResumoRCAD = ".rcad.txt";
inline constexpr std::string_view kSufixoAssinatura = ".p7b";
inline constexpr std::string_view kSufixoRelatorioErro = ".erro.xml";
inline constexpr std::string_view kInicioConteudoPDF = "%PDF-";

// The kind of that name (exact comparison), or null.
const FichaTipoDocumento* BuscarTipoDocumento(std::string_view tipo);

// Whether zuvsend packs and sends documents of that kind.
inline bool EhTipoConhecido(std::string_view tipo) { return BuscarTipoDocumento(tipo) != nullptr; }

// The kind whose dropped files have that content, or null.
const FichaTipoDocumento* TipoDoConteudo(ConteudoDocumento conteudo);

// Every kind, in the table's order.
struct TabelaTiposDocumento {
  const FichaTipoDocumento* inicio;
  const FichaTipoDocumento* fim;
  const FichaTipoDocumento* begin() const { return inicio; }
  const FichaTipoDocumento* end() const { return fim; }
};
TabelaTiposDocumento TiposDocumento();
