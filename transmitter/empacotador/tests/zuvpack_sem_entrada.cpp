// A packer library that lacks ZuvPackEx: the binding must refuse it.
#include "support/exportar.h"

ZUV_EXPORTAR long VersaoZuvPack(char* versao, char* msg, int tam_msg) {
  (void)msg;
  (void)tam_msg;
  versao[0] = '\0';
  return 0;
}
