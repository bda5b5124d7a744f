// Builds DIMP files for the validator's tests: Latin-1, CR LF, valid by
// layout, with every count (0990, 1990, each 9900 including its own, 9990,
// 9999) and the VALOR/QTD sums of the 1100/1110 groups computed. The clock
// gives MES_VAL (the local current month); the period is the previous month.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the scaled stream writes (finalidade 1, valid by the rule sets): the
// clients with a CNPJ first, then those with a CPF; one 1100 per client, whose
// 1110 lines name the capture means in turn (so every one is referenced); when
// grupo_grande is set, the first client's 1100 holds one 1110 of that many
// 1115 lines instead of its small group.
struct EscalaDIMP {
  std::int64_t clientes_cnpj = 1;
  std::int64_t clientes_cpf = 0;
  std::int64_t meios_captura = 1;     // at most clients x dias_por_1100
  int dias_por_1100 = 1;              // 1110 lines under each small 1100 (at most 28)
  int transacoes_por_dia = 1;         // 1115 lines under each small 1110
  std::int64_t grupo_grande = 0;
};

// What a file with movement holds.
struct MovimentoDIMP {
  int clientes = 2;            // 0100, alternately with CNPJ and with CPF
  int meios_captura = 1;       // 0200
  int dias_por_cliente = 2;    // 1110 lines under the client's 1100
  int transacoes_por_dia = 2;  // 1115 lines under each 1110
  bool destinos = true;        // one 1120 after each 1115
};

class ConstrutorDIMP {
 public:
  // agora: the clock's second (the local date decides the months).
  static ConstrutorDIMP Zerado(std::int64_t agora);
  static ConstrutorDIMP ComMovimento(std::int64_t agora, const MovimentoDIMP& movimento);
  // A file of finalidade f (1, 2, 3, 4, 5, 6 or 9) that walks the record order
  // without a finding: 4 is the zerado file; 6 has a 0600 in place of clients
  // and 1001 IND_MOV 0; 3 runs over two months from the 15th, with a 0700 and
  // one 1100 per client and month; in 9 each 0100 is followed by a 0109.
  static ConstrutorDIMP BaseFinalidade(std::int64_t agora, int finalidade);
  // One layout-valid default line per code, in the order given (COD_FIN
  // finalidade, empty when negative). "1001:0" sets IND_MOV of 0001, 1001 or
  // 9001 ("1001:" leaves it empty); "1100:500,00:3" sets the 1100's VALOR and
  // QTD. 0990, 1990, 9990 and 9999 count the lines of known types, refused
  // ones included; an unknown code is written alone and not counted.
  static ConstrutorDIMP Sequencia(std::int64_t agora, int finalidade, const std::vector<std::string>& codigos);

  // Texts the files use.
  const std::string& MesValidacao() const { return mes_val_; }  // AAAAMM
  const std::string& Periodo() const { return periodo_; }       // AAAAMM

  // ---- One-mutation access. n is the 1-based occurrence of the type, k the
  // 1-based field number (01 is REG); lines are 0-based. ----
  std::size_t Linhas() const { return linhas_.size(); }
  int Quantidade(std::string_view tipo) const;
  std::size_t IndiceLinha(std::string_view tipo, int n) const;  // npos when absent
  std::string Campo(std::string_view tipo, int n, int k) const;
  void DefinirCampo(std::string_view tipo, int n, int k, std::string valor);
  // Raw lines carry their own bytes; line ends are added as for any line.
  void InserirLinha(std::size_t indice, std::string bruta);
  // A record line (REG first), counted like the built ones.
  void InserirRegistro(std::size_t indice, std::vector<std::string> campos);
  void RemoverLinha(std::size_t indice);
  void SubstituirLinha(std::size_t indice, std::string bruta);
  void DefinirFimLinha(std::size_t indice, std::string fim);  // "\r\n" by default
  void AcrescentarAposFim(std::string bruta);
  // Counts again after structural changes (0990, 1990, 9900, 9990, 9999).
  void Recontar();

  std::string Texto() const;
  void Gravar(const std::string& caminho) const;

  // A large file written straight to disk: the zerado header blocks, clients,
  // one capture means and 1100 groups of 1110 days of 1115 transactions, in
  // consistent groups, until at least linhas_minimas lines. Returns the lines
  // written.
  static std::int64_t GravarFluxo(const std::string& caminho, std::int64_t agora,
                                  std::int64_t linhas_minimas);
  // The scaled stream (EscalaDIMP) written straight to disk; returns the lines
  // written. Throws std::invalid_argument for counts it cannot make valid.
  static std::int64_t GravarFluxoEscalado(const std::string& caminho, std::int64_t agora, const EscalaDIMP& escala);

 private:
  struct Linha {
    std::vector<std::string> campos;  // REG first; empty for a raw line
    std::string bruta;
    bool eh_bruta = false;
    std::string fim = "\r\n";
  };
  explicit ConstrutorDIMP(std::int64_t agora);
  void Adicionar(std::vector<std::string> campos);
  void Cabecalho(bool zerado);
  void Fechamento();
  std::vector<std::string> LinhaPadrao(std::string_view codigo, int finalidade,
                                       const std::vector<std::string>& extras) const;
  void ContarSequencia();

  std::vector<Linha> linhas_;
  std::vector<std::string> apos_fim_;
  std::string mes_val_, periodo_, dt_ini_, dt_fin_;
};

// Check digits, for fixtures: a CNPJ from its first 12 characters, a CPF from
// its first 9 digits, a municipality code from its first 6 digits.
std::string CompletarCNPJ(std::string_view base12);
std::string CompletarCPF(std::string_view base9);
std::string CompletarMunicipio(std::string_view base6);

// ---- The rich finalidade-1 base and the figures its data imply ----

// A finalidade-1 file that passes without a finding and fills every table its
// finalidade can: a 0002 whose root a CNPJ_LIQ uses; a CNPJ client with
// IND_SUB 1 and a 0105; a CPF client outside UF_FISCO, saved by a 1120 and
// exempt through a TIPO_TECN 4 means; capture means of TIPO_TECN 1 (third
// party, MARCA, CNPJ, with a 0209), 3 (own SmartPOS, GEO on its first 1115),
// 4 and 9 (with a 0201); a 0300; 1100 groups with and without COD_IP_PAR,
// each with a PIX of IND_TP_PIX 0. Every definition is referenced and every
// sum adds up.
ConstrutorDIMP BaseRica(std::int64_t agora);

// The run tables BaseRica's data imply, each list in its table's key order.
// Money in cents.
struct FigurasDIMP {
  struct Beneficiario {  // RCAD line B
    std::string cnpj, cpf, dt_creden;
    int ind_sub = 0;
    std::int64_t soma_intermediacao = 0;
    std::int64_t qtd_meios_captura = 0;
    int tem_1120 = 0;
  };
  struct Van {  // C
    std::string cnpj, nome;
    std::int64_t qtd = 0;
  };
  struct MeioCaptura {  // D
    int tipo_tecn = 0, term_prop = 0;
    std::string marca, smartpos, cnpj;
    std::int64_t quantidade = 0;
  };
  struct Parceira {  // E and J
    std::string cod_ip_par, cnpj, nome, nome_resp, fone, email;
    std::vector<std::pair<int, std::int64_t>> somas;  // NAT_OPER -> VALOR, the non-zero ones
    std::int64_t soma_pix = 0;
  };
  struct CPF {  // TransacoesComCPF
    std::string cpf;
    int isento = 0, isento_conjunto = 0;
    std::int64_t valor_1100 = 0, qtd_1100 = 0;
  };
  std::vector<Beneficiario> b;
  std::vector<Van> c;
  std::vector<MeioCaptura> d;
  std::vector<Parceira> e;
  std::vector<std::pair<std::string, std::int64_t>> f;  // CNPJ_LIQ root -> 1110 VALOR
  std::vector<std::pair<std::string, std::int64_t>> g;  // UF_DEST -> 1120 lines
  // Line H: none (0600 lines come only in finalidade 6).
  std::vector<std::pair<int, std::int64_t>> i_naturezas;  // NAT_OPER -> VALOR, the non-zero ones
  std::int64_t i_pix_dinamico = 0;
  std::int64_t i_pix_pessoa_juridica = 0;
  std::array<int, 4> indicadores_comex{};  // line A: IND_COMEX 0 and 1 of 1100, of 1500
  std::vector<CPF> cpfs;
};
FigurasDIMP FigurasEsperadas();
