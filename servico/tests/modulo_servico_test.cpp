// The shared service shell over two profiles that differ as zuvsend's and
// zuvlocal's do: a service whose control handler cannot be set up logs with
// its profile's code and form, reports its profile's event, never runs and
// ends with a failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/servicos_sistema.h"
#include "platform/texto_erro.h"
#include "servico/modulo_servico.h"
#include "support/tests/captura_log_ajuda.h"
#include "testing/destino_eventos_gravador.h"

namespace {

PerfilServico Perfil(const char* controle, const char* evento, const char* separador) {
  PerfilServico p{};
  p.nome_programa = "zuvteste";
  p.app_id = "{00000000-0000-0000-0000-000000000000}";
  p.chave_app_id_exe = "HKEY_CLASSES_ROOT\\AppID\\zuvteste.EXE";
  p.id_biblioteca_tipos = "{00000000-0000-0000-0000-000000000001}";
  p.descricao = "teste";
  p.rotulo_service_main_run = "zuvteste - ServiceMain - Run";
  p.rotulo_start_run = "zuvteste - Start - Run";
  p.tam_texto_evento = 256;
  p.evento_sem_controle = evento;
  p.codigos.controle = controle;
  p.codigos.evento_fonte = "E#C0001";
  p.separador_texto = separador;
  p.separador_texto_consulta = separador;
  p.recuo_comando = "";
  return p;
}

class ModuloTeste : public ModuloServico {
 public:
  using ModuloServico::ModuloServico;
  int runs = 0;

 protected:
  LocalPrograma Programa() const override { return {"zuvteste", "/nenhum/zuvteste", "/nenhum/"}; }
  std::vector<std::string> PastasGravaveis() const override { return {}; }
  int ExecutarRun() override { return ++runs, 0; }
};

TEST(ModuloServico, WithoutItsControlHandlerTheServiceFailsWithItsProfilesMessageAndNeverRuns) {
  struct Caso {
    PerfilServico perfil;
    std::string mensagem;
  };
  const std::string texto = TextoErroSistema(EBUSY);
  const std::string numero = std::to_string(EBUSY);
  const Caso casos[] = {
      {Perfil("E#C7220", "Serviço não instalado", " - "),
       "]:E#C7220: Erro em RegisterServiceCtrlHandler(): " + numero + " - " + texto + "\n"},
      {Perfil("E#C6920", "Serviço não foi instalado.", "\n"),
       "]:E#C6920: Erro em RegisterServiceCtrlHandler(): " + numero + "\n" + texto + "\n"},
  };
  // One control handler per process: the one held here makes the service's fail.
  ControleSinais outro;
  ASSERT_EQ(outro.Iniciar([](int) {}), 0);
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.perfil.codigos.controle);
    CapturaLog captura(0);
    DestinoEventosGravador eventos;
    UsarDestinoEventos usar(eventos);
    ModuloTeste modulo(caso.perfil);
    modulo.Init(0, "Servico de Teste", "");
    modulo.ServiceMain();
    EXPECT_TRUE(captura.ContemTexto(caso.mensagem)) << captura.Texto();
    auto registrados = eventos.Eventos();
    ASSERT_EQ(registrados.size(), 1u);
    EXPECT_EQ(registrados[0].fonte, "zuvteste");
    EXPECT_EQ(registrados[0].texto, caso.perfil.evento_sem_controle);
    EXPECT_EQ(modulo.runs, 0);
    EXPECT_NE(modulo.status.codigo_saida, 0u);  // systemd sees a failed service
    EXPECT_NE(modulo.status.estado, kEstadoServicoExecutando);
  }
  outro.Parar();
}

}  // namespace
