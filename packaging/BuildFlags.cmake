# QUARN_DPKG_BUILDFLAGS=ON: the compiler and linker flags that dpkg-buildflags
# gives for Debian packages with all hardening (stack protector, fortified
# functions, read-only relocations, immediate binding, position-independent
# programs), as a package build of the distribution takes them, unless
# DEB_BUILD_MAINT_OPTIONS says otherwise. scripts/build.sh turns it on, so
# that the tests run what the package ships; the sanitizer, fuzz and
# benchmark builds keep their own flags.
option(QUARN_DPKG_BUILDFLAGS "Build with the flags of dpkg-buildflags, as for the Debian package" OFF)
if(QUARN_DPKG_BUILDFLAGS)
  find_program(QUARN_DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags REQUIRED)
  set(maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
  if(maint_options STREQUAL "")
    set(maint_options "hardening=+all")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=${maint_options}"
                            ${QUARN_DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
                    OUTPUT_VARIABLE flags_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${flags_CPPFLAGS} ${flags_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${flags_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${flags_LDFLAGS}")
endif()
