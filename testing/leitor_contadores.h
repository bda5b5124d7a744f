// Reads the counters file "ZUVSEND-contadores.xml" back with expat, as a
// browser's page would: a file that is not well-formed fails here. expat
// hands the texts over in UTF-8; compare them with TextoUtf8 of a Latin-1
// text.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ContadoresLidos {
  bool lido = false;
  std::string erro;
  std::map<std::string, std::string> topo;                        // "infos/estado" ...
  std::map<std::string, std::vector<std::string>> infos;          // info name -> values
  std::vector<std::string> nomes_infos;                           // in order
  std::map<std::string, std::map<std::string, std::vector<std::string>>> instancias;
  std::map<std::string, std::map<std::string, std::string>> extras;  // instance -> NumIPs...
  std::vector<std::string> nomes_instancias;
  std::vector<std::vector<std::string>> orgaos;  // per orgao: its leaf texts "tag=value"
  int contadores_primeira = 0;
};

ContadoresLidos LerContadoresXml(const std::string& conteudo);

// A Latin-1 text in UTF-8.
std::string TextoUtf8(const std::string& latin1);
