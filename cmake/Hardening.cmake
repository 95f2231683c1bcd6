# Optimised builds are hardened as Debian 12 hardens its packages: the flags that
# `DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags` gives (stack protector, fortified libc
# calls, format checks, read-only relocations bound at start, position-independent executables).
# _FORTIFY_SOURCE needs optimisation, so Debug builds go without; the sanitizer and fuzz builds
# too, whose run-time checks replace the fortified calls. The Windows cross builds keep MinGW's
# defaults.
if(WIN32 OR VARNOK_SANITIZE OR VARNOK_FUZZ OR NOT CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()

# Every executable is position-independent (as Debian's compilers make them by default), and so
# is every static library, which the shared libraries link in.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

set(varnok_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
add_compile_options(
    "$<${varnok_optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
add_compile_definitions("$<${varnok_optimised}:_FORTIFY_SOURCE=2>")
add_link_options("$<${varnok_optimised}:LINKER:-z,relro;LINKER:-z,now>")
unset(varnok_optimised)
