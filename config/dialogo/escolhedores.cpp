/*
 * Lets the user pick a file or folder and puts the choice into a line edit. The free functions
 * take the starting point from the edit's current text, ask an Escolhedor, and write back only if
 * it returns a value, so a cancelled choice leaves the edit as it was. The Qt implementation shows
 * the dialogs and turns a cancel into an empty optional.
 */
#include "config/dialogo/escolhedores.h"

#include <QFileDialog>
#include <QLineEdit>

#include "platform/partes_caminho.h"
#include "config/dialogo/texto_qt.h"

namespace {

class EscolhedorQt final : public Escolhedor {
 public:
  std::optional<std::string> EscolherArquivo(QWidget* pai, const PedidoArquivo& pedido) override {
    QFileDialog d(pai, Q(pedido.titulo), Q(pedido.pasta), Q(ConverterFiltro(pedido.filtro)));
    // Opening demands a file that exists; saving accepts a name that does not exist yet.
    d.setAcceptMode(pedido.abrir ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    d.setFileMode(pedido.abrir ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!pedido.extensao.empty()) d.setDefaultSuffix(Q(pedido.extensao));
    if (!pedido.nome.empty()) d.selectFile(Q(pedido.nome));
    if (d.exec() != QDialog::Accepted || d.selectedFiles().isEmpty()) return std::nullopt;
    return L(d.selectedFiles().front());
  }
  std::optional<std::string> EscolherPasta(QWidget* pai, const std::string& titulo,
                                           const std::string& inicial) override {
    const QString pasta = QFileDialog::getExistingDirectory(pai, Q(titulo), Q(inicial));
    if (pasta.isEmpty()) return std::nullopt;
    return L(pasta);
  }
};

}  // namespace

// The object is created on first use and lives until the program ends; callers must not delete it.
Escolhedor& EscolhedorPadrao() {
  static EscolhedorQt padrao;
  return padrao;
}

void SepararNomeInicial(const std::string& texto, const std::string& nome_padrao, std::string& pasta,
                        std::string& nome) {
  pasta = PrefixoPasta(texto);
  nome = NomeBase(texto);
  if (nome.empty()) nome = nome_padrao;
}

std::string ConverterFiltro(const std::string& filtro) {
  std::string saida;
  std::size_t inicio = 0;
  while (inicio < filtro.size()) {
    const std::size_t meio = filtro.find('|', inicio);
    if (meio == std::string::npos || meio == inicio) break;
    std::size_t fim = filtro.find('|', meio + 1);
    if (fim == std::string::npos) fim = filtro.size();
    if (!saida.empty()) saida += ";;";
    saida += filtro.substr(inicio, meio - inicio) + " (" + filtro.substr(meio + 1, fim - meio - 1) + ")";
    inicio = fim + 1;
  }
  return saida;
}

// An empty text becomes "/", which is the root folder, so callers should pass a real choice.
std::string ComBarraFinal(std::string pasta) {
  if (pasta.empty() || !SeparadorCaminho(pasta.back())) pasta += '/';
  return pasta;
}

void EscolherArquivo(Escolhedor& escolhedor, QLineEdit* edit, const std::string& titulo,
                     const std::string& filtro, bool abrir, const std::string& nome_padrao,
                     const std::string& extensao) {
  PedidoArquivo pedido{titulo, filtro, abrir, {}, {}, extensao};
  SepararNomeInicial(L(edit->text()), nome_padrao, pedido.pasta, pedido.nome);
  if (const auto escolhido = escolhedor.EscolherArquivo(edit->window(), pedido)) edit->setText(Q(*escolhido));
}

void EscolherPasta(Escolhedor& escolhedor, QLineEdit* edit, const std::string& titulo) {
  std::string inicial = L(edit->text());
  // The final separator that ComBarraFinal added earlier is taken off for the dialog, except when
  // it is the whole text, since removing it would turn the root into an empty path.
  if (inicial.size() > 1 && SeparadorCaminho(inicial.back())) inicial.pop_back();
  if (const auto escolhido = escolhedor.EscolherPasta(edit->window(), titulo, inicial)) {
    edit->setText(Q(ComBarraFinal(*escolhido)));
  }
}
