// Report and companion file names derived from a document's path.
#pragma once

#include <string>
#include <string_view>

// The path without the extension of its file name (SemExtensao of
// platform/partes_caminho.h, as an owned string): cut at the last '.' after
// the last '/'; unchanged when the file name has no '.'. A dot in a folder
// name is never a cut.
std::string CortarExtensao(std::string_view caminho);
