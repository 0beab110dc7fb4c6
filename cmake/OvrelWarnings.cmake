# ovrel_set_warnings(<target>): the project's warning set, applied per target so
# that third-party code included by tests is not affected.
function(ovrel_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endfunction()
