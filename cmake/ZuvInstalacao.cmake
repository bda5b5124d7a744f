# The installation: `cmake --install <build>` lays out the program folder
# under the prefix (default /opt/zuv), and `cpack -G DEB` in the build folder
# makes the Debian package of the same tree (docs/instalacao.md).
#
#   <prefix>/bin/       every deliverable and stand-in, and the municipality
#                       table the build's CRC-32 was computed from
#   <prefix>/ssl/       the certificate files ("../ssl" of the program folder)
#   <prefix>/html_lc/   the local web pages ("../html_lc"); an installation's own
#   <prefix>/Temp/      the receipt texts ("../Temp")
#
# The component check compares whole-file CRC-32s built into zuvsend, so the
# checked files are installed byte for byte as built: they are never
# stripped, and every installed target is linked with its install run path
# (none, or "$ORIGIN" for a program linked to a library beside it), so that
# the install step has no run path to rewrite.
# Included last, once every target exists.

# The prefix: /opt/zuv unless one was given, also in a build folder
# configured before these rules, whose cache holds CMake's /usr/local.
set(ZUV_PREFIXO_PADRAO "/opt/zuv")
if(NOT DEFINED CACHE{ZUV_PREFIXO_DEFINIDO})
  if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
    set(CMAKE_INSTALL_PREFIX "${ZUV_PREFIXO_PADRAO}" CACHE PATH
      "Install prefix: the program folder is <prefix>/bin" FORCE)
  endif()
  set(ZUV_PREFIXO_DEFINIDO ON CACHE INTERNAL "The install prefix's default was applied")
endif()

set(ZUV_PROGRAMAS_INSTALADOS
  # deliverables
  zuvsend zuvlocal zuvconfig zuvcheckrun zuvstart zuvreceipt zuvclock zuvcheck zuvmsgs
  # stand-ins, which an installation replaces with the outside modules
  zuvpack zuvcheckfile zuvcheckfilerun zuvftype zuvmarkview XCrashReport)

foreach(alvo IN LISTS ZUV_PROGRAMAS_INSTALADOS)
  set_target_properties(${alvo} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endforeach()

# The checked modules go as plain files, which `cmake --install --strip` and
# the package leave as they are; the rest may be stripped.
set(zuv_modulos_verificados zuvcheck zuvcheckfile zuvpack)
set(zuv_alvos_instalados ${ZUV_PROGRAMAS_INSTALADOS})
list(REMOVE_ITEM zuv_alvos_instalados ${zuv_modulos_verificados})
install(TARGETS ${zuv_alvos_instalados}
  RUNTIME DESTINATION bin COMPONENT zuv
  LIBRARY DESTINATION bin COMPONENT zuv)
foreach(alvo IN LISTS zuv_modulos_verificados)
  install(FILES "$<TARGET_FILE:${alvo}>" DESTINATION bin COMPONENT zuv
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
# The validator reads the table by this name from its current folder.
install(FILES "${ZUV_TABELA_MUNICIPIOS}" DESTINATION bin RENAME RELATORIO_DTB_BRASIL_MUNICIPIO.csv
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT zuv)
install(DIRECTORY DESTINATION ssl COMPONENT zuv)
install(DIRECTORY DESTINATION html_lc COMPONENT zuv)
install(DIRECTORY DESTINATION Temp COMPONENT zuv)

# The installed tree tested on its own (packaging/tests): it installs this
# build into a scratch root, so it needs every installed file built.
zuv_testes(packaging/tests LIBS zuvinstalacaoteste)
if(TARGET instalacao_test)
  target_compile_definitions(instalacao_test PRIVATE
    ZUV_CMAKE="${CMAKE_COMMAND}" ZUV_PASTA_BUILD="${CMAKE_BINARY_DIR}" ZUV_PREFIXO="${CMAKE_INSTALL_PREFIX}")
  add_dependencies(instalacao_test ${ZUV_PROGRAMAS_INSTALADOS} zuv_documentos_pacote)
endif()

# The package's documents: the copyright file and the changelog, gzipped with
# the greatest compression and no time stamp, as Debian's policy asks.
set(ZUV_PASTA_EMPACOTAMENTO "${CMAKE_SOURCE_DIR}/packaging")
set(zuv_changelog "${CMAKE_BINARY_DIR}/packaging/changelog.gz")
add_custom_command(OUTPUT "${zuv_changelog}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND sh -c "gzip -9n -c \"$0\" >\"$1\"" "${ZUV_PASTA_EMPACOTAMENTO}/changelog" "${zuv_changelog}"
  DEPENDS "${ZUV_PASTA_EMPACOTAMENTO}/changelog"
  COMMENT "changelog.gz"
  VERBATIM)
add_custom_target(zuv_documentos_pacote ALL DEPENDS "${zuv_changelog}")
set(zuv_docs "/usr/share/doc/${PROJECT_NAME}")
install(FILES "${ZUV_PASTA_EMPACOTAMENTO}/copyright" "${zuv_changelog}" DESTINATION "${zuv_docs}" COMPONENT zuv)
install(FILES "${ZUV_PASTA_EMPACOTAMENTO}/lintian-overrides" DESTINATION /usr/share/lintian/overrides
  RENAME "${PROJECT_NAME}" COMPONENT zuv)

# The Debian package (cpack -G DEB): the same tree, rooted at /.
set(ZUV_PACOTE_MANTENEDOR "${ZUV_VERSAO_EMPRESA} <zuv@fazenda.example>" CACHE STRING
  "The package's maintainer: name <e-mail>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION_FILE "${ZUV_PASTA_EMPACOTAMENTO}/descricao.txt")
set(CPACK_PACKAGE_CONTACT "${ZUV_PACOTE_MANTENEDOR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${ZUV_PREFIXO_PADRAO}")  # whatever the build's own prefix
set(CPACK_SET_DESTDIR ON)  # the documents' absolute folders land in the package, not on this machine
set(CPACK_STRIP_FILES ON)  # the programs and libzuvmsgs.so; never the checked modules (above)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${ZUV_PASTA_PROGRAMA}")
# useradd (passwd) for the postinst; Perl for zuvlocal's CGI scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, perl")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${ZUV_PASTA_EMPACOTAMENTO}/postinst")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
