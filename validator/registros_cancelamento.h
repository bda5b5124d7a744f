// Rule sets of the extemporaneous cancellations: 1200 (a cancelled
// transaction of an earlier period) and 1220 (the destination of the
// cancelled operation). They mark the client, partner and capture-means
// entries as referenced and keep the destination facts of the client that the
// end check of 0100 reads.
#pragma once

#include <cstddef>

#include "validator/execucao.h"
#include "validator/regras.h"

void ValidarRegistro_1200(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);
void ValidarRegistro_1220(ExecucaoValidacao& execucao, const ChamadaRegra& chamada);

// The lookups 1200, 1500 and 1600 share, each only for a slot that is filled
// and not empty: an unknown code gets "Não existe nenhum registro 0300 (0100,
// 0200) com esse ... '%s'." on the slot (cut at tamBuffer less one); a known
// partner or client is marked referenced. They return the entry or nullptr;
// ReferenciarCliente leaves a found client's key in CodigoClienteAtual.
Parceira0300* ReferenciarParceira(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                  const LeiauteCampo& codIpPar, std::size_t tamBuffer);
Cliente0100* ReferenciarCliente(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                const LeiauteCampo& codCliente, std::size_t tamBuffer);
MeioCaptura0200* ProcurarMeioCaptura(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                     const LeiauteCampo& codMcapt, std::size_t tamBuffer);
// Both filled and equal: "O conteúdo desse campo '%s' não pode ser igual ao
// conteúdo do campo %02d - COD_IP_PAR '%s'." on COD_CLIENTE.
void VerificarClienteIgualParceira(ExecucaoValidacao& execucao, const ChamadaRegra& chamada,
                                   const LeiauteCampo& codCliente, const LeiauteCampo& codIpPar,
                                   std::size_t tamBuffer);

void InstalarRegrasCancelamento(RegrasValidacao& regras);  // 1200, 1220
