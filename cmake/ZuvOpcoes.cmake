# zuv_opcoes: the flags every target of the project carries.
add_library(zuv_opcoes INTERFACE)
target_compile_options(zuv_opcoes INTERFACE
  -finput-charset=UTF-8 -fexec-charset=ISO-8859-1
  -Wall -Wextra -Wformat=2)
if(ZUV_WERROR)
  target_compile_options(zuv_opcoes INTERFACE -Werror)
endif()
if(ZUV_SANITIZE)
  target_compile_options(zuv_opcoes INTERFACE -fsanitize=${ZUV_SANITIZE} -fno-omit-frame-pointer)
  if(ZUV_SANITIZE MATCHES "undefined")
    target_compile_options(zuv_opcoes INTERFACE -fno-sanitize-recover=all)
  endif()
  target_link_options(zuv_opcoes INTERFACE -fsanitize=${ZUV_SANITIZE})
endif()
target_include_directories(zuv_opcoes INTERFACE
  "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/gerado")
target_link_libraries(zuv_opcoes INTERFACE Threads::Threads)
