// zuvconfig: edits "zuvsend.ini" through the settings dialog; ends when the
// dialog closes.
#include <QApplication>
#include <QMessageBox>

#include "config/arquivo_zuvconfig.h"
#include "config/dialogo/dialogo_zuvconfig.h"
#include "config/dialogo/escolhedores.h"
#include "config/dialogo/texto_qt.h"
#include "platform/caixa_mensagem.h"
#include "support/log.h"

namespace {

// Message boxes as Qt's, over the dialog.
class ExibidorCaixasQt final : public ExibidorCaixas {
 public:
  // Any kind other than Exclamacao appears as information. Messages shown while the configuration
  // is being read come before the dialog is visible; there may be no active window then, and the
  // box simply has no parent.
  void Mostrar(const std::string& titulo, const std::string& texto, TipoCaixa tipo) override {
    if (tipo == TipoCaixa::Exclamacao) {
      QMessageBox::warning(QApplication::activeWindow(), Q(titulo), Q(texto));
    } else {
      QMessageBox::information(QApplication::activeWindow(), Q(titulo), Q(texto));
    }
  }
};

}  // namespace

// The order of construction matters: QApplication must exist before any widget, and the message
// display is registered before the configuration is created. The inner block destroys the program,
// with its dialog, and the configuration while both are still in place; only then is the display
// unregistered, before caixas goes out of scope.
int main(int argc, char** argv) {
  QApplication aplicacao(argc, argv);
  DefinirNomePrograma("zuvconfig");
  ExibidorCaixasQt caixas;
  DefinirExibidorCaixas(&caixas);
  int resultado = 0;
  {
    ConfiguracaoZuvconfig config(kArquivoConfiguracaoZuvconfig);
    ProgramaZuvconfig programa(config, EscolhedorPadrao());
    resultado = programa.Executar([](DialogoZuvconfig& dialogo) { return dialogo.exec(); });
  }
  DefinirExibidorCaixas(nullptr);
  return resultado;
}
