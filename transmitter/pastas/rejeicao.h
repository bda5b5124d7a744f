// Rejection of documents further down the chain: the document, its ".erro.xml"
// report and its companion files go to <rejected>/<kind>/<UF>/, with a history
// line. Folders and the validate-only mode come from the configuration in
// force. Runs on any thread and in any process; takes no lock of its own.
#pragma once

#include <string>
#include <string_view>

inline constexpr std::size_t kTamRelatorioErro = 1000;  // the report's buffer, zero byte included

// Moves arquivo to <rejected>/<tipo>/<uf>/<base name> through RenomearArquivo
// (substituir handed on), creating the folders as needed; with
// gravar_historico 1 appends "REJEITEI %s de %I64d bytes. Causa: %s". In
// validate-only mode nothing is moved. uf and tipo must be bare names.
void RejeitouArquivo(std::string_view uf, std::string_view tipo, const std::string& arquivo,
                     std::string_view causa, int gravar_historico, int substituir);

// Writes the rejection report <arquivo without extension>.erro.xml beside
// arquivo, then rejects arquivo, the report and the companions of its kind
// ("TEF", "TEF-DIMP", "TEF-PDF", "RCAD"; other kinds: E#C5622).
void GravarErroXML(std::string_view uf, std::string_view tipo, const std::string& arquivo,
                   std::string_view causa, int substituir);

// The report's text (each line ending in a line feed); the file names and
// the cause are escaped for XML, and the cause is cut so that the text fits
// kTamRelatorioErro - 1 bytes whenever the names leave room.
std::string TextoRelatorioErro(const std::string& arquivo, const std::string* arquivo_txt,
                               std::string_view causa);
