/*
 * Turns the shared service shell into this program's own service. A constant profile with the
 * identifiers, texts and error codes goes to the base class once, at construction. The folders the
 * service may write to are worked out on each call instead, from the configuration in force at
 * that moment and the program folder, so pasta_programa has to be filled in before they are asked
 * for.
 */
#include "local/servico_local.h"

#include "configuracao/configuracao.h"
#include "configuracao/pastas_servico.h"

namespace {

// Designated initializers must follow the declaration order of the fields, so a new code goes
// where its field is declared, not by its number: E#C6914 stands after E#C6917 for that reason.
const PerfilServico kPerfilLocal = {
    .nome_programa = "zuvlocal",
    .app_id = "{16A9DD8B-D420-4195-88E5-B5F58551B5FD}",
    .chave_app_id_exe = "HKEY_CLASSES_ROOT\\AppID\\zuvlocal.EXE",
    .id_biblioteca_tipos = kIdBibliotecaTiposLocal,
    .descricao = "Serviço de comunicação HTTP local pela porta 8039 com o sistema ZUVSEND",
    .rotulo_service_main_run = "zuvlocal - ServiceMain - Run",
    .rotulo_start_run = "zuvlocal - Start - Run",
    .tam_texto_evento = 1000,
    .evento_sem_controle = "Serviço não foi instalado.",
    // No COM here: E#C6900 and E#C6903 (CoInitialize) and E#C6918 (closing a
    // key handle) have no occasion.
    .codigos =
        {
            .registro_app_id = "E#C6901",
            .registro_chave = "E#C6902",
            .instalar_gerenciador = "E#C6908",
            .instalar_criar = "E#C6909",
            .instalar_configurar = "E#C6910",
            .remover_gerenciador = "E#C6911",
            .remover_abrir = "E#C6912",
            .remover_apagar = "E#C6913",
            .parada_gerenciador = "E#C6904",
            .parada_abrir = "E#C6905",
            .parada_primeira_consulta = "E#C6906",
            .parada_consulta = "E#C6907",
            .fonte_criar = "E#C6915",
            .fonte_arquivo = "E#C6916",
            .fonte_tipos = "E#C6917",
            .fonte_apagar = "E#C6914",
            .evento_fonte = "E#C6919",
            .controle = "E#C6920",
            .partida_app_id = "E#C6926",
            .partida_chave = "E#C6927",
            .partida_unidade = "E#C6928",
        },
    .separador_texto = "\n",
    .separador_texto_consulta = "\n",
    .recuo_comando = "",
    .rastrear_path = true,
    .controles_por_nome = true,
};

}  // namespace

ServicoLocal::ServicoLocal() : ModuloServico(kPerfilLocal) {}

std::vector<std::string> ServicoLocal::PastasGravaveis() const {
  return PastasGravaveisServico(*ObterConfiguracaoTEF(), pasta_programa);
}
