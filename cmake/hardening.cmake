# What Debian builds its own packages with (dpkg-buildflags with hardening=+all): checked
# string and memory functions, stack protectors, a read-only relocation table bound at start,
# and position-independent executables. For the builds that are installed (the release
# preset); the sanitizer presets leave it off, as the sanitizers replace those functions.
if(VARNEL_HARDENING)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  # _FORTIFY_SOURCE needs optimisation; a build type without it would warn on every unit.
  add_compile_options(-fstack-protector-strong -Wformat
                      -Werror=format-security
                      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
