# libgme for the Windows build: no Windows libgme is needed to link the plug-in. Its import
# library is made with dlltool from src/libgme.def, the list of the functions the plug-in calls,
# so the DLL imports exactly those from libgme.dll; the header is the system's libgme header
# (plain C, the same interface), exposed without the rest of the Linux include tree.
set(ZOGME_GME_HEADER_DIR /usr/include/gme CACHE PATH "Folder holding libgme's gme.h")
set(ZOGME_GME_DEF ${PROJECT_SOURCE_DIR}/src/libgme.def)

set(gme_include ${CMAKE_BINARY_DIR}/libgme/include)
file(MAKE_DIRECTORY ${gme_include})
file(CREATE_LINK ${ZOGME_GME_HEADER_DIR} ${gme_include}/gme SYMBOLIC)

# Made while configuring, so every target linking zogme_libgme finds it; a change to the list
# configures again.
set(gme_import ${CMAKE_BINARY_DIR}/libgme/libgme.dll.a)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZOGME_GME_DEF})
execute_process(
  COMMAND ${CMAKE_DLLTOOL} --input-def ${ZOGME_GME_DEF} --dllname libgme.dll
          --output-lib ${gme_import}.new
  RESULT_VARIABLE dlltool_result)
if(NOT dlltool_result EQUAL 0)
  message(FATAL_ERROR "dlltool could not make the import library of libgme.dll")
endif()
# Replaced only when it changed, so that configuring again does not relink the plug-in.
file(COPY_FILE ${gme_import}.new ${gme_import} ONLY_IF_DIFFERENT)

add_library(zogme_libgme INTERFACE)
target_include_directories(zogme_libgme SYSTEM INTERFACE ${gme_include})
target_link_libraries(zogme_libgme INTERFACE ${gme_import})
