/*
 * Runs zuvsend as a system service on top of ModuloServico, which gets a profile of texts and
 * error codes and calls back for values, folders and the main loop. ExecutarServicoZuvsend must
 * first fill contexto_run with the start values and collaborators and choose a dispatcher; then it
 * hands control to ExecutarServico. Run builds the main loop and publishes it through laco_ while
 * it executes, and its outcome becomes the exit code in status. Stopping goes through the service
 * unit or, in A3 mode, through a stop file.
 */
#include "transmitter/servico.h"

#include <sys/stat.h>

#include <cerrno>

#include "configuracao/configuracao.h"
#include "configuracao/pastas_servico.h"
#include "platform/partes_caminho.h"
#include "platform/pedido_parada.h"
#include "platform/registro.h"
#include "platform/texto_erro.h"
#include "support/log.h"
#include "transmitter/partida.h"

namespace {
constexpr mode_t kModoPastaCriada = 0750;

// zuvsend's service: its identifiers, its codes E#C72xx, and its
// messages with the system text after " - ".
const PerfilServico kPerfilZuvsend = {
    .nome_programa = kNomeProgramaZuvsend,
    .app_id = "{4C44DB47-7A13-4073-A5F5-59EDC59B1717}",
    .chave_app_id_exe = "HKEY_CLASSES_ROOT\\AppID\\zuvsend.EXE",
    .id_biblioteca_tipos = kIdBibliotecaTipos,
    .descricao = "Serviço de Transmissão Eletrônica de Documentos TEF e TEF-DIMP em TLS/SSL pela porta 8017",
    .rotulo_service_main_run = "zuvsend - ServiceMain - Run",
    .rotulo_start_run = "zuvsend - Start - Run",
    .tam_texto_evento = kTamTextoEvento,
    .evento_sem_controle = "Serviço não instalado",
    .codigos =
        {
            .registro_app_id = "E#C7201",
            .registro_chave = "E#C7202",
            .instalar_gerenciador = "E#C7204",
            .instalar_criar = "E#C7205",
            .instalar_configurar = "E#C7206",
            .remover_gerenciador = "E#C7207",
            .remover_abrir = "E#C7208",
            .remover_apagar = "E#C7209",
            .parada_gerenciador = "E#C7243",
            .parada_abrir = "E#C7244",
            .parada_primeira_consulta = "E#C7245",
            .parada_consulta = "E#C7246",
            .fonte_criar = "E#C7210",
            .fonte_arquivo = "E#C7211",
            .fonte_tipos = "E#C7212",
            .fonte_apagar = "E#C7231",
            .evento_fonte = "E#C7226",
            .controle = "E#C7220",
            .partida_app_id = "E#C7236",
            .partida_chave = "E#C7237",
            .partida_unidade = "E#C7238",
        },
    .separador_texto = " - ",
    .separador_texto_consulta = " ",
    .recuo_comando = "  ",
    .rastrear_path = false,
    .controles_por_nome = false,
};

}  // namespace

CServiceModule::CServiceModule() : ModuloServico(kPerfilZuvsend) {}

// Before ExecutarServicoZuvsend sets the context there are no values yet, so the result falls back
// to those of PartidaZuvsend.
const ValoresPartida& CServiceModule::Valores() const {
  return contexto_run.valores != nullptr ? *contexto_run.valores : PartidaZuvsend();
}

LocalPrograma CServiceModule::Programa() const {
  const ValoresPartida& v = Valores();
  return {v.nome_programa, v.caminho_programa, v.pasta_programa};
}

std::vector<std::string> CServiceModule::PastasGravaveis() const {
  return PastasGravaveisServico(*ObterConfiguracaoTEF(), Valores().pasta_programa);
}

// Run returns nothing; its outcome is read back from status, where it leaves 0 or 1.
int CServiceModule::ExecutarRun() {
  Run();
  return static_cast<int>(status.codigo_saida);
}

// Without a dispatcher set the answer is false, and no empty function is called.
bool CServiceModule::DespacharServico() { return despachante_servico && despachante_servico(*this); }

void CServiceModule::AoRegistrarServidor() {
  RegistrarUsodoHandle();
  const ValoresPartida& v = Valores();
  // The two counter commands are only written to the log, never executed.
  for (const std::string& comando :
       {"unlodctr Perf_" + v.nome_programa, "lodctr " + v.pasta_programa + "Perf_" + v.nome_programa + ".lod"}) {
    GravarLog(3, "  não executou (contadores lidos de /proc): %s\n", comando.c_str());
  }
}

// The collaborator is optional; without it stopping writes no counters.
void CServiceModule::AoPararServico() {
  if (contexto_run.colaboradores.GravarContadores) contexto_run.colaboradores.GravarContadores(0);
}

void CServiceModule::RegistrarUsodoHandle() {
  if (registrou_handle_) {
    GravarLog(3, "  RegistrarUsodoHandle(): já registrado\n");
    return;
  }
  // Set before the registry is touched, so a failure below is logged once and not tried again in
  // this object. Both AoRegistrarServidor and Run come here, and the second call only logs.
  registrou_handle_ = true;
  ChaveRegistro chave;
  int erro = chave.Criar(kChaveUsoHandle);
  if (erro != 0) {
    GravarLog(0, "E#C7214: Erro em RegCreateKeyEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
    return;
  }
  erro = chave.GravarNumero("EulaAccepted", 1);
  if (erro != 0) {
    GravarLog(0, "E#C7215: Erro em RegSetValueEx(): %d - %s\n", erro, TextoErroSistema(erro).c_str());
  }
}

void CServiceModule::Run() {
  RegistrarUsodoHandle();
  LacoPrincipal laco(*this, contexto_run);
  // The loop lives on this function's stack, so the pointer is valid only during Executar and is
  // cleared right after it.
  laco_ = &laco;
  FimRun fim = laco.Executar();
  laco_ = nullptr;
  // Only an end by a stop request counts as success; other ends give exit code 1.
  status.codigo_saida = fim == FimRun::Parada ? 0 : 1;
}

int CServiceModule::VerificarVersoesMinimas() {
  // Outside Run there is no loop to ask, and the answer is 0.
  return laco_ != nullptr ? laco_->VerificarVersoesMinimas() : 0;
}

void CServiceModule::CriarDiretorio(std::string_view caminho) {
  std::string completo(caminho);
  GravarLog(8, "CriarDiretorio(%s)\n", completo.c_str());
  // Makes each parent before its child: "/a/b" gives "/a" at i = 2 and "/a/b" at i = 4, the end of
  // the text. Starting at 1 skips the root slash. The caller gets no sign of failure.
  for (std::size_t i = 1; i <= completo.size(); ++i) {
    if (i < completo.size() && !SeparadorCaminho(completo[i])) continue;
    std::string parte = completo.substr(0, i);
    mkdir(parte.c_str(), kModoPastaCriada);  // EEXIST and the rest: ignored
  }
}

// Wraps the member as a plain function so that it can be stored in despachante_servico.
bool DespacharServicoSystemd(CServiceModule& modulo) { return modulo.DespacharSystemd(); }

int VerificarRegistroServico(CServiceModule& modulo, const ValoresPartida&) { return modulo.VerificarRegistro(); }

int AtivarServicoZuvsend(CServiceModule& modulo, const ValoresPartida&) { return modulo.AtivarUnidade(); }

// Outside A3 mode the result is that of PararUnidade. In A3 mode 1 means only that the stop file
// was written, not that the service has ended, and -1 that writing failed.
int PararServicoZuvsend(CServiceModule& modulo, const ValoresPartida& v, bool modo_a3) {
  if (!modo_a3) return modulo.PararUnidade();
  int erro = GravarArquivoParada(v.arquivo_parada, v.nome_usuario);
  if (erro != 0) {
    GravarLog(0, "Não conseguiu gravar o arquivo %s: %d - %s\n", v.arquivo_parada.c_str(), erro,
              TextoErroSistema(erro).c_str());
    return -1;
  }
  return 1;
}

int ExecutarServicoZuvsend(CServiceModule& modulo, const ValoresPartida& valores) {
  // Only the address is kept, so valores must outlive the use of the module. It is set before
  // ExecutarServico because the callbacks read it through Valores.
  modulo.contexto_run.valores = &valores;
  modulo.contexto_run.colaboradores = ColaboradoresRunPadrao();
  // A dispatcher chosen earlier by the caller is kept; systemd's is only the default.
  if (!modulo.despachante_servico) modulo.despachante_servico = DespacharServicoSystemd;
  return modulo.ExecutarServico();
}
