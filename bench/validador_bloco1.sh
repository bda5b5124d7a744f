#!/usr/bin/env bash
# bench/validador_bloco1.sh [build folder] [megabytes] [clients A] [clients B]:
# zuvcheckrun, the validator's runner, against `openssl dgst -sha256` and
# `sha256sum` on one generated finalidade-1 file with every block-1 record
# (1000 MB by default), three runs each under GNU time -v after warming the
# page cache; then zuvcheckrun on two finalidade-3 files (4000 and 16000
# clients by default) to show the completeness checks grow linearly. Every
# file must pass without a finding before it is timed. Writes its section of
# docs/benchmarks.md.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$raiz/build}" && pwd)"
tipo="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"  # what the build is, for the section
mb="${2:-1000}"
clientes_a="${3:-4000}"
clientes_b="${4:-16000}"
export TZ=America/Sao_Paulo  # the validation month is the authority's current month
cmake --build "$build" --target bench_validador_bloco1 zuvcheckrun zuvcheck >/dev/null
gerador="$build/bench/bench_validador_bloco1"
runner="$build/bin/zuvcheckrun"
trabalho="$(mktemp -d /var/tmp/zuvbench.XXXXXX)"
trap 'rm -rf "$trabalho"' EXIT
cd "$trabalho"  # the validator reads the municipality table from its current folder

validar() { "$runner" "$1" 0 "$trabalho/zuvcheck.log" 0 >/dev/null; }

# sem_achados <arquivo>: the run's report says "Arquivo validado" with no error
# and no warning in any count.
sem_achados() {
  local relatorio="${1%.*}.validacao.xml"
  validar "$1"
  grep -q '<SituacaoArquivo>Arquivo validado</SituacaoArquivo>' "$relatorio" || { echo "$1: não validado" >&2; exit 1; }
  if grep -E '<Qtd(Erros|Advertencias)>[1-9]' "$relatorio" >/dev/null; then
    echo "$1: o arquivo tem achados" >&2
    exit 1
  fi
}

mediana() { sort -n | sed -n 2p; }
# medir <rotulo> <comando...>: three runs under time -v; prints
# "rotulo segundos rss_kb" (medians).
medir() {
  local rotulo="$1"; shift
  local tempos=() rss=()
  for _ in 1 2 3; do
    /usr/bin/time -v -o "$trabalho/tempo" "$@" >/dev/null
    tempos+=("$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
                 for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$trabalho/tempo")")
    rss+=("$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$trabalho/tempo")")
  done
  echo "$rotulo $(printf '%s\n' "${tempos[@]}" | mediana) $(printf '%s\n' "${rss[@]}" | mediana)"
}

"$gerador" normal "$trabalho/normal.txt" "$mb" > "$trabalho/mistura"
bytes=$(stat -c %s "$trabalho/normal.txt")
linhas=$(head -1 "$trabalho/mistura" | cut -d' ' -f1)
sem_achados "$trabalho/normal.txt"
cat "$trabalho/normal.txt" > /dev/null  # warm the cache

resultados=()
resultados+=("$(medir 'openssl dgst -sha256' openssl dgst -sha256 "$trabalho/normal.txt")")
resultados+=("$(medir sha256sum sha256sum "$trabalho/normal.txt")")
resultados+=("$(medir zuvcheckrun "$runner" "$trabalho/normal.txt" 0 "$trabalho/zuvcheck.log" 0)")

intimacao=()
for n in "$clientes_a" "$clientes_b"; do
  arquivo="$trabalho/intimacao_$n.txt"
  "$gerador" intimacao "$arquivo" "$n" > "$trabalho/mistura_$n"
  sem_achados "$arquivo"
  cat "$arquivo" > /dev/null
  intimacao+=("$n $(head -1 "$trabalho/mistura_$n" | cut -d' ' -f1) $(stat -c %s "$arquivo") $(medir x "$runner" "$arquivo" 0 "$trabalho/zuvcheck.log" 0 | cut -d' ' -f2-)")
  rm -f "$arquivo"
done

carga="$(cut -d' ' -f1 /proc/loadavg)"
maquina="$(nproc) × $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
secao="$trabalho/secao.md"
{
  echo "<!-- validador_bloco1 -->"
  echo "## bench/validador_bloco1: the whole rule book through zuvcheckrun"
  echo
  echo "\`\`\`sh"
  echo "bench/validador_bloco1.sh build 1000 4000 16000"
  echo "\`\`\`"
  echo
  echo "Measured $(date -u +%Y-%m-%d), ${tipo:-default build}, $maquina, file on local disk and in"
  echo "the page cache; medians of three runs under \`/usr/bin/time -v\`. zuvcheckrun runs the"
  echo "real libzuvcheck.so at log level 0, heartbeat included; each file is checked to pass"
  echo "with no error and no warning before it is timed. Load average when the runs ended:"
  echo "$carga (other builds shared the machine)."
  echo
  echo "Finalidade-1 file: $((bytes / 1000000)) MB, $linhas lines. Record mix:"
  echo
  echo "| record | lines |"
  echo "|---|---|"
  tail -n +2 "$trabalho/mistura" | while read -r tipo qtd; do echo "| $tipo | $qtd |"; done
  echo
  echo "Per client: one 1100 of 5 days × (1110 + 40 × 1115, one in ten a PIX, one in four"
  echo "with its 1120), then one 1200 with its 1220, one 1500 and one 1600; clients alternate"
  echo "between CNPJ and CPF."
  echo
  echo "| command | seconds | MB/s | peak RSS |"
  echo "|---|---|---|---|"
  for r in "${resultados[@]}"; do
    rotulo="${r% * *}"; resto="${r##"$rotulo" }"; t="${resto% *}"; m="${resto#* }"
    echo "| \`$rotulo\` | $t | $(awk -v b="$bytes" -v t="$t" 'BEGIN { printf "%.0f", (t > 0 ? b / 1e6 / t : 0) }') | $((m / 1024)) MB |"
  done
  echo
  echo "Finalidade 3 over two months (one 1100 group and one 1500 per client and month,"
  echo "so the completeness checks run at every summary line):"
  echo
  echo "| clients | lines | MB | seconds | µs per line | peak RSS |"
  echo "|---|---|---|---|---|---|"
  for r in "${intimacao[@]}"; do
    read -r n l b t m <<< "$r"
    echo "| $n | $l | $((b / 1000000)) | $t | $(awk -v l="$l" -v t="$t" 'BEGIN { printf "%.2f", t * 1e6 / l }') | $((m / 1024)) MB |"
  done
  echo "<!-- /validador_bloco1 -->"
} > "$secao"
documento="$raiz/docs/benchmarks.md"
if grep -q '<!-- validador_bloco1 -->' "$documento"; then
  awk -v secao="$secao" '
    /<!-- validador_bloco1 -->/ { while ((getline l < secao) > 0) print l; pular = 1; next }
    /<!-- \/validador_bloco1 -->/ { pular = 0; next }
    !pular { print }' "$documento" > "$trabalho/doc" && cat "$trabalho/doc" > "$documento"
else
  # After the validator's large-file section.
  awk -v secao="$secao" '
    { print }
    /<!-- \/validador_dimp -->/ { print ""; while ((getline l < secao) > 0) print l }' "$documento" > "$trabalho/doc"
  grep -q '<!-- validador_bloco1 -->' "$trabalho/doc" || { echo; cat "$secao"; } >> "$trabalho/doc"
  cat "$trabalho/doc" > "$documento"
fi
cat "$secao"
