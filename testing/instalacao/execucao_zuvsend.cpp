/*
 * Runs the client as a child process on a test installation and gives tests the means to feed,
 * await and inspect it. Pedido assembles the command and environment for both the blocking
 * registration and the background run. Iniciar hands that request to a thread, which stores the
 * result and then raises a flag; Parar writes the stop file if needed and joins the thread. The
 * free functions poll conditions and look into folders, treating a missing folder as empty.
 */
#include "testing/instalacao/execucao_zuvsend.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string Ler(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::vector<fs::path> Ordenados(const fs::path& pasta) {
  std::vector<fs::path> caminhos;
  std::error_code erro;
  for (const auto& e : fs::directory_iterator(pasta, erro)) caminhos.push_back(e.path());
  std::sort(caminhos.begin(), caminhos.end());
  return caminhos;
}

}  // namespace

bool EsperarAte(std::chrono::steady_clock::time_point limite, const std::function<bool()>& pronto) {
  while (std::chrono::steady_clock::now() < limite) {
    if (pronto()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last question after the deadline catches a condition that came true during the final
  // sleep, and gives a limit already past at the call one check.
  return pronto();
}

bool EsperarPor(std::chrono::milliseconds prazo, const std::function<bool()>& pronto) {
  return EsperarAte(std::chrono::steady_clock::now() + prazo, pronto);
}

std::vector<std::string> NomesNaPasta(const std::string& pasta) {
  std::vector<std::string> nomes;
  std::error_code erro;
  for (const auto& e : fs::directory_iterator(pasta, erro)) nomes.push_back(e.path().filename().string());
  return nomes;
}

bool AlgumNaPasta(const std::string& pasta, const std::string& inicio, const std::string& fim) {
  for (const auto& n : NomesNaPasta(pasta)) {
    if (n.starts_with(inicio) && n.ends_with(fim)) return true;
  }
  return false;
}

std::string DeixarDocumento(const InstalacaoZuvsend& instalacao, const std::string& nome,
                            const std::string& conteudo) {
  const fs::path rascunho = fs::path(instalacao.base) / (".rascunho-" + nome);
  {
    // The inner block closes the stream, and so flushes it, before the rename. The client then
    // never sees a half-written document in the folder it watches.
    std::ofstream f(rascunho, std::ios::binary | std::ios::trunc);
    f << conteudo;
  }
  const fs::path destino = fs::path(instalacao.transmitir) / nome;
  fs::rename(rascunho, destino);
  return destino.string();
}

ExecucaoZuvsend::ExecucaoZuvsend(const InstalacaoZuvsend& instalacao, int intervalo_teste)
    : inst_(instalacao), intervalo_teste_(intervalo_teste), base_(instalacao.base + "/execucao") {
  for (const char* p : {"travas", "registro", "unidades"}) fs::create_directories(fs::path(base_) / p);
}

ExecucaoZuvsend::~ExecucaoZuvsend() {
  // Destroying a std::thread that is still joinable would terminate the test program.
  if (execucao_.joinable()) Parar();
}

std::string ExecucaoZuvsend::Registrar() {
  ResultadoProcesso r = ExecutarProcesso(Pedido({"-RegServer"}));
  if (r.status == 0) return "";
  return "zuvsend -RegServer: status " + std::to_string(r.status) + ", sinal " + std::to_string(r.sinal) +
         (r.esgotado ? ", morto no limite de tempo" : "") +
         (r.erro_partida != 0 ? ", não partiu: erro " + std::to_string(r.erro_partida) : std::string()) + "\n" +
         r.saida + r.erros;
}

PedidoProcesso ExecucaoZuvsend::Pedido(std::vector<std::string> argumentos) const {
  PedidoProcesso p;
  p.programa = inst_.programa + "zuvsend";
  p.argumentos = std::move(argumentos);
  if (!envoltorio.empty()) {
    // The program's path goes in front first and the wrapper's remaining words in front of that.
    // With envoltorio {"a", "b"} and "-RegServer", the command becomes: a b <path>/zuvsend
    // -RegServer.
    p.argumentos.insert(p.argumentos.begin(), p.programa);
    p.argumentos.insert(p.argumentos.begin(), envoltorio.begin() + 1, envoltorio.end());
    p.programa = envoltorio.front();
  }
  p.dirlog = inst_.log;
  p.tmpdir = inst_.temporaria;
  p.pasta_travas = base_ + "/travas";
  p.outras_variaveis = {{"ZUV_RAIZ_REGISTRO", base_ + "/registro"},
                        {"ZUV_PASTA_UNIDADES", base_ + "/unidades"},
                        {"ZUV_SYSTEMCTL", base_ + "/sem-systemctl"},
                        {"NOTIFY_SOCKET", ""},
                        {"INVOCATION_ID", ""},
                        {"ZUV_INTERVALO_TESTE_CONEXAO",
                         intervalo_teste_ > 0 ? std::to_string(intervalo_teste_) : std::string()}};
  // Copied into the request, like envoltorio above, so both have to be set before Iniciar to
  // affect a run.
  p.limite = limite;
  return p;
}

void ExecucaoZuvsend::Iniciar(std::vector<std::string> argumentos) {
  // Assigning to a joinable std::thread would terminate the program, so an earlier run is ended
  // and joined first.
  if (execucao_.joinable()) Parar();
  terminou_.store(false);
  // A stop file left from an earlier run would end the new one; remove does nothing when there is
  // none.
  fs::remove(inst_.programa + ".parar_zuvsend");
  execucao_ = std::thread([this, pedido = Pedido(std::move(argumentos))] {
    // The result is stored before the flag is raised, so whoever sees Terminou() true can read
    // resultado_ without a race.
    resultado_ = ExecutarProcesso(pedido);
    terminou_.store(true);
  });
}

const ResultadoProcesso& ExecucaoZuvsend::Parar() {
  if (execucao_.joinable()) {
    // A run that already ended gets no stop file. Calling Parar again just returns the stored
    // result.
    if (!terminou_.load()) std::ofstream(inst_.programa + ".parar_zuvsend") << "teste\n";
    execucao_.join();
  }
  return resultado_;
}

std::string ExecucaoZuvsend::Historico() const {
  std::string tudo;
  // The history files only: the counters file is written beside them.
  for (const auto& p : Ordenados(fs::path(inst_.historico).parent_path())) {
    if (p.filename().string().starts_with("historico")) tudo += Ler(p);
  }
  return tudo;
}

std::string ExecucaoZuvsend::Log() const {
  // The pid comes from the stored result, which is filled in only when the process has ended.
  return Ler(fs::path(inst_.log) / ("zuvsend_" + std::to_string(resultado_.pid) + ".LOG"));
}

std::string ExecucaoZuvsend::TodosOsLogs() const {
  std::string tudo;
  for (const auto& p : Ordenados(inst_.log)) tudo += "==== " + p.filename().string() + "\n" + Ler(p);
  return tudo;
}
