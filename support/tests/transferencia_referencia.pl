#!/usr/bin/perl
# Reference packer of the transfer-file tests, written from the format alone:
# Perl's zlib binding, the scrambler's formula, DES string-to-key spelled out with the
# openssl tool doing the DES-CBC checksum, and the openssl tool's DES-CFB64
# (through its legacy provider). Prints the transfer file on standard output.
#
# transferencia_referencia.pl MODE HEADER_FILE INPUT_FILE CODE WEIGHTS_HEX IV_HEX SEED ADD MUL
use strict;
use warnings;
use Compress::Raw::Zlib;
use File::Temp qw(tempdir);

my ($modo, $arq_cabecalho, $arq_entrada, $codigo, $pesos_hex, $iv_hex, $semente, $soma, $mult) = @ARGV;
die "uso: modo cabecalho entrada codigo pesos iv semente soma multiplicador\n" unless defined $mult;
my $trabalho = tempdir(CLEANUP => 1);

sub ler {
  my ($nome) = @_;
  open(my $f, '<:raw', $nome) or die "$nome: $!\n";
  local $/;
  my $d = <$f>;
  close $f;
  return defined $d ? $d : '';
}

sub gravar {
  my ($nome, $dados) = @_;
  open(my $f, '>:raw', $nome) or die "$nome: $!\n";
  print $f $dados;
  close $f or die "$nome: $!\n";
}

# out = in ^ high byte of the state; state = (A - (state + s) * M) mod 65536,
# s being the scrambled byte.
sub embaralhar {
  my ($dados, $desfazer) = @_;
  my $estado = $semente;
  my @saida;
  for my $b (unpack('C*', $dados)) {
    my $c = $b ^ (($estado >> 8) & 0xFF);
    push @saida, $c;
    my $s = $desfazer ? $b : $c;
    $estado = ($soma - ($estado + $s) * $mult) % 65536;
  }
  return pack('C*', @saida);
}

# zlib's one-call compress: default level, 15 window bits, memory level 8
# (Compress::Zlib's own compress takes level 9 memory and differs).
sub compress {
  my ($dados) = @_;
  my ($z, $estado) = Compress::Raw::Zlib::Deflate->new(-Level => Z_DEFAULT_COMPRESSION, -MemLevel => 8,
                                                      -WindowBits => 15, -AppendOutput => 1);
  die "deflate: $estado\n" unless $estado == Z_OK;
  my $saida = '';
  $z->deflate($dados, $saida) == Z_OK or die "deflate\n";
  $z->flush($saida) == Z_OK or die "flush\n";
  return $saida;
}

sub openssl {
  my ($cifra, $chave, $iv, $dados) = @_;
  gravar("$trabalho/in", $dados);
  my @cmd = ('openssl', 'enc', "-$cifra", '-K', $chave, '-iv', $iv, '-nopad',
             '-provider', 'legacy', '-provider', 'default', '-in', "$trabalho/in", '-out', "$trabalho/out");
  system(@cmd) == 0 or die "openssl falhou\n";
  return ler("$trabalho/out");
}

sub paridade_impar {
  return map { my $b = $_ & 0xFE; my $n = unpack('%32b*', pack('C', $b)); $n % 2 ? $b : $b | 1 } @_;
}

# DES string-to-key: fold the text into 8 bytes (every second 8-byte run
# bit-reversed and laid backwards), odd parity, then the DES-CBC checksum of
# the zero-padded text under that key with the key as IV, odd parity again.
sub chave_de_texto {
  my ($texto) = @_;
  my @k = (0) x 8;
  my @c = unpack('C*', $texto);
  for my $i (0 .. $#c) {
    my $j = $c[$i];
    if (($i % 16) < 8) {
      $k[$i % 8] ^= ($j << 1) & 0xFF;
    } else {
      $j = (($j << 4) & 0xF0) | (($j >> 4) & 0x0F);
      $j = (($j << 2) & 0xCC) | (($j >> 2) & 0x33);
      $j = (($j << 1) & 0xAA) | (($j >> 1) & 0x55);
      $k[7 - ($i % 8)] ^= $j;
    }
  }
  my $pre = unpack('H*', pack('C*', paridade_impar(@k)));
  my $preenchido = $texto . ("\0" x ((8 - length($texto) % 8) % 8));
  my $cbc = openssl('des-cbc', $pre, $pre, $preenchido);
  return unpack('H*', pack('C*', paridade_impar(unpack('C*', substr($cbc, -8)))));
}

my @pesos = unpack('C*', pack('H*', $pesos_hex));
my $digitos = sprintf('%05d', $codigo);
my $valor = 0;
$valor += $pesos[$_] * ord(substr($digitos, $_, 1)) for 0 .. 4;
my $saida = sprintf('DOCUMENTO;%08d%s;', $valor, $digitos);

my $entrada = ler($arq_entrada);
my $bloco = ler($arq_cabecalho);
if ($modo == 1) {
  die "cabeçalho incompleto\n" if length($entrada) < 895;
  my $generico = substr($entrada, 0, 91) . embaralhar(substr($entrada, 91, 804), 1);
  substr($generico, 89, 2) = '  ';
  $bloco .= $generico;
}
$bloco .= "\r\n";
my $comprimido = embaralhar(compress($bloco), 0);
$saida .= pack('n', length $comprimido) . $comprimido;

(my $texto_chave = $bloco) =~ s/\0.*//s;
my $chave = chave_de_texto($texto_chave);
my (@pedacos, $fluxo);
$fluxo = '';
for (my $pos = 0; $pos < length $entrada; $pos += 50000) {
  my $c = compress(substr($entrada, $pos, 50000));
  push @pedacos, length $c;
  $fluxo .= $c;
}
if (@pedacos) {
  my $cifrado = openssl('des-cfb', $chave, $iv_hex, $fluxo);
  my $pos = 0;
  for my $n (@pedacos) {
    $saida .= pack('n', $n) . substr($cifrado, $pos, $n);
    $pos += $n;
  }
}
binmode STDOUT;
print $saida;
