// Stand-in of the earlier TEF validator library: checks a TEF file record by
// record and writes its verdict as an XML report.
#pragma once

#define ZUVCHECKFILE_EXPORTAR extern "C" __attribute__((visibility("default")))

// Validates arquivo and writes the report to relatorio (replacing an earlier
// one through a temporary file in the same folder). 0 when the report was
// written, whatever its verdict; 1 when it could not be written.
ZUVCHECKFILE_EXPORTAR int zuvcheckfile(const char* arquivo, const char* relatorio);
