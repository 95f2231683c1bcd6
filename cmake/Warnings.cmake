# varnok_warnings(target): the project's warning set on one target.
function(varnok_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    endif()
    if(MINGW)
        # printf's formats as C99 has them (%zu, %lld), which are what -Wformat checks.
        target_compile_definitions(${target} PRIVATE __USE_MINGW_ANSI_STDIO=1)
    endif()
endfunction()
