#!/usr/bin/env bash
# bench/validador_comparado.sh [build folder] [runs] [part]: zuvcheckrun beside its
# floor, side by side on the same files: `openssl dgst -sha256` (the anchor:
# the validator hashes every byte), `sha256sum`, `wc -l` and zuvcheckrun,
# interleaved, each run under GNU time (3 runs by default); medians with
# their range, MB/s, the ratio to openssl and peak RSS. Files, each made,
# measured and deleted in turn under <build>/bench-validador:
#   - the block-1 mix of bench/validador_bloco1.sh, 1000 MB;
#   - 20 M lines of 1 M clients (each with its capture means and 1100);
#   - about 20 M lines of 5 M clients (1 M capture means);
#   - one 1110 group of 5 M 1115 lines;
#   - a finalidade-3 file of about 20 M lines.
# Then the growth table (zuvcheckrun alone): time per line and peak RSS
# against lines (the mix at 100, 300 and 1000 MB) and against clients.
# Every file must pass without a finding. Writes its section of
# docs/benchmarks.md. part: "tudo" (the default) runs every file; "memoria"
# runs only the files that grow with clients (the 1 M and 5 M clients, the
# large group, finalidade 3 and the growth against clients), measures each
# zuvcheckrun run once for both tables, and writes its own section; "mistura"
# runs only the 1000 MB block-1 mix, with each command's CPU seconds (user +
# system: zuvcheckrun's include its reading thread), into its own section;
# "nucleos" runs the mix with openssl and zuvcheckrun on every core and both
# held to two (`taskset -c 0,1`), the four interleaved, wall and CPU seconds
# with their ratios to openssl on the same cores, into its own section.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
execucoes="${2:-3}"
parte="${3:-tudo}"
case "$parte" in tudo | memoria | mistura | nucleos) ;; *) echo "parte desconhecida: $parte" >&2; exit 2 ;; esac
export TZ=America/Sao_Paulo  # the validation month is the authority's current month
cmake --build "$build" --target bench_validador_bloco1 bench_validador_dimp zuvcheckrun zuvcheck >/dev/null
bloco1="$build/bench/bench_validador_bloco1"
dimp="$build/bench/bench_validador_dimp"
runner="$build/bin/zuvcheckrun"
trabalho="$build/bench-validador"
rm -rf "$trabalho"
mkdir -p "$trabalho"
trap 'rm -rf "$trabalho"' EXIT
cd "$trabalho"  # the validator reads the municipality table from its current folder
carga_inicio="$(cut -d' ' -f1-3 /proc/loadavg)"

validar() { "$runner" "$1" 0 "$trabalho/zuvcheck.log" 0 >/dev/null; }

# sem_achados <arquivo>: the last run's report says "Arquivo validado" with no
# error and no warning.
sem_achados() {
  local relatorio="${1%.*}.validacao.xml"
  grep -q '<SituacaoArquivo>Arquivo validado</SituacaoArquivo>' "$relatorio" || { echo "$1: não validado" >&2; exit 1; }
  if grep -E '<Qtd(Erros|Advertencias)>[1-9]' "$relatorio" >/dev/null; then
    echo "$1: o arquivo tem achados" >&2
    exit 1
  fi
}

# tempo <saida> <comando...>: one run; appends "segundos rss_kb" to <saida>.
tempo() {
  local saida="$1"; shift
  /usr/bin/time -f "%e %M %U %S" -o "$trabalho/tempo" "$@" >/dev/null
  cat "$trabalho/tempo" >> "$saida"
}

# estatistica <arquivo de "segundos rss">: "mediana minimo maximo rss_mediano".
estatistica() {
  local n
  n=$(wc -l < "$1")
  local t m
  t="$(cut -d' ' -f1 "$1" | sort -n)"
  m="$(cut -d' ' -f2 "$1" | sort -n)"
  echo "$(echo "$t" | sed -n "$(( (n + 1) / 2 ))p") $(echo "$t" | head -1) $(echo "$t" | tail -1) $(echo "$m" | sed -n "$(( (n + 1) / 2 ))p")"
}

linhas_de() { wc -l < "$1" | tr -d ' '; }

# comparar <rotulo> <arquivo>: the four commands, interleaved; appends the
# table rows to $tabela.
tabela="$trabalho/tabela.md"
: > "$tabela"
# cpu <arquivo de "segundos rss user sys">: the median user + system seconds.
cpu() {
  local n
  n=$(wc -l < "$1")
  awk '{ printf "%.2f\n", $3 + $4 }' "$1" | sort -n | sed -n "$(( (n + 1) / 2 ))p"
}

comparar() {
  local rotulo="$1" arquivo="$2"
  local bytes linhas
  bytes=$(stat -c %s "$arquivo")
  linhas=$(linhas_de "$arquivo")
  cat "$arquivo" > /dev/null  # warm the cache
  rm -f "$trabalho"/r.*
  for _ in $(seq "$execucoes"); do
    tempo "$trabalho/r.openssl" openssl dgst -sha256 "$arquivo"
    tempo "$trabalho/r.sha256sum" sha256sum "$arquivo"
    tempo "$trabalho/r.wc" wc -l "$arquivo"
    tempo "$trabalho/r.zuv" "$runner" "$arquivo" 0 "$trabalho/zuvcheck.log" 0
  done
  sem_achados "$arquivo"
  local ancora
  ancora="$(estatistica "$trabalho/r.openssl" | cut -d' ' -f1)"
  {
    local mais=""
    [[ $parte == mistura ]] && mais=" |"
    echo "| $rotulo: $((bytes / 1000000)) MB, $linhas lines | | | | | |$mais"
    for c in openssl sha256sum wc zuv; do
      read -r med min max rss <<< "$(estatistica "$trabalho/r.$c")"
      case $c in
        openssl) nome='`openssl dgst -sha256`' ;;
        sha256sum) nome='`sha256sum`' ;;
        wc) nome='`wc -l`' ;;
        zuv) nome='zuvcheckrun' ;;
      esac
      echo "| $nome | $med ($min-$max) | $(awk -v b="$bytes" -v t="$med" 'BEGIN { printf "%.0f", (t > 0 ? b / 1e6 / t : 0) }') | $(awk -v t="$med" -v a="$ancora" 'BEGIN { printf "%.1fx", (a > 0 ? t / a : 0) }') | $((rss / 1024)) MB | $(awk -v t="$med" -v l="$linhas" 'BEGIN { printf "%.0f", t * 1e9 / l }') |${mais:+ $(cpu "$trabalho/r.$c") |}"
    done
  } >> "$tabela"
}

# crescimento <rotulo> <clientes> <arquivo>: zuvcheckrun alone; appends a row.
crescimento_tab="$trabalho/crescimento.md"
: > "$crescimento_tab"
crescimento() {
  local rotulo="$1" clientes="$2" arquivo="$3"
  local linhas
  linhas=$(linhas_de "$arquivo")
  if [[ $parte == memoria && -s "$trabalho/r.zuv" ]]; then
    cp "$trabalho/r.zuv" "$trabalho/r.c"  # the runs comparar just made on this file
  else
    cat "$arquivo" > /dev/null
    rm -f "$trabalho/r.c"
    for _ in $(seq "$execucoes"); do tempo "$trabalho/r.c" "$runner" "$arquivo" 0 "$trabalho/zuvcheck.log" 0; done
    sem_achados "$arquivo"
  fi
  rm -f "$trabalho/r.zuv"
  read -r med min max rss <<< "$(estatistica "$trabalho/r.c")"
  echo "| $rotulo | $linhas | $clientes | $med ($min-$max) | $(awk -v t="$med" -v l="$linhas" 'BEGIN { printf "%.0f", t * 1e9 / l }') | $((rss / 1024)) MB | $(awk -v m="$rss" -v c="$clientes" 'BEGIN { printf "%.0f", (c > 0 ? m * 1024 / c : 0) }') |" >> "$crescimento_tab"
}

# cpu_faixa <arquivo de "segundos rss user sys">: "mediana minimo maximo" of
# user + system seconds.
cpu_faixa() {
  local n t
  n=$(wc -l < "$1")
  t="$(awk '{ printf "%.2f\n", $3 + $4 }' "$1" | sort -n)"
  echo "$(echo "$t" | sed -n "$(( (n + 1) / 2 ))p") $(echo "$t" | head -1) $(echo "$t" | tail -1)"
}

# nucleos <arquivo>: openssl and zuvcheckrun on every core and on two,
# interleaved; appends the table rows to $tabela.
dois_nucleos=0,1
nucleos() {
  local arquivo="$1"
  cat "$arquivo" > /dev/null
  rm -f "$trabalho"/r.*
  for _ in $(seq "$execucoes"); do
    tempo "$trabalho/r.openssl.todos" openssl dgst -sha256 "$arquivo"
    tempo "$trabalho/r.zuv.todos" "$runner" "$arquivo" 0 "$trabalho/zuvcheck.log" 0
    tempo "$trabalho/r.openssl.dois" taskset -c "$dois_nucleos" openssl dgst -sha256 "$arquivo"
    tempo "$trabalho/r.zuv.dois" taskset -c "$dois_nucleos" "$runner" "$arquivo" 0 "$trabalho/zuvcheck.log" 0
  done
  sem_achados "$arquivo"
  local onde ancora ancora_cpu med min max rss cmed cmin cmax nome rotulo
  for onde in todos dois; do
    ancora="$(estatistica "$trabalho/r.openssl.$onde" | cut -d' ' -f1)"
    ancora_cpu="$(cpu_faixa "$trabalho/r.openssl.$onde" | cut -d' ' -f1)"
    if [[ $onde == todos ]]; then rotulo="all $(nproc) cores"; else rotulo="two cores (\`taskset -c $dois_nucleos\`)"; fi
    for c in openssl zuv; do
      read -r med min max rss <<< "$(estatistica "$trabalho/r.$c.$onde")"
      read -r cmed cmin cmax <<< "$(cpu_faixa "$trabalho/r.$c.$onde")"
      if [[ $c == openssl ]]; then nome='`openssl dgst -sha256`'; else nome=zuvcheckrun; fi
      echo "| $rotulo | $nome | $med ($min-$max) | $(awk -v t="$med" -v a="$ancora" 'BEGIN { printf "%.1fx", (a > 0 ? t / a : 0) }') | $cmed ($cmin-$cmax) | $(awk -v t="$cmed" -v a="$ancora_cpu" 'BEGIN { printf "%.1fx", (a > 0 ? t / a : 0) }') | $((rss / 1024)) MB |"
    done
  done >> "$tabela"
}

f="$trabalho/dimp.txt"
mistura_clientes() { echo $(( $1 * 1000 * 1000 / 18650 + 1 )); }

if [[ $parte == tudo || $parte == mistura ]]; then
  "$bloco1" normal "$f" 1000 > /dev/null
  comparar "block-1 mix" "$f"
fi
if [[ $parte == nucleos ]]; then
  "$bloco1" normal "$f" 1000 > /dev/null
  nucleos "$f"
  rm -f "$f"
fi
if [[ $parte == tudo ]]; then
  crescimento "block-1 mix, 1000 MB" "$(mistura_clientes 1000)" "$f"
  rm -f "$f"
  for mb in 100 300; do
    "$bloco1" normal "$f" "$mb" > /dev/null
    crescimento "block-1 mix, $mb MB" "$(mistura_clientes "$mb")" "$f"
    rm -f "$f"
  done
fi

if [[ $parte == tudo || $parte == memoria ]]; then
"$dimp" escala "$f" 500000 500000 1000000 1 16 0 > /dev/null
comparar "1 M clients, each with its capture means and 1100" "$f"
crescimento "1 M clients, 16 1115 each" 1000000 "$f"
rm -f "$f"

"$dimp" escala "$f" 2500000 2500000 1000000 1 1 0 > /dev/null
comparar "5 M clients, 1 M capture means" "$f"
crescimento "5 M clients, one 1115 each" 5000000 "$f"
rm -f "$f"
for n in 250000 1000000; do
  "$dimp" escala "$f" $((n / 2)) $((n / 2)) $((n / 5)) 1 1 0 > /dev/null
  crescimento "$n clients, one 1115 each" "$n" "$f"
  rm -f "$f"
done

"$dimp" escala "$f" 1 0 1 1 1 5000000 > /dev/null
comparar "one 1110 group of 5 M 1115 lines" "$f"
rm -f "$f"

"$bloco1" intimacao "$f" 39000 > /dev/null
comparar "finalidade 3, 39,000 clients over two months" "$f"
if [[ $parte == memoria ]]; then crescimento "finalidade 3, 39,000 clients over two months" 39000 "$f"; fi
rm -f "$f"
fi

carga_fim="$(cut -d' ' -f1-3 /proc/loadavg)"
maquina="$(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
secao="$trabalho/secao.md"
marca=validador_comparado
titulo="zuvcheckrun beside the hash of its file"
chamada="bench/validador_comparado.sh build $execucoes"
if [[ $parte == memoria ]]; then
  marca=validador_comparado_memoria
  titulo="the files that grow with clients"
  chamada="$chamada memoria"
elif [[ $parte == mistura ]]; then
  marca=validador_comparado_mistura
  titulo="the 1 GB block-1 mix, read and hashed beside the checks"
  chamada="$chamada mistura"
elif [[ $parte == nucleos ]]; then
  marca=validador_comparado_nucleos
  titulo="the 1 GB block-1 mix on every core and on two"
  chamada="$chamada nucleos"
fi
{
  echo "<!-- $marca -->"
  echo "## bench/validador_comparado: $titulo"
  echo
  echo "\`\`\`sh"
  echo "$chamada"
  echo "\`\`\`"
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $maquina; files in the page cache; the"
  echo "four commands interleaved, $execucoes runs each under GNU time; median wall seconds"
  echo "with the range in parentheses; ratio = median against \`openssl dgst -sha256\`'s"
  echo "on the same file. Load average (1, 5, 15 min) $carga_inicio at the start and"
  echo "$carga_fim at the end: the wall times carry whatever else the machine ran."
  echo "Every file passes with no error and no warning."
  echo
  if [[ $parte == nucleos ]]; then
    echo "Wall and CPU (user + system) seconds, each a median with its range; each"
    echo "ratio is against \`openssl dgst -sha256\` on the same cores."
    echo
    echo "| cores | command | wall seconds | wall ratio | CPU seconds | CPU ratio | peak RSS |"
    echo "|---|---|---|---|---|---|---|"
    cat "$tabela"
    echo "<!-- /$marca -->"
  elif [[ $parte == mistura ]]; then
    echo "| command | seconds | MB/s | ratio | peak RSS | ns per line | CPU seconds |"
    echo "|---|---|---|---|---|---|---|"
    cat "$tabela"
    echo "<!-- /$marca -->"
  else
  echo "| command | seconds | MB/s | ratio | peak RSS | ns per line |"
  echo "|---|---|---|---|---|---|"
  cat "$tabela"
  echo
  echo "Growth (zuvcheckrun alone): time per line and peak RSS against lines and clients."
  echo
  echo "| file | lines | clients | seconds | ns per line | peak RSS | RSS bytes per client |"
  echo "|---|---|---|---|---|---|---|"
  cat "$crescimento_tab"
  echo "<!-- /$marca -->"
  fi
} > "$secao"
documento="$raiz/docs/benchmarks.md"
if grep -q "<!-- $marca -->" "$documento"; then
  awk -v secao="$secao" -v abre="<!-- $marca -->" -v fecha="<!-- /$marca -->" '
    $0 == abre { while ((getline l < secao) > 0) print l; pular = 1; next }
    $0 == fecha { pular = 0; next }
    !pular { print }' "$documento" > "$trabalho/doc" && cat "$trabalho/doc" > "$documento"
else
  { echo; cat "$secao"; } >> "$documento"
fi
cat "$secao"
