// Queries on the parameter tables about who takes a kind of document: the
// UF, the authority (VORN) and the entry (InfoDocVorn) a package goes to.
// Indexes outside the tables' counts or limits are never followed.
#pragma once

#include <string_view>

#include "support/parametros.h"

// The first UF whose code is sigla, or -1.
int IndiceUFDaSigla(const TabelasParametros& t, std::string_view sigla);

// The first document of that kind, or -1.
int IndiceDocumentoDoTipo(const TabelasParametros& t, std::string_view tipo);

// The authority of UF indice_uf that takes document indice_doc: the first
// whose own list holds it; else the first authority of the UF (whose list
// then refuses the kind); -1 when the UF has none.
int AutoridadeQueRecebe(const TabelasParametros& t, int indice_uf, int indice_doc);

// The first authority whose UF's code is sigla, or -1 (an empty sigla: -1).
int PrimeiraAutoridadeDaSigla(const TabelasParametros& t, std::string_view sigla);

// The first entry by which an authority of UF uf takes documents of that
// kind, or -1.
int ObterIndiceDocumentoOrgao(const TabelasParametros& t, std::string_view uf, std::string_view tipo);

// Whether an authority of that UF (compared without case) takes documents of
// that kind through an access of its own.
bool AutoridadeRecebe(const TabelasParametros& t, std::string_view uf, std::string_view tipo);
