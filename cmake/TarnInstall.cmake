# TarnInstall.cmake: install rules for the headers, the libraries, the CMake
# package and the pkg-config files. Included from tarn/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarn)

install(TARGETS ${TARN_LIBRARIES}
  EXPORT tarnTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/tarn/tarn.h include/tarn/vector.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarn)

# The library is C++ inside: a program that links the static archive needs
# the C++ runtime too, which the linker of a C program leaves out. It is what
# the C++ compiler links beyond what the C compiler does (stdc++ and m).
set(TARN_CXX_RUNTIME ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_ITEM TARN_CXX_RUNTIME ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
if(BUILD_SHARED_LIBS)
  set(TARN_SHARED ON)
else()
  set(TARN_SHARED OFF)
  foreach(library ${TARN_CXX_RUNTIME})
    target_link_libraries(tarn INTERFACE $<INSTALL_INTERFACE:${library}>)
  endforeach()
endif()
install(EXPORT tarnTargets NAMESPACE tarn:: DESTINATION ${TARN_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tarnConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tarnConfig.cmake
  INSTALL_DESTINATION ${TARN_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tarnConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/tarnConfigVersion.cmake
  DESTINATION ${TARN_CMAKE_DIR})

# pkg-config files name the prefix that `cmake --install --prefix` gives, so
# they are finished at install time; everything else is filled in here.
set(TARN_PC_PREFIX "%PREFIX%")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(TARN_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(TARN_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# A C program that links the static archive needs the glTF writer's stb,
# the C++ runtime, and the threads library where that is not in the C
# library.
set(TARN_PC_RUNTIME " -lstb")
foreach(library ${TARN_CXX_RUNTIME})
  string(APPEND TARN_PC_RUNTIME " -l${library}")
endforeach()
if(CMAKE_THREAD_LIBS_INIT)
  string(APPEND TARN_PC_RUNTIME " ${CMAKE_THREAD_LIBS_INIT}")
endif()
if(BUILD_SHARED_LIBS)
  set(TARN_PC_LIBS "")
  set(TARN_PC_LIBS_PRIVATE "${TARN_PC_RUNTIME}")
  set(TARN_PC_GL_REQUIRES "")
  set(TARN_PC_GL_REQUIRES_PRIVATE " gl")
else()
  set(TARN_PC_LIBS "${TARN_PC_RUNTIME}")
  set(TARN_PC_LIBS_PRIVATE "")
  set(TARN_PC_GL_REQUIRES ", gl")
  set(TARN_PC_GL_REQUIRES_PRIVATE "")
endif()
set(TARN_PC_FILES tarn)
if(TARN_BUILD_GL)
  list(APPEND TARN_PC_FILES tarn-gl)
endif()
foreach(pc ${TARN_PC_FILES})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in @ONLY)
  install(CODE "
    file(READ \"${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc.in\" pc)
    string(REPLACE \"%PREFIX%\" \"\${CMAKE_INSTALL_PREFIX}\" pc \"\${pc}\")
    file(WRITE \"${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc\" \"\${pc}\")")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
