# The version texts of every module, set once. Each deliverable, stand-in and
# fixture module stamps its own with zuv_carimbar_versao (ZuvVersao.cmake).
#
# The validator library and the packer stand-in carry the exact texts that the
# transmitter checks (its validation runs compare them with these values).

# zuvsend, zuvlocal, zuvconfig, the tools and libzuvmsgs.so.
set(ZUV_VERSAO_PROGRAMAS "${PROJECT_VERSION}.0")
# libzuvcheck.so ("zuvcheck.dll").
set(ZUV_VERSAO_ZUVCHECK "10.0.6.6")
# libzuvpack.so, the packer stand-in ("ZuvPack.dll").
set(ZUV_VERSAO_ZUVPACK "5.9.0.0")
# libzuvcheckfile.so, the earlier TEF validator's stand-in (stamped for the module list).
set(ZUV_VERSAO_ZUVCHECKFILE "1.16.0")

# The texts every note carries besides the versions.
set(ZUV_VERSAO_EMPRESA "Secretaria de Estado da Fazenda")
set(ZUV_VERSAO_PRODUTO "ZUV")
